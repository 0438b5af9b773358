// Not a check: takes the picture of the main window used in the README when
// KORVALENT_SCREENSHOT names the file to write (run it under xvfb-run with
// "-platform xcb" for real fonts); otherwise it skips.
#include "test_main_support.h"

#include "app/WinExprData.h"
#include "engine/Import.h"
#include "engine/PatternTable.h"
#include "views/Eigengene.h"
#include "views/PrepareWindow.h"
#include "views/ScanWindow.h"
#include "views/Screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <cstdio>
#include <string>

TEST_F(MainWindowTest, Screenshot)
{
    const QByteArray target = qgetenv("KORVALENT_SCREENSHOT");
    if (target.isEmpty()) GTEST_SKIP() << "set KORVALENT_SCREENSHOT to the picture's path";
    const QByteArray table = qgetenv("KORVALENT_SCREENSHOT_TABLE");
    Load(table.isEmpty() ? TestDataPath("examples/sample.txt") : QString::fromLocal8Bit(table));
    Click("btCalcCE");
    const QByteArray page = qgetenv("KORVALENT_SCREENSHOT_PAGE");
    if (!page.isEmpty()) fmMain->PageControl->setCurrentIndex(page.toInt());
    QTest::qWait(1200); // one timer tick fills the memory panel
    ASSERT_TRUE(fmMain->grab().save(QString::fromLocal8Bit(target)));
    if (qEnvironmentVariableIsSet("KORVALENT_SCREENSHOT_SIZES"))
        for (QWidget* w :
             {fmMain->tshImport, fmMain->centralWidget(), static_cast<QWidget*>(fmMain->ToolBar1),
              static_cast<QWidget*>(fmMain->StatusBar), static_cast<QWidget*>(fmMain->PageControl)})
            printf("%s %dx%d at %d,%d\n", qPrintable(w->objectName()), w->width(), w->height(), w->x(),
                   w->y());
}

// Not a check either: the README's pictures of the threshold scan, the map in
// clustered order with its dendrogram and the eigengene of the largest
// pattern, written to the files KORVALENT_SCAN_SCREENSHOT,
// KORVALENT_CLUSTERED_SCREENSHOT and KORVALENT_EIGENGENE_SCREENSHOT name
// (each optional); skips when none is set.
TEST_F(MainWindowTest, NetworkScreenshots)
{
    const QByteArray scan = qgetenv("KORVALENT_SCAN_SCREENSHOT");
    const QByteArray clustered = qgetenv("KORVALENT_CLUSTERED_SCREENSHOT");
    const QByteArray eigengene = qgetenv("KORVALENT_EIGENGENE_SCREENSHOT");
    if (scan.isEmpty() && clustered.isEmpty() && eigengene.isEmpty())
        GTEST_SKIP() << "set KORVALENT_SCAN_SCREENSHOT, KORVALENT_CLUSTERED_SCREENSHOT or "
                        "KORVALENT_EIGENGENE_SCREENSHOT to the pictures' paths";
    const QByteArray table = qgetenv("KORVALENT_SCREENSHOT_TABLE");
    Load(table.isEmpty() ? TestDataPath("examples/sample.txt") : QString::fromLocal8Bit(table));
    Click("btCalcCE");
    ASSERT_NE(fmMain->CEMatrix(), nullptr);
    if (!scan.isEmpty()) {
        fmMain->btScanClick();
        WaitIdle(); // the scan is a job
        auto* w = fmMain->findChild<TfmScan*>();
        ASSERT_NE(w, nullptr);
        QTest::qWait(500);
        ASSERT_TRUE(w->grab().save(QString::fromLocal8Bit(scan)));
        w->close();
    }
    if (!clustered.isEmpty()) {
        fmMain->btShowCEClick();
        fmScreen->cbbOrder->setCurrentIndex(2);
        WaitIdle();
        ASSERT_EQ(fmScreen->MapOrder().size(), static_cast<std::size_t>(fmMain->ExprData()->nGenes));
        // A click inside the block of co-expressed genes (first in the order).
        QTest::mouseClick(fmScreen->iScreen, Qt::LeftButton, {}, QPoint(20, 28));
        QTest::qWait(500);
        ASSERT_TRUE(fmScreen->grab().save(QString::fromLocal8Bit(clustered)));
    }
    if (!eigengene.isEmpty()) {
        const cPatternTable* t = fmMain->PatternTable();
        ASSERT_NE(t, nullptr);
        ASSERT_FALSE(t->Patterns.empty());
        int largest = 0;
        for (int k = 0; k < static_cast<int>(t->Patterns.size()); ++k)
            if (t->Patterns[k].Size > t->Patterns[largest].Size) largest = k;
        fmMain->cbbPatterns->setCurrentIndex(largest);
        fmMain->cbbPatternsChange();
        ASSERT_NE(fmMain->fmEigengene, nullptr);
        QTest::qWait(500);
        ASSERT_TRUE(fmMain->fmEigengene->grab().save(QString::fromLocal8Bit(eigengene)));
    }
}

