// Not a check: takes the picture of the main window used in the README when
// KORVALENT_SCREENSHOT names the file to write (run it under xvfb-run with
// "-platform xcb" for real fonts); otherwise it skips.
#include "test_main_support.h"

#include "app/WinExprData.h"
#include "engine/PatternTable.h"
#include "views/Eigengene.h"
#include "views/ScanWindow.h"
#include "views/Screen.h"

#include <QComboBox>

#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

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
