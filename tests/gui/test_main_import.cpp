// Loading other programs' tables through the window (CSV, GEO series matrix,
// SOFT family files), the import dialog, cancelling a load, and the
// preparation window with its Apply and the Save table round trip.
#include "test_main_support.h"

#include "app/ControlStates.h"
#include "app/WinExprData.h"
#include "engine/CEMatrix.h"
#include "views/PrepareWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

const std::string kSeriesMatrix = "!Series_title\t\"A small series\"\n"
                                  "!Series_geo_accession\t\"GSE1\"\n"
                                  "!Sample_title\t\"liver 1\"\t\"liver 2\"\t\"heart 1\"\n"
                                  "!Sample_geo_accession\t\"GSM11\"\t\"GSM12\"\t\"GSM13\"\n"
                                  "!series_matrix_table_begin\n"
                                  "\"ID_REF\"\t\"GSM11\"\t\"GSM12\"\t\"GSM13\"\n"
                                  "\"1007_s_at\"\t10.5\t11.25\t9\n"
                                  "\"1053_at\"\t7\tnull\t6.5\n"
                                  "\"117_at\"\t\t5\t4.75\n"
                                  "!series_matrix_table_end\n";

// Two platforms, two samples each; the probes of GPL2 differ.
const std::string kFamilySoft = "^SERIES = GSE2\n"
                                "!Series_title = Two platforms\n"
                                "^PLATFORM = GPL1\n"
                                "!Platform_title = first\n"
                                "^PLATFORM = GPL2\n"
                                "!Platform_title = second\n"
                                "^SAMPLE = GSM21\n"
                                "!Sample_platform_id = GPL1\n"
                                "!sample_table_begin\n"
                                "ID_REF\tVALUE\n"
                                "a1\t1\n"
                                "a2\t2\n"
                                "!sample_table_end\n"
                                "^SAMPLE = GSM22\n"
                                "!Sample_platform_id = GPL2\n"
                                "!sample_table_begin\n"
                                "ID_REF\tVALUE\n"
                                "b1\t5\n"
                                "b2\t6\n"
                                "b3\t7\n"
                                "!sample_table_end\n"
                                "^SAMPLE = GSM23\n"
                                "!Sample_platform_id = GPL2\n"
                                "!sample_table_begin\n"
                                "ID_REF\tVALUE\n"
                                "b1\t8\n"
                                "b2\t9\n"
                                "b3\t10\n"
                                "!sample_table_end\n";

// These accessors turn the table's char arrays into std::string, so that EXPECT_EQ compares text
// rather than pointers.
std::string Id(const cExprData* d, int g)
{
    return d->GeneID[g];
}
std::string Name(const cExprData* d, int g)
{
    return d->GeneName[g];
}
std::string ArrayName(const cExprData* d, int a)
{
    return d->ArrayName[a];
}
// A cell counts as missing whenever IsPresent rejects its value.
bool Missing(const cExprData* d, int g, int a)
{
    return !IsPresent(d->Data[g][a]);
}

// Signal counts as a scanner gives them: unlogged, with two probes of one gene.
std::string CountsCsv()
{
    // Later tests rely on these rows. p4 holds 5 in each array, so a drop-constant step removes
    // it. p6 has one empty cell. p1 and p2 are both named G1. Values up to 60000 make the table
    // look unlogged.
    return "ID,Name,A1,A2,A3,A4\n"
           "p1,G1,100,200,400,800\n"
           "p2,G1,50,60,70,80\n"
           "p3,G2,1000,3000,2000,4000\n"
           "p4,G3,5,5,5,5\n"
           "p5,G4,20000,10000,40000,60000\n"
           "p6,G5,300,,600,900\n";
}

} // namespace

class MainImportTest : public MainWindowTest {
  protected:
    // The state table for the window's current state, control by control.
    void CheckStates(const char* where)
    {
        // For every control the rule table lists, the enabled flag that the rule gives for the
        // current state is compared with the widget. Keep entries, and controls that the window
        // lacks, are not checked.
        const cWinState state = fmMain->State();
        for (int k = 0; k < static_cast<int>(cCtl::Count); ++k) {
            const cCtlRule& rule = ControlRule(static_cast<cCtl>(k));
            QWidget* w = Ctl(rule.Name);
            if (w == nullptr) continue;
            const cSet enabled = rule.Enabled[static_cast<std::size_t>(state)];
            if (enabled != cSet::Keep)
                EXPECT_EQ(w->isEnabled(), enabled == cSet::On) << where << " " << rule.Name;
        }
    }
    TfmPrepare* Prep() const { return fmMain->fmPrepare; }
    void Apply() { Click("btApplyPrep"); }
};

