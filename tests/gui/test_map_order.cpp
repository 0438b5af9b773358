// The map's order choice and the pattern list with its eigengene chart, on a
// twelve-gene table whose patterns are known: genes 1, 4, 7 and 10 follow one
// profile (10 mirrored), genes 0 and 5 another, the rest none.
#include "test_main_support.h"

#include "app/WinExprData.h"
#include "engine/CEMatrix.h"
#include "engine/Cluster.h"
#include "engine/ExprData.h"
#include "engine/MapImage.h"
#include "engine/Numeric.h"
#include "engine/PatternTable.h"
#include "engine/Scan.h"
#include "views/Eigengene.h"
#include "views/ScanWindow.h"
#include "views/Screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char* PatternsTable = "ID\tName\tA1\tA2\tA3\tA4\tA5\tA6\n"
                            "G0\tb one\t1\t3\t1\t3\t1\t3\n"
                            "G1\ta one\t1\t2\t3\t4\t5\t6\n"
                            "G2\tnone\t5\t1\t4\t2\t6\t3\n"
                            "G3\tnone\t2\t2\t6\t1\t1\t5\n"
                            "G4\ta two\t3\t5\t7\t9\t11\t13\n"
                            "G5\tb two\t2\t6\t2\t6\t2\t6\n"
                            "G6\tnone\t3\t6\t1\t1\t4\t2\n"
                            "G7\ta three\t1.1\t2\t2.9\t4.2\t5\t6.1\n"
                            "G8\tnone\t1\t5\t5\t2\t3\t1\n"
                            "G9\tnone\t4\t4\t1\t5\t2\t6\n"
                            "G10\ta mirrored\t6\t5\t4\t3\t2\t1\n"
                            "G11\tnone\t2\t1\t1\t6\t5\t2\n";

class MapOrder : public MainWindowTest {
  protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Load(WriteTable("patterns.txt", PatternsTable));
        Click("btCalcCE"); // threshold 0.9; the pattern list is built after it
        ASSERT_NE(fmMain->CEMatrix(), nullptr);
        ASSERT_EQ(fmMain->ExprData()->nPatterns, 2);
    }
    // Chooses an order in the open map window and waits for its job.
    void Choose(int index)
    {
        fmScreen->cbbOrder->setCurrentIndex(index);
        WaitIdle();
        ASSERT_FALSE(fmScreen->Ordering());
    }
    static QImage EngineMap(const std::vector<int>& order)
    {
        QImage img(MapSide, MapSide, QImage::Format_RGB32);
        DrawCEMapOrdered(fmMain->CEMatrix()->Cells, fmMain->ExprData()->nGenes,
                         order.empty() ? nullptr : order.data(), reinterpret_cast<std::uint32_t*>(img.bits()),
                         img.bytesPerLine() / 4);
        return img;
    }
    // A click on the map at the positions p (across) and q (down) of the order.
    static QPoint ClickPositions(int p, int q)
    {
        const int n = fmMain->ExprData()->nGenes;
        int x = -1, y = -1;
        for (int k = 0; k < MapSide; ++k) {
            if (x < 0 && MapClickAt(k, 0, n).gx == p + 1) x = k;
            if (y < 0 && MapClickAt(0, k, n).gy == q + 1) y = k;
        }
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        QTest::mouseClick(fmScreen->iScreen, Qt::LeftButton, {}, QPoint(x, y));
        return QPoint(x, y);
    }
    static QList<QPointF> Hits() { return fmScreen->Series1->points(); }
};

} // namespace

TEST_F(MapOrder, GeneOrderIsTodaysPicture)
{
    fmMain->btShowCEClick();
    EXPECT_EQ(fmScreen->cbbOrder->currentText(), "Gene order");
    EXPECT_FALSE(fmMain->Computing()); // nothing to compute
    EXPECT_TRUE(fmScreen->MapOrder().empty());
    QImage plain(MapSide, MapSide, QImage::Format_RGB32);
    DrawCEMap(fmMain->CEMatrix()->Cells, 12, reinterpret_cast<std::uint32_t*>(plain.bits()),
              plain.bytesPerLine() / 4);
    EXPECT_EQ(fmScreen->iScreen->Image, plain);
    EXPECT_EQ(fmScreen->width(), 780);
    EXPECT_FALSE(fmScreen->iTree->isVisible());
    // Back from another order, the same picture again.
    Choose(2);
    Choose(0);
    EXPECT_EQ(fmScreen->iScreen->Image, plain);
    EXPECT_EQ(fmScreen->width(), 780);
}

