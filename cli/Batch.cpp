/*
 * Runs the command-line batch job: load and prepare a table, normalize it, compute co-expression,
 * find patterns, write the requested files and print a summary to standard output. The full mode
 * keeps a genes x genes matrix and can re-calculate it. Edge-list mode keeps only the co-expressed
 * pairs, in memory and then in a temporary file. Block mode computes one slice of rows into a
 * block file, and merge checks that a set of block files agrees before rebuilding the single run's
 * pairs from them and writing the same outputs. Output paths are checked against the inputs and
 * against each other before the table is read. Each calculation is bracketed by BeginStep and
 * EndStep on the shared cBatchData, which owns the progress line.
 */
#include "Batch.h"

#include "BlockFile.h"
#include "EdgeList.h"
#include "Numeric.h"

#include "CEMatrix.h"
#include "ExprData.h"
#include "Format.h"
#include "Import.h"
#include "Memory.h"
#include "Prepare.h"
#include "Writers.h"
#include "NetworkOutputs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// Every diagnostic of the tool goes through here, with the tool's name as prefix, so standard
// output carries only the summary.
void Message(const std::string& text)
{
    std::fprintf(stderr, "korvalent-cli: %s\n", text.c_str());
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// Shows the engine's progress as a bar on standard error when that is a
// terminal; the engine's own console texts (meant for a console that honours
// backspaces) are not used. Messages always go to standard error, never into
// the summary on standard output.
class cBatchData : public cExprData {
  public:
    // The hooks capture this, so the object must outlive every engine call made with it. Whether a
    // bar is drawn is decided by the caller, once.
    explicit cBatchData(bool showProgress) : ShowProgress(showProgress)
    {
        OnProgress = [this](float percent, int) { ShowProgressBar(percent); };
        OnMessage = [this](const char* text) { ShowMessage(text); };
    }

    // Only the pointer is kept, so the label must outlive the step; the callers pass string
    // literals. A LastPercent of -1 marks that no bar is on the current line yet.
    void BeginStep(const char* label)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Label = label;
        LastPercent = -1;
    }

    // The newline is written only when a bar was drawn, so a step without progress leaves no blank
    // line.
    void EndStep()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (LastPercent >= 0) std::fputc('\n', stderr);
        LastPercent = -1;
    }

    // Everything shown arrives through the typed hooks.
    void Print(const char*) override {}

  private:
    // An open bar line is ended first, so the message starts on its own line. The reset makes the
    // next progress call redraw the bar under it.
    void ShowMessage(const char* text)
    {
        if (!text) return;
        std::lock_guard<std::mutex> lock(Mutex);
        if (LastPercent >= 0) std::fputc('\n', stderr);
        LastPercent = -1;
        Message(text);
    }

    // Negative and NaN values (!(pr >= 0) is true for NaN) become 0, and values above 100 become
    // 100. The bar is redrawn only when the whole percent changes. For 37.8: percent 37, filled =
    // 37*40/100 = 14, so 14 '#' then 26 '.'; the leading '\r' overwrites the previous bar in
    // place.
    void ShowProgressBar(float pr)
    {
        if (!ShowProgress) return;
        std::lock_guard<std::mutex> lock(Mutex);
        if (!(pr >= 0)) pr = 0;
        if (pr > 100) pr = 100;
        const int percent = static_cast<int>(pr);
        if (percent == LastPercent) return;
        LastPercent = percent;
        constexpr int Width = 40;
        const int filled = percent * Width / 100;
        char bar[Width + 1];
        for (int k = 0; k < Width; ++k)
            bar[k] = k < filled ? '#' : '.';
        bar[Width] = '\0';
        std::fprintf(stderr, "\r%s [%s] %3d%%", Label, bar, percent);
        std::fflush(stderr);
    }

    // The mutex keeps bar and message output from interleaving when hooks are called at the same
    // time.
    const bool ShowProgress;
    std::mutex Mutex;
    const char* Label = "";
    int LastPercent = -1;
};