TEST_F(MainImportTest, CsvAndSeriesMatrixLoadThroughTheWindowWithoutADialog)
{
    // Each case gives the file and what the window must show after it: the size, the first array
    // name, a word of the format label and the number of missing cells (NA in the CSV; null and an
    // empty cell in the matrix).
    const struct {
        const char* File;
        std::string Text;
        int Genes, Arrays;
        const char* FirstArray;
        const char* FormatPart; // in lbFormat
        int MissingCount;
    } cases[] = {
        {"table.csv", "ID,Name,A1,A2\ng1,first,1.5,2\ng2,\"second, quoted\",NA,4\n", 2, 2, "A1", "delimited",
         1},
        {"GSE1_series_matrix.txt", kSeriesMatrix, 3, 3, "GSM11", "series matrix", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const QString path = WriteTable(c.File, c.Text);
        Load(path);
        // ImportDialogsShown counts over the whole test, so zero on the second pass means neither
        // file brought the dialog.
        EXPECT_EQ(ImportDialogsShown, 0);
        EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages[0].Text.toStdString());
        const cWinExprData* d = fmMain->ExprData();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->nGenes, c.Genes);
        EXPECT_EQ(d->nArrays, c.Arrays);
        EXPECT_EQ(ArrayName(d, 0), c.FirstArray);
        EXPECT_EQ(Text("lbNGenes"), QString::number(c.Genes));
        EXPECT_TRUE(Text("lbMissing").startsWith(QString::number(c.MissingCount) + " "))
            << Text("lbMissing").toStdString();
        EXPECT_TRUE(Text("lbFormat").contains(QLatin1String(c.FormatPart), Qt::CaseInsensitive))
            << Text("lbFormat").toStdString();
        EXPECT_EQ(Text("lbPrepared"), "none");
        // The log reports genes × arrays values: 2 × 2 = 4 for the CSV and 3 × 3 = 9 for the
        // series matrix.
        EXPECT_EQ(LogMessages().last(), QStringLiteral(": Data loading from ") + path +
                                            QStringLiteral(" .  ") + QString::number(c.Genes * c.Arrays) +
                                            " values are loaded.");
        EXPECT_TRUE(Ctl("btCalcCE")->isEnabled());
    }
    // The series matrix cells as written: quoted IDs, an empty cell and null missing.
    const cWinExprData* d = fmMain->ExprData();
    // After the loop the window holds the series matrix: 1053_at has null under GSM12, and 117_at
    // has an empty first cell.
    EXPECT_EQ(Id(d, 0), "1007_s_at");
    EXPECT_EQ(d->Data[0][1], 11.25f);
    EXPECT_TRUE(Missing(d, 1, 1));
    EXPECT_TRUE(Missing(d, 2, 0));
    EXPECT_EQ(d->Data[2][2], 4.75f);
    // The CSV's quoted name kept its comma (checked on a reload of the CSV).
    Load(WriteTable("again.csv", cases[0].Text));
    EXPECT_EQ(Name(fmMain->ExprData(), 1), "second, quoted");
    // The program's own table still loads as ever, named so in the Data tab;
    // gzip-compressed it loads the same values.
    Load(TestDataPath("examples/sample.txt"));
    const cWinExprData* plain = fmMain->ExprData();
    ASSERT_EQ(plain->nGenes, 300);
    EXPECT_EQ(Text("lbFormat"), "Korvalent expression table");
    // The first row and the last ID are copied before the next load, because that load replaces
    // the table this pointer refers to.
    const std::vector<float> first(plain->Data[0], plain->Data[0] + plain->nArrays);
    const std::string lastId = Id(plain, 299);
    const std::string text = ReadFileBytes(TestDataPath("examples/sample.txt"));
    const QString gz = Tmp.filePath("sample.txt.gz");
    // The same bytes are written as a gzip file through zlib's gz functions; the load must give
    // the same first row and the same last ID.
    gzFile out = gzopen(QFile::encodeName(gz).constData(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(out), Z_OK);
    Load(gz);
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    const cWinExprData* unpacked = fmMain->ExprData();
    ASSERT_EQ(unpacked->nGenes, 300);
    EXPECT_EQ(std::vector<float>(unpacked->Data[0], unpacked->Data[0] + unpacked->nArrays), first);
    EXPECT_EQ(Id(unpacked, 299), lastId);
}

