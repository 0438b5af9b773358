/*
 * Builds the main window with fixed geometry and keeps a cAnalysis session that owns the table,
 * the matrix and the one running job. Every button, slider, edit and timer reaches its handler
 * through RunAction, and the session's signals bring the window back to UpdateControls.
 * UpdateControls derives the window state from the running job's kind, or else from whether a
 * table and a matrix are held, and applies the control-rule table to the widgets listed in cCtl
 * order. A load runs as a job whose end handler, LoadEnded, checks the result, updates the labels
 * and hands the table to the session; its tableLoaded signal then resets the gene sliders. A
 * one-second timer keeps the memory figure and the R indicator current.
 */
#include "app/Main.h"
#include "app/Analysis.h"
#include "app/Jobs.h"
#include "app/MainShared.h"

#include "about/About.h"
#include "app/WinExprData.h"
#include "app/Windows.h"
#include "engine/CEMatrix.h"
#include "engine/Numeric.h"
#include "rjobs/RJob.h"
#include "ui/ChartTools.h"
#include "ui/Convert.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Ui.h"
#include "views/Histogram.h"
#include "views/Plot.h"
#include "views/PrepareWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPen>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <malloc.h>

#include <algorithm>
#include <cstdint>

namespace {

// Red marks cancel buttons and alerts, maroon is the other phase of the R button's blink, green
// marks Calculate CE until the first calculation, navy the progress gauge.
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kNavy(0, 0, 128);

// Gives the widget the name it is looked up by and returns it with its own type, so creation and
// naming fit in one assignment.
template <class W> W* Named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The label is sized to its text before moving; a positive width widens it and keeps its height.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w = -1)
{
    auto* l = new QLabel(text, parent);
    l->adjustSize();
    l->move(x, y);
    if (w > 0) l->resize(w, l->height());
    return l;
}

// Value labels share one height of 18 so rows line up.
QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* l = Named(new QLabel(text, parent), name);
    l->setGeometry(x, y, w, 18);
    return l;
}

// Buttons default to a height of 26.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 26)
{
    auto* b = Named(new QPushButton(text, parent), name);
    b->setGeometry(x, y, w, h);
    return b;
}

// Edits share one height of 24.
QLineEdit* Edit(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* e = Named(new QLineEdit(text, parent), name);
    e->setGeometry(x, y, w, 24);
    return e;
}

// Check boxes share one height of 22 and take their starting state here.
QCheckBox* Check(QWidget* parent, const char* name, const QString& text, int x, int y, int w, bool checked)
{
    auto* c = Named(new QCheckBox(text, parent), name);
    c->setGeometry(x, y, w, 22);
    c->setChecked(checked);
    return c;
}

// An empty text gives an icon-only button; otherwise the text stands beside the 24-pixel icon.
QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                        cGlyph glyph)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(text);
    b->setToolTip(hint);
    b->setIcon(GlyphIcon(glyph, 24));
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    return b;
}

// The vertical bar is always on; bothScrollBars also turns off wrapping, so long lines scroll
// sideways instead.
QPlainTextEdit* Memo(QWidget* parent, const char* name, bool bothScrollBars)
{
    auto* m = Named(new QPlainTextEdit(parent), name);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (bothScrollBars) {
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    return m;
}

// font() returns a copy, so it is changed and set back.
void SetBold(QWidget* w, bool bold = true)
{
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

QPen LinePen(const QColor& color, int width)
{
    QPen pen(color);
    pen.setWidth(width);
    return pen;
}

// The main window's charts carry bold axis titles.
void AddAxes(QChartView* view, QValueAxis*& x, QValueAxis*& y, const QString& xTitle = QString(),
             const QString& yTitle = QString())
{
    // AddValueAxes creates the two axes into x and y; the titles are then made bold.
    AddValueAxes(view, x, y, xTitle, yTitle);
    for (QValueAxis* axis : {x, y}) {
        QFont f = axis->titleFont();
        f.setBold(true);
        axis->setTitleFont(f);
    }
}

} // namespace

TfmMain::TfmMain(QWidget* parent)
    : QMainWindow(parent),
      dlgOpen("dlgOpen", cFileDialog::cKind::Open,
              QStringLiteral("Text files|*.txt|Filtered expression files|*.flt|"
                             "Expression tables|*.txt;*.flt;*.tsv;*.csv;*.tab;*.gz|"
                             "GEO series matrix|*_series_matrix.txt;*_series_matrix.txt.gz|"
                             "GEO SOFT|*.soft;*.soft.gz|CSV and TSV|*.csv;*.tsv;*.tab;*.csv.gz;*.tsv.gz|"
                             "gzip|*.gz|All files|*.*"),
              QStringLiteral("txt")),
      dlgSave("dlgSave", cFileDialog::cKind::Save,
              QStringLiteral("Text|*.txt|Filtered expression (text)|*.flt|Coexpression (text)|*.ce|All|*.*"),
              QStringLiteral("txt"))
{
    // The session is a child of the window; the start folder is the working folder at start-up,
    // before anything changes it.
    Analysis = new cAnalysis(this);
    Analysis->StartFolder = QDir::currentPath();
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Korvalent"));
    setWindowIcon(GlyphIcon(cGlyph::App, 64));

    CreateToolBar();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnMain"));
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(3);
    auto* top = new QHBoxLayout();
    top->setSpacing(3);

    GroupBox4 = Named(new QGroupBox(central), "GroupBox4");
    GroupBox4->setFixedWidth(100);
    auto* side = new QVBoxLayout(GroupBox4);
    side->setContentsMargins(4, 6, 4, 6);
    btPlot = Named(new QPushButton(QStringLiteral("Profiles"), GroupBox4), "btPlot");
    btDistrib = Named(new QPushButton(QStringLiteral("Distributions"), GroupBox4), "btDistrib");
    btShowCE = Named(new QPushButton(QStringLiteral("CE Map"), GroupBox4), "btShowCE");
    btShowGN = Named(new QPushButton(QStringLiteral("Gene Net"), GroupBox4), "btShowGN");
    // All four start hidden; UpdateControls shows the first three by state, while btShowGN is not
    // among the controls it manages.
    for (QPushButton* b : {btPlot, btDistrib, btShowCE, btShowGN}) {
        b->setMinimumHeight(30);
        side->addWidget(b);
        b->hide();
    }
    side->addStretch(1);

    PageControl = Named(new QTabWidget(central), "PageControl");
    tshImport = Named(new QWidget(), "tshImport");
    tshNormalization = Named(new QWidget(), "tshNormalization");
    tshCalcCE = Named(new QWidget(), "tshCalcCE");
    tshAnalyze = Named(new QWidget(), "tshAnalyze");
    PageControl->addTab(tshImport, QStringLiteral("Data"));
    PageControl->addTab(tshNormalization, QStringLiteral("Normalization"));
    // A single ampersand would mark a keyboard mnemonic; the doubled one shows as one.
    PageControl->addTab(tshCalcCE, QStringLiteral("CE && Patterns"));
    PageControl->addTab(tshAnalyze, QStringLiteral("Analysis by Genes"));

    top->addWidget(GroupBox4);
    top->addWidget(PageControl, 1);
    outer->addLayout(top, 1);

    mLog = Memo(central, "mLog", false);
    mLog->setReadOnly(true);
    mLog->setFixedHeight(108);
    outer->addWidget(mLog);
    setCentralWidget(central);

    StatusBar = Named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(false);
    // The text is replaced at every timer tick with the current figure.
    StatusPanel = Named(new QLabel(QStringLiteral("Memory allocated:")), "StatusPanel");
    StatusPanel->setMinimumWidth(50);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);

    // The tabs exist before their contents; the preparation window is created before Connect and
    // UpdateControls, which both use its buttons.
    CreateDataTab();
    CreateNormalizationTab();
    CreateCETab();
    CreateAnalyzeTab();
    PageControl->setCurrentIndex(0);
    fmPrepare = new TfmPrepare(this);

    Timer1 = Named(new QTimer(this), "Timer1");
    // One tick per second drives the memory display and the blink of the R button.
    Timer1->setInterval(1000);

    // Fixed client area of 744 x 600, not resizable.
    setFixedSize(744, 600);

    // The shared generator is seeded before any window builds a scene from it.
    RandInit();

    // Connected before FormCreate, whose control update relies on the window being complete; the
    // timer starts last so its first tick sees a built window.
    Connect();
    FormCreate();
    Timer1->start();
}