// The batch tool's own files (matrix, genes, arrays) go through the engine's
// checked file, so their messages read like those of the engine's writers.
std::string WriteMatrix(const std::string& path, const cCEMatrix& M, int nGenes)
{
    // A zero gene count or an empty matrix leaves an empty file. A failed row write stops the
    // loop, and Close returns the error text.
    cOutputFile f;
    if (std::string why = f.Create(path.c_str()); !why.empty()) return why;
    if (nGenes > 0 && !M.Empty()) {
        const std::size_t n = static_cast<std::size_t>(nGenes);
        // Row by row keeps every single write moderate in size.
        for (std::size_t i = 0; i < n; ++i)
            if (!f.Write(M.Row(static_cast<int>(i)), n)) break;
    }
    return f.Close();
}

// The file is tab-separated with a header line and 1-based gene indexes. Rows stop as soon as the
// stream has failed, and Close turns that into the returned text.
std::string WriteGenes(const std::string& path, const cExprData& d)
{
    cOutputFile f;
    if (std::string why = f.Create(path.c_str()); !why.empty()) return why;
    std::fputs("index\tID\tnPresent\tmean\tsd\tnCE\tCELevel\tpattern\n", f.Stream());
    for (int g = 0; g < d.nGenes && !f.Failed(); ++g)
        std::fprintf(f.Stream(), "%d\t%s\t%u\t%.9g\t%.9g\t%d\t%.9g\t%d\n", g + 1, d.GeneID[g], d.nPresent[g],
                     double(d.GeneMean[g]), double(d.GeneSD[g]), d.nCE[g], double(d.CELevel[g]),
                     d.Pattern[g]);
    return f.Close();
}

// This follows the same layout and failure handling as WriteGenes, with one 1-based row per array.
std::string WriteArrays(const std::string& path, const cExprData& d)
{
    cOutputFile f;
    if (std::string why = f.Create(path.c_str()); !why.empty()) return why;
    std::fputs("index\tname\tmean\tsd\n", f.Stream());
    for (int a = 0; a < d.nArrays && !f.Failed(); ++a)
        std::fprintf(f.Stream(), "%d\t%s\t%.9g\t%.9g\n", a + 1, d.ArrayName[a], double(d.ArrayMean[a]),
                     double(d.ArraySD[a]));
    return f.Close();
}

// Reports a failed write; the writer's own text is used as it stands when it
// already names the file.
int WriteFailed(const std::string& path, const std::string& why)
{
    // The return value is ExitFailure, so callers can return it directly.
    if (why.find(path) != std::string::npos)
        Message(why);
    else
        Message("Cannot write the file " + Quoted(path) + " (" + why + ").");
    return ExitFailure;
}

// An output that is the table, or that another output would replace, is
// refused whatever its spelling (links, "./", ".."): the file's identity
// counts. A device or pipe is exempt: nothing in it is replaced.
std::string SameFileConflict(const Options& o)
{
    // Each entry refers to the optional inside o rather than copying it, so o must outlive the
    // list.
    struct Output {
        const char* option;
        const std::optional<std::string>& path;
    };
    std::vector<Output> outputs = {{"--save-table", o.prep.saveTable},
                                   {"--filtered", o.filtered},      {"--pairs", o.pairs},
                                   {"--gene-list", o.geneListFile}, {"--pattern", o.patternFile},
                                   {"--matrix", o.matrix},          {"--genes", o.genes},
                                   {"--arrays", o.arrays}};
    for (const auto& [option, file] : o.network.Files())
        outputs.push_back({option, *file});
    // The table and annotation are identified once. Each output is then compared with the table,
    // the annotation and every earlier output, in that order. The first clash is reported, naming
    // the earlier option first: "--pairs 'a.txt'" and "--genes './a.txt'" clash.
    const cFileIdentity table = IdentifyFile(o.table.c_str());
    // The annotation is an input too.
    const std::string& annotation = o.prep.steps.annotation;
    const cFileIdentity annotationId = IdentifyFile(annotation.c_str());
    std::vector<std::pair<const Output*, cFileIdentity>> seen;
    for (const Output& out : outputs) {
        if (!out.path) continue;
        const cFileIdentity id = IdentifyFile(out.path->c_str());
        const std::string named = std::string(out.option) + " " + Quoted(*out.path);
        if (!id.Stream && id.Key == table.Key)
            return named + " is the table " + Quoted(o.table) + "; nothing is written.";
        // The annotation comparison is made only when an annotation path was given.
        if (!annotation.empty() && !id.Stream && id.Key == annotationId.Key)
            return named + " is the annotation file " + Quoted(annotation) + "; nothing is written.";
        for (const auto& [other, otherId] : seen)
            if (!id.Stream && id.Key == otherId.Key)
                return std::string(other->option) + " " + Quoted(*other->path) + " and " + named +
                       " are the same file; nothing is written.";
        seen.emplace_back(&out, id);
    }
    return {};
}

