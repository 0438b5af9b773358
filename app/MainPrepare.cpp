// Import and preparation actions of the main window: formats detected by
// content, the import dialog and the platform choice before a load, and the
// preparation of the loaded table run as a job.
#include "app/Analysis.h"
#include "app/Jobs.h"
#include "app/Main.h"
#include "app/MainShared.h"
#include "app/WinExprData.h"
#include "engine/Import.h"
#include "engine/Prepare.h"
#include "ui/Convert.h"
#include "ui/Ui.h"
#include "views/ImportDialog.h"
#include "views/PrepareWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <utility>

namespace {

// What the Data tab shows for what an import read.
QString FormatText(const cImportResult& read, const cImportOptions& options)
{
    QString text = QString::fromStdString(read.description);
    if (text.isEmpty()) text = QString::fromLatin1(FormatName(read.format));
    if (!options.platform.empty())
        text += QStringLiteral(", platform ") + QString::fromStdString(options.platform);
    return text;
}

// A gzip stream, whatever its content: the own loader reads plain text only.
bool Compressed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray magic = f.read(2);
    return magic.size() == 2 && static_cast<unsigned char>(magic[0]) == 0x1f &&
           static_cast<unsigned char>(magic[1]) == 0x8b;
}

} // namespace

void TfmMain::btImportClick()
{
    if (Computing()) return;
    dlgOpen.Preset = 0;
    if (!dlgOpen.Execute(this)) return;
    OpenChosenTable(true);
}

void TfmMain::OpenChosenTable(bool askOptions)
{
    const QString path = dlgOpen.FileName;
    if (!QFileInfo(path).isFile()) {
        MessageBox(this, QStringLiteral("Open expressions"), QStringLiteral("No file found!"));
        return;
    }
    OpenTable(path, askOptions);
}

void TfmMain::OpenTable(const QString& path, bool askOptions)
{
    // First a look at the content on a worker (a family file is read whole
    // for its platforms), then what to ask, then the load itself: one course
    // of jobs, the window in its loading state throughout.
    auto* detect = new cDetectJob(path);
    Analysis->StartJob(detect, cAnalysis::cJobKind::Load, [this, detect, askOptions](const QString& error) {
        RunAction(this, [this, detect, askOptions, error] {
            if (!error.isEmpty()) throw cActionError(error);
            LoadDetected(detect, askOptions);
        });
    });
}

void TfmMain::LoadDetected(cJob* finished, bool askOptions)
{
    auto* detect = static_cast<cDetectJob*>(finished);
    const QString path = detect->Path;
    if (detect->Cancelled()) {
        AddLogLine(QStringLiteral(": Data loading from ") + path +
                   QStringLiteral(" is cancelled; the table loaded before stays."));
        return;
    }
    const cDetection& found = detect->Found;
    if (!detect->Error.empty()) {
        // As a failed load: the log tells -1, the table in memory stays; the
        // message names the file.
        AddLogLine(QStringLiteral(": Data loading from ") + path +
                   QStringLiteral(" .  -1 values are loaded."));
        MessageBox(this, QStringLiteral("Open expressions"), QString::fromStdString(detect->Error));
        return;
    }
    cImportOptions options;
    options.format = found.format;
    options.delimiter = found.delimiter;
    const bool ask = askOptions || (found.format == cTableFormat::Delimited && !found.certain);
    if (ask) {
        TfmImport dialog(path, found, this);
        if (!dialog.Execute()) return;
        options = dialog.Options();
    }
    // A family file spanning several platforms: the user picks the one whose samples are read.
    if (options.format == cTableFormat::Soft && found.platforms.size() > 1 && options.platform.empty()) {
        QStringList items;
        for (const std::string& p : found.platforms)
            items << QString::fromStdString(p);
        const int k = ChooseItem(
            this, QStringLiteral("Open expressions"),
            QStringLiteral("The file holds samples of %1 platforms. Load the samples of:").arg(items.size()),
            items);
        if (k < 0) return;
        options.platform = found.platforms[static_cast<std::size_t>(k)];
    }
    // The program's own tables load exactly as they always did (a compressed
    // one is inflated by the importer and read by the same parser).
    const bool own = options.format == cTableFormat::Table && !Compressed(path);
    auto* job = own ? new cLoadJob(path) : new cLoadJob(path, options);
    connect(job, &cJob::progress, this,
            [this](double value, const QString&) { cgLoad->setValue(static_cast<int>(value)); });
    // 3.-7. The table is read into a new object on a worker thread; the current
    // table and its matrix stay until it has loaded.
    Analysis->ContinueWith(job, cAnalysis::cJobKind::Load, [this, job, options](const QString& error) {
        RunAction(this, [this, job, options, error] {
            if (!error.isEmpty()) throw cActionError(error);
            LoadEnded(job, job->Import ? FormatText(job->Result, options) : QString());
        });
    });
}

void TfmMain::btPrepareClick()
{
    fmPrepare->show();
    fmPrepare->raise();
    fmPrepare->activateWindow();
}

