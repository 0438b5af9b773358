// The main window driven through its controls: start-up state, Load Data,
// normalization, console printouts, Calculate CE, patterns, exit and About.
#include "test_main_support.h"

#include "app/Jobs.h"

#include "about/About.h"
#include "app/WinExprData.h"
#include "engine/CEMatrix.h"
#include "engine/ExprData.h"
#include "engine/Measures.h"
#include "engine/Format.h"
#include "rjobs/Rparam.h"
#include "views/Find.h"
#include "views/Histogram.h"
#include "views/Plot.h"
#include "views/Scr3d.h"
#include "views/Screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <cmath>

// Readable failure messages for texts.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Six genes over six arrays: an exact copy, a mirror, a gene with a missing
// value, a constant gene and an unrelated one.
const char* kSmallTable = "ID\tName\tA 1\tA 2\tA 3\tA 4\tA 5\tA 6\n"
                          "G1\tKinase A [NM_0001]\t1\t2\t3\t4\t5\t6\n"
                          "G2\tReceptor B [NM_0002]\t2\t4\t6\t8\t10\t12\n"
                          "G3\tMirror\t6\t5\t4\t3\t2\t1\n"
                          "G4\tGappy\t1\t3\t2\t5\t4\tN\n"
                          "G5\tFlat\t5\t5\t5\t5\t5\t5\n"
                          "G6\tOther\t3\t1\t4\t1\t5\t9\n";

// Shown or hidden by the window (whether its tab page is in front does not matter).
bool Visible(QWidget* w)
{
    // isHidden reads only the widget's own flag, so a control on a tab page that is not in front
    // still counts as shown; isVisible would report it false there.
    return !w->isHidden();
}

} // namespace

TEST_F(MainWindowTest, StartsWithTheSpecifiedWindowsAndControlStates)
{
    // Start-up state: the title, a size fixed by equal minimum and maximum, every secondary window
    // hidden, no table or matrix, and the working directory as start folder.
    EXPECT_EQ(fmMain->windowTitle(), "Korvalent");
    EXPECT_EQ(fmMain->size(), QSize(744, 600));
    EXPECT_EQ(fmMain->minimumSize(), fmMain->maximumSize());
    // The casts give the initializer list a single element type, because the windows have
    // different classes.
    for (QWidget* w :
         {static_cast<QWidget*>(fmFind), static_cast<QWidget*>(fmScreen), static_cast<QWidget*>(fmScr3D),
          static_cast<QWidget*>(fmAbout), static_cast<QWidget*>(fmPlot), static_cast<QWidget*>(fmHistogram),
          static_cast<QWidget*>(fmRParam)}) {
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isVisible()) << qPrintable(w->objectName());
    }
    EXPECT_EQ(fmMain->ExprData(), nullptr);
    EXPECT_EQ(fmMain->CEMatrix(), nullptr);
    // StartFolder is compared with QDir::currentPath() when the test runs, so it follows whatever
    // folder the test process starts in.
    EXPECT_EQ(fmMain->StartFolder(), QDir::currentPath());

    // These are usable without a table; a later test shows the print and normalization buttons
    // then leave the console untouched.
    const char* enabled[] = {"btOpen",     "btROptions",    "btAbout",        "btExit",       "btShowMA",
                             "btMeanByMA", "btStdByMA",     "btShowID",       "btMean4Genes", "btSTD4Genes",
                             "btClearCon", "btListPattern", "btSaveCPattern", "btSaveDC",     "btBuild",
                             "btKillDC",   "btFind1",       "btFind2"};
    for (const char* name : enabled)
        EXPECT_TRUE(Ctl(name)->isEnabled()) << name;
    // These need a loaded table or a matrix, so they stay off at start.
    const char* disabled[] = {"btBusy",    "btNormalize",  "btCalcCE",       "btRenewCE",
                              "btNetwork", "btCEPatterns", "btSaveFiltered", "btSaveCE"};
    for (const char* name : disabled)
        EXPECT_FALSE(Ctl(name)->isEnabled()) << name;
    // Hidden until a load or a calculation shows them; imgR and imgNoR are both hidden while the
    // start-up R search has ended.
    for (const char* name :
         {"btPlot", "btDistrib", "btShowCE", "btShowGN", "panMIParam", "imgR", "imgNoR", "Button1"})
        EXPECT_FALSE(Visible(Ctl(name))) << name;
    // panCParam is the panel shown for the first measure; panMIParam takes its place for mutual
    // information.
    EXPECT_TRUE(Visible(Ctl("panCParam")));

    struct {
        const char* Name;
        const char* Text;
    } texts[] = {
        {"btOpen", "Load Data"},
        {"btNormalize", "Normalize"},
        {"btCalcCE", "Calculate CE"},
        {"btNetwork", "Network"},
        {"btExit", "Exit"},
        {"btRenewCE", ""},
        {"btAbout", ""},
        {"btPlot", "Profiles"},
        {"btDistrib", "Distributions"},
        {"btShowCE", "CE Map"},
        {"btShowGN", "Gene Net"},
        {"lbPath", "none"},
        {"lbFileName", "none"},
        {"lbNGenes", "none"},
        {"lbNArrays", "none"},
        {"lbMissing", "none"},
        {"lbMean", "none"},
        {"lbStDev", "none"},
        {"lbCoexpressed", "none genes are found coexpressed"},
        {"lbNPatterns", "none"},
        {"lbNGenesRep", "none"},
        {"edCEPower", "1"},
        {"edCEThreshold", "0.9"},
        {"edPattern", "0"},
        {"Edit3", "16"},
        {"Edit4", "0.5"},
        {"edFileNameOut", "data.norm"},
        {"edGeneNum1", "1"},
        {"edGeneNum2", "1"},
        {"lbPattern1", "0000"},
        {"lbCorrelation", "none"},
        {"btShowMA", "Array names"},
        {"btMeanByMA", "Mean for arrays"},
        {"btStdByMA", "St.dev. for arrays"},
        {"btShowID", "Gene IDs"},
        {"btMean4Genes", "Mean for genes"},
        {"btSTD4Genes", "St.dev. for genes"},
        {"btClearCon", "X"},
        {"btCEPatterns", "Detect CE patterns"},
        {"btListPattern", "List CE pattern"},
        {"btSaveCPattern", "Save CE pattern"},
        {"btSaveFiltered", "Save filtered DATA"},
        {"btSaveCE", "Save pairwise CE"},
        {"btSaveDC", "Save DC"},
        {"btArrayNorm", "Between-array normalization"},
        {"btGeneNorm", "Between-gene normalization"},
        {"btRProcessing", "Start processing"},
        {"Button1", "FreeMemory"},
        {"mCon", ""},
    };
    // Text picks the getter by widget type; an empty expected text means the control shows no
    // caption.
    for (const auto& t : texts)
        EXPECT_EQ(Text(t.Name), QLatin1String(t.Text)) << t.Name;
    EXPECT_EQ(fmMain->btOpen->toolTip(), "Load expression data table");
    EXPECT_EQ(fmMain->btNormalize->toolTip(), "Normalize data using current settings");
    EXPECT_EQ(fmMain->btCalcCE->toolTip(), "Calculate co-expression using current settings");
    EXPECT_EQ(fmMain->btExit->toolTip(), "Exit program");
    // Disabled until a load: the colour it shows once enabled.
    EXPECT_EQ(fmMain->btCalcCE->palette().color(QPalette::Active, QPalette::ButtonText), QColor(0, 128, 0));

    auto* pages = Ctl<QTabWidget>("PageControl");
    // The tab indexes are used throughout the tests: 0 Data, 1 Normalization, 2 CE & Patterns, 3
    // Analysis by Genes.
    ASSERT_EQ(pages->count(), 4);
    const char* tabNames[] = {"tshImport", "tshNormalization", "tshCalcCE", "tshAnalyze"};
    // "&&" is Qt's escaped ampersand, so the tab shows a single "&" instead of taking a mnemonic.
    const char* tabCaptions[] = {"Data", "Normalization", "CE && Patterns", "Analysis by Genes"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), QLatin1String(tabNames[i]));
        EXPECT_EQ(pages->tabText(i), QLatin1String(tabCaptions[i]));
    }
    EXPECT_EQ(pages->currentIndex(), 0);
    auto* gauge = Ctl<QProgressBar>("cgProgress");
    // The gauge counts tenths of a percent: 1000 is 100 %, and the progress test turns 37.56 %
    // into 375.
    EXPECT_EQ(gauge->maximum(), 1000);
    EXPECT_EQ(Ctl<QComboBox>("cbbMeasure")->currentIndex(), 0);
    EXPECT_EQ(Ctl<QComboBox>("cbbMeasure")->itemText(1), "Mutual Information");
    for (const char* box :
         {"chbCenterArrays", "chbScaleArrays", "chbCenterGenes", "chbScaleGenes", "cbCompare"})
        EXPECT_TRUE(Ctl<QCheckBox>(box)->isChecked()) << box;
    EXPECT_TRUE(Ctl("Edit3")->isEnabled()); // the mutual information panel is usable
    EXPECT_EQ(Ctl<QComboBox>("cbbMeasure")->count(), 4);
    // Before a load the slider range is 1..1000; loading sets its maximum to the gene count.
    EXPECT_EQ(Ctl<QSlider>("tbGeneNum1")->maximum(), 1000);
    EXPECT_EQ(Ctl<QSlider>("tbGeneNum1")->value(), 1);
    // Preset 0 means Load Data shows the file dialog through the hook; the Load helper sets 1 to
    // skip it once.
    EXPECT_EQ(fmMain->dlgOpen.Preset, 0);
    EXPECT_EQ(fmMain->dlgSave.Preset, 0);
    EXPECT_EQ(fmMain->dlgOpen.objectName(), "dlgOpen");
    EXPECT_EQ(fmMain->dlgSave.objectName(), "dlgSave");
    EXPECT_EQ(fmMain->dlgOpen.DefaultExt, "txt");
    EXPECT_EQ(fmMain->dlgSave.DefaultExt, "txt");
    // The program's own tables first, then the formats the importers read.
    EXPECT_EQ(fmMain->dlgOpen.Filter,
              "Text files|*.txt|Filtered expression files|*.flt|"
              "Expression tables|*.txt;*.flt;*.tsv;*.csv;*.tab;*.gz|"
              "GEO series matrix|*_series_matrix.txt;*_series_matrix.txt.gz|"
              "GEO SOFT|*.soft;*.soft.gz|CSV and TSV|*.csv;*.tsv;*.tab;*.csv.gz;*.tsv.gz|"
              "gzip|*.gz|All files|*.*");
    // The save dialog lists its own formats and has no import filters.
    EXPECT_EQ(fmMain->dlgSave.Filter,
              "Text|*.txt|Filtered expression (text)|*.flt|Coexpression (text)|*.ce|All|*.*");
    // The caption until the one-second timer first ticks; on a loaded machine
    // the set-up alone may take longer than that, so a ticked display counts too.
    const QString status = fmMain->StatusPanel->text();
    EXPECT_TRUE(status == "Memory allocated:" || status.startsWith("Memory allocated: ")) << qPrintable(status);
    // The one-second interval is why the screenshot and panel tests wait about 1200 ms for the
    // memory text.
    EXPECT_EQ(fmMain->Timer1->interval(), 1000);
    EXPECT_EQ(fmMain->serCluster->objectName(), "serCluster");
    // The log holds only the R search lines (no time stamp) after start-up.
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.contains(QLatin1String(": Data"))) << qPrintable(line);
}

