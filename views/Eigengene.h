// A pattern's eigengene over the arrays, drawn over its genes' standardized
// profiles (faint, every gene of the pattern), in a small window of its own:
// the main window's pattern page has no room left for a readable chart.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

// What the window shows, prepared by its caller.
struct cEigengenePlot {
    QString Title;                             // the pattern, its size, hub and explained variance
    QStringList Arrays;                        // array names, one per point
    std::vector<double> Eigengene;             // one value per array
    std::vector<std::vector<double>> Profiles; // standardized profile of each gene, one value per array
};

class TfmEigengene : public QWidget {
    Q_OBJECT
  public:
    explicit TfmEigengene(QWidget* parent = nullptr);
    // Replaces what the window shows and shows it.
    void ShowPlot(cEigengenePlot plot);
    const cEigengenePlot& Plot() const { return Shown; }

    QLabel* lbPattern;
    QChartView* ChartEigengene;
    QLineSeries* serEigengene;
    QValueAxis* AxisX;
    QValueAxis* AxisY;
    // The faint profiles as drawn under the plot area (for the tests).
    const QImage& ProfileImage() const { return Profiles; }

  private:
    // The profiles are painted into an image under the plot area, which keeps
    // thousands of lines cheap; it is painted again when the plot area moves.
    void PaintProfiles();
    cEigengenePlot Shown;
    QImage Profiles;
};
