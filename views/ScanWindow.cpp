/*
 * Draws a threshold scan in two charts. The upper chart plots the signed R² of the scale-free fit
 * with a dotted goal line at 0.8. The lower chart plots mean connectivity, co-expressed genes and
 * patterns, each divided by its own maximum. Dashed markers show the threshold in force and the
 * suggested one, and a label states the suggestion. Mouse releases on both charts' viewports are
 * caught by the event filter, turned into a threshold on the x axis and emitted as
 * thresholdChosen.
 */
#include "views/ScanWindow.h"

#include "ui/ChartTools.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// Adds an empty 2-pixel line series to the chart; the caller appends the points.
QLineSeries* Series(QChart* chart, const QString& name, const QColor& color)
{
    auto* s = new QLineSeries(chart);
    s->setName(name);
    s->setPen(QPen(color, 2));
    chart->addSeries(s);
    return s;
}

// A vertical marker line from lo to hi at x.
void Marker(QChart* chart, const QString& name, double x, double lo, double hi, const QColor& color)
{
    auto* s = new QLineSeries(chart);
    s->setName(name);
    s->setPen(QPen(color, 1, Qt::DashLine));
    s->append(x, lo);
    s->append(x, hi);
    chart->addSeries(s);
}

// Attaches the new axes only to the series the chart holds at this moment, so it must run after
// every curve and marker has been added; a series added later would have no axes.
void Axes(QChart* chart, const QString& yTitle, double lo, double hi)
{
    auto* x = new QValueAxis(chart);
    x->setRange(0, 1);
    x->setTitleText(QStringLiteral("Threshold"));
    auto* y = new QValueAxis(chart);
    y->setRange(lo, hi);
    y->setTitleText(yTitle);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

} // namespace

double TfmScan::ThresholdAt(double x)
{
    // Rounds to the nearest hundredth and clamps the step to 1 .. ScanSteps: 0.456 gives 46 and so
    // 0.46, while 0.001 rounds to 0 and is raised to 0.01.
    const int k = std::clamp(static_cast<int>(std::lround(x * 100)), 1, ScanSteps);
    return k / 100.0;
}