TEST_F(MapOrder, OrdersAreAppliedAndClicksNameTheirGenes)
{
    const cExprData* d = fmMain->ExprData();
    cPatternTable table;
    ASSERT_EQ(BuildPatternTable(*d, *fmMain->CEMatrix(), table), "");
    cDendrogram tree;
    ASSERT_EQ(ClusterGenes(*d, *fmMain->CEMatrix(), tree), "");
    fmMain->btShowCEClick();

    struct Case {
        int index;
        std::vector<int> order;
    } cases[] = {
        // Largest pattern first, equal degrees by index; genes without a pattern last.
        {1, {1, 4, 7, 10, 0, 5, 2, 3, 6, 8, 9, 11}},
        {2, tree.Order},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Choose(c.index);
        EXPECT_EQ(fmScreen->MapOrder(), c.order);
        EXPECT_EQ(fmScreen->iScreen->Image, EngineMap(c.order));
        // The per-gene charts follow the order.
        const QList<QPointF> hits = Hits();
        ASSERT_EQ(hits.size(), 12);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(hits[k].y(), d->nCE[c.order.empty() ? k : c.order[k]]) << k;
        // A click on the pair G4 (across) and G10 (down): its read-outs name
        // them, and the close-up shows their cell (blue: mirrored profiles).
        const auto at = [&](int g) {
            return c.order.empty() ? g : int(std::find(c.order.begin(), c.order.end(), g) - c.order.begin());
        };
        const QPoint click = ClickPositions(at(4), at(10));
        EXPECT_EQ(fmScreen->lbX->text(), "5 +/- 0");
        EXPECT_EQ(fmScreen->lbY->text(), "11 +/- 0");
        EXPECT_EQ(fmScreen->lbGeneX->text(), "X: G4 (a two)");
        EXPECT_EQ(fmScreen->lbGeneY->text(), "Y: G10 (a mirrored)");
        const QImage& close = fmScreen->iMacro->Image;
        QImage expected(CloseUpSide, CloseUpSide, QImage::Format_RGB32);
        DrawCloseUpOrdered(fmMain->CEMatrix()->Cells, 12, c.order.empty() ? nullptr : c.order.data(),
                           click.x(), click.y(), reinterpret_cast<std::uint32_t*>(expected.bits()),
                           expected.bytesPerLine() / 4);
        EXPECT_EQ(close, expected);
        // The close-up pixel of the pair's positions is blue (mirrored profiles).
        const double cx = 12 * click.x() * 0.002, cy = 12 * click.y() * 0.002;
        int seen = 0;
        for (int j = 0; j < CloseUpSide; ++j)
            for (int i = 0; i < CloseUpSide; ++i)
                if (RoundInt(cx - 50 + i) == at(4) && RoundInt(cy - 50 + j) == at(10)) {
                    EXPECT_EQ(close.pixel(i, j), qRgb(0, 0, 255));
                    ++seen;
                }
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(fmScreen->Series2->points().size(), 12);
    }
    // Clustered: the dendrogram beside the map, the window wider for it.
    Choose(2);
    EXPECT_TRUE(fmScreen->iTree->isVisible());
    ASSERT_NE(fmScreen->iTree->Tree(), nullptr);
    EXPECT_EQ(fmScreen->iTree->Tree()->Merges.size(), 5u); // six co-expressed genes
    EXPECT_GT(fmScreen->width(), 780);
    // Co-expressed genes first, each pattern's genes together.
    const std::vector<int>& o = fmScreen->MapOrder();
    std::vector<int> first(o.begin(), o.begin() + 6);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 4, 5, 7, 10}));
    const auto pos0 = std::find(o.begin(), o.end(), 0) - o.begin();
    const auto pos5 = std::find(o.begin(), o.end(), 5) - o.begin();
    EXPECT_EQ(std::abs(pos0 - pos5), 1);
}

TEST_F(MapOrder, ANewMatrixIsOrderedAgain)
{
    fmMain->btShowCEClick();
    Choose(1);
    EXPECT_EQ(fmScreen->MapOrder().front(), 1);
    // At 0.99 only the pairs of 1, 4 and 10 stay (and 0, 5): the re-calculation
    // draws the map again, in the chosen order computed for the new patterns.
    fmMain->edCEThreshold->setText("0.999");
    Click("btRenewCE");
    EXPECT_FALSE(fmScreen->Ordering());
    cPatternTable table;
    ASSERT_EQ(BuildPatternTable(*fmMain->ExprData(), *fmMain->CEMatrix(), table), "");
    EXPECT_EQ(fmScreen->MapOrder(), PatternOrder(*fmMain->ExprData(), table));
    EXPECT_EQ(fmScreen->iScreen->Image, EngineMap(fmScreen->MapOrder()));
}