// Genes are normalized before arrays, so array normalization sees the gene-normalized values. Each
// step runs only when its mode asks for centring or scaling.
void Normalize(cExprData& d, const Options& o)
{
    if (o.geneNorm.Any()) d.NormGenes(o.geneNorm.center, o.geneNorm.scale);
    if (o.arrayNorm.Any()) d.NormArrays(o.arrayNorm.center, o.arrayNorm.scale);
}

// Refuses a pattern file for a pattern no gene carries, before any file is
// written; ExitOk when fine.
int CheckPatternCarried(const Options& o, const cExprData& d)
{
    // Without a pattern file there is nothing to check. Otherwise the first gene found with the
    // pattern ends the scan.
    if (!o.patternFile) return ExitOk;
    for (int g = 0; g < d.nGenes; ++g)
        if (d.Pattern[g] == o.patternNumber) return ExitOk;
    Message("No gene carries pattern " + std::to_string(o.patternNumber) + " (" + std::to_string(d.nPatterns) +
            " patterns found); nothing is written.");
    return ExitFailure;
}

// What loading the table gave: how it was read, the preparation steps and
// the count of values, for the summary.
struct cLoaded {
    // These are the format and description the import reported; the summary prints the description
    // for formats other than a plain table.
    cImportResult Read;
    std::vector<cPrepStep> Steps;
    int Values = 0;
};

// Reads the table with the input options and prepares it; ExitOk or the exit
// status after the message.
int LoadTable(const Options& o, cExprData& d, cLoaded& in)
{
    // A table that looks unlogged only draws a message when --log2 was not given; loading goes on.
    if (std::string why = ReadTable(d, o.table.c_str(), o.input, &in.Read); !why.empty()) {
        Message(why);
        return ExitFailure;
    }
    if (!o.prep.steps.log2)
        if (std::string why; LooksUnlogged(d, &why)) Message(why + "; --log2 transforms them.");
    if (AnyPrepStep(o.prep.steps)) {
        if (std::string why = Prepare(d, o.prep.steps, in.Steps); !why.empty()) {
            Message(why);
            return ExitFailure;
        }
    }
    // The product is taken in 64 bits and capped for the summary: 60,000 genes x 40,000 arrays =
    // 2.4e9, which is shown as 2147483647.
    const long long cells = static_cast<long long>(d.nGenes) * d.nArrays;
    in.Values = cells > INT_MAX ? INT_MAX : static_cast<int>(cells);
    return ExitOk;
}

// The co-expression lines are left out with noCE. The summary is flushed and checked at the end,
// so a full disk or a closed pipe still gives a failure status. When errno is 0, EIO supplies the
// text.
int Summary(const Options& o, cExprData& d, const cLoaded& in)
{
    const int values = in.Values;
    std::printf("file: %s\n", o.table.c_str());
    if (in.Read.format != cTableFormat::Table) std::printf("format: %s\n", in.Read.description.c_str());
    for (const cPrepStep& step : in.Steps)
        std::printf("%s\n", step.line.c_str());
    std::printf("genes: %d\n", d.nGenes);
    std::printf("arrays: %d\n", d.nArrays);
    std::printf("values: %d\n", values);
    std::printf("missing: %s\n", MissingValuesText(d).c_str());
    std::printf("mean: %s\n", FormatFixed(d.TotalMean, 5, 5, '.').c_str());
    std::printf("sd: %s\n", FormatFixed(d.TotalSD, 5, 5, '.').c_str());
    if (!o.noCE) {
        std::printf("coexpressed genes: %d\n", d.nCEGenes);
        std::printf("patterns: %d\n", d.nPatterns);
    }

    // Release now, while a leak report still reaches our hook (standard error).
    d.Free();

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message(std::string("Cannot write the summary (") + std::strerror(errno ? errno : EIO) + ").");
        return ExitFailure;
    }
    return ExitOk;
}

// ---------------------------------------------------------------- edge-list mode

