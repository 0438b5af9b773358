/*
 * Draws the co-expression matrix as a square map, with two charts under it (hits and co-expression
 * level of each gene) and a close-up of the region clicked on the map. The genes can be shown in
 * table order, by pattern or clustered. The two computed orders come from a read job on the
 * analysis source: Draw or an order change asks for one, and its end callback stores the order
 * (and the dendrogram) and redraws. The source's signals blank the pictures and drop a computed
 * order, and a generation counter makes a result that arrives after such a drop do nothing. A
 * click is mapped from widget to image pixels and read back through the same order, so the
 * read-outs name genes.
 */
#include "views/Screen.h"

#include "engine/CEMatrix.h"
#include "engine/ExprData.h"
#include "engine/MapImage.h"
#include "engine/PatternTable.h"
#include "ui/AnalysisSource.h"
#include "ui/ChartTools.h"

#include <QComboBox>
#include <QGraphicsLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <utility>

namespace {

// Creates a named label at (x, y). A positive rightAlignedWidth gives it a fixed box of that
// width, right-aligned, so later texts grow leftwards from a fixed right edge; other labels are
// only moved and take their size from SetText.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y, int rightAlignedWidth = 0)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    if (rightAlignedWidth > 0) {
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        l->setGeometry(x, y, rightAlignedWidth, l->sizeHint().height());
    } else {
        l->move(x, y);
    }
    return l;
}

// Sets a label's text, keeping a right-aligned label's right edge in place.
void SetText(QLabel* l, const QString& text)
{
    l->setText(text);
    // Only left-anchored labels are resized to fit, since resizing a right-aligned label's box
    // would move its right edge.
    if (!(l->alignment() & Qt::AlignRight)) l->adjustSize();
}

// The matrix, when it belongs to the table (same number of genes).
const std::int8_t* CellsOf(const cExprData* d, const cCEMatrix* m)
{
    // Every drawing path starts here, so a matrix left over from another table (its size differs
    // from nGenes) is never drawn or read.
    if (!d || !m || m->Empty() || m->Size() != d->nGenes) return nullptr;
    return m->Cells;
}

// The width of the window with the dendrogram beside the map.
constexpr int TreeWidth = 136;
// The window's width without the dendrogram, the same width the constructor starts with; with the
// tree it is 780 + 136 = 916.
constexpr int PlainWidth = 780;

// The gene a read-out names: gx counts genes from 1 at the pixel centre.
int GeneAt(int gx, int n)
{
    // Example: gx = 1 gives gene 0, and gx = n + 5 gives n - 1. Callers pass this only with n at
    // least 1.
    return std::clamp(gx - 1, 0, n - 1);
}

QString GeneText(const cExprData* d, int g)
{
    // Example: ID "A1" with name "x" gives "A1 (x)", while a blank name or one equal to the ID
    // gives "A1".
    QString text = QString::fromLocal8Bit(d->GeneID[g]);
    const QString name = QString::fromLocal8Bit(d->GeneName[g]).trimmed();
    if (!name.isEmpty() && name != text) text += QStringLiteral(" (") + name + QLatin1Char(')');
    return text;
}

} // namespace

cDendrogramView::cDendrogramView(QWidget* parent, const char* name) : QWidget(parent)
{
    setObjectName(QString::fromLatin1(name));
}

void cDendrogramView::SetTree(std::shared_ptr<const cDendrogram> tree, int genes)
{
    // The tree is held by shared pointer, so the view keeps drawing it after the window resets its
    // own.
    Shown = std::move(tree);
    Genes = genes;
    update();
}

