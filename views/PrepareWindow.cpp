/*
 * Builds the preparation window's controls in three numbered groups, then a row of buttons and a
 * table of steps, reads them back into a cPrepOptions and fills the steps table from a finished
 * preparation. Options checks the number fields and ends the action with a cActionError at the
 * first bad one. ParseTopText decides whether the "Keep the top" field holds a gene count or a
 * percentage. Only the annotation picker is connected here; the Apply and Count buttons are left
 * for the main window to connect.
 */
#include "views/PrepareWindow.h"

#include "ui/Convert.h"
#include "ui/Ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sets the object name and hands the same widget back, so a control is created, named and stored
// in one expression; the names let other code look the controls up by name.
template <class W> W* Named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

// Both outputs are zeroed first, so after a success exactly one of them is non-zero, and after a
// failure both are 0.
bool ParseTopText(const QString& text, long& count, double& percent)
{
    count = 0;
    percent = 0;
    QString t = text.trimmed();
    // A trailing '%' picks the percentage branch: '10%' and '10 %' both give percent 10, because
    // the rest is trimmed again.
    if (t.endsWith(QLatin1Char('%'))) {
        t.chop(1);
        double p = 0;
        // The percentage must lie in (0, 100]; the negated test also rejects NaN, which fails
        // every comparison.
        if (!TryTextToFloat(t.trimmed(), p) || !(p > 0) || p > 100) return false;
        percent = p;
        return true;
    }
    int n = 0;
    // Anything else must be a whole count of at least 1: '5000' gives count 5000, while '0' and
    // '-3' are refused.
    if (!TryTextToInt(t, n) || n < 1) return false;
    count = n;
    return true;
}