TEST_F(MainImportTest, ImportDialogPreviewFollowsTheOptionsAndTheLoadUsesThem)
{
    // No "ID"/"Name" header: the layout is a guess, so the dialog asks.
    const QString path = WriteTable("export.txt", "probe;label;s1;s2;s3\n"
                                                  "p1;alpha;1.5;x;3\n"
                                                  "p2;beta;4;5;6\n");
    // These are filled inside the dialog callback and checked after Load returns. The -1 or empty
    // start values show that the callback never reached that point.
    struct {
        int ColumnsSemicolon = -1, ColumnsComma = -1, RowsFromSecond = -1;
        QString HeaderCell, IdChoice, SecondFirstCell;
        int Rows = -1;
    } seen;
    // The queued callback runs on the shown dialog, changes its options as a user would, and
    // returns true to accept them.
    ImportAnswers.push_back([&](TfmImport& dlg) {
        EXPECT_EQ(dlg.cbbDelimiter->currentData().toInt(), int(';'));
        seen.ColumnsSemicolon = dlg.tblPreview->columnCount();
        seen.Rows = dlg.tblPreview->rowCount();
        if (QTableWidgetItem* item = dlg.tblPreview->item(0, 2)) seen.HeaderCell = item->text();
        seen.IdChoice = dlg.cbbIDColumn->currentText();
        // The preview begins at the header row.
        dlg.edHeaderRow->setValue(2);
        seen.RowsFromSecond = dlg.tblPreview->rowCount();
        if (QTableWidgetItem* item = dlg.tblPreview->item(0, 0)) seen.SecondFirstCell = item->text();
        dlg.edHeaderRow->setValue(1);
        // No line contains a comma, so each line stays one column. The semicolon is set back
        // before the dialog is accepted.
        dlg.cbbDelimiter->setCurrentIndex(dlg.cbbDelimiter->findData(int(',')));
        seen.ColumnsComma = dlg.tblPreview->columnCount();
        dlg.cbbDelimiter->setCurrentIndex(dlg.cbbDelimiter->findData(int(';')));
        dlg.edMissing->setText("x");
        return true;
    });
    Load(path);
    EXPECT_EQ(ImportDialogsShown, 1);
    // Five columns: probe, label, s1, s2 and s3. Column 2 of the header row is s1, and the first
    // column is offered as the ID.
    EXPECT_EQ(seen.ColumnsSemicolon, 5);
    EXPECT_EQ(seen.Rows, 3); // the header and two rows
    EXPECT_EQ(seen.HeaderCell, "s1");
    EXPECT_EQ(seen.IdChoice, "1: probe");
    EXPECT_EQ(seen.ColumnsComma, 1);
    EXPECT_EQ(seen.RowsFromSecond, 2);
    EXPECT_EQ(seen.SecondFirstCell, "p1");
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    const cWinExprData* d = fmMain->ExprData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nGenes, 2);
    EXPECT_EQ(d->nArrays, 3);
    EXPECT_EQ(Id(d, 0), "p1");
    EXPECT_EQ(Name(d, 0), "alpha"); // a text column after the ID is the name
    EXPECT_EQ(ArrayName(d, 0), "s1");
    EXPECT_EQ(d->Data[0][0], 1.5f);
    EXPECT_TRUE(Missing(d, 0, 1)); // "x" was made a missing-value marker
    EXPECT_EQ(d->Data[1][2], 6.0f);

    // Cancelled: nothing is read, nothing is logged, the table stays.
    const int lines = LogLines().size();
    Load(path);
    EXPECT_EQ(ImportDialogsShown, 2);
    EXPECT_EQ(fmMain->ExprData(), d);
    EXPECT_EQ(LogLines().size(), lines);

    // "Import..." shows the dialog for any file, a certain CSV too. Its
    // second column holds numbers, so it is an array unless the user says
    // it is the name column.
    DialogAnswers.push_back(WriteTable("plain.csv", "ID,Name,A1,A2\ng1,7,1,2\ng2,8,3,4\n"));
    // Choosing column 1 (Name) as the names leaves only A1 and A2 as arrays, so gene 2's name is
    // the text "8".
    ImportAnswers.push_back([](TfmImport& dlg) {
        EXPECT_EQ(dlg.cbbDelimiter->currentData().toInt(), int(','));
        dlg.cbbNameColumn->setCurrentIndex(dlg.cbbNameColumn->findData(1));
        return true;
    });
    Click("btImport");
    EXPECT_EQ(ImportDialogsShown, 3);
    ASSERT_NE(fmMain->ExprData(), nullptr);
    EXPECT_EQ(fmMain->ExprData()->nArrays, 2);
    EXPECT_EQ(Name(fmMain->ExprData(), 1), "8");

    // A series matrix through "Import...": the layout controls are off, the
    // sample titles may name the arrays.
    DialogAnswers.push_back(WriteTable("GSE1_series_matrix.txt", kSeriesMatrix));
    // For a series matrix the format is preselected and the delimiter is disabled. Checking sample
    // titles makes array 2 take its name from "heart 1" rather than GSM13.
    ImportAnswers.push_back([](TfmImport& dlg) {
        EXPECT_EQ(dlg.cbbFormat->currentData().toInt(), int(cTableFormat::SeriesMatrix));
        EXPECT_FALSE(dlg.cbbDelimiter->isEnabled());
        EXPECT_TRUE(dlg.chbSampleTitles->isEnabled());
        dlg.chbSampleTitles->setChecked(true);
        return true;
    });
    Click("btImport");
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    EXPECT_TRUE(QString::fromLatin1(ArrayName(fmMain->ExprData(), 2).c_str()).startsWith("heart"))
        << ArrayName(fmMain->ExprData(), 2);
}

