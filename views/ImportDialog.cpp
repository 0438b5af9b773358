/*
 * Builds the import dialog for one file: format, delimiter, header row, ID and name columns and
 * missing-value markers, seeded from a cDetection, above a colored preview of the file's first
 * rows. Each control change calls UpdatePreview. It reads the controls through Options, splits the
 * file as delimited text, refills the column choices from the header row and repaints the table.
 * The Filling flag stops the changes it makes itself from starting it again. After Execute, which
 * runs the dialog through a replaceable hook, the caller reads the result through Options.
 */
#include "views/ImportDialog.h"

#include "ui/Ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sets the object name and returns the widget, so that it can wrap a new widget where it is
// assigned.
template <class W> W* Named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

struct cDelimiterChoice {
    const char* Text;
    char Delimiter;
};
// Each combo item carries its delimiter character as int data; Options converts it back to char.
const cDelimiterChoice kDelimiters[] = {
    {"Tab", '\t'}, {"Comma (,)", ','}, {"Semicolon (;)", ';'}, {"Space", ' '}, {"Vertical bar (|)", '|'},
};

struct cFormatChoice {
    const char* Text;
    cTableFormat Format;
};
// Each format is stored as int item data, which Format casts back to the enum.
const cFormatChoice kFormats[] = {
    {"Delimited text (CSV, TSV)", cTableFormat::Delimited},
    {"GEO series matrix", cTableFormat::SeriesMatrix},
    {"GEO SOFT", cTableFormat::Soft},
    {"Korvalent expression table", cTableFormat::Table},
};

// Every marker but the empty one, as typed in edMissing.
QString MarkersText(const std::vector<std::string>& markers)
{
    // The empty marker stands for blank cells and is shown by chbEmptyMissing rather than in this
    // text.
    QStringList out;
    for (const std::string& m : markers)
        if (!m.empty()) out << QString::fromStdString(m);
    return out.join(QLatin1Char(' '));
}