void cDendrogramView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Without a tree or leaves, only the white background is drawn.
    if (!Shown || Genes <= 0 || Shown->Leaves.empty()) return;
    const cDendrogram& t = *Shown;
    const int leaves = static_cast<int>(t.Leaves.size());
    double top = 0;
    for (const cMerge& m : t.Merges)
        top = std::max(top, m.Height);
    // When all merge heights are 0, top becomes 1 so that xScale stays finite.
    if (top <= 0) top = 1;
    // Rows on the map's scale (the map fills the widget's height); heights
    // from the map's edge (x = 0) to the right.
    const double rowScale = static_cast<double>(height()) / Genes;
    // The tallest merge lands 4 pixels short of the right edge.
    const double xScale = (width() - 4) / top;
    // Node positions: leaves first, then merge k at leaves + k. Each merge's A and B must name a
    // leaf or an earlier merge, since this array is filled in that order.
    std::vector<QPointF> at(static_cast<std::size_t>(leaves) + t.Merges.size());
    for (int l = 0; l < leaves; ++l)
        at[l] = QPointF(0, (t.LeafRow[l] + 0.5) * rowScale);
    // Branches of fewer genes than a few map rows hold run together: they are
    // drawn faint, so that the larger branches stand out.
    const int small = std::max(2, static_cast<int>(4.0 / rowScale));
    QVector<QLineF> faint, bold;
    for (std::size_t k = 0; k < t.Merges.size(); ++k) {
        const cMerge& m = t.Merges[k];
        const QPointF a = at[m.A], b = at[m.B];
        const double x = m.Height * xScale;
        // Each merge is an elbow: a horizontal line from each child out to the merge height,
        // joined by a vertical line, with the merge's node at its midpoint.
        QVector<QLineF>& lines = m.Size < small ? faint : bold;
        lines.append(QLineF(a.x(), a.y(), x, a.y()));
        lines.append(QLineF(b.x(), b.y(), x, b.y()));
        lines.append(QLineF(x, a.y(), x, b.y()));
        at[leaves + k] = QPointF(x, (a.y() + b.y()) / 2);
    }
    // Width 0 is a one-pixel cosmetic pen. Faint lines are drawn first, so the bold ones lie over
    // them.
    p.setPen(QPen(QColor(120, 120, 120, 40), 0));
    p.drawLines(faint);
    p.setPen(QPen(QColor(30, 30, 30), 0));
    p.drawLines(bold);
}

// The image is side x side pixels, 32-bit, and starts white. paintEvent fills the whole widget,
// hence the opaque-paint attribute.
cPicture::cPicture(QWidget* parent, const char* name, int side)
    : QWidget(parent), Image(side, side, QImage::Format_RGB32)
{
    setObjectName(QString::fromLatin1(name));
    Image.fill(Qt::white);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void cPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The scaled image can leave part of the widget uncovered, so the window colour is painted
    // first.
    p.fillRect(rect(), palette().window());
    // Stretched proportionally, pixels kept sharp.
    const QSize s = Image.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint(0, 0), s), Image);
}

void cPicture::mousePressEvent(QMouseEvent* event)
{
    // A click is ignored when no handler is set or the image is null.
    if (!OnMouseDown || Image.isNull()) return;
    const QSize s = Image.size().scaled(size(), Qt::KeepAspectRatio);
    if (s.isEmpty()) return;
    const QPoint pos = event->position().toPoint();
    // Maps the point back with the scale that painting used. Example: a 500-pixel image shown 200
    // wide turns x = 100 into 250. Clicks in the uncovered area land at or past the image size and
    // are dropped.
    const int x = pos.x() * Image.width() / s.width();
    const int y = pos.y() * Image.height() / s.height();
    if (x < 0 || y < 0 || x >= Image.width() || y >= Image.height()) return;
    OnMouseDown(x, y);
}