TEST_F(MainImportTest, AFamilyFileOfSeveralPlatformsAsksWhichOne)
{
    const QString path = WriteTable("GSE2_family.soft", kFamilySoft);
    // Answer 1 picks the second platform offered, GPL2. Its two samples over b1–b3 give 3 genes by
    // 2 arrays, and Data[2][1] is b3 in GSM23, which is 10.
    ChoiceAnswers.push_back(1);
    Load(path);
    ASSERT_EQ(Choices.size(), 1u);
    EXPECT_EQ(Choices[0], (QStringList{"GPL1", "GPL2"}));
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    const cWinExprData* d = fmMain->ExprData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nGenes, 3);
    EXPECT_EQ(d->nArrays, 2);
    EXPECT_EQ(ArrayName(d, 1), "GSM23");
    EXPECT_EQ(d->Data[2][1], 10.0f);
    EXPECT_TRUE(Text("lbFormat").contains("GPL2")) << Text("lbFormat").toStdString();

    // Cancelling the choice loads nothing.
    const int lines = LogLines().size();
    // No answer is queued, so the choice is cancelled: Choices grows to 2, but the table and the
    // log stay the same.
    Load(path);
    EXPECT_EQ(Choices.size(), 2u);
    EXPECT_EQ(fmMain->ExprData(), d);
    EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(MainImportTest, AFailedImportKeepsTheTableAndNamesTheLine)
{
    Load(TestDataPath("examples/sample.txt"));
    Click("btCalcCE");
    const cWinExprData* table = fmMain->ExprData();
    const cCEMatrix* matrix = fmMain->CEMatrix();
    ASSERT_NE(matrix, nullptr);
    const QString labels = Text("lbNGenes") + Text("lbFileName") + Text("lbMean");
    const struct {
        const char* File;
        std::string Text;
        const char* Says; // in the message
    } bad[] = {
        {"ragged.csv", "ID,Name,A1,A2\ng1,n1,1,2\ng2,n2,3\n", "Line 3"},
        {"nonumbers.csv", "ID,Name,A1\ng1,n1,high\n", ""},
        {"GSE9_series_matrix.txt", "!Series_title\t\"x\"\n!series_matrix_table_begin\n\"ID_REF\"\t\"GSM1\"\n",
         ""},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.File);
        Messages.clear();
        const QString path = WriteTable(b.File, b.Text);
        Load(path);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Caption, "Open expressions");
        // The importer's message names the file, and the line where one is at fault.
        EXPECT_TRUE(Messages[0].Text.contains("'" + path + "'")) << Messages[0].Text.toStdString();
        if (*b.Says)
            EXPECT_TRUE(Messages[0].Text.contains(QLatin1String(b.Says))) << Messages[0].Text.toStdString();
        // A failed load still writes its log line, with -1 as the number of values.
        EXPECT_EQ(LogMessages().last(),
                  QStringLiteral(": Data loading from ") + path + " .  -1 values are loaded.");
        // The table, its matrix, the labels and the visible matrix button all remain as they were
        // before the failed load.
        EXPECT_EQ(fmMain->ExprData(), table);
        EXPECT_EQ(fmMain->CEMatrix(), matrix);
        EXPECT_EQ(Text("lbNGenes") + Text("lbFileName") + Text("lbMean"), labels);
        EXPECT_TRUE(Ctl("btShowCE")->isVisible());
    }
}