TEST_F(MainWindowTest, EveryNamedControlCarriesItsName)
{
    // Each name is looked up with findChild, so it must be the objectName of a descendant of the
    // main window, not just a member name.
    const char* names[] = {"ToolBar1",        "btBusy",         "btROptions",
                           "btOpen",          "btNormalize",    "btCalcCE",
                           "btRenewCE",       "btNetwork",      "btAbout",
                           "btExit",          "GroupBox4",      "btPlot",
                           "btDistrib",       "btShowCE",       "btShowGN",
                           "PageControl",     "tshImport",      "tshNormalization",
                           "tshCalcCE",       "tshAnalyze",     "mLog",
                           "StatusBar",       "lbPath",         "lbFileName",
                           "lbNGenes",        "lbNArrays",      "lbMissing",
                           "lbMean",          "lbStDev",        "GroupBox5",
                           "btShowMA",        "btMeanByMA",     "btStdByMA",
                           "btShowID",        "btMean4Genes",   "btSTD4Genes",
                           "btClearCon",      "mCon",           "imgR",
                           "imgNoR",          "Button1",        "btArrayNorm",
                           "chbCenterArrays", "chbScaleArrays", "btGeneNorm",
                           "chbCenterGenes",  "chbScaleGenes",  "GroupBox3",
                           "Label19",         "edFileNameOut",  "btRProcessing",
                           "BitBtn1",         "mRNorm",         "cbbMeasure",
                           "panCParam",       "edCEPower",      "edCEThreshold",
                           "panMIParam",      "Edit3",          "Edit4",
                           "cgProgress",      "lbCoexpressed",  "btSaveFiltered",
                           "btSaveCE",        "btCEPatterns",   "lbNPatterns",
                           "lbNGenesRep",     "mPatterns",      "edPattern",
                           "btListPattern",   "btSaveCPattern", "Chart3",
                           "GroupBox7",       "edGeneNum1",     "tbGeneNum1",
                           "btFind1",         "lbID1",          "lbName1",
                           "lbPattern1",      "GroupBox2",      "cbCompare",
                           "edGeneNum2",      "tbGeneNum2",     "btFind2",
                           "lbID2",           "lbName2",        "lbPattern2",
                           "pCmpCorrelation", "lbCorrelation",  "Label23",
                           "btBuild",         "btKillDC",       "btSaveDC",
                           "pcPlots",         "tshProfile",     "tshCEProfile",
                           "Chart1",          "Chart2"};
    for (const char* name : names)
        EXPECT_NE(fmMain->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    // Timer1 is a QObject and not a widget, so the QWidget lookup above would not find it.
    EXPECT_NE(fmMain->findChild<QObject*>(QStringLiteral("Timer1")), nullptr);
    // Chart series belong to their charts, not to the widget tree.
    EXPECT_EQ(fmMain->Series1->objectName(), "Series1");
    // The series are checked through the members because findChild from the window does not reach
    // them.
    EXPECT_EQ(fmMain->Series2->objectName(), "Series2");
    EXPECT_EQ(fmMain->Series3->objectName(), "Series3");
    EXPECT_EQ(fmMain->Series4->objectName(), "Series4");
    EXPECT_EQ(fmMain->serCluster->objectName(), "serCluster");
}

TEST_F(MainWindowTest, LoadDataFillsTheSummaryAndEnablesTheNextSteps)
{
    // The six-gene table holds one missing value (G4's last cell), which the summary must report.
    const QString path = WriteTable("small.txt", kSmallTable);
    Load(path);
    ASSERT_NE(fmMain->ExprData(), nullptr);
    // The preset covers a single open and goes back to 0 afterwards.
    EXPECT_EQ(fmMain->dlgOpen.Preset, 0);
    EXPECT_EQ(DialogsShown, 0);
    // 36 is 6 genes by 6 arrays; the missing cell of G4 counts as well, since ref.Load below also
    // returns 36.
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral(": Data loading from ") + path + " .  36 values are loaded.");
    // The raw line starts with an hh:mm:ss stamp followed by ": ", which LogMessages removes.
    EXPECT_TRUE(LogLines().last().contains(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: Data loading"))));
    // lbPath shows the folder in native separators and lbFileName the bare name.
    EXPECT_EQ(Text("lbPath"), QDir::toNativeSeparators(Tmp.path()));
    EXPECT_EQ(Text("lbFileName"), "small.txt");
    EXPECT_EQ(Text("lbNGenes"), "6");
    EXPECT_EQ(Text("lbNArrays"), "6");
    EXPECT_EQ(Text("lbMissing"), "1 (2%)"); // 1 of 36 is 2.7 %, truncated
    // An independent engine load of the same file gives the expected figures, so the labels are
    // checked against computed values, not fixed numbers.
    cExprData ref;
    ASSERT_EQ(ref.Load(path.toLocal8Bit().constData()), 36);
    EXPECT_EQ(Text("lbMean"), QString::fromStdString(FormatFixed(ref.TotalMean, 5, 5)));
    EXPECT_EQ(Text("lbStDev"), QString::fromStdString(FormatFixed(ref.TotalSD, 5, 5)));

    // Once a table is loaded the next steps, normalization and Calculate CE, are usable.
    for (const char* name : {"btNormalize", "btCalcCE", "btOpen"})
        EXPECT_TRUE(Ctl(name)->isEnabled()) << name;
    // Everything that needs a matrix stays off until Calculate CE.
    for (const char* name :
         {"btBusy", "btRenewCE", "btCEPatterns", "btSaveFiltered", "btSaveCE", "btNetwork"})
        EXPECT_FALSE(Ctl(name)->isEnabled()) << name;
    EXPECT_TRUE(Visible(Ctl("btPlot")));
    EXPECT_TRUE(Visible(Ctl("btDistrib")));
    EXPECT_FALSE(Visible(Ctl("btShowCE")));
    EXPECT_EQ(fmMain->PageControl->currentIndex(), 0);
    // Both gene sliders range over genes 1..6 and start at the first gene.
    for (const char* bar : {"tbGeneNum1", "tbGeneNum2"}) {
        auto* tb = Ctl<QSlider>(bar);
        EXPECT_EQ(tb->minimum(), 1);
        EXPECT_EQ(tb->maximum(), 6);
        EXPECT_EQ(tb->value(), 1);
        EXPECT_EQ(tb->tickInterval(), 0); // 6 / 20
    }

    // The preset was used once: the next Load Data shows the dialog, and a
    // cancel there changes nothing.
    const QString before = fmMain->mLog->toPlainText();
    // The single empty answer cancels the dialog the click now shows.
    DialogAnswers = {QString()};
    Click("btOpen");
    EXPECT_EQ(DialogsShown, 1);
    // An unchanged log and gene count show that the cancel loaded nothing.
    EXPECT_EQ(fmMain->mLog->toPlainText(), before);
    EXPECT_EQ(Text("lbNGenes"), "6");
}

// The missing-value label shows a count and a truncated whole percent, and the slider tick
// interval is the gene count divided by 20 in integer arithmetic. With 10 arrays: 19 missing of
// 190 cells is 10 %, 30 of 200 is 15 %, and 1 of 1000 is 0.1 %, shown as 0 %. Ticks: 40 / 20 = 2,
// 100 / 20 = 5, 19 / 20 = 0, 20 / 20 = 1.
TEST_F(MainWindowTest, MissingValueSummaryTruncatesAndTrackBarTicksFollowTheGeneCount)
{
    struct {
        int Genes;
        int Missing;
        const char* Text;
        int Tick;
    } cases[] = {
        {40, 0, "0 (0%)", 2}, {100, 1, "1 (0%)", 5}, {19, 19, "19 (10%)", 0}, {20, 30, "30 (15%)", 1}};
    for (const auto& c : cases) {
        // Ten arrays a to j, so each gene row has ten values.
        std::string table = "ID\tName\ta\tb\tc\td\te\tf\tg\th\ti\tj\n";
        int left = c.Missing;
        for (int g = 0; g < c.Genes; ++g) {
            table += "gene" + std::to_string(g) + "\tname";
            for (int a = 0; a < 10; ++a) {
                // Missing cells go where (a + g) % 3 == 0 until the quota is used; each row has at
                // least three such places, enough for every case, and the check after the loop
                // proves the whole quota was placed.
                if (left > 0 && (a + g) % 3 == 0) {
                    table += "\tN";
                    --left;
                } else {
                    table += "\t" + std::to_string(g + a);
                }
            }
            table += "\n";
        }
        ASSERT_EQ(left, 0);
        // Every case reuses m.txt: WriteTable overwrites it and the next load replaces the table.
        Load(WriteTable("m.txt", table));
        EXPECT_EQ(Text("lbMissing"), QLatin1String(c.Text)) << c.Genes;
        EXPECT_EQ(Ctl<QSlider>("tbGeneNum1")->tickInterval(), c.Tick) << c.Genes;
    }
}

TEST_F(MainWindowTest, LoadDataRefusesAMissingFileAndSurvivesAnUnreadableTable)
{
    // For a file that does not exist the window shows a message and writes no log line, unlike an
    // unreadable file below.
    Load(Tmp.filePath("absent.txt"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Caption, "Open expressions");
    EXPECT_EQ(Messages[0].Text, "No file found!");
    EXPECT_EQ(Text("lbPath"), "none");
    EXPECT_TRUE(LogMessages().filter(QStringLiteral("Data loading")).isEmpty());

    // Without a table every data action does nothing.
    fmMain->mCon->setPlainText("kept");
    // Each click happens with no table loaded; Click still waits for a job, so a silent return
    // shows up as unchanged console and messages.
    for (const char* name :
         {"btShowMA", "btShowID", "btArrayNorm", "btGeneNorm", "btListPattern", "btSaveDC"})
        Click(name);
    EXPECT_EQ(Text("mCon"), "kept");
    EXPECT_EQ(Messages.size(), 1u);

    // Files that cannot be loaded: the log tells -1, a message box names the
    // file and the reason, and the table and matrix in memory stay as they were.
    Load(WriteTable("good.txt", kSmallTable));
    Click("btCalcCE");
    const cWinExprData* table = fmMain->ExprData();
    const cCEMatrix* matrix = fmMain->CEMatrix();
    ASSERT_NE(matrix, nullptr);
    // A snapshot of the summary labels, to compare after each failed load.
    const QStringList labels = {Text("lbPath"),        Text("lbFileName"), Text("lbNGenes"),
                                Text("lbNArrays"),     Text("lbMissing"),  Text("lbMean"),
                                Text("lbCoexpressed"), Text("lbNPatterns")};
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
        bool Detected; // refused by the format detection, whose message names the file and line
    } bad[] = {
        {"noheader.txt", "no header here\n1\t2\t3\n",
         "No header line holding \"ID\" and \"Name\" was found.", false},
        {"empty.txt", "", "No header line holding \"ID\" and \"Name\" was found.", false},
        {"binary.bin",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16),
         "Line 1: the file holds binary data, not a text table.", true},
    };
    // Messages is cleared on each round, so exactly one message per bad file is expected.
    for (const auto& b : bad) {
        Messages.clear();
        const QString path = WriteTable(b.Name, b.Bytes);
        Load(path);
        // The log line is written even when loading fails, with -1 as its count.
        EXPECT_EQ(LogMessages().last(),
                  QStringLiteral(": Data loading from ") + path + " .  -1 values are loaded.");
        ASSERT_EQ(Messages.size(), 1u) << b.Name;
        EXPECT_EQ(Messages[0].Caption, "Open expressions");
        // Detection refusals use the "Cannot load the table" wording and loader refusals the
        // "cannot be loaded" wording; both end with the reason.
        EXPECT_EQ(Messages[0].Text, (b.Detected ? "Cannot load the table '" + path + "'. "
                                                 : "The file '" + path + "' cannot be loaded. ") +
                                        QLatin1String(b.Reason));
        // Comparing pointers shows the same table and matrix objects are still held, not rebuilt.
        EXPECT_EQ(fmMain->ExprData(), table) << b.Name;
        EXPECT_EQ(fmMain->CEMatrix(), matrix) << b.Name;
        EXPECT_EQ(
            (QStringList{Text("lbPath"), Text("lbFileName"), Text("lbNGenes"), Text("lbNArrays"),
                         Text("lbMissing"), Text("lbMean"), Text("lbCoexpressed"), Text("lbNPatterns")}),
            labels)
            << b.Name;
        // A load switches these off at its start (see ActionsSetTheirStartStatesBeforeTheyWork),
        // yet after a refused file they are usable again for the kept matrix.
        for (const char* name : {"btNormalize", "btCalcCE", "btRenewCE", "btCEPatterns", "btSaveFiltered",
                                 "btSaveCE", "btNetwork", "btOpen"})
            EXPECT_TRUE(Ctl(name)->isEnabled()) << name;
        EXPECT_FALSE(Ctl("btBusy")->isEnabled());
        for (const char* name : {"btPlot", "btDistrib", "btShowCE"})
            EXPECT_TRUE(Visible(Ctl(name))) << name;
    }
}

TEST_F(MainWindowTest, ConsolePrintoutsListTheTableOnePerLine)
{
    // Before any load the print buttons leave the console alone; X empties it.
    fmMain->mCon->setPlainText("earlier text");
    // With no table, none of the six print buttons changes the console text.
    for (const char* name :
         {"btShowMA", "btMeanByMA", "btStdByMA", "btShowID", "btMean4Genes", "btSTD4Genes"}) {
        Click(name);
        EXPECT_EQ(Text("mCon"), "earlier text") << name;
    }
    Click("btClearCon");
    EXPECT_EQ(Text("mCon"), "");

    const QString path = WriteTable("small.txt", kSmallTable);
    Load(path);
    cExprData ref;
    ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
    // Numbers are expected with FormatGeneral at 5, so the listing must use the same formatting as
    // this call.
    auto g5 = [](float v) { return QString::fromStdString(FormatGeneral(v, 5)); };
    // Each case gives the expected line for index k: array listings start with "#k: ", the ID
    // listing with "k: ", the gene statistics with "#k:" and a tab, all numbered from 1.
    struct {
        const char* Button;
        int Count;
        std::function<QString(int)> Line;
    } cases[] = {
        {"btShowMA", 6, [&](int k) { return QStringLiteral("#%1: ").arg(k + 1) + ref.ArrayName[k]; }},
        {"btMeanByMA", 6, [&](int k) { return QStringLiteral("#%1: ").arg(k + 1) + g5(ref.ArrayMean[k]); }},
        {"btStdByMA", 6, [&](int k) { return QStringLiteral("#%1: ").arg(k + 1) + g5(ref.ArraySD[k]); }},
        {"btShowID", 6, [&](int k) { return QStringLiteral("%1: ").arg(k + 1) + ref.GeneID[k]; }},
        {"btMean4Genes", 6, [&](int k) { return QStringLiteral("#%1:\t").arg(k + 1) + g5(ref.GeneMean[k]); }},
        {"btSTD4Genes", 6, [&](int k) { return QStringLiteral("#%1:\t").arg(k + 1) + g5(ref.GeneSD[k]); }},
    };
    for (const auto& c : cases) {
        QStringList expected;
        for (int k = 0; k < c.Count; ++k)
            expected << c.Line(k);
        Click(c.Button);
        // The second click must replace the console, not append, so the text equals one listing.
        Click(c.Button); // printing twice lists once
        EXPECT_EQ(Text("mCon"), expected.join(QLatin1Char('\n'))) << c.Button;
    }
    // The last case was btSTD4Genes; G1 holds 1..6, whose squared deviations from 3.5 sum to 17.5,
    // and 17.5 / (6 - 1) = 3.5.
    EXPECT_EQ(Text("mCon").split('\n').first(), "#1:\t1.8708"); // sqrt(3.5)
    Click("btShowMA");
    EXPECT_EQ(Text("mCon").split('\n').first(), "#1: A1"); // blanks of array names are dropped at load
    Click("btClearCon");
    EXPECT_EQ(Text("mCon"), "");

    // After a normalization the statistics listings show the recomputed values.
    Click("btArrayNorm");
    // The reference is normalized with centring and scaling, matching the boxes that are checked
    // at start.
    ref.NormArrays(true, true);
    for (const auto& c : cases) {
        QStringList expected;
        for (int k = 0; k < c.Count; ++k)
            expected << c.Line(k);
        Click(c.Button);
        EXPECT_EQ(Text("mCon"), expected.join(QLatin1Char('\n'))) << c.Button;
    }
}

TEST_F(MainWindowTest, NormalizationLogsItsPassesAndUpdatesTheTotals)
{
    const QString path = WriteTable("small.txt", kSmallTable);
    struct {
        bool Center, Scale;
        const char* Tail;
    } cases[] = {{true, true, "(centring scaling )."},
                 {true, false, "(centring )."},
                 {false, true, "(scaling )."},
                 {false, false, "()."}};
    for (const auto& c : cases) {
        // Each round reloads, so every pass starts from the raw table.
        Load(path);
        cExprData ref;
        ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
        Ctl<QCheckBox>("chbCenterArrays")->setChecked(c.Center);
        Ctl<QCheckBox>("chbScaleArrays")->setChecked(c.Scale);
        Click("btArrayNorm");
        ref.NormArrays(c.Center, c.Scale);
        EXPECT_EQ(LogMessages().last(),
                  QStringLiteral(": between-arrays normalization is performed ") + c.Tail);
        EXPECT_EQ(Text("lbMean"), QString::fromStdString(FormatFixed(ref.TotalMean, 5, 5)));
        EXPECT_EQ(Text("lbStDev"), QString::fromStdString(FormatFixed(ref.TotalSD, 5, 5)));
        // Rows are per gene with six floats each; memcmp asks for bit-equal results, so the window
        // must do the same arithmetic as the engine on G4, the row with a missing value.
        EXPECT_EQ(std::memcmp(fmMain->ExprData()->Data[3], ref.Data[3], 6 * sizeof(float)), 0);

        // Gene normalization runs on the array-normalized data, and the reference repeats that
        // order.
        Ctl<QCheckBox>("chbCenterGenes")->setChecked(c.Center);
        Ctl<QCheckBox>("chbScaleGenes")->setChecked(c.Scale);
        Click("btGeneNorm");
        ref.NormGenes(c.Center, c.Scale);
        EXPECT_EQ(LogMessages().last(),
                  QStringLiteral(": between-genes normalization is performed ") + c.Tail);
        EXPECT_EQ(Text("lbStDev"), QString::fromStdString(FormatFixed(ref.TotalSD, 5, 5)));
        EXPECT_FALSE(Ctl("btBusy")->isEnabled());
    }

    // The toolbar Normalize: genes first, then arrays; the profile plot opens
    // and the CE & Patterns page comes to the front.
    Load(path);
    for (const char* box : {"chbCenterArrays", "chbScaleArrays", "chbCenterGenes", "chbScaleGenes"})
        Ctl<QCheckBox>(box)->setChecked(true);
    cExprData ref;
    ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
    // The reference runs genes first and then arrays, the order the toolbar button uses.
    ref.NormGenes(true, true);
    ref.NormArrays(true, true);
    // The line count before the click lets the two new lines be addressed by index.
    const int lines = LogLines().size();
    Click("btNormalize");
    const QStringList log = LogMessages();
    // Exactly two lines are added, one per pass.
    ASSERT_EQ(log.size(), lines + 2);
    EXPECT_EQ(log[lines], ": between-genes normalization is performed (centring scaling ).");
    EXPECT_EQ(log[lines + 1], ": between-arrays normalization is performed (centring scaling ).");
    for (int g = 0; g < 6; ++g)
        EXPECT_EQ(std::memcmp(fmMain->ExprData()->Data[g], ref.Data[g], 6 * sizeof(float)), 0) << g;
    // Index 2 is the CE & Patterns tab.
    EXPECT_EQ(fmMain->PageControl->currentIndex(), 2);
    EXPECT_TRUE(fmPlot->isVisible());
}

TEST_F(MainWindowTest, CalculateCEFillsTheMatrixLabelsAndPatterns)
{
    const QString path = TestDataPath("examples/sample.txt");
    Load(path);
    // "0.90" and "01" are accepted and written back in canonical form.
    fmMain->edCEThreshold->setText("0.90");
    fmMain->edCEPower->setText("01");
    const int lines = LogLines().size();
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);

    cExprData ref;
    ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
    cCEMatrix m;
    ASSERT_TRUE(m.Alloc(ref.nGenes));
    // The reference runs with power 1 and threshold 0.9, the values the fields hold; CalcCE
    // returns 1 on success.
    ASSERT_EQ(ref.CalcCE(&m, 1, 0.9f), 1);
    ref.FindPatterns(&m);
    const int n = ref.nGenes;
    // The matrix holds one byte per cell, n by n, so comparing n * n bytes covers all of it.
    EXPECT_EQ(std::memcmp(fmMain->CEMatrix()->Cells, m.Cells, static_cast<std::size_t>(n) * n), 0);
    EXPECT_EQ(fmMain->ExprData()->nCEGenes, ref.nCEGenes);

    EXPECT_EQ(Text("edCEThreshold"), "0.9"); // written back in canonical form
    EXPECT_EQ(Text("edCEPower"), "1");
    // mid(lines) keeps only the lines this click added.
    const QStringList log = LogMessages().mid(lines);
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], ": Calculation of CE matrix is started...");
    EXPECT_EQ(log[1], ": ... end finished.");
    EXPECT_EQ(log[2], QStringLiteral(": Gene assignement to patterns is completed: %1 patterns are detected.")
                          .arg(ref.nPatterns));
    EXPECT_EQ(Text("lbCoexpressed"), QStringLiteral("%1 genes are found coexpressed").arg(ref.nCEGenes));
    // The gauge ends full at 1000.
    EXPECT_EQ(Ctl<QProgressBar>("cgProgress")->value(), 1000);

    // End state: idle caption in black, the result actions usable.
    EXPECT_EQ(Text("btCalcCE"), "Calculate CE");
    EXPECT_EQ(fmMain->btCalcCE->palette().color(QPalette::ButtonText), QColor(Qt::black));
    EXPECT_FALSE(fmMain->CalcRunning());
    for (const char* name : {"btOpen", "btNormalize", "btCalcCE", "btRenewCE", "btShowCE", "btCEPatterns",
                             "btSaveFiltered", "btSaveCE", "btNetwork"})
        EXPECT_TRUE(Ctl(name)->isEnabled()) << name;
    EXPECT_FALSE(Ctl("btBusy")->isEnabled());
    EXPECT_TRUE(Visible(Ctl("btShowCE")));
    EXPECT_FALSE(Visible(Ctl("btShowGN")));
    EXPECT_EQ(fmMain->PageControl->currentIndex(), 2);

    // Pattern detection ran and put its button back.
    EXPECT_EQ(Text("btCEPatterns"), "Detect CE patterns");
    EXPECT_EQ(fmMain->btCEPatterns->palette().color(QPalette::ButtonText), QColor(Qt::black));
    // Pattern summary, counts and chart.
    EXPECT_EQ(Text("lbNPatterns"), QString::number(ref.nPatterns));
    EXPECT_EQ(Text("lbNGenesRep"), "0");
    QStringList expected;
    // Pattern 0 holds the genes without co-expression; s runs up to nPatterns inclusive, giving
    // one summary line per pattern.
    for (int s = 0; s <= ref.nPatterns; ++s) {
        int q = 0;
        for (int g = 0; g < n; ++g)
            q += ref.Pattern[g] == s;
        expected << (s == 0 ? QStringLiteral("%1 genes do not show co-expression").arg(q)
                            : QStringLiteral("Pattern #%1 has %2 genes").arg(s).arg(q));
    }
    EXPECT_EQ(Text("mPatterns"), expected.join('\n'));
    // The chart has one point per gene, with the gene index on x and its pattern number on y.
    const QList<QPointF> points = fmMain->serCluster->points();
    ASSERT_EQ(points.size(), n);
    for (int g = 0; g < n; ++g)
        EXPECT_EQ(points[g], QPointF(g, ref.Pattern[g])) << g;

    // A second load releases the matrix and takes the result actions away.
    Load(path);
    EXPECT_EQ(fmMain->CEMatrix(), nullptr);
    EXPECT_FALSE(Visible(Ctl("btShowCE")));
    for (const char* name : {"btSaveFiltered", "btSaveCE", "btRenewCE", "btCEPatterns"})
        EXPECT_FALSE(Ctl(name)->isEnabled()) << name;
    EXPECT_EQ(fmMain->btCalcCE->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

TEST_F(MainWindowTest, CalculateCERefusesTextsAndNumbersItCannotUse)
{
    Load(WriteTable("small.txt", kSmallTable));
    // Each case pairs bad field texts with the one message expected and whether the start line was
    // logged.
    struct {
        const char* Power;
        const char* Threshold;
        const char* Message;
        bool Started; // the conversion runs after the start line, the range check before it
    } cases[] = {
        {"abc", "0.9", "'abc' is not a valid integer value", true},
        {"1.5", "0.9", "'1.5' is not a valid integer value", true},
        {"1", "0,9", "'0,9' is not a valid floating point value", true},
        {"1", "", "'' is not a valid floating point value", true},
        {"0", "0.9", "The correlation power must be a whole number of at least 1.", false},
        {"-2", "0.9", "The correlation power must be a whole number of at least 1.", false},
        {"1", "0", "The filtering threshold must be a number above 0.", false},
        {"1", "-0.5", "The filtering threshold must be a number above 0.", false},
        {"1", "1e-50", "The filtering threshold must be a number above 0.", false}, // 0 as a float
        {"1", "1e39", "The filtering threshold must be a number above 0.", false},  // infinite as a float
    };
    // "1.5" fails the integer conversion and "0,9" the float one, since the comma is not taken as
    // a decimal point.
    for (const auto& c : cases) {
        Messages.clear();
        fmMain->edCEPower->setText(QLatin1String(c.Power));
        fmMain->edCEThreshold->setText(QLatin1String(c.Threshold));
        const int lines = LogLines().size();
        Click("btCalcCE");
        // Each bad input gives exactly one message.
        ASSERT_EQ(Messages.size(), 1u) << c.Power << " " << c.Threshold;
        EXPECT_EQ(Messages[0].Text, QLatin1String(c.Message));
        EXPECT_EQ(Messages[0].Caption, "Error");
        const QStringList log = LogMessages().mid(lines);
        // A refused run that got past the range check logs only its start line, never the finish
        // line.
        EXPECT_EQ(log.size(), c.Started ? 1 : 0) << c.Power << " " << c.Threshold;
        EXPECT_EQ(fmMain->CEMatrix(), nullptr);
        // Back to idle with the states from before the click.
        EXPECT_FALSE(fmMain->CalcRunning());
        EXPECT_EQ(Text("btCalcCE"), "Calculate CE");
        // Green as before the click, not the black a finished calculation leaves.
        EXPECT_EQ(fmMain->btCalcCE->palette().color(QPalette::ButtonText), QColor(0, 128, 0));
        for (const char* name : {"btOpen", "btNormalize", "btCalcCE"})
            EXPECT_TRUE(Ctl(name)->isEnabled()) << name;
        for (const char* name : {"btBusy", "btRenewCE", "btSaveFiltered", "btSaveCE"})
            EXPECT_FALSE(Ctl(name)->isEnabled()) << name;
        EXPECT_TRUE(Ctl("btShowCE")->isEnabled()); // hidden, yet never disabled before a calculation
    }
    // A valid run afterwards works as usual.
    fmMain->edCEPower->setText("2");
    fmMain->edCEThreshold->setText("0.81");
    Messages.clear();
    Click("btCalcCE");
    EXPECT_TRUE(Messages.empty());
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    // With power 2 and threshold 0.81 the pair G1 and G3 passes: the cell above the diagonal keeps
    // the sign (-100) and the one below holds 100. G2, twice G1, gives 100 below the diagonal too.
    EXPECT_EQ(fmMain->CEMatrix()->At(0, 2), -100); // G1 and its mirror: r = -1, r^2 = 1
    EXPECT_EQ(fmMain->CEMatrix()->At(2, 0), 100);
    EXPECT_EQ(fmMain->CEMatrix()->At(1, 0), 100);
}

TEST_F(MainWindowTest, RecalculationMeasureListAndPatternListing)
{
    const QString path = WriteTable("small.txt", kSmallTable);
    Load(path);
    // Right after a load every gene is in pattern 0.
    Click("btListPattern");
    EXPECT_EQ(Text("mPatterns"),
              "Pattern #0\nGene #0: G1\nGene #1: G2\nGene #2: G3\nGene #3: G4\nGene #4: G5\nGene #5: G6");
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    // G1, G2, G3 are linked (|r| = 1); G4 follows G1 closely enough at 0.9?
    cExprData ref;
    // The reference repeats the calculation, so the pattern-1 listing can be built from its
    // assignments.
    ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
    cCEMatrix m;
    ASSERT_TRUE(m.Alloc(6));
    ref.CalcCE(&m, 1, 0.9f);
    ref.FindPatterns(&m);
    ASSERT_GE(ref.nPatterns, 1);
    // The listing shows only the genes whose pattern equals the field's number.
    fmMain->edPattern->setText("1");
    Click("btListPattern");
    QStringList expected{QStringLiteral("Pattern #1")};
    for (int g = 0; g < 6; ++g)
        if (ref.Pattern[g] == 1) expected << QStringLiteral("Gene #%1: %2").arg(g).arg(ref.GeneID[g]);
    EXPECT_EQ(Text("mPatterns"), expected.join('\n'));
    // Out of range numbers leave the memo alone; text that is no integer is reported.
    for (const char* s : {"-1", "99"}) {
        fmMain->edPattern->setText(QLatin1String(s));
        Click("btListPattern");
        EXPECT_EQ(Text("mPatterns"), expected.join('\n')) << s;
    }
    // Text that is no integer gives the conversion message, the same wording Calculate CE uses.
    fmMain->edPattern->setText("x1");
    Click("btListPattern");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "'x1' is not a valid integer value");

    // Re-calculation with a stricter threshold: log lines, fewer pairs.
    fmMain->edCEThreshold->setText("0.999");
    const int lines = LogLines().size();
    // Recalculation works on the existing matrix with the new threshold; m still holds the
    // reference's first run, so both start from the same cells.
    Click("btRenewCE");
    ref.RenewCE(&m, 1, 0.999f);
    ref.FindPatterns(&m);
    // 36 is the full 6-by-6 matrix.
    EXPECT_EQ(std::memcmp(fmMain->CEMatrix()->Cells, m.Cells, 36), 0);
    const QStringList log = LogMessages().mid(lines);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], ": Re-calculation of CE matrix is started...");
    EXPECT_EQ(log[1], ": ...end finished.");
    EXPECT_EQ(Text("lbNPatterns"), QString::number(ref.nPatterns));
    EXPECT_EQ(Text("lbCoexpressed"), QStringLiteral("%1 genes are found coexpressed").arg(ref.nCEGenes));
    EXPECT_TRUE(Ctl("btCEPatterns")->isEnabled());
    EXPECT_FALSE(Ctl("btBusy")->isEnabled());

    // The measure list swaps the parameter panels and enables pattern detection.
    Load(path);
    EXPECT_FALSE(Ctl("btCEPatterns")->isEnabled());
    // Index 1 is mutual information (its item text is checked at start); picking it swaps the
    // panels and enables btCEPatterns even without a matrix.
    Ctl<QComboBox>("cbbMeasure")->setCurrentIndex(1);
    EXPECT_FALSE(Visible(Ctl("panCParam")));
    EXPECT_TRUE(Visible(Ctl("panMIParam")));
    EXPECT_TRUE(Ctl("btCEPatterns")->isEnabled());
    Click("btCEPatterns"); // no matrix: nothing happens
    // The load cleared what showed the released matrix.
    EXPECT_EQ(Text("lbNPatterns"), "none");
    Ctl<QComboBox>("cbbMeasure")->setCurrentIndex(0);
    EXPECT_TRUE(Visible(Ctl("panCParam")));
    EXPECT_FALSE(Visible(Ctl("panMIParam")));
}

