// Co-expression map: the whole matrix as a 500 x 500 picture, the per-gene
// partner counts and strengths, and a close-up around a clicked point.
#pragma once

#include "engine/Cluster.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QValueAxis;
class cAnalysisSource;
class cCEMatrix;
class cExprData;

// A picture shown stretched proportionally over its widget, reporting mouse
// presses in picture pixels.
class cPicture : public QWidget {
    Q_OBJECT
  public:
    cPicture(QWidget* parent, const char* name, int side);
    QImage Image;
    std::function<void(int x, int y)> OnMouseDown;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The dendrogram of the clustered order beside the map: leaves at their map
// rows (the map's scale), the root to the right, heights to scale.
class cDendrogramView : public QWidget {
    Q_OBJECT
  public:
    cDendrogramView(QWidget* parent, const char* name);
    // The tree and the number of genes of the map (its rows); null clears.
    void SetTree(std::shared_ptr<const cDendrogram> tree, int genes);
    const cDendrogram* Tree() const { return Shown.get(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::shared_ptr<const cDendrogram> Shown;
    int Genes = 0;
};

class TfmScreen : public QWidget {
    Q_OBJECT
  public:
    // Reads the table and matrix of the source when it draws or is clicked, and
    // clears its picture when the source loads or releases a table.
    explicit TfmScreen(cAnalysisSource* source, QWidget* parent = nullptr);

    // Places the window at the right edge of the main window's frame.
    void FormCreate(const QRect& mainFrame);

  public slots:
    // Draws the map and the charts from the source's table and matrix, then
    // shows the window. Returns false, doing nothing, without both.
    bool Draw();
    // Click at map pixel (x, y): read-outs and close-up from the source's
    // current table and matrix; grey close-up without a matrix.
    void iScreenMouseDown(int x, int y);
    // Picture, close-up, charts and labels back to their look before any map.
    void Clear();
    // The order choice changed: the map is drawn again in that order, which
    // is computed first off the window thread when it is not known yet.
    void cbbOrderChange();

  public:
    bool DrawFrom(const cExprData* data, const cCEMatrix* matrix);
    void CloseUpFrom(const cExprData* data, const cCEMatrix* matrix, int x, int y);

    // The choices of cbbOrder.
    enum class cOrder { Gene, Pattern, Clustered };
    cOrder ChosenOrder() const;
    // The gene at each map position of the picture shown (empty: gene order).
    const std::vector<int>& MapOrder() const { return Order; }
    // True while the chosen order is being computed or waits for the session.
    bool Ordering() const { return OrderWanted; }

    cPicture* iScreen;
    cPicture* iMacro;
    QLabel* lb11;
    QLabel* lb12;
    QLabel* lb21;
    QLabel* lb22;
    QLabel* Label5;
    QLabel* lbX;
    QLabel* lbY;
    QLabel* lbG11;
    QLabel* lbG21;
    QLabel* lbG12;
    QLabel* lbG22;
    QChartView* Chart1;
    QLineSeries* Series1;
    QValueAxis* Chart1X;
    QValueAxis* Chart1Y;
    QLabel* lbOrder;
    QComboBox* cbbOrder;
    QLabel* lbOrderState;
    QLabel* lbGeneX;
    QLabel* lbGeneY;
    cDendrogramView* iTree;
    QChartView* Chart2;
    QLineSeries* Series2;
    QValueAxis* Chart2X;
    QValueAxis* Chart2Y;

  private:
    // Forgets a computed order: the matrix, the patterns or the table changed.
    void DropOrder();
    // Starts computing the chosen order when the session is free.
    void RequestOrder();
    // The window's width and the dendrogram follow the order shown.
    void ShowTree();

    cAnalysisSource* Source;
    // The order of the picture shown: gene at each position, empty for gene order.
    std::vector<int> Order;
    cOrder OrderKind = cOrder::Gene;         // what Order holds
    std::shared_ptr<const cDendrogram> Tree; // with a clustered order
    bool OrderFresh = false;                 // Order belongs to the present matrix and patterns
    bool OrderWanted = false;                // the chosen order is to be computed
    bool OrderRunning = false;               // its job runs
    unsigned Generation = 0;                 // counts the changes that drop an order
};
