// Threaded driver of the edge-list calculation. Rows are cut into chunks of
// about equal pair count and bounded width (each chunk's upper cells pass
// through a tile of its rows, nGenes bytes a row); any thread computes a
// chunk, and the calling thread applies finished chunks strictly in row
// order, as the dense driver does, so counts and strengths accumulate in
// CalcCE's order and progress texts carry the same running counts.
#include "EdgeList.h"

#include "ce_kernels.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>
#include <unistd.h>

#include "ExprData.h"
#include "Measures.h"
#include "ce_reference.h"
#include "ce_steps.h"
#include "ce_tiles.h"

// ---------------------------------------------------------------- the list

cEdgeList::cEdgeList(std::uint64_t memoryBytes) : Bound(std::max<std::uint64_t>(memoryBytes, sizeof(cEdge))) {}

// The spill file was unlinked when opened, so closing it also removes it from the disk.
cEdgeList::~cEdgeList()
{
    if (Spill) std::fclose(Spill);
}

void cEdgeList::Clear()
{
    // Why is cleared too, so a list that failed accepts pairs again; Bound stays as constructed.
    if (Spill) std::fclose(Spill);
    Spill = nullptr;
    Buffer.clear();
    Count = 0;
    Why.clear();
}

namespace {

// An unnamed temporary file: removed from its folder at once, gone when closed.
std::FILE* OpenSpill(std::string& why)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/korvalent-edges.XXXXXX";
    // mkstemp rewrites the trailing X's in place, so it needs a writable, zero-terminated copy of
    // the path.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        why = "Cannot create a temporary file for the co-expressed pairs in " + path.substr(0, path.rfind('/')) +
              " (" + std::strerror(errno) + ").";
        return nullptr;
    }
    ::unlink(name.data());
    // With the name gone the descriptor is the file's only reference; if fdopen fails it is closed
    // and null returned with why set.
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        why = "Cannot open a temporary file for the co-expressed pairs.";
    }
    return f;
}

} // namespace

bool cEdgeList::Flush()
{
    if (Buffer.empty()) return true;
    // The file is opened on the first flush only; a failed open or write keeps the buffer and
    // leaves Why set, which makes every later Add fail.
    if (!Spill && !(Spill = OpenSpill(Why))) return false;
    if (std::fwrite(Buffer.data(), sizeof(cEdge), Buffer.size(), Spill) != Buffer.size()) {
        Why = std::string("Cannot write the co-expressed pairs to the temporary file (") + std::strerror(errno) + ").";
        return false;
    }
    Buffer.clear();
    return true;
}

bool cEdgeList::Add(const cEdge& e)
{
    if (!Why.empty()) return false;
    // Flushes before a push that would pass Bound; with Bound at its minimum of one edge, the
    // second Add flushes the first, so memory holds at most one pair.
    if ((Buffer.size() + 1) * sizeof(cEdge) > Bound && !Flush()) return false;
    try {
        Buffer.push_back(e);
    } catch (const std::bad_alloc&) {
        // Short of memory, the buffer is written out and the push retried in the emptied vector,
        // which keeps its capacity.
        if (!Flush()) return false;
        try {
            Buffer.push_back(e);
        } catch (const std::bad_alloc&) {
            Why = "Not enough memory for the co-expressed pairs.";
            return false;
        }
    }
    ++Count;
    return true;
}

bool cEdgeList::ForEach(const std::function<bool(const cEdge*, std::size_t)>& visit) const
{
    if (Spill) {
        // Reading after writes on one stream needs a flush or seek first; ForEach is const, yet it
        // moves the file position and puts it back at the end.
        if (std::fflush(Spill) != 0 || std::fseek(Spill, 0, SEEK_SET) != 0) return false;
        std::vector<cEdge> block(std::size_t(1) << 16);
        for (;;) {
            const std::size_t got = std::fread(block.data(), sizeof(cEdge), block.size(), Spill);
            if (got > 0 && !visit(block.data(), got)) {
                // Leaving the position at the end lets later Adds append, since a write after
                // reads also needs a seek.
                std::fseek(Spill, 0, SEEK_END);
                return true;
            }
            // A short read is the end of the file or an error; ferror tells which.
            if (got < block.size()) {
                const bool ok = !std::ferror(Spill);
                std::fseek(Spill, 0, SEEK_END);
                if (!ok) return false;
                break;
            }
        }
    }
    if (!Buffer.empty()) visit(Buffer.data(), Buffer.size());
    return true;
}