// Not a check either: the pictures of the import dialog and the preparation
// window used in the README, written into the folder KORVALENT_SCREENSHOT_DIR
// names. The preparation runs on KORVALENT_SCREENSHOT_GEO with the annotation
// KORVALENT_SCREENSHOT_ANNOT (a GEO DataSet and its platform's annotation).
TEST_F(MainWindowTest, ImportAndPreparationScreenshots)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("KORVALENT_SCREENSHOT_DIR"));
    const QString geo = QString::fromLocal8Bit(qgetenv("KORVALENT_SCREENSHOT_GEO"));
    const QString annot = QString::fromLocal8Bit(qgetenv("KORVALENT_SCREENSHOT_ANNOT"));
    if (folder.isEmpty() || geo.isEmpty() || annot.isEmpty())
        GTEST_SKIP()
            << "set KORVALENT_SCREENSHOT_DIR, KORVALENT_SCREENSHOT_GEO and KORVALENT_SCREENSHOT_ANNOT";

    // A table as R's write.csv leaves it: an empty first header cell, quoted
    // row names, NA for missing values. No "ID" header: the dialog asks.
    std::string csv = "\"\",\"GSM11810\",\"GSM11827\",\"GSM11830\",\"GSM12069\",\"GSM12083\",\"GSM12101\"\n";
    const char* probes[] = {"1007_s_at", "1053_at",   "117_at",    "121_at",  "1255_g_at", "1294_at",
                            "1316_at",   "1320_at",   "1405_i_at", "1431_at", "1438_at",   "1487_at",
                            "1494_f_at", "1598_g_at", "160020_at", "1729_at", "177_at",    "179_at"};
    unsigned state = 7;
    for (const char* p : probes) {
        csv += "\"" + std::string(p) + "\"";
        for (int a = 0; a < 6; ++a) {
            state = state * 1103515245u + 12345u;
            char cell[32];
            if ((state >> 16) % 23 == 0)
                std::snprintf(cell, sizeof cell, ",NA");
            else
                std::snprintf(cell, sizeof cell, ",%.3f", 4 + ((state >> 8) % 9000) / 1000.0);
            csv += cell;
        }
        csv += "\n";
    }
    const QString path = WriteTable("GSE1234_expression.csv", csv);
    std::string why;
    const cDetection found = DetectFormat(QFile::encodeName(path).constData(), &why);
    ASSERT_TRUE(why.empty()) << why;
    {
        TfmImport dialog(path, found, fmMain);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(300);
        ASSERT_TRUE(dialog.grab().save(folder + "/import-dialog.png"));
    }

    // The preparation of a GEO DataSet: annotation, log2, top genes, collapse.
    Load(geo);
    ASSERT_NE(fmMain->ExprData(), nullptr) << (Messages.empty() ? "" : Messages[0].Text.toStdString());
    TfmPrepare* prep = fmMain->fmPrepare;
    prep->edAnnotation->setText(annot);
    prep->chbLog2->setChecked(true);
    prep->edMinPresent->setText("0.8");
    prep->chbTop->setChecked(true);
    prep->edTop->setText("5000");
    prep->cbbCollapse->setCurrentIndex(prep->cbbCollapse->findData(int(cCollapse::MaxMean)));
    fmMain->btPrepareClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prep));
    Click("btApplyPrep");
    ASSERT_TRUE(Messages.empty()) << Messages[0].Text.toStdString();
    QTest::qWait(300);
    ASSERT_TRUE(prep->grab().save(folder + "/preparation.png"));
    prep->hide();
    fmMain->PageControl->setCurrentIndex(0);
    QTest::qWait(1200); // one timer tick fills the memory panel
    ASSERT_TRUE(fmMain->grab().save(folder + "/data-tab-prepared.png"));
    fmMain->PageControl->setCurrentIndex(1);
    QTest::qWait(100);
    ASSERT_TRUE(fmMain->grab().save(folder + "/normalization-tab.png"));
}
