// The batch tool's analysis as one call, for callers that want the results as
// values instead of files (the R and Python packages): optional normalization,
// CalcCE, pattern detection and optionally the re-calculation, then the
// co-expressed pairs as a list.
#pragma once

#include <string>
#include <vector>

class cExprData;

struct cCoexpressionOptions {
    int Power = 1;
    double Threshold = 0.9;
    // Normalization before the calculation, genes first (as the batch tool).
    bool GeneCenter = false, GeneScale = false;
    bool ArrayCenter = false, ArrayScale = false;
    // Re-filtering of the stored correlations with a second power and threshold.
    bool Renew = false;
    int RenewPower = 1;
    double RenewThreshold = 0.9;
    int Threads = 0;
};

// One co-expressed pair, From < To (0-based genes), with the matrix cells:
// R = trunc(100 r) and V = trunc(100 r^p).
struct cCoexpressionEdge {
    int From;
    int To;
    int R;
    int V;
};

// Runs the analysis on d (its per-gene nCE, CELevel and Pattern are filled).
// The pairs come in the order of the pairwise file: by the earlier gene, then
// the later. Returns an empty text on success, otherwise the message for the
// user (bad parameters, not enough memory, stopped).
std::string RunCoexpression(cExprData& d, const cCoexpressionOptions& o, std::vector<cCoexpressionEdge>& edges);