TEST_F(MainImportTest, LoadDataCancelsALoadAndKeepsTheTable)
{
    Load(TestDataPath("examples/sample.txt"));
    const cWinExprData* table = fmMain->ExprData();
    // A CSV long enough to report progress many times.
    std::string big = "ID,Name,A1,A2,A3\n";
    // 300000 rows make the load long enough to report progress many times before it ends.
    for (int g = 0; g < 300000; ++g)
        big += "g" + std::to_string(g) + ",n,1.25,2.5,3.75\n";
    const QString path = WriteTable("big.csv", big);
    bool seen = false;
    QString caption;
    int dialogs = -1;
    auto* gauge = Ctl<QProgressBar>("cgLoad");
    // At the first positive progress value the handler checks the Loading state. It then calls
    // save, apply and import, which must show no dialog, and clicks btOpen, whose caption during a
    // load is Cancel.
    const QMetaObject::Connection c =
        QObject::connect(gauge, &QProgressBar::valueChanged, fmMain, [&](int v) {
            if (seen || v <= 0) return;
            seen = true;
            EXPECT_EQ(fmMain->State(), cWinState::Loading);
            CheckStates("loading");
            caption = fmMain->btOpen->text();
            EXPECT_TRUE(gauge->isVisible());
            // What would write or replace the table does nothing meanwhile.
            fmMain->btSaveTableClick();
            fmMain->btApplyPrepClick();
            fmMain->btImportClick();
            dialogs = DialogsShown;
            QTest::mouseClick(fmMain->btOpen, Qt::LeftButton);
        });
    const int shownBefore = DialogsShown;
    Load(path);
    // The lambda refers to locals of this test, so it is disconnected before the second load.
    QObject::disconnect(c);
    ASSERT_TRUE(seen);
    EXPECT_EQ(caption, "Cancel");
    EXPECT_EQ(dialogs, shownBefore);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(LogMessages().last(), QStringLiteral(": Data loading from ") + path +
                                        " is cancelled; the table loaded before stays.");
    EXPECT_EQ(fmMain->ExprData(), table);
    EXPECT_EQ(fmMain->ExprData()->nGenes, 300);
    EXPECT_EQ(Text("btOpen"), "Load Data");
    EXPECT_FALSE(gauge->isVisible());
    CheckStates("after the cancel");
    // Without a cancel the same file loads.
    Load(path);
    EXPECT_EQ(fmMain->ExprData()->nGenes, 300000);
}

