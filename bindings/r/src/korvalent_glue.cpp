// R entry points of the package, registered below. Values cross as R holds
// them: column-major genes x arrays doubles, NA (a NaN) as missing.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <string>
#include <vector>

#include "Coexpression.h"
#include "CorMatrix.h"
#include "ExprData.h"
#include "TableInput.h"

namespace {

// The engine's console hook would write to standard output; R owns that.
class cQuietData : public cExprData {
  public:
    void Print(const char*) override {}
};

std::vector<std::string> Texts(SEXP s)
{
    Rcpp::CharacterVector v(s);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(v.size()));
    for (R_xlen_t i = 0; i < v.size(); ++i)
        out.emplace_back(v[i] == NA_STRING ? "" : std::string(v[i]));
    return out;
}

void SetNorm(const std::string& mode, bool& center, bool& scale)
{
    center = mode == "cs" || mode == "c";
    scale = mode == "cs" || mode == "s";
}

} // namespace

// Builds a genes x genes correlation matrix of the rows of an R matrix. An unknown method name
// becomes an R error before any work is done. The result is written straight into the new R
// matrix's buffer, and a non-empty text from CorMatrix is raised as an R error.
extern "C" SEXP kv_cor_c(SEXP xs, SEXP methods, SEXP minCommons, SEXP threadss)
{
    // BEGIN_RCPP and END_RCPP turn C++ exceptions, Rcpp::stop included, into R errors so none
    // crosses into R's C code.
    BEGIN_RCPP
    Rcpp::NumericMatrix x(xs);
    cCorOptions o;
    if (!ParseCorMethod(Rcpp::as<std::string>(methods), o.Method)) Rcpp::stop("unknown method");
    o.MinCommon = Rcpp::as<int>(minCommons);
    o.Threads = Rcpp::as<int>(threadss);
    const int genes = x.nrow();
    const int arrays = x.ncol();
    // The square is taken in doubles so it cannot overflow int: 50,000 genes give 2.5e9 cells, a
    // count that int arithmetic would wrap.
    if (double(genes) * double(genes) > double(R_XLEN_T_MAX))
        Rcpp::stop("a matrix of " + std::to_string(genes) + " x " + std::to_string(genes) + " is too large for R");
    Rcpp::NumericMatrix out(genes, genes);
    const std::string why = CorMatrix(x.begin(), 1, genes, genes, arrays, o, out.begin());
    if (!why.empty()) Rcpp::stop(why);
    return out;
    END_RCPP
}