TEST_F(MainWindowTest, RecalculationRefusesNumbersWithoutACutOffBeforeAnythingChanges)
{
    Load(WriteTable("small.txt", kSmallTable));
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    const std::size_t cells = 36;
    // Copies of the cells and the per-gene nCE counts, to show that refused input changes neither.
    const std::vector<std::int8_t> before(fmMain->CEMatrix()->Cells, fmMain->CEMatrix()->Cells + cells);
    const std::vector<int> nce(fmMain->ExprData()->nCE, fmMain->ExprData()->nCE + 6);
    // The map is hidden first, so the later check catches a refused run that shows it.
    fmScreen->hide();
    struct {
        const char* Power;
        const char* Threshold;
        const char* Message;
    } cases[] = {
        {"00", "0.9", "The correlation power must be a whole number of at least 1."},
        {"-1", "0.90", "The correlation power must be a whole number of at least 1."},
        {"1", "0.0", "The filtering threshold must be a number above 0."},
        {"1", "1e39", "The filtering threshold must be a number above 0."}, // infinite as a float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Power << " " << c.Threshold);
        Messages.clear();
        // Page 0 is set before each click, so a switch to page 2 would show.
        fmMain->PageControl->setCurrentIndex(0);
        fmMain->edCEPower->setText(QLatin1String(c.Power));
        fmMain->edCEThreshold->setText(QLatin1String(c.Threshold));
        const int lines = LogLines().size();
        Click("btRenewCE");
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Caption, "Error");
        EXPECT_EQ(Messages[0].Text, QLatin1String(c.Message));
        // No start line, no page switch, the fields as typed, the results kept.
        EXPECT_EQ(LogLines().size(), lines);
        // Neither the page nor the fields change: the check comes before anything else.
        EXPECT_EQ(fmMain->PageControl->currentIndex(), 0);
        EXPECT_EQ(Text("edCEPower"), QLatin1String(c.Power));
        EXPECT_EQ(Text("edCEThreshold"), QLatin1String(c.Threshold));
        EXPECT_EQ(std::vector<std::int8_t>(fmMain->CEMatrix()->Cells, fmMain->CEMatrix()->Cells + cells),
                  before);
        EXPECT_EQ(std::vector<int>(fmMain->ExprData()->nCE, fmMain->ExprData()->nCE + 6), nce);
        EXPECT_FALSE(Ctl("btBusy")->isEnabled());
        EXPECT_FALSE(fmScreen->isVisible());
    }
    // Texts that are no numbers are still reported by the conversion, after the start line.
    Messages.clear();
    // A valid power with a threshold that is no number passes the range check and fails only in
    // the conversion.
    fmMain->edCEPower->setText("1");
    fmMain->edCEThreshold->setText("x");
    const int lines = LogLines().size();
    Click("btRenewCE");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "'x' is not a valid floating point value");
    // Only the start line is added, with no finish line.
    EXPECT_EQ(LogMessages().mid(lines), QStringList{": Re-calculation of CE matrix is started..."});
    EXPECT_FALSE(Ctl("btBusy")->isEnabled());
}