// ---------------------------------------------------------------- blocks

void EdgeBlockRows(int nGenes, int k, int blocks, int& begin, int& end)
{
    const int rows = std::max(nGenes - 1, 0);
    const double n = nGenes;
    const double total = 0.5 * n * (n - 1);
    // First row whose preceding rows hold at least share pairs: the rows
    // before b hold b (n - 1) - b (b - 1) / 2 pairs.
    auto firstRow = [&](int part) {
        if (part <= 0) return 0;
        if (part >= blocks) return rows;
        const double share = total * part / blocks;
        int lo = 0, hi = rows;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const double b = mid;
            if (b * (n - 1) - b * (b - 1) / 2 >= share)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    // Example: 5 genes hold 10 pairs; with 2 blocks the share is 5, and rows before 1 hold 4 while
    // rows before 2 hold 7. So block 0 is rows 0-1 (7 pairs) and block 1 is rows 2-3 (3 pairs).
    begin = firstRow(k);
    end = firstRow(k + 1);
}

// ---------------------------------------------------------------- tallies

void EdgeTallyBegin(cExprData& d)
{
    d.nCEGenes = 0;
    for (int g = 0; g < d.nGenes; ++g) {
        d.nCE[g] = 0;
        d.CELevel[g] = 0;
    }
}

void EdgeTallyEnd(cExprData& d)
{
    const int n = d.nGenes;
    // nCEGenes is recounted as the genes with at least one partner; CELevel is divided by the gene
    // count, not by each gene's partners.
    d.nCEGenes = 0;
    for (int g = 0; g < n; ++g) {
        if (d.nCE[g] > 0) ++d.nCEGenes;
        d.CELevel[g] = static_cast<float>(static_cast<double>(d.CELevel[g]) / n);
    }
    d.Progress = 100;
}

std::int8_t EdgeUpperCell(const cExprData& d, const cCEOptions& o, int a, int b)
{
    if (a == b) return 100;
    return CECell(MeasureReference(d, o, std::min(a, b), std::max(a, b)));
}

// ---------------------------------------------------------------- the run

namespace {

// A chunk's results per row: partner columns J, values V and upper cells U.
struct cChunk {
    std::vector<std::vector<std::int32_t>> J;
    std::vector<std::vector<double>> V;
    std::vector<std::vector<std::int8_t>> U;
    int Rows = 0; // rows computed; 0 when skipped (cancelled)

    void Reset(int rows)
    {
        // Grows only, and clear keeps capacity, so a reused slot allocates little.
        if (J.size() < static_cast<std::size_t>(rows)) {
            J.resize(static_cast<std::size_t>(rows));
            V.resize(static_cast<std::size_t>(rows));
            U.resize(static_cast<std::size_t>(rows));
        }
        for (int r = 0; r < rows; ++r) {
            J[r].clear();
            V[r].clear();
            U[r].clear();
        }
        Rows = 0;
    }
};

// Working space of one thread: its tile and the kernels' scratch.
struct cWorker {
    std::vector<std::int8_t> Tile;
    cCETiles::cScratchPtr Scratch;
};

class cEdgeRun {
  public:
    cEdgeRun(cExprData& d, const cCETiles& tiles, int threads, int begin, int end, cEdgeList* edges,
             const cEdgeRowFn& onRow, int p)
        : D(d), Tiles(tiles), Threads(threads), RowBegin(begin), RowEnd(end), Edges(edges), OnRow(onRow),
          Power(p), Step(CEReportStep(d.nArrays))
    {
    }

    bool Plan();
    int Run();

  private:
    bool InitWorker(cWorker& w) const;
    void Compute(int c, cWorker& w);
    void Worker();
    bool Apply(int c);

    cExprData& D;
    const cCETiles& Tiles;
    int Threads;
    int RowBegin, RowEnd;
    cEdgeList* Edges;
    const cEdgeRowFn& OnRow;
    int Power;
    int Step;
    int TileRows = 4;
    char Last[32] = "";
    bool Printing = true;

    // Start row of each chunk plus RowEnd as a sentinel, so chunk c spans Begin[c] ..
    // Begin[c+1]-1.
    std::vector<int> Begin;
    int Chunks = 0;
    // Chunk c is claimed only while c < Applied + Window, so a slot shared by chunks c and c +
    // Window is reused only after chunk c was applied.
    int Window = 0;
    std::vector<cChunk> Slots;
    std::vector<unsigned char> Done;
    std::vector<std::int8_t> Lower;

    std::mutex Mu;
    std::condition_variable WorkCv, DoneCv;
    // Next is the next chunk to claim, Applied the next to apply; both change under Mu.
    int Next = 0;
    int Applied = 0;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Failed{false};
    // Set when Edges could not keep a pair or OnRow refused a row.
    bool KeepFailed = false;
};

bool cEdgeRun::Plan()
{
    try {
        const int n = D.nGenes;
        // A tile of at most about 8 MB, and at least one kernel row group.
        TileRows = std::max(kCERowGroup, static_cast<int>((std::size_t(8) << 20) / std::max<std::size_t>(n, 1)));
        const double rows = RowEnd - RowBegin;
        // Pairs j > i in rows RowBegin .. RowEnd-1, each row i holding n - 1 - i.
        const double pairs = rows * (double(n) - 1) - rows * (rows - 1) / 2 - rows * RowBegin;
        const double perPair = std::max(D.nArrays, 8);
        // About 16 chunks per thread, at most 2^24 / max(nArrays, 8) pairs and at least 64 pairs a
        // chunk.
        const double target =
            std::max(64.0, std::min(pairs / (double(Threads) * 16.0), double(1 << 24) / perPair));
        for (int b = RowBegin; b < RowEnd;) {
            Begin.push_back(b);
            double acc = 0;
            int e = b;
            // E.g. 1000 genes on 4 threads aim at 499500 / 64 ≈ 7805 pairs: early chunks take
            // about 8 rows, rounded up to a whole kCERowGroup, and late ones many more, up to
            // TileRows.
            while (e < RowEnd && acc < target && e - b < TileRows) {
                const int e1 = std::min({e + kCERowGroup, RowEnd, b + TileRows});
                for (int i = e; i < e1; ++i)
                    acc += n - 1 - i;
                e = e1;
            }
            b = e;
        }
        Chunks = static_cast<int>(Begin.size());
        Begin.push_back(RowEnd);
        Window = 4 * Threads + 2;
        Slots.resize(static_cast<std::size_t>(std::min(Window, std::max(Chunks, 1))));
        Done.assign(static_cast<std::size_t>(Chunks), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool cEdgeRun::InitWorker(cWorker& w) const
{
    try {
        w.Tile.resize(static_cast<std::size_t>(TileRows) * static_cast<std::size_t>(std::max(D.nGenes, 1)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    w.Scratch = Tiles.NewScratch();
    return w.Scratch != nullptr;
}

void cEdgeRun::Compute(int c, cWorker& w)
{
    cChunk& chunk = Slots[static_cast<std::size_t>(c) % Slots.size()];
    const int begin = Begin[c], end = Begin[c + 1];
    try {
        // Reset precedes the stop check, so a skipped chunk keeps Rows 0 and empty lists, and
        // Apply adds nothing from it.
        chunk.Reset(end - begin);
        if (D.Stop || Abort) return; // a chunk is done whole or not at all
        Tiles.Rows(begin, end, w.Tile.data(), chunk.J.data(), chunk.V.data(), *w.Scratch);
        const std::size_t n = static_cast<std::size_t>(D.nGenes);
        for (int r = 0; r < end - begin; ++r) {
            const std::int8_t* row = w.Tile.data() + static_cast<std::size_t>(r) * n;
            std::vector<std::int8_t>& u = chunk.U[r];
            // Each hit's upper cell is picked from the tile at its partner column, so only the
            // hits' cells outlive the tile.
            u.resize(chunk.J[r].size());
            for (std::size_t h = 0; h < u.size(); ++h)
                u[h] = row[chunk.J[r][h]];
        }
        chunk.Rows = end - begin;
    } catch (const std::bad_alloc&) {
        chunk.Rows = 0;
        // Abort stops the other workers claiming chunks; Failed makes Run report the memory
        // shortage.
        Failed = true;
        Abort = true;
    }
}

void cEdgeRun::Worker()
{
    cWorker w;
    // Without a tile or scratch this worker leaves; the calling thread and the other workers claim
    // the chunks instead.
    if (!InitWorker(w)) return; // the other threads do the work
    std::unique_lock<std::mutex> lock(Mu);
    for (;;) {
        WorkCv.wait(lock, [&] { return Abort || Next >= Chunks || Next < Applied + Window; });
        if (Abort || Next >= Chunks) break;
        const int c = Next++;
        lock.unlock();
        Compute(c, w);
        lock.lock();
        Done[c] = 1;
        DoneCv.notify_all();
    }
}

bool cEdgeRun::Apply(int c)
{
    // Runs on the calling thread only, in chunk order, so tallies, kept pairs and OnRow see rows
    // in row order.
    cChunk& chunk = Slots[static_cast<std::size_t>(c) % Slots.size()];
    for (int r = 0; r < chunk.Rows; ++r) {
        const int i = Begin[c] + r;
        const std::vector<std::int32_t>& js = chunk.J[r];
        const std::vector<double>& vs = chunk.V[r];
        const std::vector<std::int8_t>& us = chunk.U[r];
        if (!js.empty()) ++D.nCEGenes;
        if (D.Stop) Printing = false;
        for (std::size_t h = 0; h < js.size(); ++h) {
            EdgeTally(D, i, js[h], vs[h]);
            // After a failed Add the rest of the row is still tallied; the later Adds fail at
            // once, as Edges keeps its error.
            if (Edges && !Edges->Add(cEdge{i, js[h], us[h], CECell(vs[h])})) KeepFailed = true;
        }
        if (OnRow && !KeepFailed && !OnRow(i, js.data(), vs.data(), us.data(), js.size())) KeepFailed = true;
        // The run ends after the row whose pair or OnRow call failed.
        if (KeepFailed) return false;
        if (Printing && i > 0 && i % Step == 0) {
            D.Progress = CEProgressAt(i, D.nGenes);
            CEProgressText(Last, sizeof Last, static_cast<int>(D.Progress));
            CEPrintProgress(D, Last);
            if (D.Stop) Printing = false;
        }
    }
    return true;
}

int cEdgeRun::Run()
{
    D.Stop = false;
    CEBegin(D);
    cWorker own;
    std::vector<std::thread> pool;
    bool cancelled = !InitWorker(own);
    if (cancelled) Failed = true;
    try {
        // The calling thread counts as one of Threads, and no thread starts beyond the chunks: 8
        // threads and 3 chunks start 2.
        const int workers = std::min(Threads - 1, Chunks - 1);
        for (int w = 0; w < workers && !cancelled; ++w)
            pool.emplace_back(&cEdgeRun::Worker, this);
    } catch (...) {
        // Fewer threads than asked for: the calling thread works too.
    }
    auto stopAll = [&] {
        {
            std::lock_guard<std::mutex> lock(Mu);
            // Abort is set under Mu so a worker between its predicate check and its wait cannot
            // miss the notify.
            Abort = true;
        }
        WorkCv.notify_all();
        // Joining is required before returning or rethrowing: destroying a joinable std::thread
        // calls std::terminate.
        for (std::thread& t : pool)
            t.join();
        pool.clear();
    };
    try {
        std::unique_lock<std::mutex> lock(Mu);
        // Each pass applies the next chunk if it is done, else stops on Stop or failure, else
        // computes a chunk itself, else waits.
        while (!cancelled && Applied < Chunks) {
            if (Done[Applied]) {
                lock.unlock();
                const bool kept = Apply(Applied);
                lock.lock();
                ++Applied;
                WorkCv.notify_all();
                if (!kept || !Printing || D.Stop || Failed) cancelled = true;
                continue;
            }
            if (D.Stop || Failed) {
                cancelled = true;
                break;
            }
            if (Next < Chunks && Next < Applied + Window) {
                const int c = Next++;
                lock.unlock();
                Compute(c, own);
                lock.lock();
                Done[c] = 1;
                continue;
            }
            // The timed wait lets a Stop set from elsewhere be seen without a notify.
            DoneCv.wait_for(lock, std::chrono::milliseconds(20));
        }
    } catch (...) {
        stopAll();
        throw;
    }
    stopAll();
    if (cancelled) {
        // A kept-pair error is printed in preference to the memory message; a plain Stop prints
        // nothing.
        if (KeepFailed && Edges && !Edges->Error().empty())
            CEPrintMessage(D, (Edges->Error() + "\n").c_str());
        else if (Failed)
            CEPrintMessage(D, "Not enough memory to complete the co-expression calculation.\n");
        D.Progress = 0;
        return -1;
    }
    CEFinish(D, Last);
    return 1;
}

} // namespace

int CalcCEEdges(cExprData& d, int p, float t, const cCEOptions& o, cEdgeList* edges, int begin, int end,
                const cEdgeRowFn& onRow)
{
    const int n = std::max(d.nGenes, 0);
    // E.g. 10 genes: end -1 becomes 9, and begin 12 is clamped to 9, an empty range with no
    // chunks.
    if (end < 0 || end > n - 1) end = std::max(n - 1, 0);
    begin = std::clamp(begin, 0, end);
    cCETiles tiles;
    const int ready = tiles.Prepare(d, p, t, o);
    if (ready < 0) return -1;
    if (ready == 0) {
        CEPrintMessage(d, "Not enough memory to complete the co-expression calculation.\n");
        return -1;
    }
    const bool mi = o.Measure == cCEMeasure::MutualInformation;
    // Mutual information ignores the power, so 1 is passed in its place.
    cEdgeRun run(d, tiles, CEThreadCount(d.nThreads), begin, end, edges, onRow, mi ? 1 : p);
    if (!run.Plan()) {
        CEPrintMessage(d, "Not enough memory to complete the co-expression calculation.\n");
        return -1;
    }
    return run.Run();
}

// ---------------------------------------------------------------- patterns

bool FindPatternsEdges(cExprData& d, const cEdgeList& edges)
{
    const int n = d.nGenes;
    d.nPatterns = 0;
    for (int g = 0; g < n; ++g)
        d.Pattern[g] = 0;
    try {
        std::vector<int> parent(static_cast<std::size_t>(n)), size(static_cast<std::size_t>(n), 1);
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int x) {
            while (parent[x] != x) {
                parent[x] = parent[parent[x]];
                x = parent[x];
            }
            return x;
        };
        // The dense detection joins the genes of every nonzero lower cell.
        const bool read = edges.ForEach([&](const cEdge* e, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) {
                // Only pairs with a nonzero lower cell join their genes; union by size, with path
                // halving in find, keeps the trees shallow.
                if (e[k].Lower == 0) continue;
                int a = find(e[k].I), b = find(e[k].J);
                if (a == b) continue;
                if (size[a] < size[b]) std::swap(a, b);
                parent[b] = a;
                size[a] += size[b];
            }
            return true;
        });
        if (!read) return false;
        std::vector<int> label(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            // Labels follow gene order and need nCE from the tally: groups {0,1} and {2,3} with
            // genes 0 and 2 co-expressed get 1 and 2; a group without such a gene keeps 0.
            if (d.nCE[i] <= 0) continue;
            const int root = find(i);
            if (label[root] == 0) label[root] = ++d.nPatterns;
        }
        for (int g = 0; g < n; ++g)
            d.Pattern[g] = label[find(g)];
    } catch (const std::bad_alloc&) {
        d.nPatterns = 0;
        for (int g = 0; g < n; ++g)
            d.Pattern[g] = 0;
        return false;
    }
    return true;
}