TfmScreen::TfmScreen(cAnalysisSource* source, QWidget* parent)
    : QWidget(parent, Qt::Window), Source(source)
{
    setObjectName("fmScreen");
    setWindowTitle("Screen");
    resize(780, 832);

    iScreen = new cPicture(this, "iScreen", MapSide);
    iScreen->setGeometry(247, 20, MapSide, MapSide);
    iScreen->setCursor(Qt::CrossCursor);
    // Map clicks reach iScreenMouseDown in image pixel coordinates.
    iScreen->OnMouseDown = [this](int x, int y) { iScreenMouseDown(x, y); };
    iMacro = new cPicture(this, "iMacro", CloseUpSide);
    iMacro->setGeometry(20, 144, 200, 200);

    lb11 = Label(this, "lb11", "1,1", 239, 3);
    lb12 = Label(this, "lb12", QString(), 656, 3, 83);
    lb21 = Label(this, "lb21", QString(), 164, 507, 73);
    lb22 = Label(this, "lb22", QString(), 49, 11);
    Label5 = Label(this, "Label5", "Selected region (+/-):", 1, 28);
    lbX = Label(this, "lbX", QString(), 16, 47);
    lbY = Label(this, "lbY", QString(), 16, 66);
    lbG11 = Label(this, "lbG11", QString(), 8, 128);
    lbG21 = Label(this, "lbG21", QString(), 120, 128, 100);
    lbG12 = Label(this, "lbG12", QString(), 8, 352);
    lbG22 = Label(this, "lbG22", QString(), 100, 352, 100);
    lbOrder = Label(this, "lbOrder", QStringLiteral("Order:"), 8, 97);
    cbbOrder = new QComboBox(this);
    cbbOrder->setObjectName(QStringLiteral("cbbOrder"));
    // ChosenOrder casts the item index to cOrder, so these items must stay in the order of its
    // values.
    cbbOrder->addItems(
        {QStringLiteral("Gene order"), QStringLiteral("By pattern"), QStringLiteral("Clustered")});
    cbbOrder->setGeometry(56, 93, 164, 24);
    cbbOrder->setToolTip(QStringLiteral("Gene order: as in the table. By pattern: largest pattern first, its "
                                        "genes by their number of partners. Clustered: average-linkage "
                                        "clustering, its dendrogram beside the map."));
    connect(cbbOrder, &QComboBox::currentIndexChanged, this, &TfmScreen::cbbOrderChange);
    lbOrderState = Label(this, "lbOrderState", QString(), 8, 416);
    // Replaces the label's position with a fixed 232 x 36 box that wraps messages onto two lines.
    lbOrderState->setGeometry(8, 416, 232, 36);
    lbOrderState->setWordWrap(true);
    lbOrderState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The genes under the pointer, named.
    lbGeneX = Label(this, "lbGeneX", QString(), 8, 374);
    lbGeneY = Label(this, "lbGeneY", QString(), 8, 394);
    for (QLabel* l : {lbGeneX, lbGeneY})
        l->setFixedWidth(232);
    iTree = new cDendrogramView(this, "iTree");
    // The dendrogram sits 2 pixels to the right of the map, at the map's height, and is hidden
    // until a clustered order arrives.
    iTree->setGeometry(247 + MapSide + 2, 20, TreeWidth - 8, MapSide);
    iTree->hide();

    Chart1 = MakeChartView(this, "Chart1");
    Chart1->setGeometry(189, 526, 575, 132);
    Series1 = AddLine(Chart1, "Series1", QPen(QColor(255, 0, 0)), cMarker::Square, 1, 1, QColor(255, 0, 0),
                      QColor(128, 0, 0));
    AddValueAxes(Chart1, Chart1X, Chart1Y, QString(), "Number of hits");
    Chart1X->setLabelFormat("%d");
    Chart1Y->setLabelFormat("%d");
    Chart2 = MakeChartView(this, "Chart2");
    Chart2->setGeometry(189, 659, 575, 132);
    Series2 = AddLine(Chart2, "Series2", QPen(QColor(0, 0, 255)), cMarker::Circle, 2, 2, QColor(0, 0, 255),
                      QColor(0, 0, 255));
    AddValueAxes(Chart2, Chart2X, Chart2Y, QString(), "Coexpression profile");
    Chart2X->setLabelFormat("%d");
    Chart2Y->setLabelFormat("%.3g");
    // The charts are only 132 pixels high: the frame around the plot goes and
    // the vertical axis titles are a little smaller, so that they fit unelided.
    for (QChartView* v : {Chart1, Chart2})
        v->chart()->layout()->setContentsMargins(0, 0, 0, 0);
    for (QValueAxis* a : {Chart1Y, Chart2Y}) {
        QFont f = a->titleFont();
        f.setPointSizeF(6.5);
        a->setTitleFont(f);
    }

    // Without a source, the window never draws: Draw and RequestOrder return at once.
    if (Source) {
        // What the picture showed went with the table.
        connect(Source, &cAnalysisSource::tableLoaded, this, &TfmScreen::Clear);
        connect(Source, &cAnalysisSource::tableReleased, this, &TfmScreen::Clear);
        // A computed order holds for the matrix and the patterns it came from.
        for (auto signal : {&cAnalysisSource::tableLoaded, &cAnalysisSource::tableReleased,
                            &cAnalysisSource::matrixComputed, &cAnalysisSource::matrixRefiltered,
                            &cAnalysisSource::matrixReleased, &cAnalysisSource::patternsChanged})
            connect(Source, signal, this, &TfmScreen::DropOrder);
        // An order asked for while another job ran starts when it has ended.
        connect(Source, &cAnalysisSource::busyChanged, this, [this](bool busy) {
            // This also retries an order that StartReadJob refused while another job held the
            // source.
            if (!busy && OrderWanted && !OrderRunning) RequestOrder();
        });
    }
}