TEST_F(MainWindowTest, ActionsSetTheirStartStatesBeforeTheyWork)
{
    // The states each action sets at its start, seen at its first log line
    // (written after them), each time from a window with every result action
    // usable and the last tab in front.
    const QString path = WriteTable("small.txt", kSmallTable);
    // These buttons are recorded at the moment each action writes its first log line.
    const char* watched[] = {"btBusy",   "btOpen",    "btNormalize",   "btCalcCE",      "btRenewCE",
                             "btPlot",   "btDistrib", "btShowCE",      "btCEPatterns",  "btSaveFiltered",
                             "btSaveCE", "btExit",    "btListPattern", "btSaveCPattern"};
    struct cSeen {
        bool Done = false;
        std::map<std::string, std::pair<bool, bool>> State; // name: enabled, shown
        int Page = -1;
        QString CalcCaption;
        QColor CalcColor;
        bool Running = false;
    };
    // Records each watched control's enabled and shown state, the page, btCalcCE's caption and
    // colour, and whether a calculation runs.
    auto snapshot = [&](cSeen& s) {
        for (const char* name : watched)
            s.State[name] = {Ctl(name)->isEnabled(), Visible(Ctl(name))};
        s.Page = fmMain->PageControl->currentIndex();
        s.CalcCaption = fmMain->btCalcCE->text();
        s.CalcColor = fmMain->btCalcCE->palette().color(QPalette::Active, QPalette::ButtonText);
        s.Running = fmMain->CalcRunning();
    };
    struct {
        const char* Action;
        const char* Marker; // the action's first log line begins with it
        int Page;
        std::vector<const char*> Off;    // disabled at the start
        std::vector<const char*> Hidden; // hidden at the start
        std::vector<const char*> On;     // still usable at the start
        bool Cancel;                     // btCalcCE is the cancel button
    } cases[] = {
        {"btOpen",
         ": Data loading from ",
         3,
         {"btNormalize", "btCalcCE", "btRenewCE", "btCEPatterns", "btSaveFiltered", "btSaveCE"},
         {"btPlot", "btDistrib", "btShowCE"},
         {"btBusy", "btExit"},
         false},
        {"btCalcCE",
         ": Calculation of CE matrix is started...",
         2,
         // What reads the matrix being filled is off as well.
         {"btOpen", "btNormalize", "btRenewCE", "btShowCE", "btSaveFiltered", "btSaveCE", "btSaveCPattern"},
         {},
         {"btBusy", "btCalcCE", "btCEPatterns", "btExit", "btListPattern"},
         true},
        {"btRenewCE",
         ": Re-calculation of CE matrix is started...",
         2,
         {},
         {},
         {"btBusy", "btOpen", "btNormalize", "btCalcCE", "btShowCE", "btSaveFiltered", "btSaveCE"},
         false},
        {"btNormalize",
         ": between-genes normalization is performed",
         1,
         {},
         {},
         {"btBusy", "btOpen", "btCalcCE", "btRenewCE", "btShowCE", "btSaveFiltered", "btSaveCE"},
         false},
    };
    // Each case starts from a loaded, calculated table, with the plot and map hidden and the last
    // tab in front.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Action);
        Load(path);
        Click("btCalcCE");
        ASSERT_NE(fmMain->CEMatrix(), nullptr);
        fmPlot->hide();
        fmScreen->hide();
        fmMain->PageControl->setCurrentIndex(3);
        cSeen seen;
        // textChanged fires on every log write; the first line that starts with the marker takes
        // one snapshot, so the states are seen partway through the action, before it restores
        // them.
        const QMetaObject::Connection watch =
            QObject::connect(fmMain->mLog, &QPlainTextEdit::textChanged, fmMain, [&] {
                // LogMessages drops the stamp, which is why every marker starts with ": ".
                if (!seen.Done && LogMessages().last().startsWith(QLatin1String(c.Marker))) {
                    seen.Done = true;
                    snapshot(seen);
                }
            });
        // Load Data goes through Load so the preset skips the file dialog; the other actions are
        // plain clicks.
        if (c.Action == std::string("btOpen"))
            Load(path);
        else
            Click(c.Action);
        // Disconnected before the case ends, because the lambda refers to this round's seen and c.
        QObject::disconnect(watch);
        ASSERT_TRUE(seen.Done);
        EXPECT_EQ(seen.Page, c.Page);
        for (const char* name : c.Off)
            EXPECT_FALSE(seen.State[name].first) << name;
        for (const char* name : c.Hidden)
            EXPECT_FALSE(seen.State[name].second) << name;
        for (const char* name : c.On)
            EXPECT_TRUE(seen.State[name].first) << name;
        // Only Calculate CE turns btCalcCE into a red "Cancel" while it runs; the other actions
        // leave it as a black "Calculate CE".
        EXPECT_EQ(seen.Running, c.Cancel);
        EXPECT_EQ(seen.CalcCaption, c.Cancel ? "Cancel" : "Calculate CE");
        EXPECT_EQ(seen.CalcColor, c.Cancel ? QColor(255, 0, 0) : QColor(Qt::black));
        // Every action ends idle.
        EXPECT_FALSE(Ctl("btBusy")->isEnabled());
        EXPECT_FALSE(fmMain->CalcRunning());
    }

    // Exit answered with Cancel leaves every state, the log and the data as they were.
    cSeen before, after;
    // This snapshot is taken outside any action, so it holds the idle state left by the last case.
    snapshot(before);
    const QString log = fmMain->mLog->toPlainText();
    const cWinExprData* data = fmMain->ExprData();
    const cCEMatrix* matrix = fmMain->CEMatrix();
    // The single Cancel answer refuses the exit confirmation.
    MessageAnswers = {cMsgResult::Cancel};
    Click("btExit");
    snapshot(after);
    EXPECT_EQ(after.State, before.State);
    EXPECT_EQ(after.Page, before.Page);
    EXPECT_EQ(fmMain->mLog->toPlainText(), log);
    EXPECT_EQ(fmMain->ExprData(), data);
    EXPECT_EQ(fmMain->CEMatrix(), matrix);
    EXPECT_TRUE(fmMain->isVisible());
}

