/*
 * Shows a cEigengenePlot as a red line of eigengene values over array numbers 1..m, with every
 * gene profile drawn faintly beneath it. ShowPlot stores the plot, fills the series and sets both
 * axis ranges. PaintProfiles then renders the profiles into an image the size of the plot area,
 * using those ranges, and sets it as the plot-area background. A plotAreaChanged connection
 * repaints that image whenever the chart is resized or laid out again.
 */
#include "views/Eigengene.h"

#include "ui/ChartTools.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

TfmEigengene::TfmEigengene(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmEigengene"));
    setWindowTitle(QStringLiteral("Pattern eigengene"));
    resize(640, 420);
    lbPattern = new QLabel(this);
    lbPattern->setObjectName(QStringLiteral("lbPattern"));
    lbPattern->setWordWrap(true);
    ChartEigengene = MakeChartView(this, "ChartEigengene");
    serEigengene = AddLine(ChartEigengene, "serEigengene", QPen(QColor(200, 0, 0), 2.5), cMarker::Circle, 5,
                           5, QColor(200, 0, 0), QColor(120, 0, 0));
    AddValueAxes(ChartEigengene, AxisX, AxisY, QStringLiteral("Array #"),
                 QStringLiteral("Standardized value"));
    AxisX->setLabelFormat(QStringLiteral("%d"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbPattern);
    layout->addWidget(ChartEigengene, 1);
    // The profile image is sized and placed by the plot area, so it has to be drawn again whenever
    // that area changes.
    connect(ChartEigengene->chart(), &QChart::plotAreaChanged, this, [this] { PaintProfiles(); });
}

void TfmEigengene::ShowPlot(cEigengenePlot plot)
{
    Shown = std::move(plot);
    lbPattern->setText(Shown.Title);
    const int m = static_cast<int>(Shown.Eigengene.size());
    QList<QPointF> points;
    points.reserve(m);
    // Starting both bounds at 0 keeps 0 inside the Y range; profile values that are not finite are
    // left out of it.
    double lo = 0, hi = 0;
    for (int a = 0; a < m; ++a) {
        points.append(QPointF(a + 1, Shown.Eigengene[a]));
        lo = std::min(lo, Shown.Eigengene[a]);
        hi = std::max(hi, Shown.Eigengene[a]);
    }
    for (const std::vector<double>& p : Shown.Profiles)
        for (double v : p)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    serEigengene->replace(points);
    // At least 1..2, so a single array still gives an X range of nonzero width.
    AxisX->setRange(1, std::max(2, m));
    // Whole-number bounds at least one apart: lo -1.3 and hi 2.2 give -2..3, and lo = hi = 0 gives
    // 0..1.
    AxisY->setRange(std::floor(lo), std::ceil(hi) > std::floor(lo) ? std::ceil(hi) : std::floor(lo) + 1);
    NiceTicks(AxisY);
    PaintProfiles();
    show();
    raise();
}

void TfmEigengene::PaintProfiles()
{
    QChart* chart = ChartEigengene->chart();
    const QRectF area = chart->plotArea();
    const QSize size = area.size().toSize();
    // Before the chart is laid out the plot area is empty; nothing is painted and the background
    // is left as it was.
    if (size.isEmpty()) return;
    Profiles = QImage(size, QImage::Format_ARGB32_Premultiplied);
    Profiles.fill(Qt::white);
    const double x0 = AxisX->min(), x1 = AxisX->max(), y0 = AxisY->min(), y1 = AxisY->max();
    if (x1 > x0 && y1 > y0) {
        QPainter p(&Profiles);
        p.setRenderHint(QPainter::Antialiasing);
        // Faint enough that a few thousand overlapping lines still show where
        // most of them run.
        const int alpha =
            std::clamp(static_cast<int>(2000 / std::max<std::size_t>(1, Shown.Profiles.size())), 12, 90);
        // For example, 10 profiles give 200, clamped to 90; 100 give 20; 1000 give 2, raised to
        // 12.
        p.setPen(QPen(QColor(70, 70, 140, alpha), 1));
        // Pixels per axis unit; using width-1 puts the axis maximum on the last pixel column.
        // Array a is drawn at x = a+1, and y is flipped so that larger values sit higher.
        const double sx = (size.width() - 1) / (x1 - x0), sy = (size.height() - 1) / (y1 - y0);
        QPolygonF line;
        for (const std::vector<double>& profile : Shown.Profiles) {
            line.clear();
            // Non-finite values are skipped, so the line joins their neighbours across the gap.
            for (std::size_t a = 0; a < profile.size(); ++a)
                if (std::isfinite(profile[a]))
                    line.append(QPointF((a + 1 - x0) * sx, (y1 - profile[a]) * sy));
            p.drawPolyline(line);
        }
    }
    QBrush brush(Profiles);
    // The brush pattern is placed in chart coordinates, so it is shifted to the plot area's corner
    // to line the image up with the axes.
    brush.setTransform(QTransform::fromTranslate(area.left(), area.top()));
    chart->setPlotAreaBackgroundBrush(brush);
    chart->setPlotAreaBackgroundVisible(true);
}