TEST_F(MapOrder, PatternListShowsSizeAndHubAndChartsTheEigengene)
{
    QComboBox* list = Ctl<QComboBox>("cbbPatterns");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "Pattern #1: 2 genes, hub G0");
    EXPECT_EQ(list->itemText(1), "Pattern #2: 4 genes, hub G1");
    EXPECT_TRUE(list->isEnabled());

    // Pattern 1: G5 is G0 doubled, so the eigengene is their standardized
    // profile (mean 0, sample standard deviation 1) and explains everything.
    list->setCurrentIndex(0);
    fmMain->cbbPatternsChange();
    ASSERT_NE(fmMain->fmEigengene, nullptr);
    TfmEigengene* w = fmMain->fmEigengene;
    EXPECT_TRUE(w->isVisible());
    const double b[] = {1, 3, 1, 3, 1, 3};
    const double sd = std::sqrt(6.0 / 5.0);
    const QList<QPointF> e = w->serEigengene->points();
    ASSERT_EQ(e.size(), 6);
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(e[a].x(), a + 1);
        EXPECT_NEAR(e[a].y(), (b[a] - 2) / sd, 1e-9) << a;
    }
    EXPECT_TRUE(w->lbPattern->text().contains("hub G0")) << w->lbPattern->text().toStdString();
    EXPECT_TRUE(w->lbPattern->text().contains("100.0%")) << w->lbPattern->text().toStdString();
    ASSERT_EQ(w->Plot().Profiles.size(), 2u);
    for (const std::vector<double>& z : w->Plot().Profiles)
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(z[a], (b[a] - 2) / sd, 1e-9);
    // The faint profiles are painted under the plot area.
    QTest::qWait(50);
    const QImage& faint = w->ProfileImage();
    ASSERT_FALSE(faint.isNull());
    int marked = 0;
    for (int y = 0; y < faint.height(); ++y)
        for (int x = 0; x < faint.width(); ++x)
            marked += faint.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(marked, faint.width());

    // Pattern 2: four genes; the mirrored G10 has a kME near -1.
    list->setCurrentIndex(1);
    fmMain->cbbPatternsChange();
    EXPECT_EQ(w->Plot().Profiles.size(), 4u);
    const cPatternTable* t = fmMain->PatternTable();
    ASSERT_NE(t, nullptr);
    EXPECT_LT(t->KME[10], -0.99);
    EXPECT_GT(t->KME[1], 0.99);

    // A normalization changes the values: the eigengenes (and their chart)
    // go until the patterns are detected again.
    fmMain->chbScaleGenes->setChecked(false);
    Click("btGeneNorm");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(fmMain->PatternTable(), nullptr);
    Click("btCEPatterns");
    ASSERT_EQ(list->count(), 2);
    ASSERT_NE(fmMain->PatternTable(), nullptr);

    // A new matrix empties the list until it is built again.
    fmMain->edCEThreshold->setText("0.999");
    Click("btRenewCE");
    EXPECT_EQ(list->count(), fmMain->ExprData()->nPatterns);
}

TEST_F(MapOrder, ThresholdScanRunsAsAJobAndAClickPicksAThreshold)
{
    Click("btScan");
    auto* w = fmMain->findChild<TfmScan*>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(w->Scan().Rows.size(), 99u);
    // The row of the threshold in force agrees with the matrix: the six genes
    // of the two patterns and their pairs (six among G1, G4, G7 and G10, one of G0 and G5).
    const cScanRow& r = w->Scan().Rows[89];
    EXPECT_NEAR(r.Threshold, 0.90, 1e-12);
    EXPECT_EQ(r.Genes, 6);
    EXPECT_EQ(r.Pairs, 7);
    EXPECT_EQ(r.Patterns, 2);
    EXPECT_EQ(r.Largest, 4);
    // A click on the charts picks a threshold and re-calculates with it.
    emit w->thresholdChosen(0.99);
    WaitIdle();
    EXPECT_EQ(Text("edCEThreshold"), "0.99");
    EXPECT_TRUE(LogMessages().contains(": Re-calculation of CE matrix is started..."))
        << LogMessages().join("\n").toStdString();
}