// Loads the R matrix with its gene IDs, names and array names into a silent engine table, then
// runs co-expression. The result comes back as an R list: the edge list, the per-gene results and
// the counts of coexpressed genes and patterns.
extern "C" SEXP kv_coexpression_c(SEXP xs, SEXP idss, SEXP namess, SEXP arrayss, SEXP powers, SEXP thresholds,
                                  SEXP geneNorms, SEXP arrayNorms, SEXP renews, SEXP renewPowers,
                                  SEXP renewThresholds, SEXP threadss)
{
    BEGIN_RCPP
    Rcpp::NumericMatrix x(xs);
    const int genes = x.nrow();
    const int arrays = x.ncol();
    cQuietData d;
    // The id, name and array vectors are converted first; an inconsistent table is refused by
    // TableFromValues and raised as an R error.
    std::string why = TableFromValues(d, x.begin(), 1, genes, genes, arrays, Texts(idss), Texts(namess), Texts(arrayss));
    if (!why.empty()) Rcpp::stop(why);
    cCoexpressionOptions o;
    o.Power = Rcpp::as<int>(powers);
    o.Threshold = Rcpp::as<double>(thresholds);
    // Each norm text sets two flags: "cs" gives centre and scale, "c" centre only, "s" scale only,
    // anything else neither.
    SetNorm(Rcpp::as<std::string>(geneNorms), o.GeneCenter, o.GeneScale);
    SetNorm(Rcpp::as<std::string>(arrayNorms), o.ArrayCenter, o.ArrayScale);
    o.Renew = Rcpp::as<bool>(renews);
    o.RenewPower = Rcpp::as<int>(renewPowers);
    o.RenewThreshold = Rcpp::as<double>(renewThresholds);
    o.Threads = Rcpp::as<int>(threadss);
    std::vector<cCoexpressionEdge> edges;
    why = RunCoexpression(d, o, edges);
    if (!why.empty()) Rcpp::stop(why);

    // The edges go into four parallel vectors. From and To are shifted to R's 1-based indexes, so
    // an edge between engine genes 0 and 2 returns as from=1, to=3.
    const R_xlen_t e = static_cast<R_xlen_t>(edges.size());
    Rcpp::IntegerVector from(e), to(e), r(e), v(e);
    for (R_xlen_t k = 0; k < e; ++k) {
        const cCoexpressionEdge& p = edges[static_cast<std::size_t>(k)];
        from[k] = p.From + 1;
        to[k] = p.To + 1;
        r[k] = p.R;
        v[k] = p.V;
    }
    // The per-gene results are read from the table, where RunCoexpression left them.
    Rcpp::IntegerVector nCE(genes), pattern(genes);
    Rcpp::NumericVector level(genes);
    for (int g = 0; g < genes; ++g) {
        nCE[g] = d.nCE[g];
        level[g] = double(d.CELevel[g]);
        pattern[g] = d.Pattern[g];
    }
    return Rcpp::List::create(Rcpp::Named("from") = from, Rcpp::Named("to") = to, Rcpp::Named("r") = r,
                              Rcpp::Named("v") = v, Rcpp::Named("nCE") = nCE, Rcpp::Named("CELevel") = level,
                              Rcpp::Named("pattern") = pattern, Rcpp::Named("coexpressed") = d.nCEGenes,
                              Rcpp::Named("patterns") = d.nPatterns);
    END_RCPP
}

// Reads a table file into a genes x arrays double matrix plus gene IDs, gene names and array
// names. A cell that IsPresent rejects becomes NA_REAL, so R sees it as missing.
extern "C" SEXP kv_read_c(SEXP paths)
{
    BEGIN_RCPP
    const std::string path = Rcpp::as<std::string>(paths);
    cQuietData d;
    const std::string why = ReadTable(d, path.c_str());
    if (!why.empty()) Rcpp::stop(why);
    const int genes = d.nGenes;
    const int arrays = d.nArrays;
    Rcpp::NumericMatrix values(genes, arrays);
    Rcpp::CharacterVector ids(genes), names(genes), arrayNames(arrays);
    for (int g = 0; g < genes; ++g) {
        ids[g] = d.GeneID[g];
        names[g] = d.GeneName[g];
        for (int a = 0; a < arrays; ++a) {
            const float f = d.Data[g][a];
            values(g, a) = IsPresent(f) ? double(f) : NA_REAL;
        }
    }
    for (int a = 0; a < arrays; ++a)
        arrayNames[a] = d.ArrayName[a];
    return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("ids") = ids,
                              Rcpp::Named("names") = names, Rcpp::Named("arrays") = arrayNames);
    END_RCPP
}

// The registration table for .Call. Each count must equal the number of SEXP parameters of its
// function, and the all-null entry ends the table.
static const R_CallMethodDef CallEntries[] = {
    {"kv_cor_c", reinterpret_cast<DL_FUNC>(&kv_cor_c), 4},
    {"kv_coexpression_c", reinterpret_cast<DL_FUNC>(&kv_coexpression_c), 12},
    {"kv_read_c", reinterpret_cast<DL_FUNC>(&kv_read_c), 1},
    {nullptr, nullptr, 0}};

extern "C" void R_init_korvalent(DllInfo* dll)
{
    R_registerRoutines(dll, nullptr, CallEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