TEST_F(MainWindowTest, ProgressDisplayAndMemoryPanelTexts)
{
    // Each row gives a percentage and gene count with the expected gauge value and label.
    struct {
        float Progress;
        int Genes;
        int Gauge;
        const char* Text;
    } progress[] = {{0.0f, 0, 0, "Approximately 0 genes are found coexpressed"},
                    {37.56f, 412, 375, "Approximately 412 genes are found coexpressed"},
                    {99.9f, 7, 999, "Approximately 7 genes are found coexpressed"},
                    {99.99999f, 7, 999, "7 genes are found coexpressed"},
                    {100.0f, 1234, 1000, "1234 genes are found coexpressed"}};
    // The gauge truncates to tenths of a percent: 37.56 gives 375, and 99.9 and 99.99999 both give
    // 999. The label already drops "Approximately" at 99.99999, where the gauge is not yet full.
    for (const auto& c : progress) {
        fmMain->ShowProgress(c.Progress, CoexpressedText(c.Progress, c.Genes));
        EXPECT_EQ(Ctl<QProgressBar>("cgProgress")->value(), c.Gauge) << c.Progress;
        EXPECT_EQ(Text("lbCoexpressed"), QLatin1String(c.Text)) << c.Progress;
    }
    // Byte counts with the memory text expected for each.
    struct {
        unsigned Bytes;
        const char* Text;
    } memory[] = {{0, "Memory allocated: 0 MB  (0 B)"},
                  {3911680, "Memory allocated: 4 MB  (3911680 B)"},
                  {150u * 1048576u, "Memory allocated: 1.5E2 MB  (157286400 B)"},
                  {99u * 1048576u, "Memory allocated: 99 MB  (103809024 B)"},
                  {4294967295u, "Memory allocated: 4.1E3 MB  (4294967295 B)"}};
    // Megabytes are shown rounded to two significant digits, with exponent form from three digits
    // up: 3911680 B (about 3.7 MB) shows 4, 157286400 B (150 MB) shows 1.5E2, and 4294967295 B
    // (about 4096 MB) shows 4.1E3. The exact byte count follows in brackets.
    for (const auto& c : memory)
        EXPECT_EQ(TfmMain::MemoryText(c.Bytes), QLatin1String(c.Text)) << c.Bytes;

    // A timer tick shows the heap in use and, without R, makes the R button blink.
    fmMain->Session()->RAvailable = false;
    fmMain->Timer1Timer();
    EXPECT_TRUE(fmMain->StatusPanel->text().startsWith("Memory allocated: "));
    EXPECT_FALSE(Ctl("btRProcessing")->isEnabled());
    const QColor first = fmMain->btROptions->palette().color(QPalette::ButtonText);
    fmMain->Timer1Timer();
    const QColor second = fmMain->btROptions->palette().color(QPalette::ButtonText);
    fmMain->Timer1Timer();
    // The third tick matches the first, so the blinking has a period of two ticks.
    EXPECT_EQ(fmMain->btROptions->palette().color(QPalette::ButtonText), first);
    EXPECT_TRUE((first == QColor(255, 0, 0) && second == QColor(128, 0, 0)) ||
                (first == QColor(128, 0, 0) && second == QColor(255, 0, 0)));
    // With R available the tick enables the processing button and stops changing the R button's
    // colour.
    fmMain->Session()->RAvailable = true;
    fmMain->Timer1Timer();
    EXPECT_TRUE(Ctl("btRProcessing")->isEnabled());
    EXPECT_EQ(fmMain->btROptions->palette().color(QPalette::ButtonText), first); // no blinking
}