TfmScan::TfmScan(const cScanResult& scan, double current, QWidget* parent) : QWidget(parent), Result(scan)
{
    setObjectName(QStringLiteral("fmScan"));
    setWindowTitle(QStringLiteral("Threshold scan"));
    setWindowFlag(Qt::Window);
    resize(720, 640);

    ChartFit = MakeChartView(this, "ChartFit", QStringLiteral("Scale-free topology fit (signed R\u00b2)"));
    ChartCounts = MakeChartView(this, "ChartCounts", QStringLiteral("Network size (share of the highest value)"));
    QChart* fit = ChartFit->chart();
    QChart* counts = ChartCounts->chart();
    QLineSeries* r2 = Series(fit, QStringLiteral("signed R\u00b2"), Qt::darkRed);
    QLineSeries* meanK = Series(counts, QStringLiteral("mean connectivity"), Qt::darkBlue);
    QLineSeries* genes = Series(counts, QStringLiteral("co-expressed genes"), Qt::darkGreen);
    QLineSeries* patterns = Series(counts, QStringLiteral("patterns"), Qt::darkMagenta);
    double maxK = 0, maxG = 0, maxP = 0, lo = 0;
    // The first pass finds the maxima that scale the lower curves and the lowest signed R². The
    // lowest value starts at 0, so lo is never above 0.
    for (const cScanRow& r : Result.Rows) {
        maxK = std::max(maxK, r.MeanK);
        maxG = std::max(maxG, double(r.Genes));
        maxP = std::max(maxP, double(r.Patterns));
        lo = std::min(lo, r.Fit.SignedR2);
    }
    for (const cScanRow& r : Result.Rows) {
        r2->append(r.Threshold, r.Fit.SignedR2);
        // A curve whose maximum is 0 is drawn flat at 0 instead of being divided by zero.
        meanK->append(r.Threshold, maxK > 0 ? r.MeanK / maxK : 0);
        genes->append(r.Threshold, maxG > 0 ? r.Genes / maxG : 0);
        patterns->append(r.Threshold, maxP > 0 ? r.Patterns / maxP : 0);
    }
    auto* goal = new QLineSeries(fit);
    goal->setName(QStringLiteral("R\u00b2 = 0.8"));
    goal->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    goal->append(0, 0.8);
    goal->append(1, 0.8);
    fit->addSeries(goal);
    // The lower end of the fit axis is rounded down to a tenth: a lowest R² of -0.34 gives -0.4,
    // and any lowest value not below 0 gives 0.
    const double fitLo = std::floor(std::min(lo, 0.0) * 10) / 10;
    // NaN means no threshold is in force, so no current marker is drawn.
    if (std::isfinite(current)) {
        Marker(fit, QStringLiteral("current"), current, fitLo, 1, Qt::black);
        Marker(counts, QStringLiteral("current"), current, 0, 1, Qt::black);
    }
    QString text;
    // A negative Suggested means no row was chosen; otherwise it indexes Result.Rows.
    if (Result.Suggested >= 0) {
        const cScanRow& s = Result.Rows[Result.Suggested];
        Marker(fit, QStringLiteral("suggested"), s.Threshold, fitLo, 1, Qt::red);
        Marker(counts, QStringLiteral("suggested"), s.Threshold, 0, 1, Qt::red);
        text = QStringLiteral("Suggested threshold: %1 (signed R\u00b2 %2, mean connectivity %3). "
                              "Click a chart to use a threshold.")
                   .arg(s.Threshold, 0, 'f', 2)
                   .arg(s.Fit.SignedR2, 0, 'f', 3)
                   .arg(s.MeanK, 0, 'f', 1);
    } else {
        text = QStringLiteral("Suggested threshold: none (no threshold reaches a signed R\u00b2 of 0.8 with a "
                              "mean connectivity above 1). Click a chart to use a threshold.");
    }
    Axes(fit, QStringLiteral("signed R\u00b2"), fitLo, 1);
    Axes(counts, QStringLiteral("share"), 0, 1);
    // Three curves share the lower chart: a legend names them (not the markers).
    counts->legend()->setVisible(true);
    counts->legend()->setAlignment(Qt::AlignBottom);
    // Hides the legend entries of every other series on this chart, that is, the current and
    // suggested markers.
    for (QAbstractSeries* s : counts->series())
        if (s != meanK && s != genes && s != patterns)
            for (QLegendMarker* m : counts->legend()->markers(s))
                m->setVisible(false);
    lbSuggested = new QLabel(text, this);
    lbSuggested->setObjectName(QStringLiteral("lbSuggested"));
    lbSuggested->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbSuggested);
    layout->addWidget(ChartFit, 1);
    layout->addWidget(ChartCounts, 1);
    // Clicks land on the chart views' viewports, not on this widget, so the filters are installed
    // there.
    ChartFit->viewport()->installEventFilter(this);
    ChartCounts->viewport()->installEventFilter(this);
}

bool TfmScan::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // Only the two viewports are filtered, so anything that is not the upper viewport is the
        // lower one.
        QChartView* view = watched == ChartFit->viewport() ? ChartFit : ChartCounts;
        const auto* me = static_cast<QMouseEvent*>(event);
        // Maps the position from the viewport to the scene, from the scene to the chart item, and
        // from the chart item to axis values.
        const QPointF value = view->chart()->mapToValue(view->chart()->mapFromScene(view->mapToScene(me->pos())));
        // Only clicks strictly inside the 0..1 x range pick a threshold; the release is consumed
        // either way.
        if (value.x() > 0 && value.x() < 1) emit thresholdChosen(ThresholdAt(value.x()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
