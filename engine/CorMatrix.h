// Gene-by-gene correlation matrix in double precision, for callers that hold
// their values as doubles (the R and Python packages). The program's own
// co-expression matrix works on the float table instead (CEMatrix.h).
//
// Every pair is computed over the arrays where both genes have a value, with
// the program's rules: 0 where the pair has fewer than MinCommon common
// arrays, where either gene has fewer than 3 values in all, or where either
// profile is constant over the common arrays. The diagonal is 1 for a gene
// that correlates with itself under these rules, otherwise 0.
//
// For each pair both profiles (restricted to the common arrays) are turned
// into unit vectors and the correlation is their dot product, clamped to
// [-1, 1]:
//  - pearson: x - mean(x), divided by its Euclidean norm (two passes);
//  - spearman: the same for the average ranks (ties share their mean rank);
//  - bicor: biweight midcorrelation, u = (x - med) / (9 mad) with mad the
//    median absolute deviation, weights (1 - u^2)^2 where |u| < 1 else 0, the
//    vector (x - med) * weight; a profile whose mad is 0 falls back to its
//    pearson vector.
// Genes without missing values are prepared once and their pairs taken as
// blocked dot products; the result does not depend on the thread count and
// equals the per-pair definition bit for bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

enum class cCorMethod { Pearson, Spearman, Bicor };

// "pearson", "spearman" or "bicor"; false for anything else.
bool ParseCorMethod(const std::string& text, cCorMethod& method);

struct cCorOptions {
    cCorMethod Method = cCorMethod::Pearson;
    // Pairs with fewer common arrays get 0 (0 or more).
    int MinCommon = 3;
    // Worker threads; 0 means every hardware thread.
    int Threads = 0;
    // Polled between blocks; when set the call stops and reports it.
    const std::atomic<bool>* Stop = nullptr;
};

// x holds genes x arrays values, value (g, a) at x[g * rowStride + a * colStride];
// a value that is not finite (NaN, infinity) is missing. out receives
// genes x genes doubles, pair (i, j) at out[i * genes + j] (the matrix is
// symmetric). Returns an empty text on success, otherwise the message for the
// user (bad arguments, not enough memory, stopped); out is then unspecified.
std::string CorMatrix(const double* x, std::ptrdiff_t rowStride, std::ptrdiff_t colStride, int genes, int arrays,
                      const cCorOptions& options, double* out);

// The unit vector of one profile of m values (all present) for the method,
// written to z; false (z all 0) when the profile is constant. `work` holds 2 m
// doubles. Exposed so that tests can build the per-pair definition from it.
bool CorUnitVector(cCorMethod method, const double* v, int m, double* z, double* work);
