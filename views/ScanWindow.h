// The threshold scan window: signed R2 of the scale-free fit, mean
// connectivity, co-expressed genes and patterns against the threshold, with
// the current and the suggested threshold marked. A click picks a threshold.
#pragma once

#include "engine/Scan.h"

#include <QWidget>

class QChartView;
class QLabel;

class TfmScan : public QWidget {
    Q_OBJECT
  public:
    // scan: what it shows, computed by the caller; current: the threshold in
    // force (marked), NaN for none.
    TfmScan(const cScanResult& scan, double current, QWidget* parent = nullptr);

    // The threshold (0.01 .. 0.99) nearest to a point of the charts' x axis.
    static double ThresholdAt(double x);
    const cScanResult& Scan() const { return Result; }

  signals:
    void thresholdChosen(double threshold);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    cScanResult Result;
    QChartView* ChartFit = nullptr;
    QChartView* ChartCounts = nullptr;
    QLabel* lbSuggested = nullptr;
};
