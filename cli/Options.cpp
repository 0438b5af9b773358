/*
 * Turns the batch tool's command-line arguments into Options and gives its usage text.
 * ParseArguments first scans for --help and --version, then walks the arguments once. The lambda
 * take advances the shared index, so an option's values are consumed and skipped by the loop.
 * Options the loop does not know are offered to ParseNetworkOption and ParsePrepOption in turn.
 * Values and combinations are checked only after the walk, so a repeated option's last value is
 * what gets checked. ParseInteger and ParseNumber accept only a whole, plain decimal text and are
 * used by the other option parsers too.
 */
#include "Options.h"

#include "ExprData.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace cli {

namespace {

// Only ASCII digits count; the locale plays no part.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Strips one leading '+', which std::from_chars does not accept; a sign may
// not be followed by another sign.
const char* SkipPlus(const std::string& text)
{
    const char* p = text.c_str();
    // Example: "+5" becomes "5". "+-5" and "++5" keep their '+', which the callers then reject. A
    // lone "+" moves onto the terminating null, which the callers see as an empty text.
    if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
    return p;
}

bool ParseMode(const std::string& text, NormMode& mode)
{
    // Each mode is a pair of flags, centre first and scale second; any other text, even in another
    // letter case, is refused.
    if (text == "cs")
        mode = {true, true};
    else if (text == "c")
        mode = {true, false};
    else if (text == "s")
        mode = {false, true};
    else
        return false;
    return true;
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

} // namespace

bool ParseInteger(const std::string& text, int& value)
{
    // The digit check comes before from_chars so that an empty text, a bare sign or a leading
    // space is refused. Example: "12x" stops from_chars early, end != last, so it fails.
    // "99999999999" overflows, ec is set, so it fails and value is left unchanged.
    const char* first = SkipPlus(text);
    const char* last = text.c_str() + text.size();
    const char* digits = *first == '-' ? first + 1 : first;
    if (digits == last || !IsDigit(*digits)) return false;
    int v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return false;
    value = v;
    return true;
}

bool ParseNumber(const std::string& text, double& value)
{
    const char* first = SkipPlus(text);
    const char* last = text.c_str() + text.size();
    const char* body = *first == '-' ? first + 1 : first;
    // Only decimal notation: no inf, nan or hexadecimal forms.
    if (body == last || !(IsDigit(*body) || (*body == '.' && body + 1 != last && IsDigit(body[1]))))
        return false;
    double v = 0;
    // The general format accepts both fixed and exponent notation; the whole text must be
    // consumed.
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || end != last) return false;
    value = v;
    return true;
}

// The engine's rule for each value, the other one of the pair taken as good.
bool ValidPower(int p)
{
    // The threshold is held at 1.0 and the power at 1, values taken as good, so any problem
    // reported concerns the value under test.
    return CEParametersProblem(p, 1.0).empty();
}

bool ValidThreshold(double t)
{
    return CEParametersProblem(1, t).empty();
}