TfmMain::~TfmMain()
{
    // Stopped first, so no tick reads the session while it is being deleted.
    Timer1->stop();
    // The session stops and waits for a job still running before the table goes.
    delete Analysis;
    // Nulled so nothing later takes the deleted session for a live one.
    Analysis = nullptr;
}

cWinExprData* TfmMain::ExprData() const
{
    return Analysis->Data();
}

cCEMatrix* TfmMain::CEMatrix() const
{
    return Analysis->CEMatrix();
}

const QString& TfmMain::RFolder() const
{
    return Analysis->RFolder;
}

const QString& TfmMain::StartFolder() const
{
    return Analysis->StartFolder;
}

bool TfmMain::RAvailable() const
{
    return Analysis->RAvailable;
}

// True while the session holds any job, including one held but not yet started.
bool TfmMain::Computing() const
{
    return Analysis->Busy();
}

void TfmMain::CreateToolBar()
{
    ToolBar1 = Named(new QToolBar(this), "ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    // The bar cannot be hidden or moved by the user.
    ToolBar1->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    setContextMenuPolicy(Qt::NoContextMenu);

    // A bold "->" between the steps shows their order: load, normalize, calculate, network.
    auto arrow = [this] {
        auto* l = new QLabel(QStringLiteral("->"), ToolBar1);
        SetBold(l);
        l->setContentsMargins(3, 0, 3, 0);
        ToolBar1->addWidget(l);
    };

    btBusy = ToolButton(ToolBar1, "btBusy", QString(), QString(), cGlyph::Busy);
    btROptions = ToolButton(
        ToolBar1, "btROptions", QString(),
        QStringLiteral("Cannot find R (some functions are disabled).\r\nPress to set the path manualy"),
        cGlyph::RMissing);
    btROptions->setIconSize(QSize(28, 28));
    btOpen = ToolButton(ToolBar1, "btOpen", QStringLiteral("Load Data"),
                        QStringLiteral("Load expression data table"), cGlyph::Open);
    btNormalize = ToolButton(ToolBar1, "btNormalize", QStringLiteral("Normalize"),
                             QStringLiteral("Normalize data using current settings"), cGlyph::Normalize);
    btCalcCE = ToolButton(ToolBar1, "btCalcCE", QStringLiteral("Calculate CE"),
                          QStringLiteral("Calculate co-expression using current settings"), cGlyph::CalcCE);
    SetTextColor(btCalcCE, kGreen);
    btCalcCE->setMinimumWidth(118);
    btRenewCE = ToolButton(ToolBar1, "btRenewCE", QString(), QString(), cGlyph::RenewCE);
    btNetwork = ToolButton(ToolBar1, "btNetwork", QStringLiteral("Network"), QString(), cGlyph::Network);
    SetBold(btNetwork);
    btNetwork->setFixedWidth(96);
    btAbout = ToolButton(ToolBar1, "btAbout", QString(), QString(), cGlyph::About);
    btExit =
        ToolButton(ToolBar1, "btExit", QStringLiteral("Exit"), QStringLiteral("Exit program"), cGlyph::Exit);

    ToolBar1->addWidget(btBusy);
    ToolBar1->addWidget(btROptions);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(btOpen);
    arrow();
    ToolBar1->addWidget(btNormalize);
    arrow();
    ToolBar1->addWidget(btCalcCE);
    ToolBar1->addWidget(btRenewCE);
    arrow();
    ToolBar1->addWidget(btNetwork);
    auto* gap = new QWidget(ToolBar1);
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar1->addWidget(gap);
    ToolBar1->addWidget(btAbout);
    ToolBar1->addWidget(btExit);

    // The step buttons start disabled; FormCreate's control update sets them by state, and btBusy
    // is only lit by SetBusy and UpdateControls.
    btBusy->setEnabled(false);
    btNormalize->setEnabled(false);
    btCalcCE->setEnabled(false);
    btRenewCE->setEnabled(false);
    btNetwork->setEnabled(false);
}

void TfmMain::CreateDataTab()
{
    QWidget* t = tshImport;
    // Three parallel arrays indexed alike: for i = 2 the caption "Number of genes:" and lbNGenes
    // go at y = 10 + 22 * 2 = 54.
    const char* captions[] = {"Path:",           "File:",       "Number of genes:", "Number of arrays:",
                              "Missing values:", "Total mean:", "Total st.dev.:"};
    QLabel** values[] = {&lbPath, &lbFileName, &lbNGenes, &lbNArrays, &lbMissing, &lbMean, &lbStDev};
    const char* names[] = {"lbPath", "lbFileName", "lbNGenes", "lbNArrays", "lbMissing", "lbMean", "lbStDev"};
    for (int i = 0; i < 7; ++i) {
        // The value label is created through a pointer to the member, so the loop fills the
        // window's own fields.
        Caption(t, QLatin1String(captions[i]), 10, 10 + 22 * i);
        *values[i] = ValueLabel(t, names[i], QStringLiteral("none"), 130, 10 + 22 * i, 260);
        SetBold(*values[i]);
        (*values[i])->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    lbPath->setToolTip(QString());

    GroupBox5 = Named(new QGroupBox(QStringLiteral("Print >>"), t), "GroupBox5");
    GroupBox5->setGeometry(10, 172, 300, 146);
    Caption(GroupBox5, QStringLiteral("by microarrays"), 12, 22);
    Caption(GroupBox5, QStringLiteral("by genes"), 156, 22);
    btShowMA = Button(GroupBox5, "btShowMA", QStringLiteral("Array names"), 10, 42, 136);
    btMeanByMA = Button(GroupBox5, "btMeanByMA", QStringLiteral("Mean for arrays"), 10, 72, 136);
    btStdByMA = Button(GroupBox5, "btStdByMA", QStringLiteral("St.dev. for arrays"), 10, 102, 136);
    btShowID = Button(GroupBox5, "btShowID", QStringLiteral("Gene IDs"), 154, 42, 136);
    btMean4Genes = Button(GroupBox5, "btMean4Genes", QStringLiteral("Mean for genes"), 154, 72, 136);
    btSTD4Genes = Button(GroupBox5, "btSTD4Genes", QStringLiteral("St.dev. for genes"), 154, 102, 136);
    btClearCon = Button(GroupBox5, "btClearCon", QStringLiteral("X"), 270, 18, 24, 22);
    SetBold(btClearCon);
    SetTextColor(btClearCon, kRed);
    btClearCon->setToolTip(QStringLiteral("Clear the console"));

    mCon = Memo(t, "mCon", true);
    mCon->setReadOnly(true);
    mCon->setGeometry(396, 4, 232, 390);

    // The R indicators and the memory button are created but kept hidden.
    imgR = Named(new QLabel(t), "imgR");
    imgR->setPixmap(GlyphPixmap(cGlyph::RFound, 32));
    imgR->setGeometry(320, 200, 32, 32);
    imgR->hide();
    imgNoR = Named(new QLabel(t), "imgNoR");
    imgNoR->setPixmap(GlyphPixmap(cGlyph::RMissing, 32));
    imgNoR->setGeometry(356, 200, 32, 32);
    imgNoR->hide();
    Button1 = Button(t, "Button1", QStringLiteral("FreeMemory"), 320, 250, 70);
    Button1->hide();

    btImport = Button(t, "btImport", QStringLiteral("Import..."), 316, 178, 74, 28);
    btImport->setToolTip(QStringLiteral("Load a table choosing its format, delimiter, columns and missing values"));
    Caption(t, QStringLiteral("Format:"), 10, 324);
    lbFormat = ValueLabel(t, "lbFormat", QStringLiteral("none"), 130, 324, 260);
    Caption(t, QStringLiteral("Prepared:"), 10, 344);
    lbPrepared = ValueLabel(t, "lbPrepared", QStringLiteral("none"), 130, 344, 260);
    // Enlarged to two lines so a long list of preparation steps wraps instead of being cut off.
    lbPrepared->setGeometry(130, 344, 260, 34);
    lbPrepared->setWordWrap(true);
    lbPrepared->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* l : {lbFormat, lbPrepared}) {
        SetBold(l);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // Shown only while a table loads.
    cgLoad = Named(new QProgressBar(t), "cgLoad");
    // Shown only while loading; the load's progress fills its 0 to 100 range.
    cgLoad->setGeometry(10, 378, 380, 16);
    cgLoad->setRange(0, 100);
    cgLoad->setFormat(QStringLiteral("Loading %p%"));
    cgLoad->hide();
}

void TfmMain::CreateNormalizationTab()
{
    QWidget* t = tshNormalization;
    GroupBox1 = Named(new QGroupBox(QStringLiteral("On-the-fly normalization"), t), "GroupBox1");
    GroupBox1->setGeometry(6, 4, 620, 90);
    btArrayNorm =
        Button(GroupBox1, "btArrayNorm", QStringLiteral("Between-array normalization"), 10, 22, 220, 28);
    chbCenterArrays =
        Check(GroupBox1, "chbCenterArrays", QStringLiteral("Center data (mean = 0)"), 246, 25, 180, true);
    chbScaleArrays =
        Check(GroupBox1, "chbScaleArrays", QStringLiteral("Scale data (variance = 1)"), 424, 25, 190, true);
    btGeneNorm =
        Button(GroupBox1, "btGeneNorm", QStringLiteral("Between-gene normalization"), 10, 56, 220, 28);
    chbCenterGenes =
        Check(GroupBox1, "chbCenterGenes", QStringLiteral("Center data (mean = 0)"), 246, 59, 180, true);
    chbScaleGenes =
        Check(GroupBox1, "chbScaleGenes", QStringLiteral("Scale data (variance = 1)"), 424, 59, 190, true);

    // The preparation's many options live in a window of their own: the tab
    // keeps room for the R script, and the window has room for the steps' results.
    GroupBox8 = Named(new QGroupBox(QStringLiteral("Preparation"), t), "GroupBox8");
    // A short group: the preparation itself opens in its own window.
    GroupBox8->setGeometry(6, 98, 620, 54);
    btPrepare = Button(GroupBox8, "btPrepare", QStringLiteral("Preparation..."), 10, 20, 150, 28);
    btPrepare->setToolTip(
        QStringLiteral("Annotation, log2, gene filters, probe-to-gene collapse and quantile normalization"));
    lbPrepSummary = ValueLabel(GroupBox8, "lbPrepSummary", QStringLiteral("Nothing applied yet."), 170, 25, 440);

    GroupBox3 = Named(new QGroupBox(QStringLiteral("Preprocess using R scipt"), t), "GroupBox3");
    GroupBox3->setGeometry(6, 156, 620, 238);
    Label19 = Named(Caption(GroupBox3, QStringLiteral("Save normalized data to:"), 10, 26), "Label19");
    // The file name the R preprocessing writes to.
    edFileNameOut = Edit(GroupBox3, "edFileNameOut", QStringLiteral("data.norm"), 166, 22, 136);
    btRProcessing = Button(GroupBox3, "btRProcessing", QStringLiteral("Start processing"), 312, 20, 140, 28);
    SetBold(btRProcessing);
    SetTextColor(btRProcessing, kNavy);
    btRProcessing->setEnabled(false);
    BitBtn1 = Button(GroupBox3, "BitBtn1", QStringLiteral("Preprocessing routine"), 460, 20, 150, 28);
    BitBtn1->setToolTip(QStringLiteral("Put the example preprocessing script back"));
    mRNorm = Memo(GroupBox3, "mRNorm", true);
    mRNorm->setGeometry(10, 56, 600, 174);
    // The system's fixed-width font, bold at 8 points, so script columns line up.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    mono.setPointSizeF(8);
    mRNorm->setFont(mono);
    mRNorm->setPlainText(DefaultRNormText());
}

void TfmMain::CreateCETab()
{
    QWidget* t = tshCalcCE;
    Caption(t, QStringLiteral("Measure:"), 8, 11);
    cbbMeasure = Named(new QComboBox(t), "cbbMeasure");
    // The item order is the measure index the combo box reports.
    cbbMeasure->addItems({QStringLiteral("Pearson Correlation"), QStringLiteral("Mutual Information"),
                          QStringLiteral("Spearman Correlation"), QStringLiteral("Biweight Midcorrelation")});
    cbbMeasure->setGeometry(70, 6, 184, 26);

    panCParam = Named(new QFrame(t), "panCParam");
    panCParam->setGeometry(4, 38, 252, 62);
    Caption(panCParam, QStringLiteral("Correlation power:"), 4, 8);
    edCEPower = Edit(panCParam, "edCEPower", QStringLiteral("1"), 146, 4, 100);
    Caption(panCParam, QStringLiteral("Filtering threshold:"), 4, 37);
    edCEThreshold = Edit(panCParam, "edCEThreshold", QStringLiteral("0.9"), 146, 33, 100);

    panMIParam = Named(new QFrame(t), "panMIParam");
    // Occupies the same rectangle as panCParam and starts hidden, so the correlation parameters
    // show first.
    panMIParam->setGeometry(4, 38, 252, 62);
    Caption(panMIParam, QStringLiteral("Number of bins:"), 4, 8);
    Edit3 = Edit(panMIParam, "Edit3", QStringLiteral("16"), 146, 4, 100);
    Caption(panMIParam, QStringLiteral("Filtering threshold:"), 4, 37);
    Edit4 = Edit(panMIParam, "Edit4", QStringLiteral("0.5"), 146, 33, 100);
    panMIParam->hide();
    // Options of every measure, in the row under its parameters (the pattern
    // group fills the right half of the page).
    cbSigned = Check(t, "cbSigned", QStringLiteral("Signed"), 8, 104, 72, false);
    // Applies to every measure, unlike the panels above.
    cbSigned->setToolTip(QStringLiteral("Only positive correlations count as co-expression"));
    Caption(t, QStringLiteral("Min. common arrays:"), 80, 105);
    edMinCommon = Edit(t, "edMinCommon", QStringLiteral("3"), 214, 100, 42);
    edMinCommon->setToolTip(QStringLiteral("Pairs with fewer common present arrays are never co-expressed"));

    Caption(t, QStringLiteral("Progress"), 8, 128);
    cgProgress = Named(new QProgressBar(t), "cgProgress");
    cgProgress->setGeometry(8, 146, 248, 18);
    // A range of 0 to 1000 keeps a tenth of a percent: ShowProgress multiplies the percentage by
    // 10.
    cgProgress->setRange(0, 1000);
    cgProgress->setValue(0);
    cgProgress->setFormat(QStringLiteral("%p%"));
    cgProgress->setTextVisible(true);
    {
        QPalette pal = cgProgress->palette();
        pal.setColor(QPalette::Highlight, kNavy);
        cgProgress->setPalette(pal);
    }
    lbCoexpressed = Named(new QLabel(QStringLiteral("none genes are found coexpressed"), t), "lbCoexpressed");
    lbCoexpressed->setWordWrap(true);
    lbCoexpressed->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbCoexpressed->setGeometry(8, 166, 248, 38);

    btSaveFiltered = Button(t, "btSaveFiltered", QStringLiteral("Save filtered DATA"), 8, 206, 248, 28);
    btSaveCE = Button(t, "btSaveCE", QStringLiteral("Save pairwise CE"), 8, 240, 248, 28);
    btSaveFiltered->setEnabled(false);
    btSaveCE->setEnabled(false);
    btSaveNetwork = Button(t, "btSaveNetwork", QStringLiteral("Save network"), 8, 274, 122, 28);
    btSaveNetwork->setEnabled(false);
    btScan = Button(t, "btScan", QStringLiteral("Threshold scan"), 8, 308, 248, 28);
    btScan->setEnabled(false);
    CreatePatternList(t);
    // Shares the row with Save network, to its right.
    btSaveTable = Button(t, "btSaveTable", QStringLiteral("Save table"), 134, 274, 122, 28);
    btSaveTable->setToolTip(QStringLiteral("Save the whole table as it is now, in the program's own format"));
    btSaveTable->setEnabled(false);

    GroupBox6 = Named(new QGroupBox(QStringLiteral("Coexpression patterns"), t), "GroupBox6");
    GroupBox6->setGeometry(262, 2, 366, 392);
    btCEPatterns = Button(GroupBox6, "btCEPatterns", QStringLiteral("Detect CE patterns"), 8, 20, 136, 28);
    btCEPatterns->setEnabled(false);
    QLabel* nPatternsCaption = Caption(GroupBox6, QStringLiteral("Number of Patterns:"), 152, 17);
    QLabel* nRepCaption = Caption(GroupBox6, QStringLiteral("Genes in several patterns:"), 152, 35);
    // Both values start after the wider caption plus 6: captions of 120 and 150 pixels give x =
    // 308, and a width of 360 - 308 = 52 keeps the right edge at 360.
    const int valueX = 152 + std::max(nPatternsCaption->width(), nRepCaption->width()) + 6;
    lbNPatterns = ValueLabel(GroupBox6, "lbNPatterns", QStringLiteral("none"), valueX, 17, 360 - valueX);
    lbNGenesRep = ValueLabel(GroupBox6, "lbNGenesRep", QStringLiteral("none"), valueX, 35, 360 - valueX);
    SetBold(lbNPatterns);
    SetBold(lbNGenesRep);
    mPatterns = Memo(GroupBox6, "mPatterns", false);
    mPatterns->setReadOnly(true);
    mPatterns->setLineWrapMode(QPlainTextEdit::NoWrap);
    mPatterns->setGeometry(8, 56, 236, 112);
    edPattern = Edit(GroupBox6, "edPattern", QStringLiteral("0"), 250, 56, 108);
    btListPattern = Button(GroupBox6, "btListPattern", QStringLiteral("List CE pattern"), 250, 84, 108, 28);
    btSaveCPattern =
        Button(GroupBox6, "btSaveCPattern", QStringLiteral("Save CE pattern"), 250, 116, 108, 28);

    Chart3 = MakeChartView(GroupBox6, "Chart3");
    Chart3->setGeometry(4, 172, 358, 216);
    // Red 2 x 2 squares, one per gene, with no line between them. A point
    // series would keep one graphics item per gene, which costs a second to
    // make again for a large table each time the chart is emptied.
    serCluster = AddLine(Chart3, "serCluster", QPen(Qt::NoPen), cMarker::Square, 2, 2, kRed, kRed);
    // Whole-number labels, since genes and patterns are counted.
    AddAxes(Chart3, Chart3AxisX, Chart3AxisY, QStringLiteral("Gene #"), QStringLiteral("Pattern index"));
    Chart3AxisX->setLabelFormat(QStringLiteral("%d"));
    Chart3AxisY->setLabelFormat(QStringLiteral("%d"));
    SetEmptyPatternAxes();
}

void TfmMain::CreateAnalyzeTab()
{
    QWidget* t = tshAnalyze;
    // Builds one gene group and returns its widgets through the reference parameters, so both
    // groups get the same layout.
    auto geneGroup = [&](const char* name, const QString& title, const QColor& color, int y, QLineEdit*& ed,
                         const char* edName, QSlider*& tb, const char* tbName, QToolButton*& find,
                         const char* findName, QLabel*& id, const char* idName, QLabel*& nm,
                         const char* nmName, QLabel*& pat, const char* patName) {
        auto* g = Named(new QGroupBox(title, t), name);
        g->setGeometry(4, y, 622, 70);
        // The title is bold and coloured; the children inherit both, so they are set back to a
        // plain black font below.
        QFont f = g->font();
        f.setBold(true);
        g->setFont(f);
        SetTextColor(g, color);
        QFont plain = t->font();
        plain.setBold(false);
        ed = Edit(g, edName, QStringLiteral("1"), 6, 18, 44);
        tb = Named(new QSlider(Qt::Horizontal, g), tbName);
        tb->setGeometry(52, 14, 540, 28);
        tb->setTickPosition(QSlider::TicksAbove);
        // A range of 0 to 1000 until a table is loaded; TableLoaded then sets 1 to the gene count.
        tb->setRange(0, 1000);
        tb->setValue(1);
        tb->setToolTip(QStringLiteral("Select a gene of interest"));
        find = Named(new QToolButton(g), findName);
        find->setGeometry(594, 16, 24, 24);
        find->setIcon(GlyphIcon(cGlyph::Find, 18));
        find->setIconSize(QSize(18, 18));
        id = ValueLabel(g, idName, QStringLiteral("none"), 8, 46, 130);
        QLabel* nameCaption = Caption(g, QStringLiteral("Name:"), 144, 46);
        nm = ValueLabel(g, nmName, QStringLiteral("none"), 186, 46, 318);
        QLabel* patternCaption = Caption(g, QStringLiteral("Pattern"), 510, 46);
        pat = ValueLabel(g, patName, QStringLiteral("0000"), 562, 46, 56);
        for (QWidget* w : {static_cast<QWidget*>(ed), static_cast<QWidget*>(id), static_cast<QWidget*>(nm),
                           static_cast<QWidget*>(pat), static_cast<QWidget*>(nameCaption),
                           static_cast<QWidget*>(patternCaption)}) {
            w->setFont(plain);
            SetTextColor(w, Qt::black);
        }
        return g;
    };
    GroupBox7 = geneGroup("GroupBox7", QStringLiteral("Blue gene"), QColor(0, 0, 255), 2, edGeneNum1,
                          "edGeneNum1", tbGeneNum1, "tbGeneNum1", btFind1, "btFind1", lbID1, "lbID1", lbName1,
                          "lbName1", lbPattern1, "lbPattern1");
    GroupBox2 = geneGroup("GroupBox2", QStringLiteral("Green gene"), QColor(0, 128, 0), 74, edGeneNum2,
                          "edGeneNum2", tbGeneNum2, "tbGeneNum2", btFind2, "btFind2", lbID2, "lbID2", lbName2,
                          "lbName2", lbPattern2, "lbPattern2");
    // Placed at y -2, on the group's title line, next to "Green gene".
    cbCompare = Check(GroupBox2, "cbCompare", QStringLiteral("Compare"), 110, -2, 90, true);
    {
        QFont plain = t->font();
        plain.setBold(false);
        cbCompare->setFont(plain);
    }
    SetTextColor(cbCompare, Qt::black);

    pCmpCorrelation = Named(new QFrame(t), "pCmpCorrelation");
    pCmpCorrelation->setFrameShape(QFrame::StyledPanel);
    pCmpCorrelation->setGeometry(4, 147, 150, 30);
    pCmpCorrelation->setToolTip(QStringLiteral("Correlation"));
    Caption(pCmpCorrelation, QStringLiteral("Correlation:"), 6, 7);
    lbCorrelation = ValueLabel(pCmpCorrelation, "lbCorrelation", QStringLiteral("none"), 88, 6, 58);
    SetBold(lbCorrelation);
    SetTextColor(lbCorrelation, kRed);

    Label23 = Named(Caption(t, QStringLiteral("\"Blue gene\" direct conections (DC):"), 160, 144), "Label23");
    Label23->setWordWrap(true);
    Label23->setGeometry(160, 144, 128, 36);
    btBuild = Button(t, "btBuild", QStringLiteral("Co-express gene"), 292, 147, 126, 30);
    SetBold(btBuild);
    SetTextColor(btBuild, QColor(0, 0, 255));
    btKillDC = Button(t, "btKillDC", QStringLiteral("Kill DC genes"), 422, 147, 106, 30);
    btSaveDC = Button(t, "btSaveDC", QStringLiteral("Save DC"), 532, 147, 94, 30);

    pcPlots = Named(new QTabWidget(t), "pcPlots");
    pcPlots->setGeometry(4, 182, 622, 212);
    tshProfile = Named(new QWidget(), "tshProfile");
    tshCEProfile = Named(new QWidget(), "tshCEProfile");
    pcPlots->addTab(tshProfile, QStringLiteral("Expression"));
    pcPlots->addTab(tshCEProfile, QStringLiteral("Coexpression"));
    for (QWidget* page : {tshProfile, tshCEProfile}) {
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
    }
    // The two charts' axes are created through the same variables; no pointer to them is kept.
    QValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
    Chart1 = MakeChartView(tshProfile, "Chart1");
    tshProfile->layout()->addWidget(Chart1);
    Series1 = AddLine(Chart1, "Series1", LinePen(QColor(0, 0, 255), 1), cMarker::Circle, 3, 3,
                      QColor(0, 255, 255), QColor(0, 0, 128));
    Series2 = AddLine(Chart1, "Series2", LinePen(QColor(0, 255, 0), 1), cMarker::Circle, 3, 3,
                      QColor(255, 255, 128), QColor(0, 128, 0));
    AddAxes(Chart1, x, y);
    Chart2 = MakeChartView(tshCEProfile, "Chart2");
    tshCEProfile->layout()->addWidget(Chart2);
    // The green gene's curve is drawn first, the blue one over it.
    Series4 = AddLine(Chart2, "Series4", LinePen(QColor(0, 255, 0), 3), cMarker::DownTriangle, 3, 2,
                      QColor(255, 255, 0), QColor(0, 255, 0));
    Series3 = AddLine(Chart2, "Series3", LinePen(QColor(0, 0, 255), 1), cMarker::Triangle, 2, 3,
                      QColor(0, 255, 255), QColor(0, 0, 255));
    AddAxes(Chart2, x, y);
    pcPlots->setCurrentIndex(0);
}

void TfmMain::Connect()
{
    // Every click runs through RunAction, which gets a call of the member handler.
    auto wire = [this](QAbstractButton* b, void (TfmMain::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { RunAction(this, [this, handler] { (this->*handler)(); }); });
    };
    wire(btOpen, &TfmMain::btOpenClick);
    wire(btExit, &TfmMain::btExitClick);
    wire(btAbout, &TfmMain::btAboutClick);
    wire(btROptions, &TfmMain::btROptionsClick);
    wire(btNormalize, &TfmMain::btNormalizeClick);
    wire(btCalcCE, &TfmMain::btCalcCEClick);
    wire(btRenewCE, &TfmMain::btRenewCEClick);
    wire(btNetwork, &TfmMain::btNetworkClick);
    wire(btPlot, &TfmMain::btPlotClick);
    wire(btDistrib, &TfmMain::btDistribClick);
    wire(btShowCE, &TfmMain::btShowCEClick);
    // Gene Net and CE Map share one handler.
    wire(btShowGN, &TfmMain::btShowCEClick);
    wire(Button1, &TfmMain::Button1Click);
    wire(btShowMA, &TfmMain::btShowMAClick);
    wire(btMeanByMA, &TfmMain::btMeanByMAClick);
    wire(btStdByMA, &TfmMain::btStdByMAClick);
    wire(btShowID, &TfmMain::btShowIDClick);
    wire(btMean4Genes, &TfmMain::btMean4GenesClick);
    wire(btSTD4Genes, &TfmMain::btSTD4GenesClick);
    wire(btClearCon, &TfmMain::btClearConClick);
    wire(btArrayNorm, &TfmMain::btArrayNormClick);
    wire(btGeneNorm, &TfmMain::btGeneNormClick);
    wire(btRProcessing, &TfmMain::btRProcessingClick);
    wire(BitBtn1, &TfmMain::BitBtn1Click);
    wire(btSaveFiltered, &TfmMain::btSaveFilteredClick);
    wire(btSaveCE, &TfmMain::btSaveCEClick);
    wire(btSaveNetwork, &TfmMain::btSaveNetworkClick);
    wire(btImport, &TfmMain::btImportClick);
    wire(btPrepare, &TfmMain::btPrepareClick);
    // The preparation window's buttons are handled by the main window, which holds the session.
    wire(fmPrepare->btApplyPrep, &TfmMain::btApplyPrepClick);
    wire(fmPrepare->btPreviewPrep, &TfmMain::btPreviewPrepClick);
    wire(btSaveTable, &TfmMain::btSaveTableClick);
    wire(btScan, &TfmMain::btScanClick);
    wire(btCEPatterns, &TfmMain::btCEPatternsClick);
    wire(btListPattern, &TfmMain::btListPatternClick);
    wire(btSaveCPattern, &TfmMain::btSaveCPatternClick);
    wire(btFind1, &TfmMain::btFind1Click);
    wire(btFind2, &TfmMain::btFind2Click);
    wire(btBuild, &TfmMain::btBuildClick);
    wire(btKillDC, &TfmMain::btKillDCClick);
    wire(btSaveDC, &TfmMain::btSaveDCClick);
    wire(cbCompare, &TfmMain::cbCompareClick);

    connect(cbbMeasure, &QComboBox::currentIndexChanged, this,
            [this] { RunAction(this, [this] { cbbMeasureChange(); }); });
    // Both track bars share one change handler.
    for (QSlider* tb : {tbGeneNum1, tbGeneNum2})
        connect(tb, &QSlider::valueChanged, this,
                [this] { RunAction(this, [this] { tbGeneNum1Change(); }); });
    // Each edit has its own handler, unlike the sliders.
    connect(edGeneNum1, &QLineEdit::textChanged, this,
            [this] { RunAction(this, [this] { edGeneNum1Change(); }); });
    connect(edGeneNum2, &QLineEdit::textChanged, this,
            [this] { RunAction(this, [this] { edGeneNum2Change(); }); });
    // Timer ticks go through RunAction like the user's actions.
    connect(Timer1, &QTimer::timeout, this, [this] { RunAction(this, [this] { Timer1Timer(); }); });

    // The session says what changed; the window shows it.
    connect(Analysis, &cAnalysis::busyChanged, this, [this] { UpdateControls(); });
    // A released matrix or table, or a job's start or end, only changes the controls' states.
    connect(Analysis, &cAnalysis::matrixReleased, this, [this] { UpdateControls(); });
    // A loaded table also resets the gene sliders, so it goes to TableLoaded.
    connect(Analysis, &cAnalysis::tableLoaded, this, [this] { RunAction(this, [this] { TableLoaded(); }); });
    connect(Analysis, &cAnalysis::tableReleased, this, [this] { UpdateControls(); });
}

// The creation handler: default threshold, empty log and console, R search.
void TfmMain::FormCreate()
{
    // The threshold is set to its default once more at creation.
    edCEThreshold->setText(QStringLiteral("0.9"));
    mLog->clear();
    mCon->clear();
    // R is searched for before the first control update, which follows.
    SearchR();
    UpdateControls();
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // A job still running is asked to stop; the session waits for it before the table goes.
    Analysis->CancelJob();
    // No tick runs while the window closes.
    Timer1->stop();
    QMainWindow::closeEvent(event);
    // Closed is emitted only when the close is accepted.
    if (event->isAccepted()) emit Closed();
}

void TfmMain::AddLogLine(const QString& message)
{
    // Every line gets a time stamp; the messages begin with ": " to follow it.
    mLog->appendPlainText(TimeStamp() + message);
}

void TfmMain::AddLogText(const QString& text)
{
    mLog->appendPlainText(text);
}

void TfmMain::SetBusy(bool on)
{
    // Busy scopes nest: on, on, off leaves 1, still busy; the clamp keeps an extra off from going
    // below zero.
    SyncBusy += on ? 1 : -1;
    if (SyncBusy < 0) SyncBusy = 0;
    btBusy->setEnabled(SyncBusy > 0 || Analysis->Busy());
    // Painted now: the action runs to its end before the event loop paints again.
    if (on) btBusy->repaint();
}

void TfmMain::ShowProgress(double progress, const QString& text)
{
    // The percentage is scaled to the gauge's 0 to 1000 range: 42.57 becomes 425.
    cgProgress->setValue(static_cast<int>(static_cast<float>(progress) * 10.0f));
    lbCoexpressed->setText(text);
}

cWinState TfmMain::State() const
{
    // A running job decides the state, whether or not a table is held.
    switch (Analysis->RunningKind()) {
    case cAnalysis::cJobKind::Load:
        return cWinState::Loading;
    case cAnalysis::cJobKind::Calculate:
        return cWinState::Calculating;
    case cAnalysis::cJobKind::Renew:
        return cWinState::Renewing;
    case cAnalysis::cJobKind::RJob:
    // A view reading table and matrix holds them as an R job does.
    case cAnalysis::cJobKind::Read:
        return cWinState::RJob;
    case cAnalysis::cJobKind::Prepare:
        return cWinState::Preparing;
    case cAnalysis::cJobKind::None:
        break;
    }
    // No job: the table and the matrix decide.
    if (Analysis->Data() == nullptr) return cWinState::NoData;
    return Analysis->CEMatrix() != nullptr ? cWinState::Computed : cWinState::Loaded;
}

void TfmMain::UpdateControls()
{
    const cWinState state = State();
    // Must follow cCtl order exactly, since row k of the rule table applies to entry k; the
    // static_assert checks only the count.
    QWidget* const controls[] = {btOpen,   btNormalize,    btCalcCE,       btRenewCE, btNetwork,
                                 btShowCE, btCEPatterns,   btSaveFiltered, btSaveCE,  btKillDC,
                                 btSaveDC, btSaveCPattern, btPlot,         btDistrib, btScan,
                                 btSaveNetwork, btImport, btPrepare, fmPrepare->btApplyPrep,
                                 fmPrepare->btPreviewPrep, btSaveTable};
    static_assert(std::size(controls) == static_cast<std::size_t>(cCtl::Count));
    for (std::size_t k = 0; k < std::size(controls); ++k) {
        const cCtl c = static_cast<cCtl>(k);
        QWidget* w = controls[k];
        const cSet visible = VisibleIn(c, state);
        // Keep leaves the visibility or the enabled state as it was.
        if (visible != cSet::Keep) w->setVisible(visible == cSet::On);
        const cSet enabled = EnabledIn(c, state);
        if (enabled != cSet::Keep) w->setEnabled(enabled == cSet::On);
    }
    // A measure change enables "Detect CE patterns" outside the jobs as well.
    if (PatternsUnlocked && (state == cWinState::NoData || state == cWinState::Loaded))
        btCEPatterns->setEnabled(true);
    // The busy light also counts synchronous actions still running through SetBusy.
    btBusy->setEnabled(SyncBusy > 0 || Analysis->Busy());
    // While a table loads, Load Data is its cancel button.
    const bool loading = state == cWinState::Loading;
    btOpen->setText(loading ? QStringLiteral("Cancel") : QStringLiteral("Load Data"));
    btOpen->setToolTip(loading ? QStringLiteral("Stop loading; the table loaded before stays")
                               : QStringLiteral("Load expression data table"));
    // Reset whenever no load runs, so the next load's gauge starts at 0.
    if (!loading) cgLoad->setValue(0);
    cgLoad->setVisible(loading);
    if (state == cWinState::Calculating) {
        btCalcCE->setText(QStringLiteral("Cancel"));
        SetTextColor(btCalcCE, kRed);
    } else {
        btCalcCE->setText(QStringLiteral("Calculate CE"));
        // Green only until the first calculation.
        SetTextColor(btCalcCE, CalcDone ? QColor(Qt::black) : kGreen);
    }
}

std::uint64_t TfmMain::HeapBytes()
{
    // Bytes handed out by the heap, including the large blocks it maps directly.
    const struct mallinfo2 mi = mallinfo2();
    // glibc's figures: uordblks is what the heap has handed out, hblkhd what it mapped directly
    // for large blocks.
    return static_cast<std::uint64_t>(mi.uordblks) + static_cast<std::uint64_t>(mi.hblkhd);
}

unsigned TfmMain::MemoryInUse() const
{
    // A large matrix may be taken from the system beside the heap; it is
    // counted too, since it is most of what the program holds. The figure is
    // shown as an unsigned 32-bit count.
    const std::uint64_t bytes = HeapBytes() + Analysis->MatrixBesideHeap();
    return static_cast<unsigned>(static_cast<std::uint32_t>(bytes));
}

QString TfmMain::MemoryText(unsigned bytes)
{
    // The byte count in whole megabytes beside the exact figure: 157286400 bytes show as 150 MB.
    return QStringLiteral("Memory allocated: ") + FixedText(bytes / 1048576.0, 0, 0) +
           QStringLiteral(" MB  (") + QString::number(bytes) + QStringLiteral(" B)");
}

void TfmMain::Timer1Timer()
{
    // Reasserted each tick, so the processing button follows R's availability.
    if (Analysis->RAvailable) {
        btRProcessing->setEnabled(true);
    } else {
        btRProcessing->setEnabled(false);
        const QColor now = btROptions->palette().color(QPalette::Active, QPalette::ButtonText);
        // Red turns maroon, any other colour red, so the button blinks once a second.
        const QColor next = now == kRed ? kMaroon : kRed;
        SetTextColor(btROptions, next);
        // The button shows only its glyph, so the glyph carries the colour.
        if (btROptions->property("glyphFound").toBool() == false)
            btROptions->setIcon(GlyphIcon(cGlyph::RMissing, 28, next));
    }
    StatusPanel->setText(MemoryText(MemoryInUse()));
}

void TfmMain::btExitClick()
{
    if (MessageBox(this, QStringLiteral("Exit"), QStringLiteral("Do you really want to quit?"),
                   cMsgButtons::OkCancel) == cMsgResult::Ok)
        close();
}

void TfmMain::btAboutClick()
{
    // Does nothing while the about window does not exist.
    if (fmAbout == nullptr) return;
    QWidget* w = fmAbout;
    w->show();
    w->raise();
    w->activateWindow();
}

void TfmMain::Button1Click()
{
    // Freed only while no job runs, since a job may be using the table.
    if (ExprData() != nullptr && !Computing()) ExprData()->Free();
}

void TfmMain::btPlotClick()
{
    // Does nothing while the plot window does not exist.
    if (fmPlot == nullptr) return;
    QWidget* w = fmPlot;
    w->show();
    w->raise();
}

void TfmMain::btDistribClick()
{
    // Does nothing while the histogram window does not exist.
    if (fmHistogram == nullptr) return;
    QWidget* w = fmHistogram;
    w->show();
    w->raise();
}

void TfmMain::btOpenClick()
{
    // While a table loads, the button is its cancel button.
    if (Analysis->RunningKind() == cAnalysis::cJobKind::Load) {
        // The load stops at its next progress; its end handler then keeps the current table.
        Analysis->CancelJob();
        return;
    }
    // Any other job blocks a new load.
    if (Computing()) return;
    // 1. Dialog or preset name.
    if (dlgOpen.Preset > 0) {
        dlgOpen.Preset = 0;
    } else {
        dlgOpen.Preset = 0;
        if (!dlgOpen.Execute(this)) return;
    }
    // 2. The file must exist; then it is read.
    OpenChosenTable(false);
}

void TfmMain::LoadEnded(cJob* finished, const QString& format)
{
    // Cast without a check: the caller must hand over the load job it started.
    auto* job = static_cast<cLoadJob*>(finished);
    const QString path = job->Path;
    // A cancelled load keeps the table (an own table's load ran to its end; it is dropped).
    if (job->Cancelled()) {
        AddLogLine(QStringLiteral(": Data loading from ") + path +
                   QStringLiteral(" is cancelled; the table loaded before stays."));
        return;
    }
    // A negative count means the file could not be read, 0 that it held no values; the job's Data
    // is kept after a failure so its LoadMessage can be shown.
    const int n = job->Count;
    // 8.
    AddLogLine(QStringLiteral(": Data loading from ") + path + QStringLiteral(" .  ") + QString::number(n) +
               QStringLiteral(" values are loaded."));
    // Nothing is lost: for a file that cannot be loaded, or that holds no
    // values while a table is loaded, the table and the matrix in memory stay,
    // and so do the labels that describe them.
    if (n < 0) {
        // An importer's message names the file (and the line) itself.
        MessageBox(this, QStringLiteral("Open expressions"),
                   job->Import ? job->ImportError
                               : QStringLiteral("The file '%1' cannot be loaded. %2")
                                     .arg(path, QString::fromLocal8Bit(job->Data->LoadMessage.c_str())));
        return;
    }
    // With no table loaded, an empty file is taken as the new table.
    if (n == 0 && ExprData() != nullptr) {
        MessageBox(this, QStringLiteral("Open expressions"),
                   QStringLiteral("The file '%1' holds no values; the table loaded before stays.").arg(path));
        return;
    }
    // 9.
    const QFileInfo fi(path);
    // Folder and file name are shown apart.
    lbPath->setText(QDir::toNativeSeparators(fi.absolutePath()));
    lbFileName->setText(fi.fileName());
    // 4. The matrix goes with the old table; what showed it is cleared.
    Analysis->ReleaseMatrix();
    // Cleared together with the release, so nothing keeps showing a matrix that is gone.
    ClearMatrixDisplays();
    // 10.-12.
    ShowTableSummary(job->Data.get());
    // A new table starts with its own format and no preparation steps.
    Analysis->TableFormat = format;
    Analysis->Prepared.clear();
    ShowPrepared();
    fmPrepare->ShowSteps({}, QStringLiteral("Nothing applied yet."));
    // Imported signal counts usually need log2; the preparation offers it.
    std::string unlogged;
    // Only imports are checked; LooksUnlogged says why in its text.
    if (job->Import && LooksUnlogged(*job->Data, &unlogged))
        AddLogLine(QStringLiteral(": The values look unlogged (") + QString::fromStdString(unlogged) +
                   QStringLiteral("); the preparation offers log2."));
    // 13.-14. The new table: the track bars and the gene tab, then the chart windows.
    Analysis->SetTable(std::move(job->Data), path);
    // 15.
    PageControl->setCurrentWidget(tshImport);
    // SetTable above emitted tableLoaded, and TableLoaded resets the sliders; this covers the
    // state after the release.
    UpdateControls();
}

void TfmMain::ShowTableSummary(const cExprData* data)
{
    lbNGenes->setText(QString::number(data->nGenes));
    lbNArrays->setText(QString::number(data->nArrays));
    lbMissing->setText(MissingText(data));
    lbMean->setText(FixedText(data->TotalMean, 5, 5));
    lbStDev->setText(FixedText(data->TotalSD, 5, 5));
}

void TfmMain::TableLoaded()
{
    const cWinExprData* data = ExprData();
    // A released table leaves nothing to show.
    if (data == nullptr) return;
    UpdateControls();
    for (QSlider* tb : {tbGeneNum1, tbGeneNum2}) {
        tb->setMinimum(1);
        tb->setMaximum(data->nGenes);
        tb->setValue(1);
        // A tick every twentieth of the genes: 2000 genes give an interval of 100.
        tb->setTickInterval(data->nGenes / 20);
    }
    gbGeneProfilesClick();
}

void TfmMain::ClearMatrixDisplays()
{
    // Back to the texts the window starts with.
    cgProgress->setValue(0);
    lbCoexpressed->setText(QStringLiteral("none genes are found coexpressed"));
    lbNPatterns->setText(QStringLiteral("none"));
    lbNGenesRep->setText(QStringLiteral("none"));
    mPatterns->clear();
    serCluster->clear();
    SetEmptyPatternAxes();
    Series3->clear();
    Series4->clear();
}

QString TfmMain::MissingText(const cExprData* d)
{
    return QString::fromStdString(MissingValuesText(*d));
}

// ---- console printouts ----

void TfmMain::PrintList(int count, const char* number, const std::function<QString(int)>& text)
{
    // Built as one text: tens of thousands of lines appended one by one would
    // take seconds to lay out.
    const QString pattern = QLatin1String(number);
    // Built as one text and set once below.
    QString listing;
    // A guess of 16 characters per line spares repeated growth of the text.
    listing.reserve(count * 16);
    for (int k = 0; k < count; ++k) {
        if (k > 0) listing += QLatin1Char('\n');
        // Numbers start at 1: with "#%1: " the first line begins "#1: ".
        listing += pattern.arg(k + 1) + text(k);
    }
    mCon->clear();
    // An empty list only clears the console.
    if (count > 0) mCon->setPlainText(listing);
}

void TfmMain::btShowMAClick()
{
    // Arrays and genes are listed with their own pattern: "#n: " for arrays, a tab after the
    // number for the genes' statistics.
    if (const cExprData* d = ExprData())
        PrintList(d->nArrays, "#%1: ", [d](int k) { return QString::fromLocal8Bit(d->ArrayName[k]); });
}

void TfmMain::btMeanByMAClick()
{
    if (const cExprData* d = ExprData())
        PrintList(d->nArrays, "#%1: ", [d](int k) { return GeneralText(d->ArrayMean[k], 5); });
}

void TfmMain::btStdByMAClick()
{
    if (const cExprData* d = ExprData())
        PrintList(d->nArrays, "#%1: ", [d](int k) { return GeneralText(d->ArraySD[k], 5); });
}

void TfmMain::btShowIDClick()
{
    if (const cExprData* d = ExprData())
        PrintList(d->nGenes, "%1: ", [d](int k) { return QString::fromLocal8Bit(d->GeneID[k]); });
}

void TfmMain::btMean4GenesClick()
{
    if (const cExprData* d = ExprData())
        PrintList(d->nGenes, "#%1:\t", [d](int k) { return GeneralText(d->GeneMean[k], 5); });
}

void TfmMain::btSTD4GenesClick()
{
    if (const cExprData* d = ExprData())
        PrintList(d->nGenes, "#%1:\t", [d](int k) { return GeneralText(d->GeneSD[k], 5); });
}

void TfmMain::btClearConClick()
{
    mCon->clear();
}

// ---- normalization ----

void TfmMain::Normalize(const char* between, QCheckBox* centerBox, QCheckBox* scaleBox,
                        void (cExprData::*norm)(bool center, bool scale))
{
    // Without a table, or while a job works on it, nothing is changed.
    if (ExprData() == nullptr || Computing()) return;
    cBusyScope busy(this);
    const bool center = centerBox->isChecked();
    // The check boxes are read once, so the log below names what was done.
    const bool scale = scaleBox->isChecked();
    (ExprData()->*norm)(center, scale);
    // Only the totals shown on the Data tab are refreshed here.
    lbMean->setText(FixedText(ExprData()->TotalMean, 5, 5));
    lbStDev->setText(FixedText(ExprData()->TotalSD, 5, 5));
    // The chart windows re-run their current selection.
    Analysis->NotifyValuesChanged();
    // For genes with both boxes checked the log reads "between-genes normalization is performed
    // (centring scaling )."
    AddLogLine(QStringLiteral(": between-") + QLatin1String(between) +
               QStringLiteral(" normalization is performed (") +
               (center ? QStringLiteral("centring ") : QString()) +
               (scale ? QStringLiteral("scaling ") : QString()) + QStringLiteral(")."));
}

void TfmMain::btArrayNormClick()
{
    Normalize("arrays", chbCenterArrays, chbScaleArrays, &cExprData::NormArrays);
}

void TfmMain::btGeneNormClick()
{
    Normalize("genes", chbCenterGenes, chbScaleGenes, &cExprData::NormGenes);
}

void TfmMain::btNormalizeClick()
{
    // The same guard as Normalize, so nothing runs without a table or during a job.
    if (ExprData() == nullptr || Computing()) return;
    // Genes are normalized before arrays, then the profiles window is raised and the CE tab shown.
    PageControl->setCurrentIndex(1);
    btGeneNormClick();
    btArrayNormClick();
    btPlotClick();
    PageControl->setCurrentIndex(2);
}