void TfmScreen::FormCreate(const QRect& m)
{
    // Puts the window's top-left corner at the right edge of m, level with m's top.
    move(m.left() + m.width(), m.top());
}

TfmScreen::cOrder TfmScreen::ChosenOrder() const
{
    // An empty combo box reports -1, which is read as table order.
    return static_cast<cOrder>(std::max(0, cbbOrder->currentIndex()));
}

bool TfmScreen::Draw()
{
    if (!Source) return false;
    const cExprData* d = Source->Table();
    const cCEMatrix* m = Source->Matrix();
    if (!CellsOf(d, m)) return false;
    const cOrder chosen = ChosenOrder();
    // Table order needs no job: any computed order and tree are dropped, so DrawFrom draws the
    // table's own order.
    if (chosen == cOrder::Gene) {
        Order.clear();
        OrderKind = cOrder::Gene;
        Tree.reset();
        OrderWanted = false;
    } else if (!OrderFresh || OrderKind != chosen || static_cast<int>(Order.size()) != d->nGenes) {
        // Drawn when the order is known; until then the map stays as it was.
        OrderWanted = true;
        RequestOrder();
        // The window is shown even while the map still holds the previous picture.
        show();
        return true;
    }
    // Sets the tree's visibility and the window's width before the map is drawn.
    ShowTree();
    return DrawFrom(d, m);
}

void TfmScreen::cbbOrderChange()
{
    // With no matrix that matches the table, nothing is queued; the choice is read on the next
    // Draw.
    if (!Source || !CellsOf(Source->Table(), Source->Matrix())) {
        // Nothing to order yet: the next drawing uses the choice.
        OrderWanted = false;
        return;
    }
    // A hidden window redraws only when Draw is next called.
    if (isVisible()) Draw();
}

void TfmScreen::DropOrder()
{
    // The picture keeps its order (clicks read it) until it is drawn again.
    ++Generation;
    // A job still running sees the new Generation when it ends and discards its result.
    OrderFresh = false;
    OrderWanted = false;
    lbOrderState->clear();
}