void TfmMain::btApplyPrepClick()
{
    if (ExprData() == nullptr || Computing()) return;
    // The fields are read first: a typing error ends the action before anything runs.
    cPrepOptions options = fmPrepare->Options();
    if (const std::string why = PrepOptionsProblem(options); !why.empty())
        throw cActionError(QString::fromStdString(why), QStringLiteral("Preparation"));
    if (!options.log2) {
        std::string why;
        if (LooksUnlogged(*ExprData(), &why) &&
            MessageBox(this, QStringLiteral("Preparation"),
                       QStringLiteral("The values look unlogged (%1). Apply log2(x + offset) first?")
                           .arg(QString::fromStdString(why)),
                       cMsgButtons::YesNo) == cMsgResult::Ok) {
            double offset = 1;
            if (!TryTextToFloat(fmPrepare->edLog2Offset->text(), offset) || !(offset >= 0)) offset = 1;
            options.log2 = true;
            options.log2Offset = offset;
            fmPrepare->chbLog2->setChecked(true);
            fmPrepare->edLog2Offset->setText(GeneralText(offset, 15));
        }
    }
    if (!AnyPrepStep(options)) {
        MessageBox(this, QStringLiteral("Preparation"),
                   QStringLiteral("Choose at least one preparation step."));
        return;
    }
    AddLogLine(QStringLiteral(": Preparation of the table is started..."));
    fmPrepare->lbPrepStatus->setText(QStringLiteral("Preparing..."));
    auto* job = new cPrepareJob(ExprData(), options);
    Analysis->StartJob(job, cAnalysis::cJobKind::Prepare, [this, job](const QString& error) {
        RunAction(this, [this, job, error] {
            if (!error.isEmpty()) {
                fmPrepare->lbPrepStatus->setText(error);
                throw cActionError(error);
            }
            PrepareEnded(job);
        });
    });
}

void TfmMain::btPreviewPrepClick()
{
    if (ExprData() == nullptr || Computing()) return;
    const cPrepOptions options = fmPrepare->Options();
    if (const std::string why = PrepOptionsProblem(options); !why.empty())
        throw cActionError(QString::fromStdString(why), QStringLiteral("Preparation"));
    if (!AnyPrepStep(options)) {
        MessageBox(this, QStringLiteral("Preparation"),
                   QStringLiteral("Choose at least one preparation step."));
        return;
    }
    fmPrepare->lbPrepStatus->setText(QStringLiteral("Counting..."));
    auto* job = new cPrepareJob(ExprData(), options, true);
    Analysis->StartJob(job, cAnalysis::cJobKind::Prepare, [this, job](const QString& error) {
        RunAction(this, [this, job, error] {
            if (!error.isEmpty()) {
                fmPrepare->lbPrepStatus->setText(error);
                throw cActionError(error);
            }
            PrepareEnded(job);
        });
    });
}

void TfmMain::PrepareEnded(cJob* finished)
{
    auto* job = static_cast<cPrepareJob*>(finished);
    if (job->Preview) {
        // Only the counts: nothing in the table, the log or the Data tab changes.
        if (job->Cancelled() || !job->Error.isEmpty()) {
            fmPrepare->lbPrepStatus->setText(job->Cancelled() ? QStringLiteral("Cancelled.") : job->Error);
            return;
        }
        const int kept = job->Steps.empty() ? ExprData()->nGenes : job->Steps.back().genesAfter;
        fmPrepare->ShowSteps(job->Steps, QStringLiteral("Would keep %1 of %2 genes; nothing applied yet.")
                                             .arg(kept)
                                             .arg(ExprData()->nGenes));
        return;
    }
    if (job->Cancelled()) {
        AddLogLine(QStringLiteral(": Preparation is cancelled; the table stays as it was."));
        fmPrepare->lbPrepStatus->setText(QStringLiteral("Cancelled; the table stays as it was."));
        return;
    }
    if (!job->Error.isEmpty()) {
        AddLogLine(QStringLiteral(": Preparation failed: ") + job->Error);
        fmPrepare->lbPrepStatus->setText(QStringLiteral("Failed; the table stays as it was."));
        MessageBox(this, QStringLiteral("Preparation"),
                   job->Error + QStringLiteral("\nThe table stays as it was."));
        return;
    }
    // The engine's line of each step says what it did; the window's table shows the counts.
    for (const cPrepStep& step : job->Steps) {
        AddLogLine(QStringLiteral(": ") + QString::fromStdString(step.line));
        Analysis->Prepared << QString::fromStdString(step.name);
    }
    const cWinExprData* data = job->Data.get();
    AddLogLine(QStringLiteral(": ... preparation finished in %1 s: %2 genes, %3 arrays.")
                   .arg(FixedText(job->Seconds, 3, 2))
                   .arg(data->nGenes)
                   .arg(data->nArrays));
    fmPrepare->ShowSteps(job->Steps, QStringLiteral("Applied: %1 genes kept.").arg(data->nGenes));
    // The table changes shape: its matrix goes, as after a load.
    Analysis->ReleaseMatrix();
    ClearMatrixDisplays();
    ShowTableSummary(data);
    ShowPrepared();
    Analysis->SetTable(std::move(job->Data), Analysis->FilePath);
    PageControl->setCurrentWidget(tshImport);
    UpdateControls();
}

void TfmMain::ShowPrepared()
{
    const QString text =
        Analysis->Prepared.isEmpty() ? QStringLiteral("none") : Analysis->Prepared.join(QStringLiteral(", "));
    lbPrepared->setText(text);
    lbPrepared->setToolTip(text);
    lbPrepSummary->setText(Analysis->Prepared.isEmpty() ? QStringLiteral("Nothing applied yet.")
                                                        : QStringLiteral("Applied: ") + text);
    lbFormat->setText(Analysis->TableFormat.isEmpty() ? QStringLiteral("Korvalent expression table")
                                                      : Analysis->TableFormat);
}