// Bytes of pairs kept in memory before the rest goes to a temporary file: a
// quarter of the memory available, from 16 MB to 1 GB. KORVALENT_EDGE_MEMORY
// (bytes) sets it, for tests.
std::uint64_t EdgeMemoryBound()
{
    // The variable counts only when the whole text is a decimal number; "12k" or an empty value
    // falls through to the memory-based bound.
    if (const char* v = std::getenv("KORVALENT_EDGE_MEMORY"); v && *v) {
        char* end = nullptr;
        const unsigned long long b = std::strtoull(v, &end, 10);
        if (end && *end == '\0') return b;
    }
    // Examples: 8 GB available gives 2 GB, capped to 1 GB; 32 MB gives 8 MB, raised to 16 MB. An
    // unknown amount (negative) gives 1 GB.
    const std::int64_t avail = AvailableMemory();
    const std::uint64_t lo = std::uint64_t(16) << 20, hi = std::uint64_t(1) << 30;
    if (avail < 0) return hi;
    return std::min(hi, std::max(lo, static_cast<std::uint64_t>(avail) / 4));
}

// The files of an edge-list run or a merge, then the summary.
int WriteEdgeOutputs(const Options& o, cExprData& d, const cEdgeList& edges, const cLoaded& in)
{
    // The pattern check runs before the first write. Files are written in a fixed order, and the
    // first failure stops the run, leaving the files already written in place. Power and threshold
    // are the plain options, since edge-list mode has no re-calculation.
    if (const int rc = CheckPatternCarried(o, d); rc != ExitOk) return rc;
    const int p = o.power;
    const double t = o.threshold;
    std::string why;
    if (o.prep.saveTable && !(why = WriteTable(o.prep.saveTable->c_str(), d)).empty())
        return WriteFailed(*o.prep.saveTable, why);
    if (o.filtered && !(why = WriteFilteredTable(o.filtered->c_str(), d, '.')).empty())
        return WriteFailed(*o.filtered, why);
    if (o.pairs && !(why = WritePairwiseCEEdges(o.pairs->c_str(), d, edges, p, t)).empty())
        return WriteFailed(*o.pairs, why);
    // The gene list's number is 1-based on the command line and 0-based for the writer.
    if (o.geneListFile &&
        !(why = WriteGeneList(o.geneListFile->c_str(), d, o.geneListNumber - 1, p, t, '.')).empty())
        return WriteFailed(*o.geneListFile, why);
    if (o.patternFile &&
        !(why = WritePatternFileEdges(o.patternFile->c_str(), d, edges, o.ce, 0, o.patternNumber, p, t, '.'))
             .empty())
        return WriteFailed(*o.patternFile, why);
    if (o.genes && !(why = WriteGenes(*o.genes, d)).empty()) return WriteFailed(*o.genes, why);
    if (o.arrays && !(why = WriteArrays(*o.arrays, d)).empty()) return WriteFailed(*o.arrays, why);
    if (!(why = WriteNetworkOutputsEdges(o.network, d, edges, o.ce, Message)).empty()) {
        Message(why);
        return ExitFailure;
    }
    return Summary(o, d, in);
}

// Centre is bit 1 and scale bit 2, so both give 3. NormOfBits maps back, and the pair round-trips
// through a block header.
int NormBits(const NormMode& m)
{
    return (m.center ? 1 : 0) | (m.scale ? 2 : 0);
}

NormMode NormOfBits(int b)
{
    return {(b & 1) != 0, (b & 2) != 0};
}

// The exact bit pattern is stored, so the merge restores precisely the threshold the block was
// computed with and never a rounded decimal.
std::uint64_t DoubleBits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

// Records everything that must agree across blocks: the table's absolute, normalized path (the
// text as given if that fails), its fingerprint and size, and every calculation parameter. Merge
// uses it both to check blocks against each other and to restore the parameters. Floats are stored
// as raw bits.
BlockHeader HeaderOf(const Options& o, const cExprData& d)
{
    BlockHeader h;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(o.table, ec);
    h.table = ec ? o.table : abs.lexically_normal().string();
    h.fingerprint = TableFingerprint(d);
    h.genes = d.nGenes;
    h.arrays = d.nArrays;
    h.power = o.power;
    h.thresholdBits = DoubleBits(o.threshold);
    h.measure = static_cast<int>(o.ce.Measure);
    h.bins = o.ce.Bins;
    // The MI threshold is a 4-byte float, copied bitwise like the threshold.
    std::memcpy(&h.miThresholdBits, &o.ce.MIThreshold, 4);
    h.signedOnly = o.ce.Signed ? 1 : 0;
    h.minCommon = o.ce.MinCommon;
    h.geneNorm = NormBits(o.geneNorm);
    h.arrayNorm = NormBits(o.arrayNorm);
    h.k = o.blockK;
    h.n = o.blockN;
    return h;
}

