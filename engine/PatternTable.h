// Per-pattern summaries of the last pattern detection: size, hub, mean
// correlation, eigengene and each gene's correlation with it (kME).
#pragma once

#include <atomic>
#include <string>
#include <vector>

class cCEMatrix;
class cExprData;
class cEdgeList;
struct cCEOptions;

struct cPatternInfo {
    int Label = 0; // the pattern number (1-based)
    int Size = 0;
    int Hub = -1;  // gene with the most co-expressed partners in the pattern, ties to the lower index
    int HubDegree = 0;
    // Mean of the stored correlation (upper cell / 100) over every pair of
    // genes of the pattern.
    double MeanCorrelation = 0;
    // First principal component of the genes' standardized profiles, one value
    // per array, scaled to mean 0 and standard deviation 1; empty when the
    // profiles have no variance at all.
    std::vector<double> Eigengene;
    double VarianceExplained = 0; // share of the standardized profiles' total variance
};

struct cPatternTable {
    std::vector<cPatternInfo> Patterns; // Patterns[k] describes label k + 1
    std::vector<int> Members;           // gene indices, grouped by pattern, increasing within one
    std::vector<int> MemberStart;       // Members[MemberStart[k] .. MemberStart[k + 1]) are pattern k + 1
    std::vector<int> Degree;            // per gene: co-expressed partners (nonzero lower cells)
    std::vector<double> KME;            // per gene: correlation with its pattern's eigengene, NaN without
};

// Standardized profile of gene g: over its present arrays, (x - mean) / sd
// with the sample standard deviation; a missing value, and every value of a
// gene with fewer than two present values or no spread, is 0 (it then adds
// nothing to the eigengene).
void StandardizedProfile(const cExprData& d, int g, double* out);

// Builds the table from the labels in d.Pattern (positive labels only) and
// the matrix. The eigengene comes from the arrays x arrays cross-product of
// the standardized profiles (or the genes x genes one when smaller), solved by
// cyclic Jacobi rotations: deterministic and exact to rounding. Its sign makes
// it correlate positively with the mean standardized profile. kME is the
// Pearson correlation of the gene's values with the eigengene over the gene's
// present arrays. Returns an empty text or why nothing was built.
std::string BuildPatternTable(const cExprData& d, const cCEMatrix& M, cPatternTable& out,
                              const std::atomic<bool>* stop = nullptr);
// The same from the co-expressed pairs alone (EdgeList.h), the same bits: the
// upper cells of a pattern's pairs are recomputed by the options' measure,
// pair by pair, so the time grows with the square of each pattern's size.
std::string BuildPatternTableEdges(const cExprData& d, const cEdgeList& edges, const cCEOptions& o,
                                   cPatternTable& out, const std::atomic<bool>* stop = nullptr);

// Gene orders for the map: by pattern (largest first, ties to the lower label;
// inside, by descending degree, ties to the lower index; genes without a
// pattern last, by index).
std::vector<int> PatternOrder(const cExprData& d, const cPatternTable& table);

// One line per pattern: pattern, size, hub ID and name, hub degree, mean
// correlation, variance explained, then the eigengene over the arrays.
std::string WritePatternTable(const char* path, const cExprData& d, const cPatternTable& table);
// One line per gene: ID, name, pattern (0: none), degree, kME (NA without).
std::string WriteMemberships(const char* path, const cExprData& d, const cPatternTable& table);