TEST_F(MainWindowTest, ColouredCaptionsLookDisabledWhenDisabled)
{
    // Disabled in their own states: "Calculate CE" before a load, "Detect CE
    // patterns" after one.
    EXPECT_FALSE(fmMain->btCalcCE->isEnabled());
    Load(TestDataPath("examples/sample.txt"));
    EXPECT_FALSE(fmMain->btCEPatterns->isEnabled());
    // Each button paired with the caption colour it shows when enabled.
    struct {
        const char* Name;
        QColor Colour;
    } cases[] = {
        {"btCalcCE", QColor(0, 128, 0)},      {"btCEPatterns", QColor(Qt::black)},
        {"btRProcessing", QColor(0, 0, 128)}, {"btBuild", QColor(0, 0, 255)},
        {"btClearCon", QColor(255, 0, 0)},
    };
    // Each button is disabled by hand, so the check covers the colour handling and not the state
    // logic.
    for (const auto& c : cases) {
        auto* b = Ctl<QAbstractButton>(c.Name);
        ASSERT_NE(b, nullptr);
        b->setEnabled(false);
        // The application palette for this widget holds the style's own disabled colours,
        // independent of the button's custom colour.
        const QPalette style = QApplication::palette(b);
        // The style's grey, which differs from the colour, or the test tells nothing.
        ASSERT_NE(style.color(QPalette::Disabled, QPalette::ButtonText), c.Colour) << c.Name;
        // In the disabled group both text roles must match the style, so the custom colour applies
        // only to the active and inactive groups.
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText})
            EXPECT_EQ(b->palette().color(QPalette::Disabled, role), style.color(QPalette::Disabled, role))
                << c.Name << " " << role;
        EXPECT_EQ(b->palette().color(QPalette::Active, QPalette::ButtonText), c.Colour) << c.Name;
        EXPECT_EQ(b->palette().color(QPalette::Inactive, QPalette::ButtonText), c.Colour) << c.Name;
        // Once enabled again the custom colour shows.
        b->setEnabled(true);
        EXPECT_EQ(b->palette().color(QPalette::ButtonText), c.Colour) << c.Name;
    }

    // The blinking R button reads its colour back while disabled as well.
    fmMain->btROptions->setEnabled(false);
    // The blinking is checked in the Active group, where the colour set by the ticks must show
    // even on a disabled button.
    fmMain->Session()->RAvailable = false;
    fmMain->Timer1Timer();
    const QColor first = fmMain->btROptions->palette().color(QPalette::Active, QPalette::ButtonText);
    fmMain->Timer1Timer();
    const QColor second = fmMain->btROptions->palette().color(QPalette::Active, QPalette::ButtonText);
    EXPECT_TRUE((first == QColor(255, 0, 0) && second == QColor(128, 0, 0)) ||
                (first == QColor(128, 0, 0) && second == QColor(255, 0, 0)));
}

