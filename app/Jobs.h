// The main window's long actions on the engine as jobs: loading a table,
// Calculate CE and the re-calculation. Each runs on a worker thread and
// reports progress and its end on the window thread.
#pragma once

#include "Measures.h"
#include "engine/Import.h"
#include "engine/Prepare.h"

#include "ui/Job.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class cCEMatrix;
class cWinExprData;

// Work on one worker thread; its end is delivered on the thread that started it.
class cThreadJob : public cJob {
    Q_OBJECT
  public:
    using cJob::cJob;
    // Waits for the worker: a job goes only when its work has stopped.
    ~cThreadJob() override;

  protected:
    // Runs work on the worker; then, on the job's own thread, done() with the
    // message of an exception work threw ("" when none).
    void RunInThread(std::function<void()> work, std::function<void(const QString& error)> done);
    // Queues f to run on the job's thread (from the worker).
    void Post(std::function<void()> f);
    // Runs engine work on the table with its progress shown as the gauge shows
    // it; stop, when given, is passed on to the engine at every progress.
    void RunOnTable(cWinExprData* data, std::function<void()> work, const std::atomic<bool>* stop = nullptr);
    // Waits for the worker (a derived job whose members the work uses calls it
    // in its own destructor, before they go).
    void Wait();

  private:
    std::thread Worker;
};

// Loads a table into a fresh data object; the current one is not touched.
// The program's own tables go through Load as they always did; other formats
// (Import set) through the importers, which report progress and stop on Cancel.
class cLoadJob : public cThreadJob {
    Q_OBJECT
  public:
    explicit cLoadJob(const QString& path, QObject* parent = nullptr);
    // Reads the file with the importers and these options (their progress hook is the job's).
    cLoadJob(const QString& path, const cImportOptions& options, QObject* parent = nullptr);
    ~cLoadJob() override;
    void Start() override;
    // An import stops at its next progress; the own loader is not interrupted
    // and only marks the job: its result is then not taken.
    void Cancel() override
    {
        CancelRequested = true;
        StopAsked = true;
    }

    QString Path;
    bool Import = false;
    cImportOptions Options;
    // After the end: Load's result (nGenes * nArrays of an import) and the
    // loaded object (also after a failed load, so that its failure reason can
    // be read); an import's failure message (empty after a success).
    int Count = -1;
    std::unique_ptr<cWinExprData> Data;
    QString ImportError;
    cImportResult Result; // what an import read

  private:
    std::atomic<bool> StopAsked{false}; // read by the worker
};

// Looks at a file's content to tell its format (DetectFormat). A family SOFT
// file is read whole for its platforms, a binary one searched for a header:
// not on the window thread. Not interrupted; a cancel only marks the job.
class cDetectJob : public cThreadJob {
    Q_OBJECT
  public:
    explicit cDetectJob(const QString& path, QObject* parent = nullptr);
    void Start() override;
    void Cancel() override { CancelRequested = true; }

    QString Path;
    cDetection Found;
    std::string Error; // DetectFormat's message ("" when the format was told)
};

// Prepares a copy of the table (annotation, log2, filters, collapse, quantile
// normalization); the table itself is only read, so it stays as it was when
// the preparation fails or is cancelled, and the windows keep showing it.
class cPrepareJob : public cThreadJob {
    Q_OBJECT
  public:
    // preview: only count what each step would keep (the table is not copied nor changed).
    cPrepareJob(const cExprData* source, const cPrepOptions& options, bool preview = false,
                QObject* parent = nullptr);
    ~cPrepareJob() override;
    void Start() override;
    void Cancel() override
    {
        CancelRequested = true;
        StopAsked = true;
    }

    const bool Preview;
    // After the end: Prepare's message ("" after a success), the steps and the prepared table.
    QString Error;
    std::vector<cPrepStep> Steps;
    std::unique_ptr<cWinExprData> Data;
    double Seconds = 0;

  private:
    const cExprData* Source;
    cPrepOptions Options;
    std::atomic<bool> StopAsked{false};
};

// A copy of a table's values, texts and statistics (false: not enough memory).
bool CopyTable(const cExprData& from, cExprData& to);

// Calculate CE on the given table and matrix; progress as the gauge shows it.
class cCalcCEJob : public cThreadJob {
    Q_OBJECT
  public:
    explicit cCalcCEJob(cWinExprData* data, QObject* parent = nullptr);
    // The matrix to fill, the power and the threshold; before Start.
    void Prepare(cCEMatrix* matrix, int p, float t, const cCEOptions& options = {});
    void Start() override;
    // Stops the calculation at its next pair; the rows done stay.
    void Cancel() override;

    int Result = 0; // CalcCE's return value

  private:
    cWinExprData* Data;
    cCEMatrix* Matrix = nullptr;
    int Power = 1;
    float Threshold = 0;
    cCEOptions Options;
    std::atomic<bool> StopAsked{false}; // read by the worker
};

// The re-calculation from the stored correlations (never cancelled).
class cRenewCEJob : public cThreadJob {
    Q_OBJECT
  public:
    cRenewCEJob(cWinExprData* data, cCEMatrix* matrix, QObject* parent = nullptr);
    // The power and the threshold; before Start.
    void Prepare(int p, float t, const cCEOptions& options = {})
    {
        Power = p;
        Threshold = t;
        Options = options;
    }
    void Start() override;
    void Cancel() override { CancelRequested = true; }

  private:
    cWinExprData* Data;
    cCEMatrix* Matrix;
    int Power = 1;
    float Threshold = 0;
    cCEOptions Options;
};

// A view's reading of the table and the matrix on the worker (see
// cAnalysisSource::StartReadJob): fails with the text the work returns.
class cReadJob : public cThreadJob {
    Q_OBJECT
  public:
    using cWork = std::function<std::string(const std::atomic<bool>& stop)>;
    explicit cReadJob(cWork work, QObject* parent = nullptr) : cThreadJob(parent), Work(std::move(work)) {}
    // Stops the work first: the worker is waited for when the job goes.
    ~cReadJob() override
    {
        StopAsked = true;
        Wait();
    }
    void Start() override;
    void Cancel() override
    {
        CancelRequested = true;
        StopAsked = true;
    }

  private:
    cWork Work;
    std::string Why;
    std::atomic<bool> StopAsked{false};
};

// The text of lbCoexpressed for a progress and a count of co-expressed genes.
QString CoexpressedText(float progress, int genes);