TEST_F(MainImportTest, PreparationRunsAsAJobLogsEachStepAndReplacesTheTable)
{
    Load(WriteTable("counts.csv", CountsCsv()));
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    // p1 and p2 both map to ALPHA, and p4 has no symbol. Dropping unannotated probes gives 6 → 5,
    // log2 keeps 5, and the MaxMean collapse of ALPHA gives 5 → 4.
    const QString annotation = WriteTable("platform.annot", "ID\tGene symbol\tTitle\n"
                                                            "p1\tALPHA\tfirst\n"
                                                            "p2\tALPHA\tsecond\n"
                                                            "p3\tBETA\tthird\n"
                                                            "p4\t\tnone\n"
                                                            "p5\tGAMMA\tfifth\n"
                                                            "p6\tDELTA\tsixth\n");
    DialogAnswers.push_back(annotation);
    QTest::mouseClick(Prep()->btAnnotation, Qt::LeftButton);
    EXPECT_EQ(Prep()->edAnnotation->text(), annotation);
    Prep()->chbDropUnannotated->setChecked(true);
    Prep()->chbLog2->setChecked(true);
    Prep()->cbbCollapse->setCurrentIndex(Prep()->cbbCollapse->findData(int(cCollapse::MaxMean)));

    // Counting first: the steps' counts, nothing else changes.
    const cWinExprData* before = fmMain->ExprData();
    const int linesBefore = LogLines().size();
    // The preview only counts: the table, the matrix, the log and the Prepared label must stay
    // unchanged, while the steps table shows the counts after each step.
    Click("btPreviewPrep");
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(fmMain->ExprData(), before);
    EXPECT_EQ(before->nGenes, 6);
    EXPECT_NE(fmMain->CEMatrix(), nullptr);
    EXPECT_EQ(LogLines().size(), linesBefore);
    EXPECT_EQ(Text("lbPrepared"), "none");
    EXPECT_EQ(Prep()->lbPrepStatus->text(), "Would keep 4 of 6 genes; nothing applied yet.");
    ASSERT_EQ(Prep()->tblPrepSteps->rowCount(), 3);
    EXPECT_EQ(Prep()->tblPrepSteps->item(0, 2)->text(), "5");
    EXPECT_EQ(Prep()->tblPrepSteps->item(2, 2)->text(), "4");

    bool seen = false;
    // When the start line appears, the state check is deferred by a zero timer. It runs only if
    // the window is still in the Preparing state.
    QObject::connect(fmMain->mLog, &QPlainTextEdit::textChanged, fmMain, [&] {
        if (seen || !LogMessages().last().startsWith(": Preparation of the table is started")) return;
        seen = true;
        // The job has not started yet: the state is checked at its first chance.
        QTimer::singleShot(0, fmMain, [&] {
            if (fmMain->State() == cWinState::Preparing) CheckStates("preparing");
        });
    });
    const int lines = LogLines().size();
    Apply();
    ASSERT_TRUE(seen);
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    // These are the log lines added since Apply.
    const QStringList log = LogMessages().mid(lines);
    // Started, annotation, log2, collapse, finished.
    ASSERT_EQ(log.size(), 5) << log.join("\n").toStdString();
    EXPECT_TRUE(log[1].startsWith(": annotation")) << log[1].toStdString();
    EXPECT_TRUE(log[2].startsWith(": log2")) << log[2].toStdString();
    EXPECT_TRUE(log[3].startsWith(": collapse")) << log[3].toStdString();
    EXPECT_TRUE(log[4].startsWith(": ... preparation finished in ")) << log[4].toStdString();
    EXPECT_TRUE(log[4].endsWith(": 4 genes, 4 arrays.")) << log[4].toStdString();

    // The new table: labels, the matrix released, the steps shown.
    const cWinExprData* d = fmMain->ExprData();
    EXPECT_EQ(d->nGenes, 4);
    EXPECT_EQ(Text("lbNGenes"), "4");
    EXPECT_EQ(fmMain->CEMatrix(), nullptr);
    EXPECT_FALSE(Ctl("btShowCE")->isVisible());
    EXPECT_EQ(Text("lbPrepared"), "annotation, log2, collapse");
    EXPECT_EQ(Text("lbPrepSummary"), "Applied: annotation, log2, collapse");
    ASSERT_EQ(Prep()->tblPrepSteps->rowCount(), 3);
    // Column 1 holds the genes before a step and column 2 the genes after it: annotation 6 → 5,
    // and collapse ending at 4.
    EXPECT_EQ(Prep()->tblPrepSteps->item(0, 1)->text(), "6");
    EXPECT_EQ(Prep()->tblPrepSteps->item(0, 2)->text(), "5");
    EXPECT_EQ(Prep()->tblPrepSteps->item(2, 2)->text(), "4");
    // ALPHA keeps its probe of the higher mean (p1), log2(x + 1) of the counts.
    int alpha = -1;
    for (int g = 0; g < d->nGenes; ++g)
        if (Name(d, g) == "ALPHA") alpha = g;
    ASSERT_GE(alpha, 0);
    EXPECT_FLOAT_EQ(d->Data[alpha][0], static_cast<float>(std::log2(101.0)));
    EXPECT_TRUE(Ctl("btCalcCE")->isEnabled());
    CheckStates("after the preparation");

    // A new load clears the account of what was applied.
    Load(WriteTable("counts2.csv", CountsCsv()));
    EXPECT_EQ(Text("lbPrepared"), "none");
    EXPECT_EQ(Prep()->tblPrepSteps->rowCount(), 0);
}