// As the importers compare: the whole cell, blanks trimmed, ASCII case ignored.
bool IsMarker(const std::string& cell, const std::vector<std::string>& markers)
{
    // Only the cell is trimmed, not the markers; an empty marker matches a cell that is blank or
    // all whitespace.
    const QByteArray trimmed = QByteArray::fromStdString(cell).trimmed();
    for (const std::string& m : markers)
        if (trimmed.compare(QByteArray::fromStdString(m), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

std::function<bool(TfmImport&)>& TfmImport::ExecHook()
{
    // The default runs the modal loop with action nesting reset, so that clicks in the dialog
    // count as actions of their own; tests can replace the hook.
    static std::function<bool(TfmImport&)> hook = [](TfmImport& d) {
        bool accepted = false;
        WithoutActionNesting([&] { accepted = d.exec() == QDialog::Accepted; });
        return accepted;
    };
    return hook;
}

bool TfmImport::Execute()
{
    // True only when the dialog was accepted with Load.
    return ExecHook()(*this);
}

TfmImport::TfmImport(const QString& path, const cDetection& detected, QWidget* parent)
    : QDialog(parent), Path(path)
{
    setObjectName(QStringLiteral("fmImport"));
    setWindowTitle(QStringLiteral("Import expression table"));
    resize(720, 520);

    auto* outer = new QVBoxLayout(this);
    lbImportFile = Named(new QLabel(QFileInfo(path).fileName(), this), "lbImportFile");
    QFont bold = lbImportFile->font();
    bold.setBold(true);
    lbImportFile->setFont(bold);
    lbImportFile->setToolTip(path);
    outer->addWidget(lbImportFile);
    lbDetected = Named(new QLabel(QString::fromStdString(detected.description), this), "lbDetected");
    lbDetected->setWordWrap(true);
    outer->addWidget(lbDetected);

    auto* options = new QHBoxLayout();
    auto* left = new QFormLayout();
    auto* right = new QFormLayout();
    options->addLayout(left, 1);
    options->addSpacing(16);
    options->addLayout(right, 1);
    outer->addLayout(options);

    cbbFormat = Named(new QComboBox(this), "cbbFormat");
    for (const cFormatChoice& f : kFormats)
        cbbFormat->addItem(QLatin1String(f.Text), static_cast<int>(f.Format));
    left->addRow(QStringLiteral("Format:"), cbbFormat);
    cbbDelimiter = Named(new QComboBox(this), "cbbDelimiter");
    for (const cDelimiterChoice& d : kDelimiters)
        cbbDelimiter->addItem(QLatin1String(d.Text), static_cast<int>(d.Delimiter));
    left->addRow(QStringLiteral("Delimiter:"), cbbDelimiter);
    edHeaderRow = Named(new QSpinBox(this), "edHeaderRow");
    edHeaderRow->setToolTip(
        QStringLiteral("The line holding the column names; the lines above it are skipped"));
    edHeaderRow->setRange(1, 1000);
    left->addRow(QStringLiteral("Header row:"), edHeaderRow);
    chbSampleTitles =
        Named(new QCheckBox(QStringLiteral("Array names from the sample titles"), this), "chbSampleTitles");
    left->addRow(QString(), chbSampleTitles);

    cbbIDColumn = Named(new QComboBox(this), "cbbIDColumn");
    right->addRow(QStringLiteral("ID column:"), cbbIDColumn);
    cbbNameColumn = Named(new QComboBox(this), "cbbNameColumn");
    cbbNameColumn->setToolTip(
        QStringLiteral("Automatic: the column after the ID when its values are not numbers"));
    right->addRow(QStringLiteral("Name column:"), cbbNameColumn);
    const cImportOptions defaults;
    edMissing = Named(new QLineEdit(MarkersText(defaults.missing), this), "edMissing");
    edMissing->setToolTip(QStringLiteral("Cell texts read as missing values, separated by blanks"));
    right->addRow(QStringLiteral("Missing values:"), edMissing);
    chbEmptyMissing =
        Named(new QCheckBox(QStringLiteral("Empty cells are missing"), this), "chbEmptyMissing");
    chbEmptyMissing->setChecked(std::find(defaults.missing.begin(), defaults.missing.end(), std::string()) !=
                                defaults.missing.end());
    right->addRow(QString(), chbEmptyMissing);

    tblPreview = Named(new QTableWidget(this), "tblPreview");
    tblPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPreview->setSelectionMode(QAbstractItemView::NoSelection);
    tblPreview->verticalHeader()->setDefaultSectionSize(20);
    outer->addWidget(tblPreview, 1);
    lbPreviewError = Named(new QLabel(this), "lbPreviewError");
    lbPreviewError->setWordWrap(true);
    {
        QPalette pal = lbPreviewError->palette();
        pal.setColor(QPalette::WindowText, QColor(192, 0, 0));
        lbPreviewError->setPalette(pal);
    }
    outer->addWidget(lbPreviewError);

    bbImport = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "bbImport");
    bbImport->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Load"));
    bbImport->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btImportLoad"));
    bbImport->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btImportCancel"));
    outer->addWidget(bbImport);
    connect(bbImport, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(bbImport, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // What detection found is where the controls start.
    Filling = true;
    // An undetected format starts as delimited text and an undetected delimiter (0) as tab;
    // findData gives -1 for a value not in the list, which max turns into the first item.
    const cTableFormat format =
        detected.format == cTableFormat::Auto ? cTableFormat::Delimited : detected.format;
    cbbFormat->setCurrentIndex(std::max(0, cbbFormat->findData(static_cast<int>(format))));
    const int delimiter =
        cbbDelimiter->findData(static_cast<int>(detected.delimiter ? detected.delimiter : '\t'));
    cbbDelimiter->setCurrentIndex(std::max(0, delimiter));
    // The spin box counts lines from 1 and the options from 0; Options subtracts the 1 again.
    edHeaderRow->setValue(defaults.headerRow + 1);
    Filling = false;

    // UpdatePreview sets Filling while it clears and refills the column combos; without this check
    // each of those changes would start another preview inside the current one.
    const auto refresh = [this] {
        if (!Filling) UpdatePreview();
    };
    connect(cbbFormat, &QComboBox::currentIndexChanged, this, refresh);
    connect(cbbDelimiter, &QComboBox::currentIndexChanged, this, refresh);
    connect(edHeaderRow, &QSpinBox::valueChanged, this, refresh);
    connect(cbbIDColumn, &QComboBox::currentIndexChanged, this, refresh);
    connect(cbbNameColumn, &QComboBox::currentIndexChanged, this, refresh);
    connect(edMissing, &QLineEdit::textChanged, this, refresh);
    connect(chbEmptyMissing, &QCheckBox::toggled, this, refresh);
    // Fills the column choices and the preview for the detected settings, since no signal has
    // fired yet.
    UpdatePreview();
}

cTableFormat TfmImport::Format() const
{
    return static_cast<cTableFormat>(cbbFormat->currentData().toInt());
}

cImportOptions TfmImport::Options() const
{
    cImportOptions o;
    o.format = Format();
    o.delimiter = static_cast<char>(cbbDelimiter->currentData().toInt());
    o.headerRow = edHeaderRow->value() - 1;
    // Before any preview row has been read the column combos are empty: the ID defaults to column
    // 0 and the name to -2, the value of the Automatic item.
    o.idColumn = cbbIDColumn->count() > 0 ? cbbIDColumn->currentData().toInt() : 0;
    o.nameColumn = cbbNameColumn->count() > 0 ? cbbNameColumn->currentData().toInt() : -2;
    o.missing.clear();
    // The empty marker comes first when blank cells count as missing. The typed text splits on
    // single spaces with empty parts dropped, so "NA  null" gives NA and null, and a marker cannot
    // hold a space.
    if (chbEmptyMissing->isChecked()) o.missing.emplace_back();
    for (const QString& m : edMissing->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        o.missing.push_back(m.toStdString());
    o.sampleTitles = chbSampleTitles->isChecked();
    return o;
}

void TfmImport::EnableForFormat()
{
    // Delimiter, header row and column choices apply only to delimited text and are disabled for
    // the other formats.
    const bool delimited = Format() == cTableFormat::Delimited;
    for (QWidget* w : {static_cast<QWidget*>(cbbDelimiter), static_cast<QWidget*>(edHeaderRow),
                       static_cast<QWidget*>(cbbIDColumn), static_cast<QWidget*>(cbbNameColumn)})
        w->setEnabled(delimited);
    // GEO files name their samples by accession; the titles are the alternative.
    chbSampleTitles->setEnabled(Format() == cTableFormat::SeriesMatrix || Format() == cTableFormat::Soft);
}

void TfmImport::FillColumnChoices(const std::vector<std::string>& header)
{
    // The current choices are read before the combos are cleared and are then reselected by value,
    // so they survive a new header. A column no longer present falls back to index 0, which is the
    // first column for the ID and Automatic for the name.
    const int id = cbbIDColumn->count() > 0 ? cbbIDColumn->currentData().toInt() : 0;
    const int name = cbbNameColumn->count() > 0 ? cbbNameColumn->currentData().toInt() : -2;
    cbbIDColumn->clear();
    cbbNameColumn->clear();
    // The name items -2 and -1 come first; column items carry their 0-based index while their text
    // counts from 1, as in "3: Gene".
    cbbNameColumn->addItem(QStringLiteral("Automatic"), -2);
    cbbNameColumn->addItem(QStringLiteral("None"), -1);
    for (std::size_t k = 0; k < header.size(); ++k) {
        const QString title =
            header[k].empty() ? QStringLiteral("(no title)") : QString::fromStdString(header[k]);
        const QString text = QStringLiteral("%1: %2").arg(k + 1).arg(title);
        cbbIDColumn->addItem(text, static_cast<int>(k));
        cbbNameColumn->addItem(text, static_cast<int>(k));
    }
    cbbIDColumn->setCurrentIndex(std::max(0, cbbIDColumn->findData(id)));
    cbbNameColumn->setCurrentIndex(std::max(0, cbbNameColumn->findData(name)));
}

void TfmImport::UpdatePreview()
{
    // Filling stays set to the end so that the combo changes made here do not come back in through
    // the refresh lambda.
    Filling = true;
    EnableForFormat();
    // Whatever the format, the preview splits the first lines as the delimiter says.
    cImportOptions o = Options();
    o.format = cTableFormat::Delimited;
    std::vector<std::vector<std::string>> rows;
    const QByteArray name = QFile::encodeName(Path);
    // An empty return means no error, and the red label is then hidden.
    Error = QString::fromStdString(PreviewDelimited(name.constData(), o, PreviewRows, rows));
    lbPreviewError->setText(Error);
    lbPreviewError->setVisible(!Error.isEmpty());

    // The rows begin with the header line.
    const int header = 0;
    if (!rows.empty()) FillColumnChoices(rows.front());
    // Read again after the refill, since a column chosen before may have been reset to index 0.
    const cImportOptions chosen = Options();

    std::size_t columns = 0;
    // Rows can differ in length; the table takes the widest, and shorter rows leave their last
    // cells empty.
    for (const auto& r : rows)
        columns = std::max(columns, r.size());
    // Removes the previous items and header labels before the new size is set.
    tblPreview->clear();
    tblPreview->setRowCount(static_cast<int>(rows.size()));
    tblPreview->setColumnCount(static_cast<int>(columns));
    const QColor headerColor(220, 220, 220), idColor(214, 232, 255), nameColor(255, 248, 200),
        missingColor(255, 220, 220);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& row = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.size()); ++c) {
            const std::string& cell = row[static_cast<std::size_t>(c)];
            auto* item = new QTableWidgetItem(QString::fromStdString(cell));
            // Each cell gets one color, checked in this order: the header row, then the ID column,
            // the name column, and only then missing markers, so ID and name cells never show as
            // missing. Automatic (-2) and None (-1) match no column, so with those no cell gets
            // the name color.
            if (r == header) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                item->setBackground(headerColor);
            } else if (c == chosen.idColumn) {
                item->setBackground(idColor);
            } else if (c == chosen.nameColumn) {
                item->setBackground(nameColor);
            } else if (IsMarker(cell, chosen.missing)) {
                item->setBackground(missingColor);
            }
            tblPreview->setItem(r, c, item);
        }
    }
    tblPreview->resizeColumnsToContents();
    Filling = false;
}