// Computes the pairs of one block of rows and streams each row into the block file as the
// calculation produces it; no edge list is kept.
int RunBlock(const Options& o, cBatchData& d)
{
    BlockHeader h = HeaderOf(o, d);
    // Block headers are line-based, so a path with a line break is refused.
    if (h.table.find('\n') != std::string::npos) {
        Message("The table's path contains a line break, which a block file cannot record.");
        return ExitFailure;
    }
    // blockK is 1-based; the row range is 0-based, begin inclusive and end exclusive.
    EdgeBlockRows(d.nGenes, o.blockK - 1, o.blockN, h.rowBegin, h.rowEnd);
    const std::string path = o.blockOut ? *o.blockOut : DefaultBlockFile(o);
    const cFileIdentity id = IdentifyFile(path.c_str());
    // Writing the block over the table is a usage error and is caught before the file is created.
    if (!id.Stream && id.Key == IdentifyFile(o.table.c_str()).Key) {
        Message("The block file " + Quoted(path) + " is the table; nothing is written.");
        return ExitUsage;
    }
    BlockWriter w;
    if (std::string why = w.Create(path, h); !why.empty()) return WriteFailed(path, why);
    std::int64_t pairs = 0;
    d.BeginStep("co-expression   ");
    // The null edge list makes the callback the only consumer. Its count feeds the pairs total,
    // and the writer's result is handed back to the calculation.
    const int rc = CalcCEEdges(d, o.power, static_cast<float>(o.threshold), o.ce, nullptr, h.rowBegin, h.rowEnd,
                               [&](int i, const std::int32_t* j, const double* v, const std::int8_t* u,
                                   std::size_t count) {
                                   pairs += static_cast<std::int64_t>(count);
                                   return w.Row(i, j, v, u, count);
                               });
    d.EndStep();
    if (rc < 0) {
        // A failed write is reported by Close, which then puts nothing in
        // place; otherwise the unfinished file is removed unclosed.
        if (w.Failed()) return WriteFailed(path, w.Close());
        Message("The co-expression calculation did not complete.");
        return ExitFailure;
    }
    if (std::string why = w.Close(); !why.empty()) return WriteFailed(path, why);
    std::printf("file: %s\n", o.table.c_str());
    std::printf("genes: %d\n", d.nGenes);
    std::printf("block: %d of %d\n", o.blockK, o.blockN);
    // Rows are printed 1-based: begin 100 and end 200 print "101 to 200". An empty block prints 0
    // as its first row.
    std::printf("rows: %d to %d\n", h.rowEnd > h.rowBegin ? h.rowBegin + 1 : 0, h.rowEnd);
    std::printf("pairs: %lld\n", static_cast<long long>(pairs));
    std::printf("block file: %s\n", path.c_str());
    d.Free();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message(std::string("Cannot write the summary (") + std::strerror(errno ? errno : EIO) + ").");
        return ExitFailure;
    }
    return ExitOk;
}

int RunEdges(const Options& o, cBatchData& d, const cLoaded& in)
{
    // Block mode diverts before any edge list is built.
    if (o.Block()) return RunBlock(o, d);
    // Pairs beyond the bound spill to a temporary file, so memory stays near the table's size.
    cEdgeList edges(EdgeMemoryBound());
    d.BeginStep("co-expression   ");
    const int rc = CalcCEEdges(d, o.power, static_cast<float>(o.threshold), o.ce, &edges);
    d.EndStep();
    if (rc < 0) {
        Message("The co-expression calculation did not complete.");
        return ExitFailure;
    }
    if (!FindPatternsEdges(d, edges)) {
        Message("Not enough memory to find the patterns (or the pairs could not be read back).");
        return ExitFailure;
    }
    return WriteEdgeOutputs(o, d, edges, in);
}

} // namespace