void TfmScreen::RequestOrder()
{
    // One order job at a time; a request made meanwhile is left to the busyChanged handler.
    if (!Source || OrderRunning) return;
    const cExprData* d = Source->Table();
    const cCEMatrix* m = Source->Matrix();
    if (!CellsOf(d, m)) return;
    const cOrder kind = ChosenOrder();
    if (kind == cOrder::Gene) return;
    struct cResult {
        std::vector<int> Order;
        std::shared_ptr<cDendrogram> Tree;
    };
    auto result = std::make_shared<cResult>();
    // Fills result, which is shared with ended, instead of the window itself. It returns an error
    // text, empty on success, and passes the stop flag on to the builders.
    auto work = [d, m, kind, result](const std::atomic<bool>& stop) -> std::string {
        if (kind == cOrder::Pattern) {
            cPatternTable table;
            if (std::string why = BuildPatternTable(*d, *m, table, &stop); !why.empty()) return why;
            result->Order = PatternOrder(*d, table);
        } else {
            result->Tree = std::make_shared<cDendrogram>();
            if (std::string why = ClusterGenes(*d, *m, *result->Tree, &stop); !why.empty()) return why;
            // The clustered order is the dendrogram's leaf order.
            result->Order = result->Tree->Order;
        }
        return {};
    };
    const unsigned generation = Generation;
    // If the window is destroyed while the job runs, ended does nothing.
    QPointer<TfmScreen> self(this);
    auto ended = [self, kind, result, generation](const QString& error) {
        if (!self) return;
        TfmScreen& w = *self;
        // Cleared before the staleness check, so a discarded result still frees the way for the
        // next request.
        w.OrderRunning = false;
        // A newer matrix or another choice came meanwhile: that one is computed next.
        if (generation != w.Generation || kind != w.ChosenOrder()) return;
        w.OrderWanted = false;
        // On failure the reason stays shown and OrderWanted is cleared, so it is not retried until
        // the next Draw.
        if (!error.isEmpty()) {
            w.lbOrderState->setText(QStringLiteral("No order: ") + error);
            return;
        }
        w.lbOrderState->clear();
        w.Order = std::move(result->Order);
        w.Tree = std::move(result->Tree);
        w.OrderKind = kind;
        w.OrderFresh = true;
        w.ShowTree();
        // Reads the source's current table and matrix, which DrawFrom checks again with CellsOf.
        w.DrawFrom(w.Source->Table(), w.Source->Matrix());
    };
    // A refusal keeps OrderWanted set, so busyChanged starts the job once the source is free.
    if (!Source->StartReadJob(std::move(work), std::move(ended))) {
        lbOrderState->setText(QStringLiteral("Waiting for the running action to end..."));
        return;
    }
    OrderRunning = true;
    lbOrderState->setText(kind == cOrder::Clustered ? QStringLiteral("Clustering the genes...")
                                                    : QStringLiteral("Ordering the genes by pattern..."));
}

void TfmScreen::ShowTree()
{
    const bool tree = OrderKind == cOrder::Clustered && Tree;
    iTree->SetTree(tree ? Tree : nullptr, static_cast<int>(Order.size()));
    iTree->setVisible(tree);
    const int w = tree ? PlainWidth + TreeWidth : PlainWidth;
    // The window is resized only when its width must change: 780 plain, 916 with the tree.
    if (width() != w) resize(w, height());
}

void TfmScreen::Clear()
{
    // Generation is not bumped here; DropOrder, connected to the same signals, does that.
    Order.clear();
    OrderKind = cOrder::Gene;
    Tree.reset();
    ShowTree();
    iScreen->Image.fill(Qt::white);
    iScreen->update();
    iMacro->Image.fill(Qt::white);
    iMacro->update();
    // lb11 keeps its fixed "1,1".
    for (QLabel* l : {lb12, lb21, lb22, lbX, lbY, lbG11, lbG21, lbG12, lbG22, lbGeneX, lbGeneY})
        SetText(l, QString());
    Series1->clear();
    Series2->clear();
}

