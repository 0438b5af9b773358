// Preparation of a loaded table before the analysis: gene symbols from a
// platform annotation, log2 transform, filters, collapse of rows that share a
// symbol or an ID, and quantile normalization between arrays. Toolkit-free;
// reports through return values only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class cExprData;

enum class cTopBy { Variance, Mad, Mean };
enum class cCollapse { None, MaxMean, Mean };
// What rows are collapsed on. Auto: the gene symbol when this run applied an
// annotation, otherwise the ID.
enum class cCollapseBy { Auto, Symbol, ID };

struct cPrepOptions {
    std::string annotation; // file; empty: no annotation step
    std::string symbolColumn = "Gene symbol";
    bool dropUnannotated = false;
    bool log2 = false;
    double log2Offset = 1;
    double minPresent = 0; // fraction 0..1; 0: step off
    bool dropConstant = false;
    long topN = 0;
    double topPercent = 0; // 0: step off (topN wins when both are set)
    cTopBy topBy = cTopBy::Variance;
    cCollapse collapse = cCollapse::None;
    cCollapseBy collapseBy = cCollapseBy::Auto;
    bool quantile = false;
};

struct cPrepStep {
    std::string name; // "annotation", "log2", "min present", "drop constant", "top", "collapse", "quantile"
    std::string line; // the log line, beginning with the name
    int genesBefore;
    int genesAfter;
};

// Empty when the options can be used; otherwise the message (a bad offset,
// fraction, count or percentage). Prepare checks this first.
std::string PrepOptionsProblem(const cPrepOptions& o);

// True when at least one step is chosen.
bool AnyPrepStep(const cPrepOptions& o);

// Applies the chosen steps in order annotation, log2, filters (min present,
// drop constant, top), collapse, quantile; on success d holds the prepared
// table (statistics recomputed, co-expression results cleared) and steps one
// entry per applied step with its log line. On failure d is unchanged and the
// message is returned. cancel() returning true stops it (d unchanged, the
// message says it was cancelled). A step that would leave no gene fails.
std::string Prepare(cExprData& d, const cPrepOptions& o, std::vector<cPrepStep>& steps,
                    const std::function<bool()>& cancel = {});

// Runs the same steps without changing d, for showing how many genes each
// step keeps before the user applies them: steps as Prepare would give them.
std::string PreviewPrepare(const cExprData& d, const cPrepOptions& o, std::vector<cPrepStep>& steps,
                           const std::function<bool()>& cancel = {});

// True when the values look unlogged: the 99th percentile of the present values
// is above 100 (in a table of more than about a million present values, of
// every k-th one). why, when given, says it in words.
bool LooksUnlogged(const cExprData& d, std::string* why = nullptr);

// A platform annotation read from a file: probe ID to gene symbol.
struct cAnnotation {
    std::vector<std::string> ids;     // in file order, quotes removed
    std::vector<std::string> symbols; // empty when the probe has none
};

// Reads an annotation file, gzip-compressed or plain: a GEO platform file
// (GPL .annot or SOFT, table between !platform_table_begin and
// !platform_table_end) or any tab-delimited table whose first line that does
// not begin with '^', '!' or '#' is the header. IDs are the first column;
// symbols come from the column named `column` (case ignored), or from the
// second column of a two-column table when no column has that name. "---"
// counts as no symbol. Returns an empty text or the message (naming the file,
// and the line for bad content).
std::string ReadAnnotation(const std::string& path, const std::string& column, cAnnotation& out);