int RunBatch(const Options& o)
{
    // Conflicts are refused before the table is read, so a refused run writes nothing.
    if (const std::string why = SameFileConflict(o); !why.empty()) {
        Message(why);
        std::fprintf(stderr, "\n%s", UsageText());
        return ExitUsage;
    }

    // The bar is drawn only when standard error is a terminal and --quiet is off. Messages appear
    // either way.
    cBatchData d(!o.quiet && ::isatty(STDERR_FILENO) == 1);
    d.nThreads = o.threads;

    cLoaded in;
    if (const int rc = LoadTable(o, d, in); rc != ExitOk) return rc;

    // The gene count is known only after loading, so this usage error is raised here rather than
    // in argument parsing.
    if (o.geneListFile && o.geneListNumber > d.nGenes) {
        Message("--gene-list gene number " + std::to_string(o.geneListNumber) + " is beyond the table's " +
                std::to_string(d.nGenes) + " genes");
        std::fprintf(stderr, "\n%s", UsageText());
        return ExitUsage;
    }

    Normalize(d, o);

    // Edge-list mode branches after normalization, so its pairs and fingerprint see the normalized
    // values.
    if (o.EdgeMode()) return RunEdges(o, d, in);

    cCEMatrix M;
    if (!o.noCE && d.nGenes > 0) {
        // The matrix is backed only as it is written: one that does not fit in
        // the memory left would get the process killed part-way through.
        const std::uint64_t cells = std::uint64_t(d.nGenes) * std::uint64_t(d.nGenes);
        const std::string what = "the co-expression matrix of " + std::to_string(d.nGenes) + " genes";
        // Edge-list mode needs memory for the table and the co-expressed pairs only.
        const std::string edges = " Use --edges-only to keep only the co-expressed pairs (memory for the table and "
                                  "the pairs), e.g. korvalent-cli " +
                                  o.table + " --edges-only --pairs pairs.ce";
        if (std::string why = MemoryShortfall(cells, what.c_str()); !why.empty()) {
            Message(why + edges);
            return ExitFailure;
        }
        if (!M.Alloc(d.nGenes, d.nThreads)) {
            // The matrix takes one byte per cell, as the message states: 100,000 genes need 1e10
            // bytes.
            const double bytes = double(d.nGenes) * double(d.nGenes);
            Message("Not enough memory for the co-expression matrix of " + std::to_string(d.nGenes) +
                    " genes (" + FormatGeneral(bytes, 15) + " bytes)." + edges);
            return ExitFailure;
        }
        d.BeginStep("co-expression   ");
        const int rc = d.CalcCE(&M, o.power, static_cast<float>(o.threshold), o.ce);
        d.EndStep();
        if (rc < 0) {
            Message("The co-expression calculation did not complete.");
            return ExitFailure;
        }
        d.FindPatterns(&M);
        // With MI as the measure, the re-calculation threshold also replaces the MI threshold. The
        // patterns are found again because the re-calculation changes the matrix.
        if (o.renew) {
            d.BeginStep("re-calculation  ");
            cCEOptions renew = o.ce;
            if (renew.Measure == cCEMeasure::MutualInformation)
                renew.MIThreshold = static_cast<float>(o.renewThreshold);
            const int rrc = d.RenewCE(&M, o.renewPower, static_cast<float>(o.renewThreshold), renew);
            d.EndStep();
            if (rrc < 0) {
                Message("The co-expression re-calculation did not complete.");
                return ExitFailure;
            }
            d.FindPatterns(&M);
        }
    }

    // The pattern file needs a gene that carries the pattern; refuse before any
    // file is written.
    if (const int rc = CheckPatternCarried(o, d); rc != ExitOk) return rc;

    // These values, not o.power and o.threshold, are used by every output below.
    const int p = o.FinalPower();
    const double t = o.FinalThreshold();
    std::string why;
    if (o.prep.saveTable && !(why = WriteTable(o.prep.saveTable->c_str(), d)).empty())
        return WriteFailed(*o.prep.saveTable, why);
    if (o.filtered && !(why = WriteFilteredTable(o.filtered->c_str(), d, '.')).empty())
        return WriteFailed(*o.filtered, why);
    if (o.pairs && !(why = WritePairwiseCE(o.pairs->c_str(), d, M, p, t)).empty())
        return WriteFailed(*o.pairs, why);
    if (o.geneListFile &&
        !(why = WriteGeneList(o.geneListFile->c_str(), d, o.geneListNumber - 1, p, t, '.')).empty())
        return WriteFailed(*o.geneListFile, why);
    // Gene 1 is the chosen gene, as in the window right after a load.
    if (o.patternFile &&
        !(why = WritePatternFile(o.patternFile->c_str(), d, M, 0, o.patternNumber, p, t, '.')).empty())
        return WriteFailed(*o.patternFile, why);
    if (o.matrix && !(why = WriteMatrix(*o.matrix, M, d.nGenes)).empty()) return WriteFailed(*o.matrix, why);
    if (o.genes && !(why = WriteGenes(*o.genes, d)).empty()) return WriteFailed(*o.genes, why);
    if (o.arrays && !(why = WriteArrays(*o.arrays, d)).empty()) return WriteFailed(*o.arrays, why);
    if (!(why = WriteNetworkOutputs(o.network, d, M, p, Message)).empty()) {
        Message(why);
        return ExitFailure;
    }

    return Summary(o, d, in);
}

