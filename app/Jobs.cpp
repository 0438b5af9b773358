/*
 * Runs each long action on one std::thread held by cThreadJob and brings its end back to the job's
 * own thread. RunInThread starts the work; when it returns or throws, the worker posts a queued
 * call that joins the thread and hands done() an error text, and each job then calls Fail or
 * Finish. Results are left in the job's members (Count, Data, Steps, Result) for the end handler
 * to read. Progress hooks run on the worker and post their progress the same way, and cancel
 * requests reach the worker through atomic flags it polls.
 */
#include "app/Jobs.h"

#include "app/WinExprData.h"
#include "engine/CEMatrix.h"

#include <QFile>
#include <QMetaObject>

#include <chrono>
#include <cstring>
#include <exception>
#include <new>

namespace {

// The exception is rethrown to be sorted: out of memory gets fixed text, any std::exception its
// what() text in the local 8-bit encoding, anything else a generic text.
QString ErrorText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& x) {
        return QString::fromLocal8Bit(x.what());
    } catch (...) {
        return QStringLiteral("Unexpected error");
    }
}

} // namespace

QString CoexpressedText(float progress, int genes)
{
    // Progress is a percentage; anything short of 99.99999 counts as unfinished. For 50 and 120
    // genes the text is "Approximately 120 genes are found coexpressed", for 100 just "120 genes
    // are found coexpressed".
    const QString prefix = progress >= 99.99999f ? QString() : QStringLiteral("Approximately ");
    return prefix + QString::number(genes) + QStringLiteral(" genes are found coexpressed");
}

cThreadJob::~cThreadJob()
{
    // Joining here means deleting a job blocks until its work has returned, so the work never
    // outlives the members it uses.
    Wait();
}

void cThreadJob::Wait()
{
    if (Worker.joinable()) Worker.join();
}

void cThreadJob::Post(std::function<void()> f)
{
    // A queued invocation: f runs on the thread this object belongs to, after events already
    // queued there, never on the worker.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void cThreadJob::RunInThread(std::function<void()> work, std::function<void(const QString&)> done)
{
    // The worker captures this, so the job must outlive the thread; the destructor's Wait ensures
    // that.
    Worker = std::thread([this, work = std::move(work), done = std::move(done)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            // The exception is caught and carried over, because one escaping a std::thread
            // function ends the program.
            failure = std::current_exception();
        }
        // Queued behind the progress the worker posted before.
        Post([this, failure, done] {
            // Posting this call is the worker's last act, so the join returns as soon as the
            // thread function exits; joinable skips a thread already joined.
            if (Worker.joinable()) Worker.join();
            done(failure ? ErrorText(failure) : QString());
        });
    });
}

// ---- load ----

cLoadJob::cLoadJob(const QString& path, QObject* parent) : cThreadJob(parent), Path(path) {}

cLoadJob::cLoadJob(const QString& path, const cImportOptions& options, QObject* parent)
    : cThreadJob(parent), Path(path), Import(true), Options(options)
{
}

cLoadJob::~cLoadJob() = default;

void cLoadJob::Start()
{
    // A fresh object: the session's table is untouched until the end handler takes this one.
    Data = std::make_unique<cWinExprData>();
    // The engine opens files by char path, so the name is converted to the file system's encoding
    // here.
    const QByteArray name = QFile::encodeName(Path);
    emit progress(0, QStringLiteral("Loading ") + Path);
    if (Import) {
        // The importers call this hook on the worker: it posts the percentage to the window thread
        // and returns false to stop once a cancel was asked.
        Options.progress = [this](int percent) {
            Post([this, percent] { emit progress(percent, QStringLiteral("Loading ") + Path); });
            return !StopAsked;
        };
    }
    RunInThread(
        [this, name] {
            if (!Import) {
                // The own loader's return is the count; a negative one means failure.
                Count = Data->Load(name.constData());
                return;
            }
            const std::string why = ReadTable(*Data, name.constData(), Options, &Result);
            if (why.empty()) {
                // A successful import counts values: 1000 genes by 12 arrays gives 12000.
                Count = Data->nGenes * Data->nArrays;
            } else {
                // A failed import still finishes the job: -1 and ImportError let the end handler
                // report it; only an exception fails the job.
                Count = -1;
                ImportError = QString::fromStdString(why);
            }
        },
                [this](const QString& error) {
                    if (!error.isEmpty())
                        Fail(error);
                    else
                        Finish();
                });
}

// ---- format detection ----

cDetectJob::cDetectJob(const QString& path, QObject* parent) : cThreadJob(parent), Path(path) {}

void cDetectJob::Start()
{
    const QByteArray name = QFile::encodeName(Path);
    emit progress(0, QStringLiteral("Looking at ") + Path);
    // A message DetectFormat leaves in Error does not fail the job; only an exception does.
    RunInThread([this, name] { Found = DetectFormat(name.constData(), &Error); },
                [this](const QString& error) {
                    if (!error.isEmpty())
                        Fail(error);
                    else
                        Finish();
                });
}

// ---- preparation ----