ParseResult ParseArguments(const std::vector<std::string>& args)
{
    ParseResult r;
    Options& o = r.options;

    for (const std::string& a : args) {
        // The first pass stops at "--", so a "--help" after it is read as a table name, not as a
        // request for help.
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            o.help = true;
            // Help and version return before any other argument is checked, so they win over
            // errors elsewhere on the line.
            return r;
        }
        if (a == "--version") {
            o.version = true;
            return r;
        }
    }

    // Each failure returns a copy of the result carrying the message; the options filled so far
    // come with it.
    auto fail = [&r](std::string message) {
        r.error = std::move(message);
        return r;
    };

    bool haveTable = false;
    bool optionsEnded = false;
    std::string format = "auto";
    std::string delimiter;
    const std::size_t n = args.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& a = args[i];
        // An empty argument, a lone "-" and anything after "--" are taken as the table, even when
        // they start with '-'.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (haveTable)
                return fail("only one table may be given (" + Quoted(o.table) + ", " + Quoted(a) + ")");
            o.table = a;
            haveTable = true;
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }

        // Takes the value of the option `a`; false when none is left.
        std::string value;
        auto take = [&](std::string& out) {
            // Fails when no argument is left; otherwise moves i forward, so the for loop resumes
            // after the consumed value.
            if (i + 1 >= n) return false;
            out = args[++i];
            return true;
        };
        auto needs = [&](const char* what) { return fail("option " + a + " needs " + what); };
        auto takeFile = [&](std::optional<std::string>& out) -> bool {
            std::string file;
            if (!take(file)) return false;
            out = file;
            return true;
        };

        if (a == "--gene-norm" || a == "--array-norm") {
            // The mode text is stored in the --gene-norm or --array-norm field; whichever of these
            // options or --normalize comes last decides the value.
            if (!take(value)) return needs("a mode (cs, c or s)");
            NormMode mode;
            if (!ParseMode(value, mode))
                return fail("invalid mode " + Quoted(value) + " for " + a + " (use cs, c or s)");
            (a == "--gene-norm" ? o.geneNorm : o.arrayNorm) = mode;
        } else if (a == "--normalize") {
            o.geneNorm = {true, true};
            o.arrayNorm = {true, true};
        } else if (a == "--no-ce") {
            o.noCE = true;
        } else if (a == "-p" || a == "--power") {
            if (!take(value)) return needs("a power");
            if (!ParseInteger(value, o.power))
                return fail("invalid power " + Quoted(value) + " (an integer)");
        } else if (a == "-t" || a == "--threshold") {
            if (!take(value)) return needs("a threshold");
            if (!ParseNumber(value, o.threshold))
                return fail("invalid threshold " + Quoted(value) + " (a number with a point)");
        } else if (a == "--renew") {
            std::string t;
            // Both values are taken before either is parsed, so a missing threshold is reported as
            // a missing value, not as a bad power.
            if (!take(value) || !take(t)) return needs("a power and a threshold");
            if (!ParseInteger(value, o.renewPower))
                return fail("invalid power " + Quoted(value) + " for --renew (an integer)");
            if (!ParseNumber(t, o.renewThreshold))
                return fail("invalid threshold " + Quoted(t) + " for --renew (a number with a point)");
            o.renew = true;
        } else if (a == "--filtered") {
            if (!takeFile(o.filtered)) return needs("a file name");
        } else if (a == "--pairs") {
            if (!takeFile(o.pairs)) return needs("a file name");
        } else if (a == "--gene-list") {
            // The number and the file are both taken first; the number's range is checked only
            // after the loop.
            if (!take(value) || !takeFile(o.geneListFile)) return needs("a gene number and a file name");
            if (!ParseInteger(value, o.geneListNumber))
                return fail("invalid gene number " + Quoted(value) + " (an integer)");
        } else if (a == "--pattern") {
            if (!take(value) || !takeFile(o.patternFile)) return needs("a pattern number and a file name");
            if (!ParseInteger(value, o.patternNumber))
                return fail("invalid pattern number " + Quoted(value) + " (an integer)");
        } else if (a == "--matrix") {
            if (!takeFile(o.matrix)) return needs("a file name");
        } else if (a == "--genes") {
            if (!takeFile(o.genes)) return needs("a file name");
        } else if (a == "--arrays") {
            if (!takeFile(o.arrays)) return needs("a file name");
        } else if (a == "--measure") {
            if (!take(value)) return needs("a measure");
            if (value == "pearson")
                o.ce.Measure = cCEMeasure::Pearson;
            else if (value == "spearman")
                o.ce.Measure = cCEMeasure::Spearman;
            else if (value == "bicor")
                o.ce.Measure = cCEMeasure::Bicor;
            else if (value == "mi")
                o.ce.Measure = cCEMeasure::MutualInformation;
            else
                return fail("invalid measure " + Quoted(value) + " (use pearson, spearman, bicor or mi)");
        } else if (a == "--bins") {
            if (!take(value)) return needs("a number of bins");
            if (!ParseInteger(value, o.ce.Bins))
                return fail("invalid number of bins " + Quoted(value) + " (an integer)");
        } else if (a == "--mi-threshold") {
            double t = 0;
            if (!take(value)) return needs("a threshold");
            if (!ParseNumber(value, t))
                return fail("invalid threshold " + Quoted(value) + " (a number with a point)");
            // Stored as a float, the type the engine keeps; its range is checked later by
            // CEOptionsProblem.
            o.ce.MIThreshold = static_cast<float>(t);
        } else if (a == "--signed") {
            o.ce.Signed = true;
        } else if (a == "--min-common") {
            if (!take(value)) return needs("a number of arrays");
            if (!ParseInteger(value, o.ce.MinCommon))
                return fail("invalid number of arrays " + Quoted(value) + " (an integer)");
        } else if (a == "--edges-only") {
            o.edgesOnly = true;
        } else if (a == "--block") {
            if (!take(value)) return needs("a block K/N");
            const std::size_t slash = value.find('/');
            int k = 0, blocks = 0;
            // Example: "2/5" gives k 2 of 5. "0/5", "6/5", "2/" and "2" are refused, since both
            // sides must be integers with 1 <= K <= N.
            if (slash == std::string::npos || !ParseInteger(value.substr(0, slash), k) ||
                !ParseInteger(value.substr(slash + 1), blocks) || blocks < 1 || k < 1 || k > blocks)
                return fail("invalid block " + Quoted(value) + " (K/N with 1 <= K <= N)");
            o.blockK = k;
            o.blockN = blocks;
        } else if (a == "--block-out") {
            if (!takeFile(o.blockOut)) return needs("a file name");
        } else if (a == "--threads") {
            if (!take(value)) return needs("a thread count");
            // 0 is allowed and, by the usage text, means every hardware thread.
            if (!ParseInteger(value, o.threads) || o.threads < 0)
                return fail("invalid thread count " + Quoted(value) + " (0 or more)");
        } else if (a == "--format") {
            if (!take(format)) return needs("a format (auto, table, geo, soft, csv or tsv)");
        } else if (a == "--delimiter") {
            if (!take(delimiter)) return needs("a delimiter (tab, ',' or ';')");
        } else if (a == "--missing") {
            if (!take(value)) return needs("a comma-separated list of missing-value markers");
            // The given list replaces the default markers rather than adding to them.
            o.input.missing.clear();
            for (std::size_t b = 0;;) {
                const std::size_t c = value.find(',', b);
                // Example: "NA,,-" gives "NA", "" and "-"; an empty value gives one empty marker,
                // and a trailing comma adds an empty one.
                o.input.missing.push_back(value.substr(b, c == value.npos ? value.npos : c - b));
                if (c == value.npos) break;
                b = c + 1;
            }
        } else if (a == "--sample-titles") {
            o.input.sampleTitles = true;
        } else if (a == "--platform") {
            // An empty platform name is refused as if the value were missing.
            if (!take(o.input.platform) || o.input.platform.empty()) return needs("a platform (GPL...)");
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (std::string why; int got = ParseNetworkOption(a, take, o.network, why)) {
            if (got < 0) return fail(why);
        } else if (std::string why;
                   int got = ParsePrepOption(
                       a, take, [&]() -> const std::string* { return i + 1 < n ? &args[i + 1] : nullptr; },
                       o.prep, why)) {
            if (got < 0) return fail(why);
        } else {
            return fail("unknown option " + Quoted(a));
        }
    }

    // Values are checked once the last one of each option is known.
    if (!haveTable) return fail("no table given");
    // The delimiter is settled before the format, so that an automatic format becomes delimited
    // when a delimiter is given.
    if (!delimiter.empty()) {
        // "tab", the two characters backslash and t, and a real tab all mean a tab. Any other
        // single character is accepted except the double quote, newline and carriage return.
        if (delimiter == "tab" || delimiter == "\\t" || delimiter == "\t")
            o.input.delimiter = '\t';
        else if (delimiter.size() == 1 && delimiter != "\"" && delimiter != "\n" && delimiter != "\r")
            o.input.delimiter = delimiter[0];
        else
            return fail("invalid delimiter " + Quoted(delimiter) +
                        " (tab, ',', ';' or another single character)");
    }
    // Example: "--delimiter ;" alone gives a delimited table with ';'. "--format csv" without a
    // delimiter gives ','.
    if (format == "auto")
        o.input.format = delimiter.empty() ? cTableFormat::Auto : cTableFormat::Delimited;
    else if (format == "table")
        o.input.format = cTableFormat::Table;
    else if (format == "geo")
        o.input.format = cTableFormat::SeriesMatrix;
    else if (format == "soft")
        o.input.format = cTableFormat::Soft;
    else if (format == "csv" || format == "tsv") {
        o.input.format = cTableFormat::Delimited;
        if (delimiter.empty()) o.input.delimiter = format == "csv" ? ',' : '\t';
    } else
        return fail("invalid format " + Quoted(format) + " (use auto, table, geo, soft, csv or tsv)");
    // Example: "--format geo --delimiter ," is refused, since only csv, tsv or an automatic format
    // use the delimiter.
    if (!delimiter.empty() && o.input.format != cTableFormat::Delimited)
        return fail("--delimiter applies only to delimited tables (--format csv or tsv)");
    // Above the engine's limit its own sentence is shown, as in the window.
    if (o.power > MaxCEPower) return fail(CEParametersProblem(o.power, 1.0));
    // Only reached when the power is at or below the limit, so this message covers the lower
    // bound.
    if (!ValidPower(o.power))
        return fail("the power must be 1 or more (got " + std::to_string(o.power) + ")");
    if (!ValidThreshold(o.threshold))
        return fail("the threshold must be above 0 and finite as a 32-bit float");
    if (o.renew) {
        // The --renew pair is checked by the same rules, only when --renew was given.
        if (o.renewPower > MaxCEPower) return fail("--renew: " + CEParametersProblem(o.renewPower, 1.0));
        if (!ValidPower(o.renewPower))
            return fail("the --renew power must be 1 or more (got " + std::to_string(o.renewPower) + ")");
        if (!ValidThreshold(o.renewThreshold))
            return fail("the --renew threshold must be above 0 and finite as a 32-bit float");
    }
    if (std::string problem = CEOptionsProblem(o.ce); !problem.empty()) return fail(problem);
    // The gene number is checked only when --gene-list is present, since its default would fail
    // this test.
    if (o.geneListFile && o.geneListNumber < 1)
        return fail("the --gene-list gene number must be 1 or more (got " + std::to_string(o.geneListNumber) +
                    ")");
    // Each file option given as an empty argument is refused before any work starts.
    for (const std::optional<std::string>* f :
         {&o.filtered, &o.pairs, &o.geneListFile, &o.patternFile, &o.matrix, &o.genes, &o.arrays})
        if (*f && (*f)->empty()) return fail("an output file name is empty");
    if (std::string why = CheckNetworkOptions(o.network, o.noCE); !why.empty()) return fail(why);
    if (std::string why = CheckPrepOptions(o.prep); !why.empty()) return fail(why);
    if (o.blockOut && o.blockOut->empty()) return fail("an output file name is empty");
    // A block file path without --block would never be used, so the combination is refused.
    if (o.blockOut && !o.Block()) return fail("--block-out needs --block");
    if (o.EdgeMode()) {
        const char* mode = o.Block() ? "--block" : "--edges-only";
        // Only the first conflicting option in each chain below is named in the message.
        if (o.noCE) return fail(std::string("--no-ce cannot be combined with ") + mode);
        // These need every cell of the matrix, which edge-list mode never holds.
        const char* whole = o.matrix                                      ? "--matrix"
                            : o.renew                                     ? "--renew"
                            : o.network.scan                              ? "--scan"
                            : o.network.order && o.network.orderClustered ? "--order clustered"
                            : o.network.tree                              ? "--tree"
                                                                          : nullptr;
        if (whole)
            return fail(std::string(whole) +
                        " needs the whole co-expression matrix and cannot be combined with " + mode);
        // A block run writes only its block file, so every other output is refused here and left
        // to merge.
        if (o.Block()) {
            const char* output = o.prep.saveTable         ? "--save-table"
                                 : o.network.patternTable ? "--pattern-table"
                                 : o.network.memberships  ? "--memberships"
                                 : o.network.order        ? "--order"
                                 : o.network.network      ? "--network"
                                 : o.filtered             ? "--filtered"
                                 : o.pairs                ? "--pairs"
                                 : o.geneListFile         ? "--gene-list"
                                 : o.patternFile          ? "--pattern"
                                 : o.genes                ? "--genes"
                                 : o.arrays               ? "--arrays"
                                                          : nullptr;
            if (output)
                return fail(std::string(output) +
                            " cannot be combined with --block: a block writes only its block file; "
                            "'korvalent-cli merge' writes the outputs from all blocks");
        }
    }
    if (o.noCE) {
        // These outputs or steps depend on the co-expression result that --no-ce skips.
        const char* conflict = o.matrix         ? "--matrix"
                               : o.filtered     ? "--filtered"
                               : o.pairs        ? "--pairs"
                               : o.geneListFile ? "--gene-list"
                               : o.patternFile  ? "--pattern"
                               : o.renew        ? "--renew"
                                                : nullptr;
        if (conflict) return fail(std::string("--no-ce cannot be combined with ") + conflict);
    }
    // On success, r carries the options and an empty error.
    return r;
}

