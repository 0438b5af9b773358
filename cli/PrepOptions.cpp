/*
 * Parses and checks the batch tool's preparation options. The argument parser offers each argument
 * to ParsePrepOption, which fills the steps and --save-table in a PrepOptions. The Given flags
 * record options that only count beside another one. CheckPrepOptions then runs once, after every
 * argument is read, because options may come in any order. PrepUsageText supplies the matching
 * help section.
 */
#include "PrepOptions.h"

#include "Options.h"

#include <cerrno>
#include <charconv>

namespace cli {

namespace {

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// A whole number of genes, 1 or more.
bool ParseCount(const std::string& text, long& value)
{
    // The first character must be a digit, so signs, spaces and empty text fail here, before
    // from_chars could read a leading '-'. "12x" then fails on end != last, "0" fails v < 1, and
    // out-of-range text fails on ec.
    const char* first = text.c_str();
    const char* last = first + text.size();
    if (first == last || *first < '0' || *first > '9') return false;
    long v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || v < 1) return false;
    value = v;
    return true;
}

} // namespace

int ParsePrepOption(const std::string& a, const std::function<bool(std::string&)>& take,
                    const std::function<const std::string*()>& next, PrepOptions& o, std::string& error)
{
    cPrepOptions& p = o.steps;
    std::string value;
    // Both helpers set error and yield -1, so a branch can return them directly.
    auto needs = [&](const char* what) {
        error = "option " + a + " needs " + what;
        return -1;
    };
    // value is captured by reference, so the message quotes the text just taken: "--by foo" gives
    // "invalid score 'foo' for --by (use variance, mad or mean)".
    auto invalid = [&](const char* what, const char* hint) {
        error = "invalid " + std::string(what) + " " + Quoted(value) + " for " + a + " (" + hint + ")";
        return -1;
    };
    if (a == "--annotation") {
        if (!take(value) || value.empty()) return needs("a file name");
        p.annotation = value;
    } else if (a == "--symbol-column") {
        if (!take(value) || value.empty()) return needs("a column name");
        p.symbolColumn = value;
        o.symbolColumnGiven = true;
    } else if (a == "--drop-unannotated") {
        p.dropUnannotated = true;
        o.dropUnannotatedGiven = true;
    } else if (a == "--log2") {
        p.log2 = true;
        // The default offset stays unless the peeked argument parses as a number: "--log2 0.5"
        // sets 0.5, while "--log2 --top 100" keeps 1 and leaves --top for the next round.
        p.log2Offset = 1;
        // The offset is optional: the next argument is taken when it is a number.
        double offset = 0;
        if (const std::string* n = next(); n && ParseNumber(*n, offset)) {
            // Consumes the peeked number so the caller does not read it again as the table or as
            // an option.
            take(value);
            p.log2Offset = offset;
        }
    } else if (a == "--min-present") {
        if (!take(value)) return needs("a fraction from 0 to 1");
        double f = 0;
        // The comparison is written as a negated range, so NaN also fails.
        if (!ParseNumber(value, f) || !(f >= 0 && f <= 1)) return invalid("fraction", "0 to 1");
        p.minPresent = f;
    } else if (a == "--drop-constant") {
        p.dropConstant = true;
    } else if (a == "--top") {
        if (!take(value)) return needs("a number of genes N or a percentage P%");
        // Both are reset so a repeated --top replaces the earlier one and at most one of the two
        // is nonzero: "--top 10%" leaves topN 0 and topPercent 10.
        p.topN = 0;
        p.topPercent = 0;
        if (!value.empty() && value.back() == '%') {
            double percent = 0;
            // The '%' is stripped before parsing. The negated range rejects 0, values above 100
            // and NaN.
            if (!ParseNumber(value.substr(0, value.size() - 1), percent) || !(percent > 0 && percent <= 100))
                return invalid("percentage", "above 0 and up to 100%");
            p.topPercent = percent;
        } else if (!ParseCount(value, p.topN)) {
            return invalid("number of genes", "1 or more, or a percentage such as 10%");
        }
    } else if (a == "--by") {
        if (!take(value)) return needs("variance, mad or mean");
        if (value == "variance")
            p.topBy = cTopBy::Variance;
        else if (value == "mad")
            p.topBy = cTopBy::Mad;
        else if (value == "mean")
            p.topBy = cTopBy::Mean;
        else
            return invalid("score", "use variance, mad or mean");
        // Recorded so CheckPrepOptions can insist on --top.
        o.byGiven = true;
    } else if (a == "--collapse") {
        if (!take(value)) return needs("maxmean or mean");
        if (value == "maxmean")
            p.collapse = cCollapse::MaxMean;
        else if (value == "mean")
            p.collapse = cCollapse::Mean;
        else
            return invalid("collapse", "use maxmean or mean");
    } else if (a == "--collapse-by") {
        if (!take(value)) return needs("symbol or id");
        if (value == "symbol")
            p.collapseBy = cCollapseBy::Symbol;
        else if (value == "id")
            p.collapseBy = cCollapseBy::ID;
        else
            return invalid("key", "use symbol or id");
    } else if (a == "--quantile") {
        p.quantile = true;
    } else if (a == "--save-table") {
        if (!take(value)) return needs("a file name");
        // An empty name is accepted here and refused later by CheckPrepOptions.
        o.saveTable = value;
    } else {
        // Leaves error untouched, so the caller can try the argument against its other options.
        return 0;
    }
    return 1;
}

std::string CheckPrepOptions(const PrepOptions& o)
{
    const cPrepOptions& p = o.steps;
    if (p.annotation.empty() && o.symbolColumnGiven) return "--symbol-column needs --annotation";
    if (p.annotation.empty() && o.dropUnannotatedGiven) return "--drop-unannotated needs --annotation";
    // Valid values of topN and topPercent are above 0 and both start at 0, so both being 0 means
    // --top was never given.
    if (o.byGiven && p.topN == 0 && p.topPercent == 0) return "--by needs --top";
    if (o.saveTable && o.saveTable->empty()) return "an output file name is empty";
    // Any rule on the step values themselves is left to PrepOptionsProblem; its text, empty or
    // not, is the result.
    return PrepOptionsProblem(p);
}

const char* PrepUsageText()
{
    return "Preparing the table (after reading, before normalization; in this order):\n"
           "  --annotation FILE    gene symbols from a platform annotation (GEO GPL .annot or\n"
           "                       SOFT platform table, or a two-column ID and symbol table;\n"
           "                       gzip or plain) fill the gene names\n"
           "  --symbol-column NAME the annotation column holding the symbols (default\n"
           "                       'Gene symbol')\n"
           "  --drop-unannotated   drop the probes without a symbol (default: kept)\n"
           "  --log2 [OFFSET]      log2(x + OFFSET), OFFSET 1 unless the next argument is a\n"
           "                       number; values <= -OFFSET become missing\n"
           "  --min-present F      drop genes with values in fewer than F (0 to 1) of the arrays\n"
           "  --drop-constant      drop genes whose present values are all equal\n"
           "  --top N|P%           keep the N genes (or P percent of them) scoring highest\n"
           "  --by S               the score of --top: variance (default), mad or mean\n"
           "  --collapse M         rows sharing a gene symbol (after --annotation) or an ID\n"
           "                       become one: maxmean (the row of highest mean) or mean\n"
           "  --collapse-by K      collapse by symbol or id instead\n"
           "  --quantile           quantile normalization between the arrays\n"
           "  --save-table FILE    the whole table as used for co-expression (after preparation\n"
           "                       and normalization) in the program's own format; it loads\n"
           "                       again with the same values\n"
           "\n";
}

} // namespace cli