TEST_F(MainImportTest, UnloggedValuesBringTheLog2Question)
{
    const struct {
        cMsgResult Answer;
        bool Log2Applied;
    } cases[] = {{cMsgResult::Ok, true}, {cMsgResult::Cancel, false}};
    // Ok turns log2 on and applies it. Cancel still applies the other steps, without log2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Log2Applied);
        Load(WriteTable("counts.csv", CountsCsv()));
        // The load already says so in the log.
        EXPECT_TRUE(LogMessages().last().startsWith(": The values look unlogged ("))
            << LogMessages().last().toStdString();
        Prep()->chbLog2->setChecked(false);
        Prep()->chbDropConstant->setChecked(true);
        Messages.clear();
        MessageAnswers.push_back(c.Answer);
        Apply();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Caption, "Preparation");
        EXPECT_TRUE(Messages[0].Text.startsWith("The values look unlogged"))
            << Messages[0].Text.toStdString();
        EXPECT_EQ(Prep()->chbLog2->isChecked(), c.Log2Applied);
        EXPECT_EQ(Text("lbPrepared"), c.Log2Applied ? "log2, drop constant" : "drop constant");
        // Of the 6 genes only p4 is constant, which leaves 5.
        EXPECT_EQ(fmMain->ExprData()->nGenes, 5); // p4 is constant
    }
    // With log2 chosen there is no question.
    Load(WriteTable("counts.csv", CountsCsv()));
    Prep()->chbLog2->setChecked(true);
    Messages.clear();
    Apply();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Text("lbPrepared"), "log2, drop constant");
    // A bad field ends the action before anything runs.
    Messages.clear();
    // 2 lies outside 0..1, so Apply stops with a message and adds no log line.
    Prep()->edMinPresent->setText("2");
    const int lines = LogLines().size();
    Apply();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "The minimum present fraction must lie between 0 and 1.");
    EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(MainImportTest, SaveTableWritesTheWholeTableThatLoadsBackTheSame)
{
    Load(WriteTable("counts.csv", CountsCsv()));
    Prep()->chbLog2->setChecked(true);
    Apply();
    const cWinExprData* d = fmMain->ExprData();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Text("lbPrepared"), "log2");
    // No matrix needed: the button is usable after a load.
    EXPECT_TRUE(Ctl("btSaveTable")->isEnabled());
    // Saving needs no matrix. The path is queued as the save dialog's answer.
    const QString out = Tmp.filePath("prepared.txt");
    DialogAnswers.push_back(out);
    Click("btSaveTable");
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    EXPECT_TRUE(LogMessages().last().startsWith(": Table saved to " + out))
        << LogMessages().last().toStdString();
    // Held aside: the reload replaces the window's table.
    std::vector<std::vector<float>> values;
    std::vector<std::string> ids, names;
    for (int g = 0; g < d->nGenes; ++g) {
        values.emplace_back(d->Data[g], d->Data[g] + d->nArrays);
        ids.push_back(Id(d, g));
        names.push_back(Name(d, g));
    }
    Load(out);
    const cWinExprData* back = fmMain->ExprData();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Text("lbFormat"), "Korvalent expression table");
    ASSERT_EQ(back->nGenes, static_cast<int>(values.size()));
    for (int g = 0; g < back->nGenes; ++g) {
        EXPECT_EQ(Id(back, g), ids[g]);
        EXPECT_EQ(Name(back, g), names[g]);
        for (int a = 0; a < back->nArrays; ++a) {
            const float v = values[g][a];
            // Missing cells are only checked to load back as missing. Present values must match
            // bit for bit, so that the written text keeps full float precision.
            if (!IsPresent(v))
                EXPECT_TRUE(Missing(back, g, a));
            else
                EXPECT_EQ(std::memcmp(&back->Data[g][a], &v, sizeof v), 0) << g << "," << a;
        }
    }
    // A cancelled dialog writes nothing.
    DialogAnswers.push_back(QString());
    const int lines = LogLines().size();
    Click("btSaveTable");
    EXPECT_EQ(LogLines().size(), lines);
}
