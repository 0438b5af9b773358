/*
 * Computes co-expression pair by pair. CorrReference gives the Pearson correlation of two genes
 * over the arrays where both have a value. Each CalcCEReference overload walks the pairs i < j in
 * row order and writes trunc(100 r) to the upper cell. For a pair that passes the threshold, it
 * writes the power value to the lower cell and adds it to both genes' counts and levels. Both
 * return -1 on a refused matrix or parameters or on Stop, and 1 when done.
 */
#include "ce_reference.h"

#include <algorithm>
#include <cmath>

#include "CEMatrix.h"
#include "ExprData.h"
#include "Measures.h"

double CorrReference(const cExprData& d, int a, int b)
{
    if (d.nGenes <= 0) return 0;
    // An out-of-range index reads the nearest gene, e.g. a = -2 reads gene 0.
    a = std::clamp(a, 0, d.nGenes - 1);
    b = std::clamp(b, 0, d.nGenes - 1);
    // Sparse genes skip both passes here; m below repeats the test over the arrays the two genes
    // have in common.
    if (d.nPresent[a] < 3 || d.nPresent[b] < 3) return 0;
    const float* x = d.Data[a];
    const float* y = d.Data[b];
    int m = 0;
    double sx = 0, sy = 0, sxy = 0;
    for (int k = 0; k < d.nArrays; ++k) {
        if (!IsPresent(x[k]) || !IsPresent(y[k])) continue;
        ++m;
        sx += x[k];
        sy += y[k];
        sxy += static_cast<double>(x[k]) * static_cast<double>(y[k]);
    }
    if (m < 3) return 0;
    const double dm = m;
    const double mx = sx / dm, my = sy / dm;
    double sxx = 0, syy = 0;
    for (int k = 0; k < d.nArrays; ++k) {
        if (!IsPresent(x[k]) || !IsPresent(y[k])) continue;
        // Centring on the first pass's means keeps the sums of squares free of cancellation.
        const double dx = x[k] - mx, dy = y[k] - my;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // A profile without spread correlates 0: dividing the rounding residue of
    // the numerator by the stand-in below would give values far outside [-1, 1].
    if (sxx == 0 || syy == 0) return 0;
    double sdx = std::sqrt(sxx / (dm - 1)), sdy = std::sqrt(syy / (dm - 1));
    if (sdx == 0) sdx = 0.00001;
    if (sdy == 0) sdy = 0.00001;
    // Worked example: x = (1,2,3) and y = (2,4,6) give sxy 28 and dm·mx·my 24, so the numerator is
    // 4; sdx is 1 and sdy is 2, so the denominator is 2·1·2 = 4 and r = 1.
    double r = (sxy - dm * mx * my) / ((dm - 1) * sdx * sdy);
    // Rounding can overshoot by an ulp.
    if (r > 1) r = 1;
    if (r < -1) r = -1;
    return r;
}

int CalcCEReference(cExprData& d, cCEMatrix* M, int p, float t)
{
    if (!CEMatrixFits(d, M)) return -1;
    if (!CEParamsValid(p, t)) {
        CEPrintMessage(d, CEParamsMessage);
        return -1;
    }
    CEPrepareMatrix(*M);
    const int n = d.nGenes;
    const double T = CEThreshold(p, t);
    const int s = CEReportStep(d.nArrays);
    d.Stop = false;
    CEBegin(d);
    char last[32] = "";
    // The last gene has no partner j > i, so its row is skipped; n of 0 or 1 runs no rows.
    for (int i = 0; i + 1 < n; ++i) {
        int h = 0;
        for (int j = i + 1; j < n; ++j) {
            const double r = CorrReference(d, i, j);
            // The upper cell is written for every pair. The lower cell is written only on a hit
            // and otherwise keeps the value CEPrepareMatrix gave it.
            M->At(i, j) = CECell(r);
            if (std::fabs(r) > T) {
                const double v = CEPowerOf(r, p);
                M->At(j, i) = CECell(v);
                ++d.nCE[i];
                ++d.nCE[j];
                CEAddLevel(d.CELevel[i], v);
                CEAddLevel(d.CELevel[j], v);
                ++h;
            }
            // A stop leaves the matrix and counts partly filled, with Progress 0.
            if (d.Stop) {
                d.Progress = 0;
                return -1;
            }
        }
        // CEFinish recounts nCEGenes from nCE, so this running value only feeds the progress
        // reports.
        if (h > 0) ++d.nCEGenes;
        // Row 0 never reports; e.g. nArrays 50 gives s = 50, so reports follow rows 50, 100 and so
        // on.
        if (i > 0 && i % s == 0) {
            d.Progress = CEProgressAt(i, n);
            CEProgressText(last, sizeof last, static_cast<int>(d.Progress));
            CEPrintProgress(d, last);
        }
    }
    CEFinish(d, last);
    return 1;
}

int CalcCEReference(cExprData& d, cCEMatrix* M, int p, float t, const cCEOptions& o)
{
    if (!CEMatrixFits(d, M)) return -1;
    if (!CEOptionsValid(d, p, t, o)) return -1;
    CEPrepareMatrix(*M);
    const int n = d.nGenes;
    const bool mi = o.Measure == cCEMeasure::MutualInformation;
    // Mutual information uses MIThreshold as given, with no root taken.
    const double T = mi ? static_cast<double>(o.MIThreshold) : CEThreshold(p, t);
    const int s = CEReportStep(d.nArrays);
    d.Stop = false;
    CEBegin(d);
    char last[32] = "";
    for (int i = 0; i + 1 < n; ++i) {
        int h = 0;
        for (int j = i + 1; j < n; ++j) {
            const double r = MeasureReference(d, o, i, j);
            M->At(i, j) = CECell(r);
            bool hit = mi ? r > T : std::fabs(r) > T;
            // The test !(r > 0) also drops a NaN value.
            if (hit && o.Signed && !(r > 0)) hit = false;
            // CommonArrays is counted only for pairs that have already passed.
            if (hit && CommonArrays(d, i, j) < o.MinCommon) hit = false;
            if (hit) {
                const double v = mi ? r : CEPowerOf(r, p);
                M->At(j, i) = CECell(v);
                ++d.nCE[i];
                ++d.nCE[j];
                CEAddLevel(d.CELevel[i], v);
                CEAddLevel(d.CELevel[j], v);
                ++h;
            }
            if (d.Stop) {
                d.Progress = 0;
                return -1;
            }
        }
        if (h > 0) ++d.nCEGenes;
        if (i > 0 && i % s == 0) {
            d.Progress = CEProgressAt(i, d.nGenes);
            CEProgressText(last, sizeof last, static_cast<int>(d.Progress));
            CEPrintProgress(d, last);
        }
    }
    CEFinish(d, last);
    return 1;
}
