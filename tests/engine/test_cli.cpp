// Runs the real korvalent-cli binary: argument rules, exit statuses, the
// summary, the files it writes and the order in which failures stop a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CEMatrix.h"
#include "ExprData.h"
#include "Measures.h"
#include "Prepare.h"
#include "ce_test_util.h"

#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Absolute path built from the KORVALENT_SOURCE_ROOT macro, so it still resolves after Run changes
// into the test folder. Tests pass it as given, so the summary's "file:" line repeats this full
// path.
const std::string SampleTable = std::string(KORVALENT_SOURCE_ROOT) + "/examples/sample.txt";

// Six genes: g1, g2 and g3 (reversed) form one pattern; g5 has two present
// values only and correlates with nothing.
const char* const SmallTable = "Small fixture\n"
                               "ID\tName\tA1\tA2\tA3\tA4\tA5\n"
                               "g1_at\tAlpha [NM_000001]\t1\t2\t3\t4\t5\n"
                               "g2_at\tBeta [NM_000002]\t2\t4\t6\t8\t11\n"
                               "g3_at\tGamma [NM_000003]\t5\t4\t3\t2\t1\n"
                               "g4_at\tDelta\t1\t3\t2\t5\t1\n"
                               "g5_at\tEpsilon\tNA\t2\tNA\tNA\t4\n"
                               "g6_at\tZeta\t7\t7\t1\t1\t7\n";

// Captured result of one run. Status stays -1 when Run gives up before starting the tool (no
// pseudo terminal), so every status check then fails instead of passing by chance.
struct CliResult {
    // Exit code, or 128 plus the signal number when the tool was killed, so a crash never reads as
    // 0, 1 or 2.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; binary mode keeps CR characters, which Lines needs for its CR LF
// check. A file that cannot be opened yields an empty string, so an output a run did not write
// compares as "".
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Splits on every separator and keeps empty fields, so n separators give n + 1 parts: "a\t\tb"
// gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Lines of a file; a CR before each LF is dropped when crlf is set (and then
// required).
std::vector<std::string> Lines(const std::string& text, bool crlf = false)
{
    // A final newline leaves an empty last part ("x\ny\n" gives "x", "y", ""). It is dropped here
    // so the count is the number of lines; empty text gives no lines at all.
    std::vector<std::string> lines = Split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (crlf)
        for (std::string& l : lines) {
            // Each line without CR is reported on its own and the loop goes on, so one bad ending
            // does not hide the state of the others.
            EXPECT_TRUE(!l.empty() && l.back() == '\r') << "line without CR LF: " << l;
            if (!l.empty() && l.back() == '\r') l.pop_back();
        }
    return lines;
}

// One row of the genes file, index column left out: present-value count, mean and sd of the gene,
// its number of co-expressed partners, level, and pattern number (0 for a gene in no pattern).
struct GeneRow {
    std::string id;
    unsigned nPresent = 0;
    double mean = 0, sd = 0;
    int nCE = 0;
    double level = 0;
    int pattern = 0;
};

// Parses a genes file and checks its shape as it goes: the exact header, eight tab-separated
// fields per row, and an index column counting 1, 2, 3. A malformed row is reported and skipped,
// so the caller's size check also fails; a non-numeric field makes stoul or stod throw, which
// fails the test.
std::vector<GeneRow> ParseGenes(const std::string& text)
{
    std::vector<GeneRow> rows;
    const std::vector<std::string> lines = Lines(text);
    EXPECT_FALSE(lines.empty());
    // Stops on an empty file before lines[0] is read.
    if (lines.empty()) return rows;
    EXPECT_EQ(lines[0], "index\tID\tnPresent\tmean\tsd\tnCE\tCELevel\tpattern");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], '\t');
        EXPECT_EQ(f.size(), 8u) << lines[i];
        // Skips the row before any f[k] is indexed, so a short row cannot read past the vector.
        if (f.size() != 8) continue;
        // i starts at 1 after the header, so the index column must be 1-based and without gaps.
        EXPECT_EQ(f[0], std::to_string(i));
        rows.push_back({f[1], unsigned(std::stoul(f[2])), std::stod(f[3]), std::stod(f[4]), std::stoi(f[5]),
                        std::stod(f[6]), std::stoi(f[7])});
    }
    return rows;
}

struct ArrayRow {
    std::string name;
    double mean = 0, sd = 0;
};

// Same checks for the arrays file: exact header, four fields per row, 1-based index, then the
// name, mean and sd of each array.
std::vector<ArrayRow> ParseArrays(const std::string& text)
{
    std::vector<ArrayRow> rows;
    const std::vector<std::string> lines = Lines(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return rows;
    EXPECT_EQ(lines[0], "index\tname\tmean\tsd");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], '\t');
        EXPECT_EQ(f.size(), 4u) << lines[i];
        if (f.size() != 4) continue;
        EXPECT_EQ(f[0], std::to_string(i));
        rows.push_back({f[1], std::stod(f[2]), std::stod(f[3])});
    }
    return rows;
}

// Expected standard output: the "file:" line with the table name exactly as passed, the counts
// block, then the co-expression lines, which stay empty for --no-ce runs.
std::string Summary(const std::string& file, const std::string& counts, const std::string& ce = {})
{
    return "file: " + file + "\n" + counts + ce;
}