bool CopyTable(const cExprData& from, cExprData& to)
{
    // A short allocation shows as sizes that differ from the source, so the check after Alloc is
    // what reports running out of memory.
    to.Alloc(from.nGenes, from.nArrays);
    if (to.nGenes != from.nGenes || to.nArrays != from.nArrays) return false;
    const std::size_t arrays = static_cast<std::size_t>(from.nArrays);
    for (int g = 0; g < from.nGenes; ++g) {
        // IDs and names are fixed-width buffers, copied whole at IDLen and NameLen bytes.
        std::memcpy(to.GeneID[g], from.GeneID[g], cExprData::IDLen);
        std::memcpy(to.GeneName[g], from.GeneName[g], cExprData::NameLen);
        // With no arrays a row holds nothing, so the copy is skipped.
        if (arrays > 0) std::memcpy(to.Data[g], from.Data[g], arrays * sizeof(float));
    }
    for (int a = 0; a < from.nArrays; ++a)
        std::memcpy(to.ArrayName[a], from.ArrayName[a], cExprData::ArrayLen);
    // The statistics are computed again from the copied values rather than copied.
    to.CalcStat();
    return true;
}

cPrepareJob::cPrepareJob(const cExprData* source, const cPrepOptions& options, bool preview, QObject* parent)
    : cThreadJob(parent), Preview(preview), Source(source), Options(options)
{
}

cPrepareJob::~cPrepareJob() = default;

void cPrepareJob::Start()
{
    Data = std::make_unique<cWinExprData>();
    emit progress(0, QStringLiteral("Preparing the table"));
    RunInThread(
        [this] {
            const auto start = std::chrono::steady_clock::now();
            // Polled by the engine; reads the atomic each time, so a cancel takes effect at its
            // next check.
            const auto stop = [this] { return StopAsked.load(); };
            if (Preview) {
                // A preview only reads the source: Data stays empty, and only the steps and the
                // time are filled.
                Error = QString::fromStdString(PreviewPrepare(*Source, Options, Steps, stop));
                Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return;
            }
            // Without a copy the job ends with the message and Seconds left at 0.
            if (!CopyTable(*Source, *Data)) {
                Error = QStringLiteral("Not enough memory for a copy of the table.");
                return;
            }
            // Prepare's message goes to Error and the job still finishes; the end handler decides
            // from Error.
            Error = QString::fromStdString(Prepare(*Data, Options, Steps, stop));
            Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        [this](const QString& error) {
            if (!error.isEmpty())
                Fail(error);
            else
                Finish();
        });
}

// ---- Calculate CE ----

cCalcCEJob::cCalcCEJob(cWinExprData* data, QObject* parent) : cThreadJob(parent), Data(data) {}

void cCalcCEJob::Prepare(cCEMatrix* matrix, int p, float t, const cCEOptions& options)
{
    // Only stores the parameters; a non-null Matrix also marks that Prepare ran, which Cancel
    // checks.
    Matrix = matrix;
    Power = p;
    Threshold = t;
    Options = options;
}

void cThreadJob::RunOnTable(cWinExprData* data, std::function<void()> work, const std::atomic<bool>* stop)
{
    // The engine calls this on the worker at each progress step.
    data->OnProgress = [this, data, stop](float percent, int genes) {
        // The engine clears Stop as it starts: a Cancel that came before is passed on again.
        if (stop && *stop) data->Stop = true;
        // Only the numbers are captured; the label text is built on the window thread.
        Post([this, percent, genes] { emit progress(percent, CoexpressedText(percent, genes)); });
    };
    RunInThread(std::move(work), [this, data](const QString& error) {
        // The hook is cleared on the window thread after the worker has been joined, so the table
        // keeps no function that points at a job about to go.
        data->OnProgress = nullptr;
        if (!error.isEmpty())
            Fail(error);
        else
            Finish();
    });
}

void cCalcCEJob::Start()
{
    // Result is written on the worker and read by the end handler after Finish.
    RunOnTable(
        Data, [this] { Result = Data->CalcCE(Matrix, Power, Threshold, Options); }, &StopAsked);
}

void cCalcCEJob::Cancel()
{
    // CancelRequested marks the job; StopAsked is passed to the engine at its next progress by
    // RunOnTable's hook.
    CancelRequested = true;
    StopAsked = true;
    // Before Start the flag alone is kept: CalcCE clears Stop as it starts.
    if (Matrix) Data->Stop = true;
}

// ---- re-calculation ----

cRenewCEJob::cRenewCEJob(cWinExprData* data, cCEMatrix* matrix, QObject* parent)
    : cThreadJob(parent), Data(data), Matrix(matrix)
{
}

void cRenewCEJob::Start()
{
    // No stop flag is passed, so nothing stops the re-calculation once it runs.
    RunOnTable(Data, [this] { Data->RenewCE(Matrix, Power, Threshold, Options); });
}

void cReadJob::Start()
{
    // The work gets the stop flag; an exception's message wins over the text it returns, and a
    // non-empty returned text fails the job with it.
    RunInThread([this] { Why = Work(StopAsked); },
                [this](const QString& error) {
                    if (!error.isEmpty())
                        Fail(error);
                    else if (!Why.empty())
                        Fail(QString::fromStdString(Why));
                    else
                        Finish();
                });
}