TEST_F(MainWindowTest, ExitAsksFirstAndAboutShowsItsDisclaimer)
{
    // Cancel refuses the exit question, so the window stays.
    MessageAnswers = {cMsgResult::Cancel};
    Click("btExit");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Caption, "Exit");
    EXPECT_EQ(Messages[0].Text, "Do you really want to quit?");
    EXPECT_TRUE(fmMain->isVisible());

    Click("btAbout");
    ASSERT_TRUE(fmAbout->isVisible());
    auto* name = fmAbout->findChild<QLabel*>("lbProgram");
    auto* version = fmAbout->findChild<QLabel*>("lbVersion");
    auto* disclaimer = fmAbout->findChild<QLabel*>("lbDisclaimer");
    ASSERT_TRUE(name && version && disclaimer);
    EXPECT_EQ(name->text(), "Korvalent");
    EXPECT_EQ(version->text(), QStringLiteral("Version " KORVALENT_VERSION));
    // A click on the disclaimer label raises the second message through the hook, with the text
    // the About window supplies.
    QTest::mouseClick(disclaimer, Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Caption, "Disclaimer");
    EXPECT_EQ(Messages[1].Text, TfmAbout::DisclaimerText());

    bool closed = false;
    QObject::connect(fmMain, &TfmMain::Closed, [&] { closed = true; });
    // Ok accepts this time: the window hides and sends Closed.
    MessageAnswers = {cMsgResult::Ok};
    Click("btExit");
    EXPECT_TRUE(closed);
    EXPECT_FALSE(fmMain->isVisible());
}

