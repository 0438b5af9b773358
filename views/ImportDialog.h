// Import dialog: how a delimited file (or a file whose layout detection was
// not sure of) is to be read. It shows the first rows of the file as the
// chosen options split them and hands the options back; the load itself is
// the main window's job.
#pragma once

#include "engine/Import.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;

class TfmImport : public QDialog {
    Q_OBJECT
  public:
    // Rows of the file shown in the preview.
    static constexpr int PreviewRows = 20;

    // path: the file; detected: what DetectFormat found (preselects the controls).
    TfmImport(const QString& path, const cDetection& detected, QWidget* parent = nullptr);

    // The options the controls describe (progress left empty).
    cImportOptions Options() const;
    // Re-reads the preview with the current options.
    void UpdatePreview();
    // The preview's message ("" when it could be read).
    QString PreviewError() const { return Error; }

    // Shows the dialog modally; true when the user chose to load. Goes through
    // ExecHook, which tests replace to set the controls and answer.
    bool Execute();
    static std::function<bool(TfmImport& dialog)>& ExecHook();

    QLabel* lbImportFile;
    QLabel* lbDetected;
    QComboBox* cbbFormat;
    QComboBox* cbbDelimiter;
    QSpinBox* edHeaderRow; // 1-based as shown
    QComboBox* cbbIDColumn;
    QComboBox* cbbNameColumn; // "Automatic", "None", then the columns
    QCheckBox* chbEmptyMissing;
    QLineEdit* edMissing;
    QCheckBox* chbSampleTitles;
    QTableWidget* tblPreview;
    QLabel* lbPreviewError;
    QDialogButtonBox* bbImport;

  private:
    // The column choices follow the header row of the preview.
    void FillColumnChoices(const std::vector<std::string>& header);
    void EnableForFormat();
    cTableFormat Format() const;

    QString Path;
    QString Error;
    bool Filling = false; // guards the refresh against the changes it makes itself
};