const char* UsageText()
{
    // Built once on the first call. The static string outlives every caller, so the returned
    // pointer stays valid; it embeds the prep and network usage texts in order.
    static const std::string text =
        std::string(
            "Usage: korvalent-cli TABLE [options]\n"
            "\n"
            "Loads an expression table, optionally normalizes it, computes the co-expression\n"
            "matrix and its patterns, writes the requested files and prints a summary.\n"
            "Options may stand before or after TABLE; a repeated option's last value wins.\n"
            "\n"
            "Reading the table (the format is detected from the content; gzip is read too):\n"
            "  --format F           auto (default), table (the program's own format), geo (GEO\n"
            "                       series matrix), soft (GEO SOFT DataSet or family file),\n"
            "                       csv or tsv (delimited text)\n"
            "  --delimiter C        delimited text: tab, ',', ';' or another single character\n"
            "                       (implies a delimited table; default: from the header line)\n"
            "  --missing LIST       comma-separated cells that mean a missing value in GEO and\n"
            "                       delimited tables (default: ,NA,NaN,null,-,#N/A; the empty\n"
            "                       entry is the empty cell)\n"
            "  --sample-titles      GEO: name the arrays by the sample titles, not the accessions\n"
            "  --platform GPL       GEO SOFT family file spanning several platforms: the one to read\n"
            "\n") +
        PrepUsageText() +
        std::string(
            "Normalization (the gene pass runs first):\n"
            "  --gene-norm MODE     between-gene pass: cs (centre and scale), c (centre), s (scale)\n"
            "  --array-norm MODE    between-array pass, same modes\n"
            "  --normalize          both passes with cs (a later --gene-norm/--array-norm overrides)\n"
            "\n"
            "Co-expression:\n"
            "  -p, --power P        correlation power, an integer from 1 to 1000 (default 1)\n"
            "  -t, --threshold T    filtering threshold above 0, with a point (default 0.9)\n"
            "  --renew P T          then re-filter the stored values with P and T (for mi: T only)\n"
            "  --measure M          pearson (default), spearman, bicor (biweight midcorrelation)\n"
            "                       or mi (normalized mutual information); -p and -t apply to\n"
            "                       pearson, spearman and bicor, mi uses --bins and --mi-threshold\n"
            "  --bins K             mi: equal-width bins per gene, 2 to 64 (default 16)\n"
            "  --mi-threshold T     mi: co-expressed above T, 0 to 1 (default 0.5)\n"
            "  --signed             only positive correlations count as co-expression\n"
            "  --min-common N       pairs with fewer common present arrays are never co-expressed\n"
            "                       (default 3)\n"
            "  --no-ce              skip co-expression (not with the co-expression files or --renew)\n"
            "  --threads N          worker threads; 0 uses every hardware thread (default)\n"
            "\n"
            "Tables too large for the matrix (nGenes^2 bytes):\n"
            "  --edges-only         keep only the co-expressed pairs, never the matrix; the same\n"
            "                       results and files, except --matrix, --renew, --scan, --tree\n"
            "                       and --order clustered, which need every pair's value\n"
            "  --block K/N          compute only row block K of N (blocks of equal pair count)\n"
            "                       and write its pairs to a block file, nothing else\n"
            "  --block-out FILE     the block file (default: TABLENAME.blockK-of-N here)\n"
            "  korvalent-cli merge BLOCKFILE... [files]\n"
            "                       joins the block files of one table into the files and summary\n"
            "                       of a single --edges-only run (power, threshold, measure and\n"
            "                       normalization come from the blocks)\n"
            "\n"
            "Files, written in this order after --save-table (the writers use the last power and\n"
            "threshold):\n"

            "  --filtered FILE      the genes with a co-expressed partner, as an expression table\n"
            "  --pairs FILE         every co-expressed pair\n"
            "  --gene-list N FILE   the genes co-expressed with gene N (1-based)\n"
            "  --pattern K FILE     the genes of pattern K (listed from gene 1)\n"
            "  --matrix FILE        the matrix as raw signed bytes, row 0 first, no header\n"
            "  --genes FILE         per gene: index, ID, nPresent, mean, sd, nCE, CELevel, pattern\n"
            "  --arrays FILE        per array: index, name, mean, sd\n"
            "\n") +
        NetworkUsageText() +
        std::string("Other:\n"
                    "  -q, --quiet          no progress display\n"
                    "  -h, --help           show this text\n"
                    "  --version            show the version\n"
                    "\n"
                    "The summary goes to standard output: file, the format when it is not the program's\n"
                    "own, one line per preparation step, genes, arrays, values, missing, mean, sd, then\n"
                    "coexpressed genes and patterns unless --no-ce is given. When the values look\n"
                    "unlogged and --log2 is not given, standard error says so.\n"
                    "Exit status: 0 success, 1 the table cannot be loaded or a file cannot be written,\n"
                    "2 bad arguments.\n");
    return text.c_str();
}

std::string DefaultBlockFile(const Options& o)
{
    // Only '/' is treated as a directory separator, and the file name is placed in the current
    // directory.
    const std::size_t slash = o.table.rfind('/');
    const std::string name = slash == std::string::npos ? o.table : o.table.substr(slash + 1);
    // Example: table "data/x.tsv" with block 2/5 gives "x.tsv.block2-of-5". A table path ending in
    // '/' leaves an empty name, so "table" is used.
    return (name.empty() ? std::string("table") : name) + ".block" + std::to_string(o.blockK) + "-of-" +
           std::to_string(o.blockN);
}

} // namespace cli