TEST_F(MainWindowTest, ANewTableTakesTheNetworkButtonWithTheMatrix)
{
    Load(WriteTable("first.txt", kSmallTable));
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    EXPECT_TRUE(Ctl("btNetwork")->isEnabled());
    // A second load of a good table drops the matrix, and the network button with it.
    Load(WriteTable("second.txt", kSmallTable));
    EXPECT_EQ(fmMain->CEMatrix(), nullptr);
    EXPECT_FALSE(Ctl("btNetwork")->isEnabled());
}

TEST_F(MainWindowTest, CalculateCERunsTheChosenMeasure)
{
    const QString path = TestDataPath("examples/sample.txt");
    Load(path);
    cExprData ref;
    ASSERT_GT(ref.Load(path.toLocal8Bit().constData()), 0);
    struct Case {
        int item;
        bool sign;
        QString minCommon;
        const char* log;
    };
    // Each item index is cast to cCEMeasure below. The Pearson case runs last and logs the plain
    // start line; mutual information names its bins from Edit3, and biweight midcorrelation names
    // the minimum of common arrays.
    const Case cases[] = {
        {1, false, "3", ": Calculation of CE matrix is started (mutual information, 8 bins)..."},
        {2, true, "3", ": Calculation of CE matrix is started (Spearman rank correlation, signed)..."},
        {3, false, "10",
         ": Calculation of CE matrix is started (biweight midcorrelation, at least 10 common arrays)..."},
        {0, false, "3", ": Calculation of CE matrix is started..."},
    };
    fmMain->edCEThreshold->setText("0.7");
    fmMain->Edit3->setText("8");
    fmMain->Edit4->setText("0.4");
    for (const Case& c : cases) {
        auto* measure = Ctl<QComboBox>("cbbMeasure");
        measure->setCurrentIndex(c.item);
        // Lets any updates posted by the measure change run before the panels are checked.
        QCoreApplication::processEvents();
        // Spearman and biweight midcorrelation share the Pearson panel.
        EXPECT_EQ(!Ctl("panMIParam")->isHidden(), c.item == 1) << c.item;
        EXPECT_EQ(!Ctl("panCParam")->isHidden(), c.item != 1) << c.item;
        // Edit4 stays enabled whichever measure is chosen.
        EXPECT_TRUE(Ctl("Edit4")->isEnabled());
        Ctl<QCheckBox>("cbSigned")->setChecked(c.sign);
        fmMain->edMinCommon->setText(c.minCommon);
        const int lines = LogLines().size();
        Click("btCalcCE");
        ASSERT_NE(fmMain->CEMatrix(), nullptr);
        // The reference options are built from the same inputs: bins 8 and threshold 0.4 from
        // Edit3 and Edit4, plus the sign box and minimum of common arrays.
        cCEOptions o;
        o.Measure = static_cast<cCEMeasure>(c.item);
        o.Bins = 8;
        o.MIThreshold = 0.4f;
        o.Signed = c.sign;
        o.MinCommon = c.minCommon.toInt();
        cCEMatrix m;
        ASSERT_TRUE(m.Alloc(ref.nGenes));
        // Power 1 (the field's start value) and threshold 0.7 as typed; CalcCE returns 1 on
        // success.
        ASSERT_EQ(ref.CalcCE(&m, 1, 0.7f, o), 1);
        const int n = ref.nGenes;
        EXPECT_EQ(std::memcmp(fmMain->CEMatrix()->Cells, m.Cells, static_cast<std::size_t>(n) * n), 0) << c.item;
        EXPECT_EQ(fmMain->ExprData()->nCEGenes, ref.nCEGenes) << c.item;
        const QStringList log = LogMessages().mid(lines);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log[0], QLatin1String(c.log));
    }
    // Mutual information selected computes mutual information, not Pearson.
    Ctl<QComboBox>("cbbMeasure")->setCurrentIndex(1);
    // After the last case, Pearson at index 0, mutual information is selected again, and its
    // matrix must differ from a Pearson run with the same threshold.
    Click("btCalcCE");
    cCEMatrix pearson;
    ASSERT_TRUE(pearson.Alloc(ref.nGenes));
    ASSERT_EQ(ref.CalcCE(&pearson, 1, 0.7f), 1);
    EXPECT_NE(std::memcmp(fmMain->CEMatrix()->Cells, pearson.Cells,
                          static_cast<std::size_t>(ref.nGenes) * ref.nGenes),
              0);
}
