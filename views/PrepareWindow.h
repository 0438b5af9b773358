// Preparation window: the options of the preparation of a loaded table
// (annotation, log2, filters, collapse, quantile normalization) and the genes
// each applied step kept. "Apply preparation" is the main window's action:
// this window only reads its controls into the options and shows the steps.
#pragma once

#include "engine/Prepare.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

class TfmPrepare : public QDialog {
    Q_OBJECT
  public:
    explicit TfmPrepare(QWidget* parent = nullptr);

    // The options the controls describe. A number field that is not a number,
    // or one out of its range, ends the action with its message.
    cPrepOptions Options() const;
    // Shows the steps of the last preparation ("" and none: nothing applied yet).
    void ShowSteps(const std::vector<cPrepStep>& steps, const QString& status);
    // Picks the annotation file (btAnnotationClick).
    void btAnnotationClick();

    cFileDialog dlgAnnotation;

    QLineEdit* edAnnotation;
    QToolButton* btAnnotation;
    QLineEdit* edSymbolColumn;
    QCheckBox* chbDropUnannotated;
    QCheckBox* chbLog2;
    QLineEdit* edLog2Offset;
    QLineEdit* edMinPresent;
    QCheckBox* chbDropConstant;
    QCheckBox* chbTop;
    QLineEdit* edTop; // a count, or a percentage ending in "%"
    QComboBox* cbbTopBy;
    QComboBox* cbbCollapse;
    QCheckBox* chbQuantile;
    QPushButton* btApplyPrep;
    QPushButton* btPreviewPrep;
    QTableWidget* tblPrepSteps;
    QLabel* lbPrepStatus;
};

// "5000" gives the count, "10%" the percentage; false for anything else.
bool ParseTopText(const QString& text, long& count, double& percent);