TfmPrepare::TfmPrepare(QWidget* parent)
    : QDialog(parent), dlgAnnotation("dlgAnnotation", cFileDialog::cKind::Open,
                                     QStringLiteral("Platform annotation|*.annot;*.annot.gz;*.soft;*.soft.gz|"
                                                    "Tables|*.txt;*.tsv;*.csv;*.gz|All files|*.*"),
                                     QStringLiteral("annot"))
{
    setObjectName(QStringLiteral("fmPrepare"));
    setWindowTitle(QStringLiteral("Preparation"));
    auto* outer = new QVBoxLayout(this);

    auto* gbAnnotation = Named(new QGroupBox(QStringLiteral("1. Annotation"), this), "gbAnnotation");
    auto* ga = new QGridLayout(gbAnnotation);
    edAnnotation = Named(new QLineEdit(gbAnnotation), "edAnnotation");
    edAnnotation->setPlaceholderText(
        QStringLiteral("none (GPL....annot[.gz], platform SOFT or ID-symbol table)"));
    btAnnotation = Named(new QToolButton(gbAnnotation), "btAnnotation");
    btAnnotation->setText(QStringLiteral("..."));
    btAnnotation->setToolTip(QStringLiteral("Choose the annotation file"));
    edSymbolColumn = Named(new QLineEdit(QStringLiteral("Gene symbol"), gbAnnotation), "edSymbolColumn");
    chbDropUnannotated = Named(new QCheckBox(QStringLiteral("Drop probes without a symbol"), gbAnnotation),
                               "chbDropUnannotated");
    ga->addWidget(new QLabel(QStringLiteral("File:"), gbAnnotation), 0, 0);
    ga->addWidget(edAnnotation, 0, 1, 1, 3);
    ga->addWidget(btAnnotation, 0, 4);
    ga->addWidget(new QLabel(QStringLiteral("Symbol column:"), gbAnnotation), 1, 0);
    ga->addWidget(edSymbolColumn, 1, 1);
    ga->addWidget(chbDropUnannotated, 1, 2, 1, 3);
    outer->addWidget(gbAnnotation);

    auto* gbTransform =
        Named(new QGroupBox(QStringLiteral("2. Transform and 3. Filters"), this), "gbTransform");
    auto* gt = new QGridLayout(gbTransform);
    chbLog2 = Named(new QCheckBox(QStringLiteral("log2(x + offset), offset:"), gbTransform), "chbLog2");
    edLog2Offset = Named(new QLineEdit(QStringLiteral("1"), gbTransform), "edLog2Offset");
    edLog2Offset->setMaximumWidth(80);
    edMinPresent = Named(new QLineEdit(QStringLiteral("0"), gbTransform), "edMinPresent");
    edMinPresent->setMaximumWidth(80);
    edMinPresent->setToolTip(
        QStringLiteral("Genes with a smaller fraction (0 to 1) of present values are dropped"));
    chbDropConstant =
        Named(new QCheckBox(QStringLiteral("Drop constant genes"), gbTransform), "chbDropConstant");
    chbTop = Named(new QCheckBox(QStringLiteral("Keep the top"), gbTransform), "chbTop");
    edTop = Named(new QLineEdit(QStringLiteral("5000"), gbTransform), "edTop");
    edTop->setMaximumWidth(80);
    edTop->setToolTip(QStringLiteral("A number of genes, or a percentage such as 10%"));
    cbbTopBy = Named(new QComboBox(gbTransform), "cbbTopBy");
    // Each choice stores its enum value as item data, and Options casts currentData back, so the
    // item order here can change without touching Options.
    cbbTopBy->addItem(QStringLiteral("by variance"), static_cast<int>(cTopBy::Variance));
    cbbTopBy->addItem(QStringLiteral("by MAD"), static_cast<int>(cTopBy::Mad));
    cbbTopBy->addItem(QStringLiteral("by mean"), static_cast<int>(cTopBy::Mean));
    gt->addWidget(chbLog2, 0, 0);
    gt->addWidget(edLog2Offset, 0, 1);
    gt->addWidget(new QLabel(QStringLiteral("Min. present fraction:"), gbTransform), 1, 0);
    gt->addWidget(edMinPresent, 1, 1);
    gt->addWidget(chbDropConstant, 1, 2, 1, 2);
    gt->addWidget(chbTop, 2, 0);
    gt->addWidget(edTop, 2, 1);
    gt->addWidget(cbbTopBy, 2, 2);
    gt->setColumnStretch(3, 1);
    outer->addWidget(gbTransform);

    auto* gbCollapse =
        Named(new QGroupBox(QStringLiteral("4. Collapse and 5. Normalization"), this), "gbCollapse");
    auto* gc = new QHBoxLayout(gbCollapse);
    cbbCollapse = Named(new QComboBox(gbCollapse), "cbbCollapse");
    // Same item-data scheme as cbbTopBy: Options reads the cCollapse value, not the index.
    cbbCollapse->addItem(QStringLiteral("No collapse"), static_cast<int>(cCollapse::None));
    cbbCollapse->addItem(QStringLiteral("One row per gene: highest mean"),
                         static_cast<int>(cCollapse::MaxMean));
    cbbCollapse->addItem(QStringLiteral("One row per gene: mean of rows"), static_cast<int>(cCollapse::Mean));
    chbQuantile = Named(new QCheckBox(QStringLiteral("Quantile normalization"), gbCollapse), "chbQuantile");
    gc->addWidget(cbbCollapse);
    gc->addSpacing(12);
    gc->addWidget(chbQuantile);
    gc->addStretch(1);
    outer->addWidget(gbCollapse);

    auto* applyRow = new QHBoxLayout();
    btApplyPrep = Named(new QPushButton(QStringLiteral("Apply preparation"), this), "btApplyPrep");
    {
        QFont f = btApplyPrep->font();
        f.setBold(true);
        btApplyPrep->setFont(f);
    }
    btApplyPrep->setMinimumHeight(28);
    btPreviewPrep = Named(new QPushButton(QStringLiteral("Count genes"), this), "btPreviewPrep");
    btPreviewPrep->setToolTip(
        QStringLiteral("How many genes each step would keep; the table is not changed"));
    btPreviewPrep->setMinimumHeight(28);
    lbPrepStatus = Named(new QLabel(QStringLiteral("Nothing applied yet."), this), "lbPrepStatus");
    lbPrepStatus->setWordWrap(true);
    applyRow->addWidget(btPreviewPrep);
    applyRow->addWidget(btApplyPrep);
    applyRow->addWidget(lbPrepStatus, 1);
    outer->addLayout(applyRow);

    // Four columns, filled by ShowSteps: name, genes before, genes kept and details. The table is
    // read-only and unselectable because it only reports.
    tblPrepSteps = Named(new QTableWidget(0, 4, this), "tblPrepSteps");
    tblPrepSteps->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("Genes before"),
                                             QStringLiteral("Genes kept"), QStringLiteral("Details")});
    tblPrepSteps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPrepSteps->setSelectionMode(QAbstractItemView::NoSelection);
    tblPrepSteps->verticalHeader()->hide();
    tblPrepSteps->horizontalHeader()->setStretchLastSection(true);
    tblPrepSteps->setMinimumHeight(130);
    outer->addWidget(tblPrepSteps, 1);

    // Only the annotation button is connected here; its click goes through RunAction, with this
    // window passed along.
    connect(btAnnotation, &QToolButton::clicked, this,
            [this] { RunAction(this, [this] { btAnnotationClick(); }); });
    resize(560, 520);
}