bool TfmScreen::DrawFrom(const cExprData* d, const cCEMatrix* m)
{
    const std::int8_t* cells = CellsOf(d, m);
    if (!cells) return false;
    // Hidden while the map and charts change; the show() at the end also opens the window when it
    // was closed.
    hide();
    const int n = d->nGenes;
    QImage& img = iScreen->Image;
    // An order of another table (or none) draws the table's own order.
    const int* order = static_cast<int>(Order.size()) == n ? Order.data() : nullptr;
    // RGB32 rows are bytesPerLine / 4 pixels apart, which is the stride the map writer takes.
    DrawCEMapOrdered(cells, n, order, reinterpret_cast<std::uint32_t*>(img.bits()), img.bytesPerLine() / 4);
    iScreen->update();
    SetText(lb11, QStringLiteral("1,1"));
    // Corner labels in 1-based map coordinates. Example: n = 500 gives "1,500", "500,1" and
    // "500,500".
    SetText(lb12, QStringLiteral("1,%1").arg(n));
    SetText(lb21, QStringLiteral("%1,1").arg(n));
    SetText(lb22, QStringLiteral("%1,%1").arg(n));

    QList<QPointF> hits, level;
    hits.reserve(n);
    level.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int g = order ? order[i] : i;
        // The x value is the 1-based map position, and the y value belongs to the gene drawn at
        // that position.
        hits.append(QPointF(i + 1, static_cast<unsigned>(d->nCE[g])));
        level.append(QPointF(i + 1, d->CELevel[g]));
    }
    FitAxes(Chart1X, Chart1Y, {&hits});
    FitAxes(Chart2X, Chart2Y, {&level});
    // Short charts: with more rows of labels than fit, Qt elides them all.
    NiceTicks(Chart1Y, 3);
    NiceTicks(Chart2Y, 3);
    Series1->replace(hits);
    Series2->replace(level);
    show();
    return true;
}

void TfmScreen::iScreenMouseDown(int x, int y)
{
    if (!Source) return;
    // While a calculation fills the matrix on worker threads the source gives
    // no matrix; the close-up is grey until it ends.
    CloseUpFrom(Source->Table(), Source->Matrix(), x, y);
}

void TfmScreen::CloseUpFrom(const cExprData* d, const cCEMatrix* m, int x, int y)
{
    // With no table, n is 0 and no order applies, so the labels show the raw click positions.
    const int n = d ? d->nGenes : 0;
    const cMapClick c = MapClickAt(x, y, n);
    // In another order the read-outs name genes, not positions: the 1-based
    // gene under the pointer, and the 0-based genes at the close-up's corners
    // (positions outside the table stay as they are, below 0 or from n on).
    const int* order = n > 0 && static_cast<int>(Order.size()) == n ? Order.data() : nullptr;
    const auto gene = [&](int position) {
        return order && position >= 0 && position < n ? order[position] : position;
    };
    // Example: with order {2, 0, 1}, gx = 1 names gene order[0] + 1 = 3.
    const auto number = [&](int g1) { return order ? order[GeneAt(g1, n)] + 1 : g1; };
    SetText(lbX, QStringLiteral("%1 +/- %2").arg(number(c.gx)).arg(c.h));
    SetText(lbY, QStringLiteral("%1 +/- %2").arg(number(c.gy)).arg(c.h));
    SetText(lbG11, QStringLiteral("%1, %2").arg(gene(c.left)).arg(gene(c.top)));
    SetText(lbG21, QStringLiteral("%1, %2").arg(gene(c.right)).arg(gene(c.top)));
    SetText(lbG12, QStringLiteral("%1, %2").arg(gene(c.left)).arg(gene(c.bottom)));
    SetText(lbG22, QStringLiteral("%1, %2").arg(gene(c.right)).arg(gene(c.bottom)));
    if (n > 0) {
        const int gx = order ? order[GeneAt(c.gx, n)] : GeneAt(c.gx, n);
        const int gy = order ? order[GeneAt(c.gy, n)] : GeneAt(c.gy, n);
        for (auto [label, text] : {std::pair(lbGeneX, QStringLiteral("X: ") + GeneText(d, gx)),
                                   std::pair(lbGeneY, QStringLiteral("Y: ") + GeneText(d, gy))}) {
            // The label shows as much as fits its width; the tooltip holds the full text.
            label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
            label->setToolTip(text);
        }
    }
    QImage& img = iMacro->Image;
    // CellsOf gives null while the source has no matching matrix, and the close-up is still drawn.
    DrawCloseUpOrdered(CellsOf(d, m), n, order, x, y, reinterpret_cast<std::uint32_t*>(img.bits()),
                       img.bytesPerLine() / 4);
    iMacro->update();
}