// Merges the block files given first on the command line into one edge list and writes the outputs
// of an edge-list run. Nothing is written unless every check passes.
int RunMerge(const std::vector<std::string>& args)
{
    auto usage = [](const std::string& why) {
        Message(why);
        std::fprintf(stderr, "\n%s", UsageText());
        return ExitUsage;
    };
    std::size_t first = 0;
    std::vector<std::string> files;
    // The leading arguments that do not start with '-' are block files. The first one that does,
    // and everything after it, are output options.
    for (; first < args.size() && !args[first].empty() && args[first][0] != '-'; ++first)
        files.push_back(args[first]);
    if (files.empty()) return usage("merge needs the block files, then the output options");

    // Every block of one table and parameters, each once, none missing.
    std::vector<std::unique_ptr<BlockReader>> readers;
    for (const std::string& f : files) {
        auto r = std::make_unique<BlockReader>();
        if (std::string why = r->Open(f); !why.empty()) {
            Message(why + " Nothing is written.");
            return ExitFailure;
        }
        readers.push_back(std::move(r));
    }
    const BlockHeader& h = readers[0]->Header();
    // byBlock maps each block's 0-based index to its reader's index, with -1 marking a block not
    // yet given.
    std::vector<int> byBlock(static_cast<std::size_t>(h.n), -1);
    for (std::size_t r = 0; r < readers.size(); ++r) {
        const BlockHeader& x = readers[r]->Header();
        if (std::string why = h.Mismatch(x); !why.empty()) {
            Message("The block files " + Quoted(files[0]) + " and " + Quoted(files[r]) + " cannot be merged: " + why +
                    ". Nothing is written.");
            return ExitFailure;
        }
        int& slot = byBlock[static_cast<std::size_t>(x.k - 1)];
        if (slot >= 0) {
            Message("Block " + std::to_string(x.k) + " of " + std::to_string(x.n) + " is given twice (" +
                    Quoted(files[static_cast<std::size_t>(slot)]) + ", " + Quoted(files[r]) + "). Nothing is written.");
            return ExitFailure;
        }
        // The rows are recomputed from the header's own numbers; a header whose row range
        // disagrees is refused.
        int b = 0, e = 0;
        EdgeBlockRows(x.genes, x.k - 1, x.n, b, e);
        if (b != x.rowBegin || e != x.rowEnd) {
            Message("The block file " + Quoted(files[r]) + " does not hold the rows of its block. Nothing is written.");
            return ExitFailure;
        }
        slot = static_cast<int>(r);
    }
    std::string missing;
    for (int k = 0; k < h.n; ++k)
        if (byBlock[static_cast<std::size_t>(k)] < 0) missing += (missing.empty() ? "" : ", ") + std::to_string(k + 1);
    if (!missing.empty()) {
        Message("Blocks missing (of " + std::to_string(h.n) + "): " + missing + ". Nothing is written.");
        return ExitFailure;
    }

    // The outputs as for a single run; the calculation's parameters are the blocks'.
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    rest.push_back("--edges-only");
    rest.push_back("--");
    rest.push_back(h.table);
    ParseResult parsed = ParseArguments(rest);
    if (!parsed.error.empty()) return usage(parsed.error);
    Options o = parsed.options;
    // A default Options is the reference: any calculation option that differs from it was given on
    // the command line and is refused. The values are then restored bit for bit from the header.
    const Options plain;
    if (o.power != plain.power || o.threshold != plain.threshold || o.geneNorm.Any() || o.arrayNorm.Any() ||
        o.ce.Measure != plain.ce.Measure || o.ce.Bins != plain.ce.Bins || o.ce.MIThreshold != plain.ce.MIThreshold ||
        o.ce.Signed != plain.ce.Signed || o.ce.MinCommon != plain.ce.MinCommon)
        return usage("merge takes the power, threshold, measure and normalization from the block files; "
                     "give only the output options");
    o.power = h.power;
    std::memcpy(&o.threshold, &h.thresholdBits, 8);
    o.ce.Measure = static_cast<cCEMeasure>(h.measure);
    o.ce.Bins = h.bins;
    std::memcpy(&o.ce.MIThreshold, &h.miThresholdBits, 4);
    o.ce.Signed = h.signedOnly != 0;
    o.ce.MinCommon = h.minCommon;
    o.geneNorm = NormOfBits(h.geneNorm);
    o.arrayNorm = NormOfBits(h.arrayNorm);

    // The block files are inputs too, so no output may name one of them.
    if (const std::string why = SameFileConflict(o); !why.empty()) return usage(why);
    // No output may replace a block file.
    for (const std::string& f : files) {
        const cFileIdentity in = IdentifyFile(f.c_str());
        std::vector<std::pair<const char*, const std::optional<std::string>*>> outs = {
            {"--filtered", &o.filtered}, {"--pairs", &o.pairs},  {"--gene-list", &o.geneListFile},
            {"--pattern", &o.patternFile}, {"--genes", &o.genes}, {"--arrays", &o.arrays}};
        for (const auto& out : o.network.Files())
            outs.push_back(out);
        for (const auto& [option, path] : outs)
            if (*path && !in.Stream && IdentifyFile((*path)->c_str()).Key == in.Key)
                return usage(std::string(option) + " " + Quoted(**path) + " is the block file " + Quoted(f) +
                             "; nothing is written.");
    }

    cBatchData d(!o.quiet && ::isatty(STDERR_FILENO) == 1);
    d.nThreads = o.threads;
    cLoaded in;
    if (const int rc = LoadTable(o, d, in); rc != ExitOk) return rc;
    if (o.geneListFile && o.geneListNumber > d.nGenes)
        return usage("--gene-list gene number " + std::to_string(o.geneListNumber) + " is beyond the table's " +
                     std::to_string(d.nGenes) + " genes");
    Normalize(d, o);
    // The fingerprint is compared after loading and normalization, the same point at which
    // RunBlock took it. Different read, prepare or normalization options therefore show up as a
    // mismatch.
    if (TableFingerprint(d) != h.fingerprint || d.nGenes != h.genes || d.nArrays != h.arrays) {
        Message("The table " + Quoted(o.table) +
                " is not the one the blocks were computed from (it changed since, or it was read or prepared "
                "with other options than the blocks). Nothing is written.");
        return ExitFailure;
    }

    // The pairs in row order, block by block: the single run's order of tallies.
    cEdgeList edges(EdgeMemoryBound());
    // The pairs are fed block by block in block order, each tallied and then added to the edge
    // list. A pair count that differs from the header's, or a read error, marks a damaged file.
    EdgeTallyBegin(d);
    for (int k = 0; k < h.n; ++k) {
        BlockReader& r = *readers[static_cast<std::size_t>(byBlock[static_cast<std::size_t>(k)])];
        int i = 0, j = 0;
        std::int8_t u = 0;
        double v = 0;
        std::int64_t count = 0;
        while (r.Next(i, j, u, v)) {
            EdgeTally(d, i, j, v);
            if (!edges.Add(cEdge{i, j, u, CECell(v)})) {
                Message(edges.Error());
                return ExitFailure;
            }
            ++count;
        }
        if (!r.Error().empty() || count != r.Pairs()) {
            Message((r.Error().empty() ? "A block file is damaged." : r.Error()) + " Nothing is written.");
            return ExitFailure;
        }
    }
    // Tallies are closed before the patterns are found from the rebuilt pairs.
    EdgeTallyEnd(d);
    if (!FindPatternsEdges(d, edges)) {
        Message("Not enough memory to find the patterns (or the pairs could not be read back).");
        return ExitFailure;
    }
    return WriteEdgeOutputs(o, d, edges, in);
}

} // namespace cli