void TfmPrepare::btAnnotationClick()
{
    // The dialog opens on whatever path the edit holds, and the edit changes only when the user
    // accepts a file.
    dlgAnnotation.FileName = edAnnotation->text();
    if (dlgAnnotation.Execute(this)) edAnnotation->setText(dlgAnnotation.FileName);
}

cPrepOptions TfmPrepare::Options() const
{
    cPrepOptions o;
    // An empty field gives an empty string, which the placeholder presents as no annotation.
    o.annotation = edAnnotation->text().trimmed().toStdString();
    const QString symbol = edSymbolColumn->text().trimmed();
    // A blank symbol field leaves symbolColumn at its cPrepOptions default instead of setting an
    // empty name.
    if (!symbol.isEmpty()) o.symbolColumn = symbol.toStdString();
    o.dropUnannotated = chbDropUnannotated->isChecked();
    o.log2 = chbLog2->isChecked();
    // The offset is read and checked only while log2 is ticked; otherwise log2Offset keeps its
    // default, so a bad value in an unused field does not stop the action.
    if (o.log2) {
        o.log2Offset = TextToFloat(edLog2Offset->text());
        if (!std::isfinite(o.log2Offset) || o.log2Offset < 0)
            throw cActionError(QStringLiteral("The log2 offset must be a number of 0 or more."));
    }
    o.minPresent = TextToFloat(edMinPresent->text());
    // Written as a negated range test so that a NaN from TextToFloat is refused too; 0 and 1
    // themselves are allowed.
    if (!(o.minPresent >= 0 && o.minPresent <= 1))
        throw cActionError(QStringLiteral("The minimum present fraction must lie between 0 and 1."));
    o.dropConstant = chbDropConstant->isChecked();
    // The top field is parsed only while its box is ticked. When the box is clear, topN and
    // topPercent keep their defaults. When it is ticked, ParseTopText sets one of them and zeroes
    // the other.
    if (chbTop->isChecked() && !ParseTopText(edTop->text(), o.topN, o.topPercent))
        throw cActionError(QStringLiteral("'%1' is neither a number of genes nor a percentage (such as 10%).")
                               .arg(edTop->text()));
    // The ranking and collapse choices are read whether or not they take effect.
    o.topBy = static_cast<cTopBy>(cbbTopBy->currentData().toInt());
    o.collapse = static_cast<cCollapse>(cbbCollapse->currentData().toInt());
    o.quantile = chbQuantile->isChecked();
    return o;
}

void TfmPrepare::ShowSteps(const std::vector<cPrepStep>& steps, const QString& status)
{
    // The row count follows the vector, so an empty list clears the table.
    tblPrepSteps->setRowCount(static_cast<int>(steps.size()));
    for (int r = 0; r < static_cast<int>(steps.size()); ++r) {
        const cPrepStep& s = steps[static_cast<std::size_t>(r)];
        const QString cells[] = {QString::fromStdString(s.name), QString::number(s.genesBefore),
                                 QString::number(s.genesAfter), QString::fromStdString(s.line)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The two gene counts are right-aligned. Every cell's tooltip is the details text, so
            // long details can be read from any column.
            if (c == 1 || c == 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setToolTip(cells[3]);
            tblPrepSteps->setItem(r, c, item);
        }
    }
    // Resizing to contents fixes each column's width; the last section is then set to stretch
    // again, so Details takes the width left over.
    tblPrepSteps->resizeColumnsToContents();
    tblPrepSteps->horizontalHeader()->setStretchLastSection(true);
    lbPrepStatus->setText(status);
}
