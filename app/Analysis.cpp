/*
 * Keeps the session's one table, its co-expression matrix and at most one running job, each owned
 * here, and hands them to the windows through read accessors and signals. A job starts in
 * StartJob, which records it in Begin and links its finished and failed signals to JobEnded.
 * JobEnded runs the caller's end handler while the job still counts as running, then a scope guard
 * frees the session or starts the follow-up job queued by ContinueWith. Matrix() hides the matrix
 * while a calculation or re-calculation fills it on a worker.
 */
#include "app/Analysis.h"

#include "app/Jobs.h"
#include "app/WinExprData.h"
#include "engine/CEMatrix.h"
#include "ui/Job.h"

cAnalysis::cAnalysis(QObject* parent) : cAnalysisSource(parent) {}

cAnalysis::~cAnalysis()
{
    // A job still running is stopped and waited for before the data it uses go.
    if (Job) {
        // Job.data() unwraps the QPointer, which is null once the job has been deleted elsewhere,
        // so a job already gone is never deleted twice.
        Job->Cancel();
        delete Job.data();
    }
}

const cExprData* cAnalysis::Table() const
{
    return DataObj.get();
}

const cCEMatrix* cAnalysis::Matrix() const
{
    // Worker threads fill or re-filter the cells during these jobs.
    if (!Ending && (Kind == cJobKind::Calculate || Kind == cJobKind::Renew)) return nullptr;
    // While the end handler runs (Ending set), the matrix is handed out again, so a calculation's
    // handler can already read what it filled.
    return MatrixObj.get();
}

void cAnalysis::SetTable(std::unique_ptr<cWinExprData> data, const QString& path)
{
    // The old matrix goes first: listeners to matrixReleased still see the old table, which is
    // replaced only after.
    ReleaseMatrix();
    DataObj = std::move(data);
    FilePath = path;
    emit tableLoaded();
}

void cAnalysis::ReleaseTable()
{
    ReleaseMatrix();
    // The matrix release above runs even without a table, but tableReleased is emitted only when
    // there was one, so a second call is silent.
    if (!DataObj) return;
    DataObj.reset();
    emit tableReleased();
}

void cAnalysis::SetMatrix(std::unique_ptr<cCEMatrix> matrix, std::uint64_t besideHeap)
{
    MatrixObj = std::move(matrix);
    // A null matrix forces the extra byte count to 0, so the memory display never adds bytes for a
    // matrix that is not held.
    BesideHeap = MatrixObj ? besideHeap : 0;
}

void cAnalysis::ReleaseMatrix()
{
    if (!MatrixObj) return;
    MatrixObj.reset();
    BesideHeap = 0;
    emit matrixReleased();
}

bool cAnalysis::StartJob(cJob* job, cJobKind kind, cEnded ended, bool start)
{
    if (job == nullptr) return false;
    // The refused job is deleted here, so the caller must not touch its pointer after a false
    // return.
    if (Job) {
        delete job;
        return false;
    }
    Begin(job, kind, std::move(ended));
    // Emitted before Start, so the windows show the busy state before the job's first progress
    // arrives.
    emit busyChanged(true);
    if (start) job->Start();
    return true;
}

void cAnalysis::Begin(cJob* job, cJobKind kind, cEnded ended)
{
    Job = job;
    Kind = kind;
    Ended = std::move(ended);
    // As a child of the session, a job still held is also deleted with it.
    job->setParent(this);
    connect(job, &cJob::finished, this, [this, job] {
        // A signal from a job that is no longer the running one (dropped or replaced) is ignored.
        if (job == Job) JobEnded(QString());
    });
    connect(job, &cJob::failed, this, [this, job](const QString& message) {
        // An empty failure text is replaced, so the handler's "" keeps meaning success only.
        if (job == Job) JobEnded(message.isEmpty() ? QStringLiteral("The job failed.") : message);
    });
}

void cAnalysis::ContinueWith(cJob* job, cJobKind kind, cEnded ended)
{
    if (job == nullptr) return;
    // Accepted only from inside an end handler and only once; any other job is deleted here.
    if (!Ending || Next) {
        delete job;
        return;
    }
    Next = job;
    NextKind = kind;
    NextEnded = std::move(ended);
}

bool cAnalysis::StartReadJob(cReadWork work, cReadEnded ended)
{
    // A read job needs both the table and the matrix and no other job.
    if (Job || !DataObj || !MatrixObj) return false;
    return StartJob(new cReadJob(std::move(work)), cJobKind::Read, std::move(ended));
}

void cAnalysis::DropJob()
{
    if (!Job) return;
    cJob* job = Job;
    Job = nullptr;
    Kind = cJobKind::None;
    Ended = nullptr;
    job->deleteLater();
    emit busyChanged(false);
}

void cAnalysis::JobEnded(const QString& error)
{
    cJob* job = Job;
    // The handler is moved to a local, so the member is free for the next job's handler while this
    // one runs.
    const cEnded ended = std::move(Ended);
    Ended = nullptr;
    Ending = true;
    // The job goes and the session is free again however the end handler ends.
    struct cRelease {
        cAnalysis* Session;
        cJob* Job;
        ~cRelease()
        {
            // The guard's destructor runs after the handler returns or throws, so Ending, Job and
            // Kind are reset on both paths.
            Session->Ending = false;
            Session->Job = nullptr;
            Session->Kind = cJobKind::None;
            Job->deleteLater();
            if (cJob* next = Session->Next) {
                // The session stays busy: the next job takes over at once.
                Session->Next = nullptr;
                // Begin links the next job's signals and takes its handler before the job starts.
                Session->Begin(next, Session->NextKind, std::move(Session->NextEnded));
                Session->NextEnded = nullptr;
                emit Session->busyChanged(true);
                next->Start();
                return;
            }
            emit Session->busyChanged(false);
        }
    } release{this, job};
    // The guard is declared before this call, so its destructor runs only after the handler has
    // finished.
    if (ended) ended(error);
}

void cAnalysis::CancelJob()
{
    if (Job) Job->Cancel();
}
