/*
 * Runs the co-expression analysis on a table in memory and returns the co-expressed pairs as a
 * list. It checks both parameter sets, optionally normalizes genes and then arrays, and allocates
 * the n x n matrix. Next it runs CalcCE and FindPatterns, and optionally RenewCE followed by
 * FindPatterns again. Finally it reads the pairs from the matrix rows with a two-pass counting
 * sort, so they come grouped by the earlier gene.
 */
#include "Coexpression.h"

#include "CEMatrix.h"
#include "ExprData.h"
#include "Format.h"
#include "Memory.h"

#include <cstdint>
#include <new>

std::string RunCoexpression(cExprData& d, const cCoexpressionOptions& o, std::vector<cCoexpressionEdge>& edges)
{
    edges.clear();
    // The float threshold is what the calculation uses; check that one.
    if (std::string why = CEParametersProblem(o.Power, double(static_cast<float>(o.Threshold))); !why.empty())
        return why;
    if (o.Renew)
        if (std::string why = CEParametersProblem(o.RenewPower, double(static_cast<float>(o.RenewThreshold)));
            !why.empty())
            return why;
    d.nThreads = o.Threads;
    if (o.GeneCenter || o.GeneScale) d.NormGenes(o.GeneCenter, o.GeneScale);
    if (o.ArrayCenter || o.ArrayScale) d.NormArrays(o.ArrayCenter, o.ArrayScale);
    const int n = d.nGenes;
    // An empty table succeeds with no pairs and without allocating.
    if (n <= 0) return {};

    // Each cell is one byte, so the cell count doubles as the byte count in the messages.
    const std::uint64_t cells = std::uint64_t(n) * std::uint64_t(n);
    const std::string what = "the co-expression matrix of " + std::to_string(n) + " genes";
    if (std::string why = MemoryShortfall(cells, what.c_str()); !why.empty()) return why;
    cCEMatrix M;
    if (!M.Alloc(n, d.nThreads))
        return "Not enough memory for the co-expression matrix of " + std::to_string(n) + " genes (" +
               FormatGeneral(double(cells), 15) + " bytes).";
    if (d.CalcCE(&M, o.Power, static_cast<float>(o.Threshold)) < 0) return "The co-expression calculation did not complete.";
    d.FindPatterns(&M);
    if (o.Renew) {
        if (d.RenewCE(&M, o.RenewPower, static_cast<float>(o.RenewThreshold)) < 0)
            return "The co-expression re-calculation did not complete.";
        d.FindPatterns(&M);
    }

    // Rows are contiguous: gather the pairs row by row (by the later gene),
    // then place them by the earlier gene, keeping the later in order.
    try {
        // count[a + 1] first counts the pairs whose earlier gene is a; the prefix sums then make
        // count[a] the first slot of a's pairs.
        std::vector<int> count(std::size_t(n) + 1, 0);
        std::size_t total = 0;
        for (int b = 1; b < n; ++b) {
            const std::int8_t* row = M.Row(b);
            for (int a = 0; a < b; ++a)
                if (row[a] != 0) {
                    ++count[std::size_t(a) + 1];
                    ++total;
                }
        }
        for (int a = 0; a < n; ++a)
            count[std::size_t(a) + 1] += count[std::size_t(a)];
        edges.resize(total);
        // For example, pairs (0,2), (1,2) and (0,3) give starts 0 and 2 for genes 0 and 1. b = 2
        // puts (0,2) at 0 and (1,2) at 2, and b = 3 puts (0,3) at 1, so each gene's partners stay
        // in increasing order.
        for (int b = 1; b < n; ++b) {
            const std::int8_t* row = M.Row(b);
            for (int a = 0; a < b; ++a)
                if (row[a] != 0)
                    edges[std::size_t(count[std::size_t(a)]++)] = {a, b, M.At(a, b), row[a]};
        }
    } catch (const std::bad_alloc&) {
        // The list is emptied so that a failure never returns a partial list.
        edges.clear();
        return "Not enough memory for the list of co-expressed pairs.";
    }
    return {};
}