// Gives every test a fresh folder holding t.txt (SmallTable). Write, Read and Exists take names
// relative to that folder, and Run starts the tool inside it.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Shared by all tests of the process. Together with the process id it makes each folder
        // name unique, also when several test processes run at once.
        static std::atomic<int> serial{0};
        Dir = fs::temp_directory_path() /
              ("korvalent-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // Clears a folder left by an earlier process that had the same id and serial.
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        // Written for every test, since most cases name "t.txt" relatively.
        Write("t.txt", SmallTable);
    }
    void TearDown() override
    {
        // The error_code form keeps a failed removal from throwing during teardown.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    // Binary mode writes the content byte for byte, CR included, and truncates any existing file.
    // The full path is returned for callers that need it.
    fs::path Write(const std::string& name, const std::string& content)
    {
        std::ofstream f(Dir / name, std::ios::binary);
        f << content;
        return Dir / name;
    }
    bool Exists(const std::string& name) const { return fs::exists(Dir / name); }
    std::string Read(const std::string& name) const { return ReadFile(Dir / name); }

    // Where the tool's standard error goes. File captures it in .stderr and reads it after exit;
    // Terminal attaches it to a pseudo terminal so the tool sees a terminal there, as the progress
    // tests need.
    enum class Err { File, Terminal };

    // Runs the tool in the test's folder, so relative file names land there.
    CliResult Run(const std::vector<std::string>& args, Err err = Err::File,
                  const std::string& stdoutPath = {})
    {
        // Standard output goes to .stdout unless the caller names another path, such as a file of
        // its own or /dev/full. Both capture names start with a dot so the folder listing checks
        // can skip them.
        const fs::path outPath = stdoutPath.empty() ? Dir / ".stdout" : fs::path(stdoutPath);
        // Used only in File mode.
        const fs::path errPath = Dir / ".stderr";
        int master = -1;
        std::string slaveName;
        // posix_openpt, grantpt and unlockpt must all succeed before ptsname can name the slave
        // side that the child opens as its standard error.
        if (err == Err::Terminal) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
                ADD_FAILURE() << "no pseudo terminal";
                // Returns a default CliResult, whose status of -1 fails the caller's checks.
                return {};
            }
            slaveName = ::ptsname(master);
        }
        // argv points into the strings of argv0, which live until Run returns. The tool's path,
        // from the KORVALENT_CLI macro, becomes argv[0].
        std::vector<std::string> argv0 = {KORVALENT_CLI};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv0)
            argv.push_back(a.data());
        // execv needs the list to end with a null pointer.
        argv.push_back(nullptr);

        // The child only calls chdir, open, dup2, close, execv and _exit, then either becomes the
        // tool or exits.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // 126 and 127 differ from the 0, 1 and 2 the tests expect, so a failed set-up cannot
            // pass as a tool result.
            if (::chdir(Dir.c_str()) != 0) ::_exit(126);
            // Standard input is /dev/null, so the tool never waits for input.
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
            const int errFd = err == Err::Terminal
                                  ? ::open(slaveName.c_str(), O_RDWR | O_NOCTTY)
                                  : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Any failed open ends the child with 126 before exec.
            if (in < 0 || out < 0 || errFd < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(errFd, 2);
            // The tool gets no copy of the master side; only the slave descriptor stays in the
            // child.
            if (master >= 0) ::close(master);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        CliResult r;
        // The parent reads the master before waitpid, so a tool writing more than the terminal
        // buffers cannot block forever while the parent waits. The parent never opens the slave,
        // so once the child's descriptors close, read returns 0 or fails (EIO on Linux) and the
        // loop stops. Terminal processing turns line ends into CR LF, so the tests only search for
        // substrings.
        if (master >= 0) {
            // Read until every holder of the terminal's other side has closed it.
            char buf[4096];
            for (;;) {
                // EINTR retries the read; any other error, or end of data, ends reading.
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    r.err.append(buf, std::size_t(n));
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            ::close(master);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // WIFEXITED separates a normal exit from a kill by a signal: SIGSEGV (11) gives 139.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // With a path chosen by the caller, out stays empty and the caller reads that file itself.
        if (stdoutPath.empty()) r.out = ReadFile(outPath);
        // In Terminal mode err was already filled from the master side.
        if (err == Err::File) r.err = ReadFile(errPath);
        return r;
    }

    // The test's own folder, removed in TearDown.
    fs::path Dir;
};

// ---------------------------------------------------------------- arguments

struct UsageCase {
    // Arguments of one refused command line, and text that must appear in the refusal.
    std::vector<std::string> args;
    const char* message; // part of the one-line reason on standard error
};

// Each refused command line must exit 2, print nothing on standard output, and put the tool's
// prefix, the case's reason and the usage line on standard error. None of the output files named
// in any case may exist afterwards.
TEST_F(CliTest, BadArgumentsExitTwoWithUsageAndWriteNothing)
{
    // "2.0", " 2", "+-2" and "1e1" are not accepted as powers. 2147483647 fits and gets the range
    // message, while 99999999999, above it, is an invalid power. 1e-50 and 1e39 parse but become 0
    // and infinity as floats, so they get the range message; "inf", "nan", hexadecimal and
    // trailing text are invalid.
    const std::vector<UsageCase> cases = {
        {{}, "no table given"},
        {{"-q"}, "no table given"},
        {{"t.txt", "t.txt"}, "only one table"},
        {{"t.txt", "--bogus"}, "unknown option '--bogus'"},
        {{"--power=2", "t.txt"}, "unknown option"},
        {{"t.txt", "-x"}, "unknown option"},
        {{"t.txt", "-p"}, "needs"},
        {{"t.txt", "-p", "0"}, "power"},
        {{"t.txt", "--power", "-3"}, "power"},
        {{"t.txt", "-p", "2.0"}, "invalid power"},
        {{"t.txt", "-p", " 2"}, "invalid power"},
        {{"t.txt", "-p", ""}, "invalid power"},
        {{"t.txt", "-p", "1e1"}, "invalid power"},
        {{"t.txt", "-p", "+-2"}, "invalid power"},
        {{"t.txt", "-p", "99999999999"}, "invalid power"},
        {{"t.txt", "-t"}, "needs"},
        {{"t.txt", "-t", "0"}, "threshold"},
        {{"t.txt", "-t", "-0.5"}, "threshold"},
        {{"t.txt", "-t", "1e-50"}, "threshold"}, // its float is 0
        {{"t.txt", "-t", "1e39"}, "threshold"},  // its float is infinite
        {{"t.txt", "-t", "0,9"}, "invalid threshold"},
        {{"t.txt", "-t", "inf"}, "invalid threshold"},
        {{"t.txt", "-t", "nan"}, "invalid threshold"},
        {{"t.txt", "-t", "0x1p-1"}, "invalid threshold"},
        {{"t.txt", "-t", "0.9x"}, "invalid threshold"},
        {{"t.txt", "-t", "."}, "invalid threshold"},
        {{"t.txt", "--threshold", "1e999"}, "invalid threshold"},
        {{"t.txt", "--renew", "1"}, "needs"},
        {{"t.txt", "--renew", "0", "0.5"}, "--renew power"},
        {{"t.txt", "-p", "1001"}, "The correlation power must be at most 1000"},
        {{"t.txt", "-p", "2147483647"}, "The correlation power must be at most 1000"},
        {{"t.txt", "--renew", "1001", "0.5"}, "--renew: The correlation power must be at most 1000"},
        {{"t.txt", "--renew", "1", "0"}, "--renew threshold"},
        {{"t.txt", "--renew", "1", "a"}, "invalid threshold"},
        {{"t.txt", "--gene-norm", "x"}, "invalid mode"},
        {{"t.txt", "--array-norm", "sc"}, "invalid mode"},
        {{"t.txt", "--array-norm", "CS"}, "invalid mode"},
        {{"t.txt", "--gene-norm"}, "needs"},
        {{"t.txt", "--gene-list", "0", "l.txt"}, "gene number"},
        {{"t.txt", "--gene-list", "-2", "l.txt"}, "gene number"},
        {{"t.txt", "--gene-list", "1"}, "needs"},
        {{"t.txt", "--pattern", "x", "k.txt"}, "invalid pattern number"},
        {{"t.txt", "--threads", "-1"}, "thread count"},
        {{"t.txt", "--threads", "two"}, "thread count"},
        {{"t.txt", "--genes", ""}, "empty"},
        {{"t.txt", "--no-ce", "--matrix", "m.bin"}, "--no-ce cannot be combined with --matrix"},
        {{"t.txt", "--filtered", "f.txt", "--no-ce"}, "--no-ce cannot be combined with --filtered"},
        {{"--no-ce", "t.txt", "--pairs", "p.ce"}, "--no-ce cannot be combined with --pairs"},
        {{"t.txt", "--no-ce", "--gene-list", "1", "l.txt"}, "--no-ce cannot be combined with --gene-list"},
        {{"t.txt", "--no-ce", "--pattern", "1", "k.txt"}, "--no-ce cannot be combined with --pattern"},
        {{"t.txt", "--no-ce", "--renew", "1", "0.9"}, "--no-ce cannot be combined with --renew"},
        // Arguments are checked before the table is read.
        {{"absent.txt", "-p", "0"}, "power"},
        // The last value counts: a bad value that is overridden is fine, a bad last one is not.
        {{"t.txt", "-p", "2", "-p", "0"}, "power"},
    };
    // All cases share one folder, so any file left by one case would also fail every later case.
    for (const UsageCase& c : cases) {
        std::string shown;
        // Each argument goes in brackets, so an empty one shows as "[]" and " 2" keeps its blank
        // in the trace.
        for (const std::string& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The prefix shows the reason line comes from the tool itself.
        EXPECT_NE(r.err.find(std::string("korvalent-cli: ")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: korvalent-cli TABLE [options]"), std::string::npos);
        // Every case is checked against all five names, since a refused run must create no file.
        for (const char* f : {"m.bin", "f.txt", "p.ce", "l.txt", "k.txt"})
            EXPECT_FALSE(Exists(f)) << f;
    }
}

// Help wins over the rest of the line: with a table, and even after a power of 0 that alone exits
// 2, the usage goes to standard output with status 0 and nothing on standard error.
TEST_F(CliTest, HelpPrintsUsageOnStandardOutput)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"t.txt", "--help"}, {"-p", "0", "--help"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 tests that out starts with the usage line.
        EXPECT_EQ(r.out.rfind("Usage: korvalent-cli TABLE [options]\n", 0), 0u) << r.out;
        for (const char* option : {"--gene-norm", "--array-norm", "--normalize", "--no-ce", "--genes",
                                   "--arrays", "--power", "--threshold", "--renew", "--filtered", "--pairs",
                                   "--gene-list", "--pattern", "--matrix", "--threads", "--quiet"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.err, "");
    }
}

// --version likewise ends the run with status 0 despite the bad power after it.
TEST_F(CliTest, VersionPrintsNameAndVersion)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"t.txt", "--version", "-p", "0"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 0);
        // The expected text joins the KORVALENT_VERSION macro by literal concatenation, so the
        // macro must be a string literal.
        EXPECT_EQ(r.out, "korvalent-cli " KORVALENT_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

// Pairs of command lines that must give the same summary and files (or, with
// same = false, must differ), for the parsing rules: options on either side
// of TABLE, last value wins, --normalize where it stands, number forms.
TEST_F(CliTest, EquivalentCommandLines)
{
    // Every run also writes the genes and arrays files and, when co-expression is computed, the
    // matrix and pairs files. Standard output and all four files are joined and compared, so a
    // difference in any of them counts.
    const std::string T = SampleTable;
    // same tells whether the two joined outputs must be equal.
    struct Case {
        std::vector<std::string> a, b;
        bool same;
    };
    // ".95", "9.5e-1", "+0.95", "95E-2" and "0.950" are all the same threshold. "-p 3 -p 1"
    // matches giving no -p, so the default power is 1. Thread counts 0, 1, 2 and 3 must give
    // identical files.
    const std::vector<Case> cases = {
        {{"--no-ce", T}, {T, "--no-ce"}, true},
        {{"--normalize", T}, {T, "--gene-norm", "cs", "--array-norm", "cs"}, true},
        {{"--normalize", "--gene-norm", "c", T}, {T, "--array-norm", "cs", "--gene-norm", "c"}, true},
        {{"--gene-norm", "c", "--normalize", T}, {"--normalize", T}, true},
        {{T, "--gene-norm", "s", "--gene-norm", "c"}, {T, "--gene-norm", "c"}, true},
        {{T, "-t", "0.5", "-t", "0.95"}, {T, "--threshold", "0.95"}, true},
        {{T, "-t", ".95"}, {T, "-t", "0.95"}, true},
        {{T, "-t", "9.5e-1"}, {T, "-t", "+0.95"}, true},
        {{T, "-t", "95E-2"}, {T, "-t", "0.950"}, true},
        {{T, "-p", "+2", "-t", "0.8"}, {T, "--power", "2", "-t", "0.8"}, true},
        {{T, "-p", "3", "-p", "1"}, {T}, true},
        {{T, "-q"}, {T, "--quiet"}, true},
        {{"--", T}, {T}, true},
        {{T, "--threads", "1"}, {T, "--threads", "2"}, true},
        {{T, "--threads", "0"}, {T, "--threads", "3"}, true},
        // The re-calculation works from the stored correlations only.
        {{T, "-t", "0.5", "--renew", "1", "0.95"}, {T, "-t", "0.99", "--renew", "1", "0.95"}, true},
        {{T, "--renew", "2", "0.5", "--renew", "1", "0.9"}, {T, "--renew", "1", "0.9"}, true},
        // Sanity: the options do take effect.
        {{T}, {T, "--normalize"}, false},
        {{T, "--gene-norm", "c"}, {T, "--gene-norm", "s"}, false},
        {{T, "--array-norm", "c"}, {T, "--array-norm", "cs"}, false},
        {{T}, {T, "-t", "0.95"}, false},
        {{T}, {T, "-p", "2"}, false},
        {{T, "-t", "0.95"}, {T, "-t", "0.95", "--renew", "1", "0.95"}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& s : c.a)
            shown += "[" + s + "] ";
        shown += " vs ";
        for (const std::string& s : c.b)
            shown += "[" + s + "] ";
        SCOPED_TRACE(shown);
        // The tag "1" or "2" keeps the two runs' files apart inside the same folder.
        auto run = [&](std::vector<std::string> args, const std::string& tag) {
            // In front, so that a "--" in the case still ends the options.
            const bool ce = std::find(args.begin(), args.end(), "--no-ce") == args.end();
            // Output names carry the tag, so the second run cannot overwrite the first run's
            // files.
            args.insert(args.begin(), {"--genes", "g" + tag, "--arrays", "a" + tag});
            // --no-ce refuses --matrix and --pairs with status 2, so they are added only for runs
            // that compute co-expression. Read of the absent files then gives "" on both sides
            // alike.
            if (ce) args.insert(args.begin(), {"--matrix", "m" + tag, "--pairs", "p" + tag});
            const CliResult r = Run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Standard output starts with the table name, which is the same on both sides of every
            // case.
            return r.out + Read("g" + tag) + Read("a" + tag) + Read("m" + tag) + Read("p" + tag);
        };
        const std::string a = run(c.a, "1");
        const std::string b = run(c.b, "2");
        // Checks in both directions: equal output where same is set, and different output where it
        // is not.
        EXPECT_EQ(a == b, c.same);
    }
}

// What each normalization mode does, seen through the genes and arrays files.
TEST_F(CliTest, NormalizationModes)
{
    // Baseline run without normalization on the 300 × 12 sample. Each mode is judged against these
    // gene and array means and sds.
    const std::string T = SampleTable;
    ASSERT_EQ(Run({T, "--no-ce", "--genes", "g0", "--arrays", "a0"}).status, 0);
    const std::vector<GeneRow> g0 = ParseGenes(Read("g0"));
    const std::vector<ArrayRow> a0 = ParseArrays(Read("a0"));
    ASSERT_EQ(g0.size(), 300u);
    ASSERT_EQ(a0.size(), 12u);

    // Relative tolerance with a floor. For y = 0, |x| may be at most 1e-4; for y = 50, the
    // difference may reach 0.005. This absorbs float rounding in the printed values.
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-4 * std::max(1.0, std::fabs(y)); };
    struct Case {
        std::vector<std::string> args;
        // What the mode should do: centring sets the mean to 0, scaling divides by the sd.
        bool geneCentred, geneScaled, arrayCentred, arrayScaled;
    };
    const std::vector<Case> cases = {
        {{"--gene-norm", "c"}, true, false, false, false},
        {{"--gene-norm", "s"}, false, true, false, false},
        {{"--gene-norm", "cs"}, true, true, false, false},
        {{"--array-norm", "c"}, false, false, true, false},
        {{"--array-norm", "s"}, false, false, false, true},
        {{"--array-norm", "cs"}, false, false, true, true},
        // The gene pass runs first whatever the order given, so the arrays end
        // exactly standardized.
        {{"--array-norm", "cs", "--gene-norm", "cs"}, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        std::vector<std::string> args = {T, "--no-ce", "--genes", "g1", "--arrays", "a1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args).status, 0);
        const std::vector<GeneRow> g1 = ParseGenes(Read("g1"));
        const std::vector<ArrayRow> a1 = ParseArrays(Read("a1"));
        ASSERT_EQ(g1.size(), g0.size());
        ASSERT_EQ(a1.size(), a0.size());
        // Only the last case has more than two arguments.
        const bool bothPasses = c.args.size() > 2;
        // Gene rows are skipped when both passes run, since the later array pass changes the gene
        // statistics.
        if (!bothPasses) {
            for (std::size_t g = 0; g < g0.size(); ++g) {
                const double sd0 = g0[g].sd;
                // Scaling without centring divides every value by the sd, so the mean is divided
                // too: mean 8 with sd 2 becomes mean 4 with sd 1. Centring alone leaves the sd as
                // it was.
                const double mean = c.geneCentred ? 0 : c.geneScaled ? g0[g].mean / sd0 : g0[g].mean;
                const double sd = c.geneScaled ? 1 : sd0;
                // An array pass changes every gene's values, so gene statistics are only predicted
                // for gene-only modes.
                if (c.arrayCentred || c.arrayScaled) continue;
                EXPECT_TRUE(near(g1[g].mean, mean)) << g << ": " << g1[g].mean << " vs " << mean;
                EXPECT_TRUE(near(g1[g].sd, sd)) << g << ": " << g1[g].sd << " vs " << sd;
            }
        }
        for (std::size_t a = 0; a < a0.size(); ++a) {
            // Likewise, a gene pass changes the arrays' statistics. Arrays are therefore predicted
            // only when no gene pass is asked for, which includes the two-pass case with its array
            // pass last.
            if (c.geneCentred || c.geneScaled) continue;
            const double sd0 = a0[a].sd;
            const double mean = c.arrayCentred ? 0 : c.arrayScaled ? a0[a].mean / sd0 : a0[a].mean;
            const double sd = c.arrayScaled ? 1 : sd0;
            EXPECT_TRUE(near(a1[a].mean, mean)) << a << ": " << a1[a].mean << " vs " << mean;
            EXPECT_TRUE(near(a1[a].sd, sd)) << a << ": " << a1[a].sd << " vs " << sd;
        }
    }
}

// ------------------------------------------------------------------ summary

TEST_F(CliTest, SummaryLines)
{
    // Header only: the summary reports two arrays, no genes, and zeros for values, mean and sd.
    Write("empty-body.txt", "ID\tName\tA\tB\n");
    // Names only: two genes, no arrays, and again zeros, with both co-expression counts at 0.
    Write("no-arrays.txt", "ID\tName\ngene_1_at\tfirst gene\ngene_2_at\tsecond gene\n");
    // 1 of 36 values missing is 2.78%: the percentage is truncated, not rounded.
    Write("trunc.txt", "ID\tName\tA\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\n"
                       "gene_1_at\tone\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\tNA\n"
                       "gene_2_at\ttwo\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n"
                       "gene_3_at\tthree\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n");
    // Expected standard output, compared whole.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Mean and sd show five significant digits followed by a zero: in trunc.txt, 222/35 = 6.342857
    // is printed as 6.34290.
    const std::string sampleCounts = "genes: 300\narrays: 12\nvalues: 3600\nmissing: 74 (2%)\n"
                                     "mean: 8.83850\nsd: 2.34790\n";
    // t.txt has 30 cells and three NA in g5, so 3 missing (10%). Its 27 present values add up to
    // 102, and 102/27 = 3.7778 gives mean 3.77780. Its one pattern is g1, g2 and g3, hence the
    // counts 3 and 1.
    const std::vector<Case> cases = {
        {{SampleTable}, Summary(SampleTable, sampleCounts, "coexpressed genes: 58\npatterns: 11\n")},
        {{SampleTable, "--no-ce"}, Summary(SampleTable, sampleCounts)},
        {{SampleTable, "-t", "0.95"},
         Summary(SampleTable, sampleCounts, "coexpressed genes: 47\npatterns: 6\n")},
        {{"t.txt"},
         Summary("t.txt", "genes: 6\narrays: 5\nvalues: 30\nmissing: 3 (10%)\nmean: 3.77780\nsd: 2.59190\n",
                 "coexpressed genes: 3\npatterns: 1\n")},
        {{"empty-body.txt"},
         Summary("empty-body.txt",
                 "genes: 0\narrays: 2\nvalues: 0\nmissing: 0 (0%)\nmean: 0.00000\nsd: 0.00000\n",
                 "coexpressed genes: 0\npatterns: 0\n")},
        {{"no-arrays.txt"},
         Summary("no-arrays.txt",
                 "genes: 2\narrays: 0\nvalues: 0\nmissing: 0 (0%)\nmean: 0.00000\nsd: 0.00000\n",
                 "coexpressed genes: 0\npatterns: 0\n")},
        {{"trunc.txt", "--no-ce"},
         Summary("trunc.txt", "genes: 3\narrays: 12\nvalues: 36\nmissing: 1 (2%)\n"
                              "mean: 6.34290\nsd: 3.42090\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

// A table that cannot be loaded gives status 1 and nothing on standard output. Standard error gets
// exactly one line naming the table in quotes and giving the loader's reason, and no requested
// output is written.
TEST_F(CliTest, LoadFailureExitsOneWithNothingOnStandardOutput)
{
    Write("empty.txt", "");
    Write("headless.txt", "just a title\nA\tB\tC\n1\t2\t3\n");
    // A folder named like a table opens but cannot be read.
    fs::create_directories(Dir / "folder.txt");
    const struct {
        const char* table;
        const char* reason; // the loader's own sentence
    } cases[] = {
        {"absent.txt", "The file cannot be opened (No such file or directory)."},
        {"empty.txt", "No header line holding \"ID\" and \"Name\" was found."},
        {"headless.txt", "No header line holding \"ID\" and \"Name\" was found."},
        {"folder.txt", "The file cannot be read (Is a directory)."},
    };
    for (const auto& [table, reason] : cases) {
        SCOPED_TRACE(table);
        const CliResult r = Run({table, "--genes", "g.txt", "--arrays", "a.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The table name appears in single quotes as typed.
        EXPECT_NE(r.err.find(std::string("'") + table + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        // Counting '\n' checks the one-line rule: the reason and the file name share a single
        // line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(Exists("g.txt"));
        EXPECT_FALSE(Exists("a.txt"));
    }
    // Loading comes before the gene number is compared with the table.
    const CliResult r = Run({"absent.txt", "--gene-list", "99", "l.txt"});
    // 99 is past any table here, yet the status is 1, not the usage status 2, because the file
    // fails to load first.
    EXPECT_EQ(r.status, 1);
}

// Standard output goes to /dev/full, where writes fail. The failed summary must turn the status
// into 1 and be reported on standard error; Run does not read out in this case.
TEST_F(CliTest, UnwritableStandardOutputIsAFailure)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const CliResult r = Run({"t.txt", "--no-ce"}, Err::File, "/dev/full");
    EXPECT_EQ(r.status, 1);
    // The report names the summary as what could not be written.
    EXPECT_NE(r.err.find("summary"), std::string::npos) << r.err;
}

// -------------------------------------------------------------------- files

// Every output option, in the order the files are written.
const std::vector<std::pair<std::vector<std::string>, std::string>>& OutputOptions()
{
    // Built once, on the first call. Each entry holds the option with any number it takes
    // ("--gene-list 2", "--pattern 1") and the file name given after it.
    static const std::vector<std::pair<std::vector<std::string>, std::string>> options = {
        {{"--filtered"}, "filtered.txt"},    {{"--pairs"}, "pairs.ce"},    {{"--gene-list", "2"}, "list.txt"},
        {{"--pattern", "1"}, "pattern.txt"}, {{"--matrix"}, "matrix.bin"}, {{"--genes"}, "genes.txt"},
        {{"--arrays"}, "arrays.txt"},
    };
    return options;
}

// Each output in turn is made unwritable while all others stay valid. The run must stop with
// status 1 at that file, leaving the files written before it and none of those after.
TEST_F(CliTest, FileThatCannotBeWrittenStopsTheRunThere)
{
    const bool haveFull = fs::exists("/dev/full");
    const auto& outputs = OutputOptions();
    // "no-such-folder/out" cannot be opened, while /dev/full opens but refuses the data, so both
    // an open failure and a write failure are covered.
    for (const std::string bad : {"no-such-folder/out", "/dev/full"}) {
        if (bad == "/dev/full" && !haveFull) continue;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            SCOPED_TRACE(outputs[k].second + " -> " + bad);
            // Files from the previous round would make the existence checks meaningless.
            for (const auto& o : outputs)
                fs::remove(Dir / o.second);
            // Listed in reverse: the order of writing does not follow the command line.
            std::vector<std::string> args;
            // i-- > 0 runs i from size - 1 down to 0, giving the options in reverse writing order.
            for (std::size_t i = outputs.size(); i-- > 0;) {
                args.insert(args.end(), outputs[i].first.begin(), outputs[i].first.end());
                // Only the k-th output gets the unwritable path.
                args.push_back(i == k ? bad : outputs[i].second);
            }
            // Table last, so every option comes before TABLE.
            args.push_back("t.txt");
            const CliResult r = Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The message names the path that failed.
            EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
            // i < k means written before the failing file, so it must exist; later outputs must
            // not.
            for (std::size_t i = 0; i < outputs.size(); ++i)
                if (i != k) EXPECT_EQ(Exists(outputs[i].second), i < k) << outputs[i].second;
        }
    }
}

// One run with every output on SmallTable. Each file's content is then checked against values
// worked out by hand.
TEST_F(CliTest, AllFilesFromOneRun)
{
    std::vector<std::string> args = {"t.txt"};
    for (const auto& o : OutputOptions()) {
        args.insert(args.end(), o.first.begin(), o.first.end());
        args.push_back(o.second);
    }
    const CliResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<GeneRow> genes = ParseGenes(Read("genes.txt"));
    ASSERT_EQ(genes.size(), 6u);
    const std::vector<std::string> ids = {"g1_at", "g2_at", "g3_at", "g4_at", "g5_at", "g6_at"};
    // g5 has two present values; every other gene has five.
    const std::vector<unsigned> present = {5, 5, 5, 5, 2, 5};
    // g1, g2 and g3 form pattern 1, so each has the other two as partners (nCE 2); the other genes
    // have none.
    const std::vector<int> patterns = {1, 1, 1, 0, 0, 0};
    for (std::size_t g = 0; g < genes.size(); ++g) {
        EXPECT_EQ(genes[g].id, ids[g]);
        EXPECT_EQ(genes[g].nPresent, present[g]);
        EXPECT_EQ(genes[g].nCE, patterns[g] ? 2 : 0);
        EXPECT_EQ(genes[g].pattern, patterns[g]);
    }
    // %.9g of the stored floats: g1 has mean 3 and sd sqrt(2.5), g5 mean 3 and sd sqrt(2).
    const std::vector<std::string> g1 = Split(Lines(Read("genes.txt")).at(1), '\t');
    ASSERT_EQ(g1.size(), 8u);
    // "3" rather than "3.00000000" shows that trailing zeros are dropped.
    EXPECT_EQ(g1[3], "3");
    // The sd divides by n - 1: values 1 to 5 have squared deviations 4+1+0+1+4 = 10, and 10/4 =
    // 2.5.
    EXPECT_EQ(g1[4], "1.58113885");
    // g5 has 2 and 4 present: mean 3, squared deviations 1+1 = 2 over n - 1 = 1, so sd sqrt(2).
    EXPECT_EQ(genes[4].mean, 3.0);
    // Compared as float because the file holds the stored float.
    EXPECT_EQ(float(genes[4].sd), std::sqrt(2.0f));

    // Header plus five arrays.
    const std::vector<std::string> arrays = Lines(Read("arrays.txt"));
    ASSERT_EQ(arrays.size(), 6u);
    // A1 holds 1, 2, 5, 1, (NA), 7: mean 16/5 = 3.2, and squared deviations 28.8 over 4 give sd
    // sqrt(7.2) = 2.683. The printed digits are those of the floats.
    EXPECT_EQ(arrays[1], "1\tA1\t3.20000005\t2.68328166");
    EXPECT_EQ(arrays[5].substr(0, 5), "5\tA5\t");

    // One signed byte per cell, row by row: 6 × 6 = 36 bytes.
    const std::string matrix = Read("matrix.bin");
    ASSERT_EQ(matrix.size(), 36u);
    // A gene with itself has correlation 1, stored as 100.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(int(std::int8_t(matrix[i * 6 + i])), 100);
    // g1 with g3: r is -0.9999999999999998 in double, truncated toward zero.
    EXPECT_EQ(int(std::int8_t(matrix[0 * 6 + 2])), -99); // upper cell
    // Both triangles hold -99 here, since power 1 leaves the value unchanged.
    EXPECT_EQ(int(std::int8_t(matrix[2 * 6 + 0])), -99); // lower cell

    // With crlf set, every line of the pairs file must end in CR LF.
    const std::vector<std::string> pairs = Lines(Read("pairs.ce"), true);
    // Four header lines plus one per pair: g1-g2, g1-g3 and g2-g3.
    ASSERT_EQ(pairs.size(), 7u);
    // Default power 1 and threshold 0.9, printed with %f.
    EXPECT_EQ(pairs[1], "\"Filtering power:\"\t1");
    EXPECT_EQ(pairs[2], "\"Filtering threshold:\"\t0.900000");
    // "g1_at" takes five characters, so searching for a tab from position 6 skips the one after
    // the ID and stops at the one after the name.
    EXPECT_EQ(pairs[4].substr(0, pairs[4].find('\t', 6)), "g1_at\tAlpha [NM_000001]");

    const std::vector<std::string> filtered = Lines(Read("filtered.txt"), true);
    // Header plus the three co-expressed genes.
    ASSERT_EQ(filtered.size(), 4u);
    EXPECT_EQ(filtered[0], "\"ID\"\t\"Name\"\t\"A1\"\t\"A2\"\t\"A3\"\t\"A4\"\t\"A5\"");

    // --gene-list 2 is the second gene (1-based).
    const std::vector<std::string> list = Lines(Read("list.txt"), true);
    // The first two lines after the title give the chosen gene's ID and name.
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(list[1], "\"ID:\"\t\"g2_at\"");
    EXPECT_EQ(list[2], "\"Name:\"\t\"Beta [NM_000002]\"");

    const std::vector<std::string> pattern = Lines(Read("pattern.txt"), true);
    // Six header lines plus the three genes of pattern 1.
    ASSERT_EQ(pattern.size(), 9u);
    EXPECT_EQ(pattern[0], "\"The list of genes from the same pattern (1) as gene:\"");
    EXPECT_EQ(pattern[1], "\"ID:\"\t\"g1_at\"");
}

TEST_F(CliTest, GeneListNumberBeyondTheTable)
{
    // 6 genes: 6 is the last one, 7 is a usage error found after loading and
    // before any file is written.
    CliResult r = Run({"t.txt", "--gene-list", "6", "l.txt"});
    // 6 is the last valid number and lists g6.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(Read("l.txt"), true).at(1), "\"ID:\"\t\"g6_at\"");

    fs::remove(Dir / "l.txt");
    // The bad gene number must also stop the --filtered and --genes outputs around it.
    r = Run({"t.txt", "--filtered", "f.txt", "--gene-list", "7", "l.txt", "--genes", "g.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The refusal names the number given.
    EXPECT_NE(r.err.find("7"), std::string::npos);
    EXPECT_NE(r.err.find("Usage: korvalent-cli"), std::string::npos);
    for (const char* f : {"f.txt", "l.txt", "g.txt"})
        EXPECT_FALSE(Exists(f)) << f;
}

// Pattern numbers that no gene has. "-1" is accepted as a number here, unlike "x", and reaches the
// same failure.
TEST_F(CliTest, PatternThatNoGeneCarries)
{
    for (const char* k : {"2", "-1", "999"}) {
        SCOPED_TRACE(k);
        const CliResult r = Run(
            {"t.txt", "--filtered", "f.txt", "--pairs", "p.ce", "--pattern", k, "k.txt", "--genes", "g.txt"});
        // Status 1, not 2. Even --filtered and --pairs, which come before the pattern file in
        // writing order, must stay unwritten.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("pattern ") + k), std::string::npos) << r.err;
        for (const char* f : {"f.txt", "p.ce", "k.txt", "g.txt"})
            EXPECT_FALSE(Exists(f)) << f;
    }
    // Pattern 0 (genes without a pattern) is carried by g4, g5 and g6.
    const CliResult r = Run({"t.txt", "--pattern", "0", "k.txt"});
    // Six header lines and three genes, the first being g4 in table order.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(Read("k.txt"), true);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "\"ID:\"\t\"g4_at\"");
}

// An output that is the table or another output is refused before anything is
// computed, however it is spelt: another path, a symbolic or a hard link. Two
// outputs to a device are only written one after the other.
TEST_F(CliTest, OutputThatIsTheTableOrAnotherOutputIsRefused)
{
    // Folder for the "sub/../" spellings.
    fs::create_directory(Dir / "sub");
    // Relative symbolic link to the table.
    fs::create_symlink("t.txt", Dir / "link.txt");
    // A second name for the table's own file.
    fs::create_hard_link(Dir / "t.txt", Dir / "hard.txt");
    // Dangling link: later.bin does not exist yet, and --genes later.bin in the same run would
    // create the file this link names.
    fs::create_symlink("later.bin", Dir / "dangling.bin");
    Write("old.txt", "earlier result\n");
    fs::create_symlink("old.txt", Dir / "old-link.txt");
    // Absolute spelling of the table.
    const std::string absolute = (Dir / "t.txt").string();
    struct Case {
        std::vector<std::string> args;
        // Both spellings must appear in the message; their order is not checked.
        std::string first, second; // both named in the message
    } cases[] = {
        {{"t.txt", "-q", "--filtered", "t.txt"}, "--filtered 't.txt'", "table 't.txt'"},
        {{"t.txt", "--matrix", "./t.txt"}, "--matrix './t.txt'", "table 't.txt'"},
        {{"t.txt", "--pairs", "sub/../t.txt"}, "--pairs 'sub/../t.txt'", "table 't.txt'"},
        {{"t.txt", "--genes", absolute}, "--genes '" + absolute + "'", "table 't.txt'"},
        {{"t.txt", "--arrays", "link.txt"}, "--arrays 'link.txt'", "table 't.txt'"},
        {{"link.txt", "--gene-list", "1", "t.txt"}, "--gene-list 't.txt'", "table 'link.txt'"},
        {{"./t.txt", "--pattern", "1", "hard.txt"}, "--pattern 'hard.txt'", "table './t.txt'"},
        // Not the first output: the check covers them all before any is written.
        {{"t.txt", "--genes", "g.txt", "--arrays", "t.txt"}, "--arrays 't.txt'", "table 't.txt'"},
        {{"t.txt", "--pairs", "x.txt", "--genes", "x.txt"}, "--pairs 'x.txt'", "--genes 'x.txt'"},
        {{"t.txt", "--genes", "./x.txt", "--matrix", "x.txt"}, "--matrix 'x.txt'", "--genes './x.txt'"},
        {{"t.txt", "--filtered", "sub/../x.txt", "--arrays", "x.txt"},
         "--filtered 'sub/../x.txt'",
         "--arrays 'x.txt'"},
        {{"t.txt", "--matrix", "dangling.bin", "--genes", "later.bin"},
         "--matrix 'dangling.bin'",
         "--genes 'later.bin'"},
        {{"t.txt", "--pairs", "old.txt", "--arrays", "old-link.txt"},
         "--pairs 'old.txt'",
         "--arrays 'old-link.txt'"},
        {{"t.txt", "--save-table", "link.txt"}, "--save-table 'link.txt'", "table 't.txt'"},
        {{"t.txt", "--no-ce", "--save-table", "x.txt", "--genes", "./x.txt"},
         "--save-table 'x.txt'",
         "--genes './x.txt'"},
        // The annotation is an input as well.
        {{"t.txt", "--annotation", "old-link.txt", "--save-table", "old.txt"},
         "--save-table 'old.txt'",
         "annotation file 'old-link.txt'"},
    };
    // Names expected in the folder after each refused run; Run's own dot files are left out.
    const std::set<std::string> before = {"t.txt",   "link.txt",     "hard.txt", "dangling.bin",
                                          "old.txt", "old-link.txt", "sub"};
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: korvalent-cli"), std::string::npos);
        // Neither the table nor the earlier result may be touched by a refused run.
        EXPECT_EQ(Read("t.txt"), SmallTable);
        EXPECT_EQ(Read("old.txt"), "earlier result\n");
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(Dir))
            if (e.path().filename().string()[0] != '.') now.insert(e.path().filename().string());
        // A refused run creates no file, not even an empty output.
        EXPECT_EQ(now, before);
    }

    // Not refused: a device written twice, and an earlier result replaced
    // through its link, leaving no temporary file.
    const CliResult r =
        Run({"t.txt", "--genes", "/dev/null", "--arrays", "/dev/null", "--pairs", "old-link.txt"});
    // Writing /dev/null twice and writing through old-link.txt are both accepted.
    EXPECT_EQ(r.status, 0) << r.err;
    // The link stays a link rather than being replaced by a plain file.
    EXPECT_TRUE(fs::is_symlink(Dir / "old-link.txt"));
    // The pairs land in old.txt: seven lines, as for t.txt in AllFilesFromOneRun.
    EXPECT_EQ(Lines(Read("old.txt"), true).size(), 7u);
    // A name starting with ".old.txt." beside the result would be a leftover from writing it.
    for (const auto& e : fs::directory_iterator(Dir))
        EXPECT_NE(e.path().filename().string().rfind(".old.txt.", 0), 0u) << e.path();
}

// The files of one run agree with each other and with the summary.
TEST_F(CliTest, SampleFilesAgree)
{
    // The sample with every output that describes pairs and patterns. Counts derived from the
    // matrix are then compared with the other files and the summary.
    const CliResult r =
        Run({SampleTable, "--matrix", "m.bin", "--genes", "g.txt", "--pairs", "p.ce", "--filtered", "f.txt",
             "--pattern", "2", "k.txt", "--gene-list", "300", "l.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<GeneRow> genes = ParseGenes(Read("g.txt"));
    const std::string m = Read("m.bin");
    const int n = 300;
    ASSERT_EQ(genes.size(), std::size_t(n));
    ASSERT_EQ(m.size(), std::size_t(n) * n);
    // Row-major: cell (i, j) is byte i × n + j, read as a signed value.
    auto cell = [&](int i, int j) { return int(std::int8_t(m[std::size_t(i) * n + j])); };

    int pairs = 0, ceGenes = 0, maxPattern = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(cell(i, i), 100);
        int partners = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            // The lower triangle (row index above column index) holds the filtered value, 0 for a
            // pair that is not co-expressed. The upper triangle holds the stored correlation, as
            // RenewRefiltersTheStoredCorrelations relies on.
            const int lower = cell(std::max(i, j), std::min(i, j));
            const int upper = cell(std::min(i, j), std::max(i, j));
            // A nonzero filtered value marks a co-expressed pair.
            if (lower != 0) {
                ++partners;
                // With power 1 the filtered value equals the stored correlation.
                EXPECT_EQ(lower, upper) << i << "," << j; // power 1
                // Partners always share a pattern.
                EXPECT_EQ(genes[i].pattern, genes[j].pattern);
            }
        }
        // nCE in the genes file is the number of partners found in the matrix.
        EXPECT_EQ(genes[i].nCE, partners) << i;
        pairs += partners;
        // The bool adds 1 for each gene with at least one partner.
        ceGenes += partners > 0;
        maxPattern = std::max(maxPattern, genes[i].pattern);
        // A gene has a pattern exactly when it has a partner.
        EXPECT_EQ(genes[i].pattern > 0, partners > 0);
    }
    // Every pair was counted once from each of its genes.
    pairs /= 2;
    EXPECT_NE(r.out.find("coexpressed genes: " + std::to_string(ceGenes) + "\n"), std::string::npos) << r.out;
    // The summary's pattern count must equal the highest pattern number in the genes file.
    EXPECT_NE(r.out.find("patterns: " + std::to_string(maxPattern) + "\n"), std::string::npos) << r.out;
    // Four header lines plus one per pair; the filtered table has a header plus one line per
    // co-expressed gene.
    EXPECT_EQ(Lines(Read("p.ce"), true).size(), std::size_t(4 + pairs));
    EXPECT_EQ(Lines(Read("f.txt"), true).size(), std::size_t(1 + ceGenes));

    // The pattern file names the first gene of pattern 2 (gene 1 is not in it).
    ASSERT_NE(genes[0].pattern, 2);
    // The first gene in table order that carries pattern 2.
    const auto first =
        std::find_if(genes.begin(), genes.end(), [](const GeneRow& g) { return g.pattern == 2; });
    ASSERT_NE(first, genes.end());
    const std::vector<std::string> k = Lines(Read("k.txt"), true);
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k[1], "\"ID:\"\t\"" + first->id + "\"");
    // Six header lines plus one per gene of the pattern.
    EXPECT_EQ(k.size(), 6 + std::size_t(std::count_if(genes.begin(), genes.end(),
                                                      [](const GeneRow& g) { return g.pattern == 2; })));

    // Gene 300 is the last line of the table.
    const std::vector<std::string> l = Lines(Read("l.txt"), true);
    // Six header lines come before the rows.
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(l[1], "\"ID:\"\t\"" + genes[n - 1].id + "\"");
    // From the seventh line on, the gene's own ID starts exactly one row.
    EXPECT_EQ(std::count_if(l.begin() + 6, l.end(),
                            [&](const std::string& s) { return s.rfind(genes[n - 1].id + "\t", 0) == 0; }),
              1);
}

// After --renew the matrix holds the re-filtered stored correlations, the
// writers report the renewed power and threshold, and the summary counts
// genes with a co-expressed partner of higher index.
TEST_F(CliTest, RenewRefiltersTheStoredCorrelations)
{
    // Each case gives the power and threshold passed to --renew.
    struct Case {
        int p;
        std::string t;
    };
    for (const Case& c : std::vector<Case>{{2, "0.8"}, {1, "0.95"}, {3, "0.7"}}) {
        SCOPED_TRACE(std::to_string(c.p) + " " + c.t);
        // The first filter at 0.6 is then replaced by --renew with p and t.
        const CliResult r = Run({SampleTable, "-t", "0.6", "--renew", std::to_string(c.p), c.t, "--matrix",
                                 "m.bin", "--genes", "g.txt", "--pairs", "p.ce"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<GeneRow> genes = ParseGenes(Read("g.txt"));
        const std::string m = Read("m.bin");
        const int n = 300;
        ASSERT_EQ(m.size(), std::size_t(n) * n);
        auto cell = [&](int i, int j) { return int(std::int8_t(m[std::size_t(i) * n + j])); };

        // The threshold on the stored value is t^(1/p), taken from the float of t. With p = 2 and
        // t = 0.8 it is 0.894, so |q| > 0.894 exactly when q² > 0.8.
        const double T = std::exp(std::log(double(std::stof(c.t))) * (1.0 / c.p));
        std::vector<int> nCE(n, 0);
        int running = 0, pairs = 0;
        for (int i = 0; i < n; ++i) {
            bool higher = false;
            for (int j = i + 1; j < n; ++j) {
                // The upper cell is in hundredths: 87 becomes 0.87.
                const double q = cell(i, j) * 0.01;
                int expected = 0;
                // Strictly greater: a value equal to the threshold does not count as co-expressed.
                if (std::fabs(q) > T) {
                    double v = 1;
                    // q^p by repeated multiplication keeps the sign for odd p.
                    for (int k = 0; k < c.p; ++k)
                        v *= q;
                    // Truncated toward zero: q = -0.95 with p = 3 gives -0.857375, hence -85.
                    expected = int(std::trunc(100 * v));
                    ++nCE[i];
                    ++nCE[j];
                    higher = true;
                    ++pairs;
                }
                // The lower cell holds the renewed value, or 0 for pairs below the threshold.
                EXPECT_EQ(cell(j, i), expected) << i << "," << j;
            }
            // Counts genes that have a partner of higher index, which is what the summary reports
            // after --renew.
            running += higher;
        }
        for (int g = 0; g < n; ++g)
            EXPECT_EQ(genes[g].nCE, nCE[g]) << g;
        EXPECT_NE(r.out.find("coexpressed genes: " + std::to_string(running) + "\n"), std::string::npos)
            << r.out;
        const std::vector<std::string> p = Lines(Read("p.ce"), true);
        // Four header lines plus one per renewed pair.
        ASSERT_EQ(p.size(), std::size_t(4 + pairs));
        EXPECT_EQ(p[1], "\"Filtering power:\"\t" + std::to_string(c.p));
        char expectedT[64];
        // The header prints the threshold with %f: "0.8" gives 0.800000.
        std::snprintf(expectedT, sizeof expectedT, "\"Filtering threshold:\"\t%f", std::stod(c.t));
        EXPECT_EQ(p[2], expectedT);
    }
}

TEST_F(CliTest, WritersReportTheTypedThreshold)
{
    // 16777217.5 has no float of its own: the calculation uses 16777218, the
    // file header the number as typed.
    const CliResult r = Run({"t.txt", "-t", "16777217.5", "--pairs", "p.ce", "--gene-list", "1", "l.txt"});
    // The threshold is far above any correlation, so nothing is co-expressed.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("coexpressed genes: 0\npatterns: 0\n"), std::string::npos);
    EXPECT_EQ(Lines(Read("p.ce"), true).at(2), "\"Filtering threshold:\"\t16777217.500000");
    const std::vector<std::string> l = Lines(Read("l.txt"), true);
    // The gene list file repeats the threshold on its fifth line, as typed.
    EXPECT_EQ(l.at(4), "\"Filtering threshold:\"\t16777217.500000");
    EXPECT_EQ(l.size(), 6u); // headers only
}

// ----------------------------------------------------------------- progress

TEST_F(CliTest, ProgressOnlyOnATerminalAndNotWhenQuiet)
{
    // Progress must appear only when standard error is a terminal, never with -q or --quiet, and
    // never without a co-expression calculation.
    struct Case {
        std::vector<std::string> args;
        Err err;
        std::vector<std::string> shown; // empty: standard error stays empty
    };
    const std::vector<Case> cases = {
        {{SampleTable}, Err::Terminal, {"co-expression", "100%"}},
        {{SampleTable, "--renew", "1", "0.95"}, Err::Terminal, {"co-expression", "re-calculation", "100%"}},
        {{SampleTable, "-q"}, Err::Terminal, {}},
        {{SampleTable, "--renew", "1", "0.95", "--quiet"}, Err::Terminal, {}},
        {{SampleTable}, Err::File, {}},
        {{SampleTable, "--no-ce"}, Err::Terminal, {}},
    };
    // Reference standard output from a quiet run with standard error sent to a file; progress must
    // not change standard output.
    const std::string expectedOut = Run({SampleTable, "-q"}).out;
    for (const Case& c : cases) {
        // The last argument and where standard error went name the case.
        SCOPED_TRACE(c.args.back() + (c.err == Err::Terminal ? " on a terminal" : " to a file"));
        const CliResult r = Run(c.args, c.err);
        EXPECT_EQ(r.status, 0);
        // Only the cases whose command line is the table alone, or the table with -q, must match;
        // --renew and --no-ce change the summary.
        if (c.args.size() == 1 || c.args[1] == "-q") EXPECT_EQ(r.out, expectedOut);
        // Without expected progress, standard error must be empty, even on a terminal.
        if (c.shown.empty()) EXPECT_EQ(r.err, "");
        for (const std::string& s : c.shown)
            EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        // The engine's own console texts never reach either stream.
        EXPECT_EQ(r.out.find("Progress:"), std::string::npos);
        // No backspace characters may appear in the captured standard error.
        EXPECT_EQ(r.err.find('\b'), std::string::npos);
    }
}

} // namespace

// ------------------------------------------------- line ends, memory, power

TEST_F(CliTest, CarriageReturnLineEndsLoadAsLineFeeds)
{
    // The sample with CR as its only line end must load as the LF original does.
    std::string text = ReadFile(SampleTable);
    ASSERT_FALSE(text.empty());
    // Every LF becomes CR.
    for (char& c : text)
        if (c == '\n') c = '\r';
    Write("cr.txt", text);
    // Reference run on the original LF table.
    const CliResult lf = Run({SampleTable, "--genes", "lf.tsv"});
    const CliResult cr = Run({"cr.txt", "--genes", "cr.tsv"});
    EXPECT_EQ(cr.status, 0) << cr.err;
    EXPECT_EQ(cr.out, Summary("cr.txt", "genes: 300\narrays: 12\nvalues: 3600\nmissing: 74 (2%)\n"
                                        "mean: 8.83850\nsd: 2.34790\n",
                              "coexpressed genes: 58\npatterns: 11\n"));
    // Everything after the first line, which names the table, must match.
    EXPECT_EQ(cr.out.substr(cr.out.find('\n')), lf.out.substr(lf.out.find('\n')));
    // The genes files of both runs must be identical.
    EXPECT_EQ(Read("cr.tsv"), Read("lf.tsv"));
}

namespace {

// Sets KORVALENT_MEMORY_AVAILABLE (inherited by the tool) for the life of the object.
struct cFakeMemory {
    // Set with overwrite before Run forks, so the tool inherits the value. The destructor unsets
    // it, so later runs in the process do not inherit it.
    explicit cFakeMemory(const std::string& bytes) { ::setenv("KORVALENT_MEMORY_AVAILABLE", bytes.c_str(), 1); }
    ~cFakeMemory() { ::unsetenv("KORVALENT_MEMORY_AVAILABLE"); }
};

} // namespace

TEST_F(CliTest, TableThatDoesNotFitInMemoryIsRefused)
{
    // The limit stays in force for the rest of this test.
    const cFakeMemory fake("1000000");
    const CliResult r = Run({"t.txt", "--genes", "g.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Expected byte count. With 8-byte pointers it is 6 × (316 + 8 + 20) + 360 = 2424; the formula
    // uses sizeof(float*), so the text also matches other pointer sizes.
    const std::string bytes = std::to_string(6 * (316 + sizeof(float*) + 4 * 5) + 72 * 5);
    // The whole of standard error is compared, so the wording and the single line must match
    // exactly.
    EXPECT_EQ(r.err, "korvalent-cli: Cannot load the table 't.txt'. Not enough memory to load the table (" + bytes +
                         " bytes needed).\n");
    EXPECT_FALSE(Exists("g.txt"));
}

// The table fits the memory limit but the co-expression matrix does not, so the run is refused
// before computing; --no-ce and --edges-only succeed with the same limit.
TEST_F(CliTest, MatrixThatDoesNotFitInMemoryIsRefusedBeforeTheCalculation)
{
    // 20,000 genes of two arrays: the table takes under 7 MB, the matrix 381 MB.
    std::string text = "ID\tName\tA\tB\n";
    // 20,000 genes of two arrays.
    for (int g = 0; g < 20000; ++g)
        text += "gene_" + std::to_string(g) + "_at\tg\t" + std::to_string(g % 7) + "\t" + std::to_string(g % 5) + "\n";
    Write("wide.txt", text);
    // 100 << 20 is 104857600 bytes, reported as 100 MB.
    const cFakeMemory fake(std::to_string(100 << 20));
    const CliResult r = Run({"wide.txt", "--genes", "g.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // 20000 × 20000 = 400000000 bytes, which is 381.47 in units of 2^20, printed as 381 MB.
    EXPECT_EQ(r.err, "korvalent-cli: Not enough memory for the co-expression matrix of 20000 genes: 381 MB needed, "
                     "100 MB available. Use --edges-only to keep only the co-expressed pairs (memory for the "
                     "table and the pairs), e.g. korvalent-cli wide.txt --edges-only --pairs pairs.ce\n");
    EXPECT_FALSE(Exists("g.txt"));
    // Without the matrix the table alone fits.
    const CliResult n = Run({"wide.txt", "--no-ce"});
    EXPECT_EQ(n.status, 0) << n.err;
    // So does the edge-list calculation, with the same memory.
    const CliResult e = Run({"wide.txt", "--edges-only", "--genes", "g.txt", "-q"});
    // The edge-list run writes its genes file within the limit.
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(Exists("g.txt"));
}

// The highest allowed power runs for both the first calculation and --renew; the largest int is
// refused with status 2.
TEST_F(CliTest, LargestPowerRunsAndAboveItIsRefused)
{
    const CliResult ok = Run({SampleTable, "-p", "1000", "-t", "0.5", "--renew", "1000", "0.4"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    const CliResult no = Run({SampleTable, "-p", "2147483647"});
    EXPECT_EQ(no.status, 2);
    EXPECT_EQ(no.out, "");
    // Only the first line of standard error is compared; the usage follows it.
    EXPECT_EQ(no.err.substr(0, no.err.find('\n')),
              "korvalent-cli: The correlation power must be at most 1000: higher powers would take too long to "
              "compute.");
}

// ---------------------------------------------------------------- measures

TEST_F(CliTest, MeasureOptionsRunTheChosenMeasure)
{
    // Each matrix from the tool is compared byte for byte with the matrix the engine library
    // builds with the same options, and the summary count with the library's nCEGenes.
    struct Case {
        std::vector<std::string> args;
        cCEOptions o;
        int p;
        float t;
    };
    // Options with measure, bins, MI threshold, signed flag and minimum of common arrays. Cases
    // that leave these off the command line pass 16, 0.5f, false and 3, the values the tool must
    // use then.
    auto with = [](cCEMeasure m, int bins, float mt, bool sig, int minCommon) {
        cCEOptions o;
        o.Measure = m;
        o.Bins = bins;
        o.MIThreshold = mt;
        o.Signed = sig;
        o.MinCommon = minCommon;
        return o;
    };
    // The mi case gives no -t, so its threshold is 0.9, the default also seen in the pairs header
    // of AllFilesFromOneRun.
    const std::vector<Case> cases = {
        {{"--measure", "spearman", "-t", "0.7"}, with(cCEMeasure::Spearman, 16, 0.5f, false, 3), 1, 0.7f},
        {{"--measure", "bicor", "-p", "2", "-t", "0.5", "--signed"}, with(cCEMeasure::Bicor, 16, 0.5f, true, 3), 2,
         0.5f},
        {{"--measure", "mi", "--bins", "8", "--mi-threshold", "0.4"},
         with(cCEMeasure::MutualInformation, 8, 0.4f, false, 3), 1, 0.9f},
        {{"--measure", "pearson", "--min-common", "6", "-t", "0.6"}, with(cCEMeasure::Pearson, 16, 0.5f, false, 6),
         1, 0.6f},
    };
    // Loaded once for all cases; Load returns a positive count on success.
    cExprData d;
    ASSERT_GT(d.Load(SampleTable.c_str()), 0);
    for (const Case& c : cases) {
        std::vector<std::string> args = {SampleTable, "--matrix", "m.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // A fresh matrix for each case, sized by the gene count.
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        // CalcCE must report 1; d.nCEGenes is read after this call.
        ASSERT_EQ(d.CalcCE(&M, c.p, c.t, c.o), 1);
        const std::vector<std::int8_t> want = cetest::Cells(M);
        // The file's bytes against the cells from the test utility, viewed as raw bytes.
        EXPECT_EQ(Read("m.bin"), std::string(reinterpret_cast<const char*>(want.data()), want.size()))
            << c.args[1];
        EXPECT_NE(r.out.find("coexpressed genes: " + std::to_string(d.nCEGenes) + "\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(CliTest, BadMeasureOptionsExitTwo)
{
    // Bins of 1 and of 65 are both out of range, and a minimum of 2 common arrays is refused.
    const std::vector<UsageCase> cases = {
        {{"t.txt", "--measure", "kendall"}, "invalid measure 'kendall'"},
        {{"t.txt", "--measure"}, "needs"},
        {{"t.txt", "--measure", "mi", "--bins", "1"}, "number of bins"},
        {{"t.txt", "--measure", "mi", "--bins", "65"}, "number of bins"},
        {{"t.txt", "--bins", "x"}, "invalid number of bins"},
        {{"t.txt", "--measure", "mi", "--mi-threshold", "1.5"}, "mutual information threshold"},
        {{"t.txt", "--mi-threshold", "nan"}, "invalid threshold"},
        {{"t.txt", "--min-common", "2"}, "common arrays"},
        {{"t.txt", "--min-common"}, "needs"},
    };
    for (const UsageCase& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// ---------------------------------------------------------------- preparation

// Unlogged values; after log2(x + 1): gene_1 10 9 8 7, gene_2 2 3 4 5,
// gene_3 constant 6, gene_4 missing (from -1) 0 1 missing, gene_5 8 7 8 7.
const char* const RawTable = "ID\tName\tA1\tA2\tA3\tA4\n"
                             "gene_1\tOne\t1023\t511\t255\t127\n"
                             "gene_2\tTwo\t3\t7\t15\t31\n"
                             "gene_3\tThree\t63\t63\t63\t63\n"
                             "gene_4\tFour\t-1\t0\t1\tNA\n"
                             "gene_5\tFive\t255\t127\t255\t127\n";

// The steps are given out of order on the command line but run as the summary lists them: log2,
// min present, drop constant, top, quantile.
TEST_F(CliTest, PreparationStepsSummaryAndSavedTable)
{
    Write("raw.txt", RawTable);
    const CliResult r = Run({"raw.txt", "--quantile", "--top", "2", "--by", "mean", "--drop-constant",
                             "--min-present", "0.75", "--log2", "--no-ce", "--save-table", "prepared.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // --log2 given: no notice
    // After log2, gene_4 is missing, 0, 1, missing: only 2 of 4 present where 0.75 × 4 = 3 are
    // needed. gene_3 is constant. By mean, gene_1 (8.5) and gene_5 (7.5) beat gene_2 (3.5). The
    // final values 8.5, 8.5, 8, 8, 7.5, 7.5, 8, 8 have mean 8 and, with n - 1, sd sqrt(1/7) =
    // 0.37796.
    EXPECT_EQ(r.out, "file: raw.txt\n"
                     "log2: log2(x + 1), 1 values <= -1 set missing\n"
                     "min present: 0.75 of the arrays (3), kept 4 genes of 5\n"
                     "drop constant: 1 gene dropped, kept 3 genes\n"
                     "top: 2 by mean, kept 2 genes of 3\n"
                     "quantile: 4 arrays normalized\n"
                     "genes: 2\narrays: 4\nvalues: 8\nmissing: 0 (0%)\nmean: 8.00000\nsd: 0.37796\n");
    // Top by mean keeps gene_1 (8.5) and gene_5 (7.5); the quantile reference
    // is 7.5, 8.5, and the tied A3 and A4 values get 8.
    cExprData back;
    // Load returns the number of values, here 2 × 4.
    ASSERT_EQ(back.Load((Dir / "prepared.txt").c_str()), 8) << back.LoadMessage;
    EXPECT_STREQ(back.GeneID[0], "gene_1");
    EXPECT_STREQ(back.GeneID[1], "gene_5");
    EXPECT_STREQ(back.GeneName[1], "Five");
    // Expected rows of the saved table after the quantile step.
    const float want[2][4] = {{8.5f, 8.5f, 8, 8}, {7.5f, 7.5f, 8, 8}};
    for (int g = 0; g < 2; ++g)
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(back.Data[g][a], want[g][a]) << g << " " << a;

    // The same steps through the engine give the same table, bit for bit.
    cExprData d;
    // The raw table loaded from memory, with the same steps set as options below.
    ASSERT_GT(d.LoadBuffer(RawTable, std::strlen(RawTable)), 0);
    cPrepOptions o;
    o.log2 = true;
    o.minPresent = 0.75;
    o.dropConstant = true;
    o.topN = 2;
    o.topBy = cTopBy::Mean;
    o.quantile = true;
    std::vector<cPrepStep> steps;
    // Prepare returns an empty message on success.
    ASSERT_EQ(Prepare(d, o, steps), "");
    ASSERT_EQ(d.nGenes, back.nGenes);
    // memcmp compares the float bits, so even a rounding difference in the last bit shows.
    for (int g = 0; g < d.nGenes; ++g)
        EXPECT_EQ(0, std::memcmp(d.Data[g], back.Data[g], sizeof(float) * 4)) << g;
}

// Raw values without --log2 must raise a notice on standard error that points to --log2. --log2
// silences it, and t.txt's small values do not raise it.
TEST_F(CliTest, UnloggedValuesAreNoticedOnStandardError)
{
    Write("raw.txt", RawTable);
    // With "--log2 2", -1 is above -2, so no value becomes missing. With "--log2 raw.txt" the next
    // argument is not a number, so it is the table and offset 1 applies.
    struct Case {
        std::vector<std::string> args;
        bool notice;
        std::string log2Line; // expected in the summary, or empty
    } cases[] = {
        {{"raw.txt", "--no-ce"}, true, ""},
        {{"raw.txt", "--no-ce", "--drop-constant"}, true, ""},
        {{"raw.txt", "--no-ce", "--log2"}, false, "log2: log2(x + 1), 1 values <= -1 set missing\n"},
        // The optional offset is the next argument when that is a number.
        {{"--log2", "0.5", "raw.txt", "--no-ce"}, false, "log2: log2(x + 0.5), 1 values <= -0.5 set missing\n"},
        {{"--log2", "raw.txt", "--no-ce"}, false, "log2: log2(x + 1), 1 values <= -1 set missing\n"},
        {{"--log2", "2", "raw.txt", "--no-ce"}, false, "log2: log2(x + 2), 0 values <= -2 set missing\n"},
        {{"t.txt", "--no-ce"}, false, ""},
    };
    for (const Case& c : cases) {
        // The first two arguments name the case.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("look unlogged") != std::string::npos, c.notice) << r.err;
        // The notice names --log2 as the remedy.
        if (c.notice) EXPECT_NE(r.err.find("--log2"), std::string::npos) << r.err;
        if (!c.log2Line.empty()) EXPECT_NE(r.out.find(c.log2Line), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, BadPreparationOptionsExitTwo)
{
    // --top takes a count or a percentage, --by only works with --top, and --symbol-column and
    // --drop-unannotated only work with --annotation.
    const std::vector<UsageCase> cases = {
        {{"t.txt", "--top", "0"}, "invalid number of genes '0'"},
        {{"t.txt", "--top", "-5"}, "invalid number of genes"},
        {{"t.txt", "--top", "five"}, "invalid number of genes"},
        {{"t.txt", "--top", "101%"}, "invalid percentage '101%'"},
        {{"t.txt", "--top", "0%"}, "invalid percentage"},
        {{"t.txt", "--top", "10", "--by", "median"}, "invalid score 'median'"},
        {{"t.txt", "--by", "mad"}, "--by needs --top"},
        {{"t.txt", "--min-present", "1.5"}, "invalid fraction"},
        {{"t.txt", "--min-present", "x"}, "invalid fraction"},
        {{"t.txt", "--collapse", "max"}, "invalid collapse 'max'"},
        {{"t.txt", "--collapse-by", "name"}, "invalid key 'name'"},
        {{"t.txt", "--symbol-column", "Symbol"}, "--symbol-column needs --annotation"},
        {{"t.txt", "--drop-unannotated"}, "--drop-unannotated needs --annotation"},
        {{"t.txt", "--annotation"}, "needs a file name"},
        {{"t.txt", "--save-table"}, "needs a file name"},
        {{"t.txt", "--save-table", ""}, "file name is empty"},
    };
    for (const UsageCase& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Preparation fails after loading, so the status is 1 and --save-table writes nothing.
TEST_F(CliTest, PreparationFailureWritesNothing)
{
    // An annotation whose only probe ID is in no table row.
    Write("ann.txt", "ID\tGene symbol\nother_at\tX\n");
    // An annotation without a "Gene symbol" column.
    Write("noc.txt", "ID\tTitle\tMore\ng1_at\tA\tB\n");
    // In the last case, offset -7 turns every value of 7 or less into missing. Every t.txt gene
    // has such a value, and --min-present 1 needs all arrays present, so no gene is left.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"t.txt", "--annotation", "absent.annot.gz", "--save-table", "s.txt"}, "cannot be opened"},
        {{"t.txt", "--annotation", "ann.txt", "--save-table", "s.txt"}, "No probe ID of the table"},
        {{"t.txt", "--annotation", "noc.txt", "--save-table", "s.txt"}, "no column \"Gene symbol\""},
        {{"t.txt", "--min-present", "1", "--drop-constant", "--top", "1", "--save-table", "s.txt", "--log2", "-7"},
         "No gene is left"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists("s.txt"));
    }
}

// Annotation gives each probe its symbol; --collapse maxmean then keeps one row per symbol.
TEST_F(CliTest, AnnotationAndCollapseBySymbol)
{
    // g1 and g2 share a symbol; g2 has the higher mean. g4 has none and stays.
    Write("GPL1.annot", "^Annotation\n!Annotation_platform = GPL1\n!platform_table_begin\n"
                        "ID\tGene title\tGene symbol\n"
                        "g1_at\talpha\tAB\ng2_at\tbeta\tAB\ng3_at\tgamma\tC\ng4_at\tdelta\t\n"
                        "g5_at\tepsilon\tE\ng6_at\tzeta\tF\n!platform_table_end\n");
    const CliResult r =
        Run({"t.txt", "--annotation", "GPL1.annot", "--collapse", "maxmean", "--no-ce", "--save-table", "s.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // g1 and g2 collapse into one row, so 6 rows become 5. g2's mean, (2+4+6+8+11)/5 = 6.2, beats
    // g1's 3, so g2 stays.
    EXPECT_NE(r.out.find("annotation: 5 of 6 probes have a symbol in \"Gene symbol\", 1 without one kept\n"
                         "collapse: max mean by symbol, 5 genes from 6 rows\ngenes: 5\n"),
              std::string::npos)
        << r.out;
    cExprData back;
    ASSERT_GT(back.Load((Dir / "s.txt").c_str()), 0);
    std::vector<std::string> rows;
    for (int g = 0; g < back.nGenes; ++g)
        rows.push_back(std::string(back.GeneID[g]) + " " + back.GeneName[g]);
    // The symbol replaces the name. g4, without a symbol, keeps an empty name, hence "g4_at ".
    EXPECT_EQ(rows, (std::vector<std::string>{"g2_at AB", "g3_at C", "g4_at ", "g5_at E", "g6_at F"}));
}

// The real GEO files, when the shared data folder is there.
TEST_F(CliTest, GeoDataSetPreparedEndToEnd)
{
    // Looked for next to the source tree; the test is skipped without both files.
    const fs::path data = fs::path(KORVALENT_SOURCE_ROOT) / ".." / "shared" / "data";
    if (!fs::exists(data / "GDS507.soft.gz") || !fs::exists(data / "GPL97.annot.gz"))
        GTEST_SKIP() << "no GDS507.soft.gz and GPL97.annot.gz in " << data;
    const CliResult r = Run({(data / "GDS507.soft.gz").string(), "--log2", "--annotation",
                             (data / "GPL97.annot.gz").string(), "--collapse", "maxmean", "--top", "5000", "--by",
                             "variance", "-t", "0.8", "--save-table", "gds.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 4702 genes × 17 arrays = 79934 values, which the reloaded saved table must hold as well.
    const std::string lines = "annotation: 13179 of 22645 probes have a symbol in \"Gene symbol\", 9466 without one kept\n"
                              "log2: log2(x + 1), 0 values <= -1 set missing\n"
                              "top: 5000 by variance, kept 5000 genes of 22645\n"
                              "collapse: max mean by symbol, 4702 genes from 5000 rows\n"
                              "genes: 4702\narrays: 17\nvalues: 79934\nmissing: 0 (0%)\n";
    EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("coexpressed genes: "), std::string::npos) << r.out;
    cExprData back;
    EXPECT_EQ(back.Load((Dir / "gds.txt").c_str()), 79934);
}

// ---------------------------------------------------------------- other formats

namespace {

// Series matrix: a title row for the samples, quoted IDs, and "null" for a missing value.
const char* const SeriesMatrixText = "!Series_title\t\"x\"\n"
                                     "!Sample_title\t\"Control A\"\t\"Treated B\"\n"
                                     "!series_matrix_table_begin\n"
                                     "\"ID_REF\"\t\"GSM1\"\t\"GSM2\"\n"
                                     "\"p1\"\t1\t2\n"
                                     "\"p2\"\t3\tnull\n"
                                     "!series_matrix_table_end\n";

// A family file with two platforms and one sample on each: GSM1 has probes a and b, GSM2 has probe
// x.
const char* const FamilyText = "^PLATFORM = GPL1\n"
                               "^PLATFORM = GPL2\n"
                               "^SAMPLE = GSM1\n!Sample_platform_id = GPL1\n!sample_table_begin\nID_REF\tVALUE\n"
                               "a\t1\nb\t2\n!sample_table_end\n"
                               "^SAMPLE = GSM2\n!Sample_platform_id = GPL2\n!sample_table_begin\nID_REF\tVALUE\n"
                               "x\t5\n!sample_table_end\n";

} // namespace

// Each format must load with the right counts and array names; failures must name the file and
// give the reason.
TEST_F(CliTest, ReadsOtherFormatsWithTheirOptions)
{
    // In t.csv, g1's empty A2 field and g2's NA are both missing: 2 of 4.
    Write("t.csv", "ID,Name,A1,A2\ng1,x,1,\ng2,y,NA,4\n");
    Write("t.tsv", "ID\tName\tA1\tA2\ng1_long_id\tx\t\t2\n");
    Write("semi.txt", "Probe;A1;A2\np1;1,5;2\n");
    // "?" counts as missing only when --missing lists it.
    Write("marks.csv", "ID,Name,A1,A2\ng1,x,?,2\n");
    Write("gse.txt", SeriesMatrixText);
    Write("family.soft", FamilyText);
    {
        // A gzip copy of t.csv, written with zlib, so the reader must decompress it.
        gzFile f = gzopen((Dir / "t.csv.gz").c_str(), "wb");
        const std::string text = "ID,Name,A1,A2\ng1,x,1,\ng2,y,NA,4\n";
        gzwrite(f, text.data(), unsigned(text.size()));
        gzclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        std::string summaryStart; // the summary from "format:" up to and with "missing:"
        std::string arrays;       // the array names in --arrays, blank-separated
    };
    // --sample-titles takes the array names from the title row with blanks dropped: "Control A"
    // becomes ControlA.
    const std::vector<Case> cases = {
        {{"t.csv"}, "format: delimited text (comma-separated)\ngenes: 2\narrays: 2\nvalues: 4\nmissing: 2 (50%)\n",
         "A1 A2"},
        {{"t.csv.gz"},
         "format: delimited text (comma-separated), gzip-compressed\ngenes: 2\narrays: 2\nvalues: 4\nmissing: 2 (50%)\n",
         "A1 A2"},
        // The own format reads an empty field as 0; as TSV it is missing.
        {{"t.tsv"}, "genes: 1\narrays: 2\nvalues: 2\nmissing: 0 (0%)\n", "A1 A2"},
        {{"t.tsv", "--format", "tsv"},
         "format: delimited text (tab-separated)\ngenes: 1\narrays: 2\nvalues: 2\nmissing: 1 (50%)\n", "A1 A2"},
        {{"semi.txt", "--delimiter", ";"},
         "format: delimited text (semicolon-separated)\ngenes: 1\narrays: 2\nvalues: 2\nmissing: 0 (0%)\n", "A1 A2"},
        {{"marks.csv", "--missing", "?,NA"},
         "format: delimited text (comma-separated)\ngenes: 1\narrays: 2\nvalues: 2\nmissing: 1 (50%)\n", "A1 A2"},
        {{"gse.txt"}, "format: GEO series matrix\ngenes: 2\narrays: 2\nvalues: 4\nmissing: 1 (25%)\n", "GSM1 GSM2"},
        {{"gse.txt", "--format", "geo", "--sample-titles"},
         "format: GEO series matrix\ngenes: 2\narrays: 2\nvalues: 4\nmissing: 1 (25%)\n", "ControlA TreatedB"},
        {{"family.soft", "--platform", "GPL1"},
         "format: GEO SOFT family file\ngenes: 2\narrays: 1\nvalues: 2\nmissing: 0 (0%)\n", "GSM1"},
        {{"family.soft", "--format", "soft", "--platform", "GPL2"},
         "format: GEO SOFT family file\ngenes: 1\narrays: 1\nvalues: 1\nmissing: 0 (0%)\n", "GSM2"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = c.args;
        // Every case also gets --no-ce and an arrays file.
        args.insert(args.end(), {"--no-ce", "--arrays", "a.txt"});
        const CliResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Starts with the file line, then the expected lines. The table's own format prints no
        // "format:" line.
        EXPECT_EQ(r.out.rfind("file: " + c.args[0] + "\n" + c.summaryStart, 0), 0u) << r.out;
        std::string names;
        const std::vector<std::string> lines = Lines(Read("a.txt"));
        for (std::size_t i = 1; i < lines.size(); ++i) { // after the header
            const std::vector<std::string> cells = Split(lines[i], '\t');
            // The second field of each row is the array name.
            if (cells.size() > 1) names += (names.empty() ? "" : " ") + cells[1];
        }
        EXPECT_EQ(names, c.arrays);
    }

    // Failures name the file and say why; nothing goes to standard output.
    const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
        {{"family.soft"}, "The series spans 2 platforms (GPL1, GPL2): choose the one to read."},
        {{"family.soft", "--platform", "GPL9"}, "The platform GPL9 is not in the file; it holds GPL1, GPL2."},
        {{"marks.csv"}, "Line 2: column 3 ('A1'): '?' is not a number"},
        {{"t.csv", "--format", "geo"}, "No line !series_matrix_table_begin"},
        {{"t.csv", "--missing", "NA"}, "Line 2: column 4 ('A2'): '' is not a number"},
    };
    // With "--missing NA" the given list replaces the default one, so g1's empty field is no
    // longer missing and is refused as a number. marks.csv without --missing refuses "?".
    for (const auto& [args, reason] : failures) {
        SCOPED_TRACE(args[0]);
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("'" + args[0] + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, ImportOptionsAreChecked)
{
    const std::vector<UsageCase> cases = {
        {{"t.txt", "--format", "xml"}, "invalid format 'xml'"},
        {{"t.txt", "--format"}, "needs"},
        {{"t.txt", "--delimiter", "ab"}, "invalid delimiter 'ab'"},
        {{"t.txt", "--delimiter", "\""}, "invalid delimiter"},
        {{"t.txt", "--format", "geo", "--delimiter", ","}, "--delimiter applies only to delimited tables"},
        {{"t.txt", "--platform"}, "needs"},
        {{"t.txt", "--missing"}, "needs"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The help also lists the import options.
    const CliResult help = Run({"--help"});
    for (const char* option : {"--format", "--delimiter", "--missing", "--sample-titles", "--platform"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// ---------------------------------------------------------------- edge-list mode and blocks

namespace {

// Genes in groups that follow shared profiles, noise genes, missing values.
std::string GroupedTable(int genes, int arrays, double missing, std::uint64_t seed)
{
    // Six shared profiles, one value per array. A gene draws a group: groups 0 to 5 follow their
    // profile, any other group gets noise only. Genes of one group therefore correlate, while the
    // rest are unrelated.
    cetest::cRng rng(seed);
    std::vector<std::vector<double>> profiles(6, std::vector<double>(static_cast<std::size_t>(arrays)));
    for (auto& p : profiles)
        for (double& x : p)
            x = rng.Normal();
    std::string text = "ID\tName";
    for (int a = 0; a < arrays; ++a)
        text += "\tA" + std::to_string(a + 1);
    text += '\n';
    char buf[32];
    for (int g = 0; g < genes; ++g) {
        const int group = rng.Below(8);
        // Noise scale of the gene: 0.3 plus a uniform draw.
        const double noise = 0.3 + rng.Uniform();
        // IDs and names shaped like the sample's.
        text += "g" + std::to_string(g) + "_at\tGene " + std::to_string(g) + " [NM_" + std::to_string(g) + "]";
        for (int a = 0; a < arrays; ++a) {
            const double x = (group < 6 ? profiles[group][a] : 0.0) + noise * rng.Normal();
            // A value goes missing when its uniform draw falls below missing, e.g. 0.03.
            if (rng.Uniform() < missing) {
                text += "\tNA";
            } else {
                // Shifted by 5 and written with four decimals.
                std::snprintf(buf, sizeof buf, "\t%.4f", 5 + x);
                text += buf;
            }
        }
        text += '\n';
    }
    return text;
}

// Files compared between the runs. net.nodes.tsv is not named on the command line; --network must
// write it next to net.tsv.
const std::vector<std::string> EdgeOutputs = {"pairs.ce",   "filtered.txt",    "genes.tsv", "pattern.txt",
                                              "list.txt",   "arrays.tsv",      "summary.txt", "ptable.tsv",
                                              "members.tsv", "order.txt", "net.tsv", "net.nodes.tsv"};

// All outputs of one run go into dir, with pattern 1, gene list 7, quiet, and two threads.
std::vector<std::string> OutputArgs(const std::string& dir)
{
    return {"--pairs",   dir + "/pairs.ce",   "--filtered", dir + "/filtered.txt", "--genes",   dir + "/genes.tsv",
            "--pattern", "1",                 dir + "/pattern.txt", "--gene-list", "7", dir + "/list.txt",
            "--arrays",  dir + "/arrays.tsv", "-q",         "--threads",           "2",
            "--pattern-table", dir + "/ptable.tsv", "--memberships", dir + "/members.tsv",
            "--order", "pattern", dir + "/order.txt", "--network", dir + "/net.tsv"};
}

// Sets an environment variable that the tool inherits for the life of the object. The name must
// outlive the object, as a string literal does.
struct cEnvVar {
    cEnvVar(const char* name, const std::string& value) : Name(name) { ::setenv(name, value.c_str(), 1); }
    ~cEnvVar() { ::unsetenv(Name); }
    const char* Name;
};

} // namespace

// The edge-list run, with its pairs in memory or in the temporary file, and
// the merge of four blocks (given in any order) write the dense run's files.
TEST_F(CliTest, EdgesOnlyAndMergedBlocksWriteTheDenseRunsFiles)
{
    // 1000 genes, 24 arrays, 3% missing values.
    const fs::path table = Write("big.txt", GroupedTable(1000, 24, 0.03, 11));
    struct cParams {
        std::vector<std::string> args;
    };
    // Four parameter sets: the default measure, power 2 with gene normalization, Spearman, and
    // signed bicor.
    const std::vector<cParams> params = {{{"-t", "0.7"}},
                                         {{"-p", "2", "-t", "0.35", "--gene-norm", "cs"}},
                                         {{"--measure", "spearman", "-t", "0.6"}},
                                         {{"--measure", "bicor", "-t", "0.6", "--signed"}}};
    for (const cParams& pc : params) {
        SCOPED_TRACE(pc.args.size() > 1 ? pc.args[1] : pc.args[0]);
        // Fresh output folders for each parameter set.
        for (const char* d : {"dense", "edges", "spill", "merged"}) {
            fs::remove_all(Dir / d);
            fs::create_directories(Dir / d);
        }
        auto run = [&](const std::string& dir, std::vector<std::string> extra) {
            std::vector<std::string> args = {"big.txt"};
            args.insert(args.end(), pc.args.begin(), pc.args.end());
            const std::vector<std::string> outs = OutputArgs(dir);
            args.insert(args.end(), outs.begin(), outs.end());
            args.insert(args.end(), extra.begin(), extra.end());
            // Standard output goes to summary.txt in the run's folder, so the summary is compared
            // like the other files.
            const CliResult r = Run(args, Err::File, (Dir / dir / "summary.txt").string());
            EXPECT_EQ(r.status, 0) << r.err;
        };
        run("dense", {});
        run("edges", {"--edges-only"});
        {
            // Only the spill run sees this variable.
            const cEnvVar small("KORVALENT_EDGE_MEMORY", "200");
            run("spill", {"--edges-only"});
        }
        // Blocks are computed in the order 3, 1, 4, 2 and merged in the order 4, 2, 1, 3; neither
        // order is sorted.
        for (int k : {3, 1, 4, 2}) {
            std::vector<std::string> args = {"big.txt", "--block", std::to_string(k) + "/4", "--block-out",
                                             "b" + std::to_string(k), "-q"};
            args.insert(args.end(), pc.args.begin(), pc.args.end());
            const CliResult r = Run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // Each block run reports its number in its summary.
            EXPECT_NE(r.out.find("block: " + std::to_string(k) + " of 4"), std::string::npos);
        }
        std::vector<std::string> margs = {"merge", "b4", "b2", "b1", "b3"};
        const std::vector<std::string> outs = OutputArgs("merged");
        margs.insert(margs.end(), outs.begin(), outs.end());
        const CliResult m = Run(margs, Err::File, (Dir / "merged" / "summary.txt").string());
        ASSERT_EQ(m.status, 0) << m.err;
        // The summary names the table as given; the merge names it by its full path.
        const std::string full = "file: " + fs::absolute(table).lexically_normal().string() + "\n";
        std::string merged = Read("merged/summary.txt");
        ASSERT_EQ(merged.rfind(full, 0), 0u) << merged;
        // With the first line replaced, the merged summary must equal the dense one.
        merged.replace(0, full.size(), "file: big.txt\n");
        EXPECT_EQ(merged, Read("dense/summary.txt"));
        // The dense pairs file has CR LF lines, so the comparisons below are of real output.
        EXPECT_NE(Read("dense/pairs.ce").find("\r\n"), std::string::npos);
        for (const std::string& f : EdgeOutputs) {
            const std::string dense = Read("dense/" + f);
            EXPECT_FALSE(dense.empty()) << f;
            EXPECT_EQ(Read("edges/" + f), dense) << f;
            EXPECT_EQ(Read("spill/" + f), dense) << f;
            // The merge's summary.txt was already compared above, after its first line was
            // replaced.
            if (f != "summary.txt") EXPECT_EQ(Read("merged/" + f), dense) << f;
        }
    }
}

TEST_F(CliTest, BadMergesAreRefusedAndWriteNothing)
{
    // Two different tables, from different seeds.
    Write("big.txt", GroupedTable(300, 12, 0.05, 3));
    Write("other.txt", GroupedTable(300, 12, 0.05, 4));
    // Writes one block with threshold 0.6 plus extra options. A failed ASSERT only returns from
    // the lambda, not from the test.
    auto block = [&](const std::string& table, const std::string& kn, const std::string& out,
                     std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {table, "--block", kn, "--block-out", out, "-q", "-t", "0.6"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(Run(args).status, 0);
    };
    block("big.txt", "1/3", "b1");
    block("big.txt", "2/3", "b2");
    block("big.txt", "3/3", "b3");
    // The same block number with power 2, from another table, and from a split into 4: each must
    // clash with b1 and b3.
    block("big.txt", "2/3", "p2", {"-p", "2"});
    block("other.txt", "2/3", "o2");
    block("big.txt", "2/4", "n2");
    const std::string b1 = Read("b1");
    // A block file cut short by five bytes.
    Write("cut", b1.substr(0, b1.size() - 5));
    Write("notablock", "hello\n");

    struct cBad {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 for blocks that do not fit together; status 2 for command lines refused before any
    // block is read.
    const std::vector<cBad> cases = {
        {{"merge", "b1", "b2"}, 1, "Blocks missing (of 3): 3."},
        {{"merge", "b1", "b2", "b3", "b2"}, 1, "Block 2 of 3 is given twice"},
        {{"merge", "b1", "p2", "b3"}, 1, "different parameters"},
        {{"merge", "b1", "o2", "b3"}, 1, "different tables"},
        {{"merge", "b1", "n2", "b3"}, 1, "different block counts"},
        {{"merge", "cut", "b2", "b3"}, 1, "is incomplete"},
        {{"merge", "notablock", "b2", "b3"}, 1, "is not a block file"},
        {{"merge", "missing", "b2", "b3"}, 1, "cannot be opened"},
        {{"merge", "b1", "b2", "b3", "-p", "2", "--pairs", "x"}, 2, "takes the power"},
        {{"merge", "b1", "b2", "b3", "--matrix", "x"}, 2, "--matrix needs the whole co-expression matrix"},
        {{"merge", "b1", "b2", "b3", "--pairs", "b2"}, 2, "is the block file 'b2'"},
        {{"merge", "--pairs", "x"}, 2, "merge needs the block files"},
    };
    for (const cBad& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // No refused merge writes its output.
        EXPECT_FALSE(Exists("x"));
    }
    // No case alters a block file.
    EXPECT_EQ(Read("b1"), b1);
    // A table changed since its blocks were computed.
    const CliResult ok = Run({"merge", "b1", "b2", "b3", "--genes", "x"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    fs::remove(Dir / "x");
    // Rewriting big.txt with another seed changes the table under the blocks.
    Write("big.txt", GroupedTable(300, 12, 0.05, 5));
    const CliResult changed = Run({"merge", "b1", "b2", "b3", "--genes", "x"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("is not the one the blocks were computed from"), std::string::npos) << changed.err;
    EXPECT_FALSE(Exists("x"));
}

TEST_F(CliTest, EdgeModeRefusesWhatNeedsTheWholeMatrix)
{
    const std::vector<UsageCase> cases = {
        {{"t.txt", "--edges-only", "--matrix", "m"}, "--matrix needs the whole co-expression matrix"},
        {{"t.txt", "--edges-only", "--renew", "1", "0.5"}, "--renew needs the whole co-expression matrix"},
        {{"t.txt", "--edges-only", "--scan", "s"}, "--scan needs the whole co-expression matrix"},
        {{"t.txt", "--block", "1/2", "--network", "n.tsv"}, "--network cannot be combined with --block"},
        {{"t.txt", "--edges-only", "--tree", "t.nwk"}, "--tree needs the whole co-expression matrix"},
        {{"t.txt", "--edges-only", "--order", "clustered", "o"}, "--order clustered needs the whole"},
        {{"t.txt", "--block", "1/2", "--memberships", "m"}, "--memberships cannot be combined with --block"},
        {{"t.txt", "--edges-only", "--no-ce"}, "--no-ce cannot be combined with --edges-only"},
        {{"t.txt", "--block", "1/2", "--pairs", "p"}, "--pairs cannot be combined with --block"},
        {{"t.txt", "--block", "3/2"}, "invalid block '3/2'"},
        {{"t.txt", "--block", "0/2"}, "invalid block '0/2'"},
        {{"t.txt", "--block", "1"}, "invalid block '1'"},
        {{"t.txt", "--block-out", "b"}, "--block-out needs --block"},
    };
    for (const UsageCase& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A block file that cannot be written is a failure.
    if (fs::exists("/dev/full")) {
        const CliResult full = Run({"t.txt", "--block", "1/1", "--block-out", "/dev/full", "-q"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
        EXPECT_EQ(full.out, "");
    }
    // The default block file name.
    const CliResult b = Run({"t.txt", "--block", "2/2", "-q"});
    EXPECT_EQ(b.status, 0) << b.err;
    // Without --block-out, the block file is named after the table: t.txt.block2-of-2.
    EXPECT_TRUE(Exists("t.txt.block2-of-2"));
}

// A merge reads and prepares the table again: with the blocks' preparation it
// writes the single run's pairs, without it the table is refused.
TEST_F(CliTest, MergeTakesTheBlocksPreparation)
{
    Write("big.txt", GroupedTable(300, 12, 0.05, 6));
    // Reference: one edge-list run with --top 150.
    const CliResult single = Run({"big.txt", "--top", "150", "-t", "0.6", "--edges-only", "--pairs", "one.ce", "-q"});
    ASSERT_EQ(single.status, 0) << single.err;
    for (int k : {1, 2})
        ASSERT_EQ(Run({"big.txt", "--top", "150", "-t", "0.6", "--block", std::to_string(k) + "/2", "--block-out",
                       "b" + std::to_string(k), "-q"})
                      .status,
                  0);
    // The merge prepares the table again. Without --top the prepared table differs from the
    // blocks' and is refused, with no output.
    const CliResult bare = Run({"merge", "b1", "b2", "--pairs", "bare.ce", "-q"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.err.find("prepared with other options"), std::string::npos) << bare.err;
    EXPECT_FALSE(Exists("bare.ce"));
    // With --top 150 the merged pairs must match the single run byte for byte.
    const CliResult merged = Run({"merge", "b1", "b2", "--top", "150", "--pairs", "two.ce", "-q"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(Read("one.ce"), Read("two.ce"));
}
