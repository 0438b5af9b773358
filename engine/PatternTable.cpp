/*
 * Builds per-pattern summaries from the gene labels in the expression data and the co-expressed
 * pairs, then writes them as tab-separated tables. BuildPatternTable and BuildPatternTableEdges
 * differ only in how they count each gene's partners and sum a pattern's upper cells. Both hand
 * these two callables to BuildWith, which groups members by label, picks hubs, averages
 * correlations, and derives each eigengene and kME from standardized profiles. PatternOrder and
 * the two writers index Degree, KME, Members and MemberStart by gene and by label, so they expect
 * a table built from the same data.
 */
#include "PatternTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "CEMatrix.h"
#include "EdgeList.h"
#include "ExprData.h"
#include "Writers.h"
#include "ce_steps.h"

namespace {

// Eigenvector of the largest eigenvalue of the symmetric n x n matrix a (row
// major, destroyed) by cyclic Jacobi rotations; returns that eigenvalue.
double LeadingEigen(std::vector<double>& a, int n, std::vector<double>& vec)
{
    // v accumulates the product of all rotations, starting from the identity, so its columns end
    // as the eigenvectors of the original matrix.
    std::vector<double> v(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i) * n + i] = 1;
    auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    // At most 100 sweeps; the loop ends earlier once the off-diagonal energy is negligible next to
    // the diagonal's.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, diag = 0;
        for (int i = 0; i < n; ++i) {
            diag += A(i, i) * A(i, i);
            for (int j = i + 1; j < n; ++j)
                off += A(i, j) * A(i, j);
        }
        // Both sums are squares of the upper triangle and diagonal, compared relatively, so the
        // test does not depend on the matrix's scale.
        if (off <= 1e-30 * diag || off == 0) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = A(p, q);
                if (apq == 0) continue;
                // The rotation that zeroes A(p,q): t is the smaller root of t^2 + 2 theta t - 1 =
                // 0, which keeps the angle at most 45 degrees. Example: A(p,p) = A(q,q) and A(p,q)
                // = 1 give theta 0, t 1 and c = s = 1/sqrt(2).
                const double theta = (A(q, q) - A(p, p)) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // Columns p and q are rotated first, then rows p and q, so A becomes J^T A J with
                // the (p,q) cell driven to zero.
                for (int k = 0; k < n; ++k) {
                    const double akp = A(k, p), akq = A(k, q);
                    A(k, p) = c * akp - s * akq;
                    A(k, q) = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = A(p, k), aqk = A(q, k);
                    A(p, k) = c * apk - s * aqk;
                    A(q, k) = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    double& vkp = v[static_cast<std::size_t>(k) * n + p];
                    double& vkq = v[static_cast<std::size_t>(k) * n + q];
                    const double x = vkp, y = vkq;
                    vkp = c * x - s * y;
                    vkq = s * x + c * y;
                }
            }
    }
    // After convergence the diagonal holds the eigenvalues; the largest wins, ties to the lower
    // index, and its column of v is the eigenvector.
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (A(i, i) > A(best, best)) best = i;
    vec.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        vec[k] = v[static_cast<std::size_t>(k) * n + best];
    return A(best, best);
}

// Returns NaN when either series has no spread; callers pass n of at least 2, so the means never
// divide by 0.
double Pearson(const double* x, const double* y, int n)
{
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    if (!(sxx > 0) || !(syy > 0)) return std::numeric_limits<double>::quiet_NaN();
    return sxy / std::sqrt(sxx * syy);
}

// Eigengene of the standardized profiles z (genes x m, row major).
void Eigengene(const std::vector<double>& z, int genes, int m, cPatternInfo& info)
{
    // Cleared first, so every early return leaves an empty eigengene and zero variance explained.
    info.Eigengene.clear();
    info.VarianceExplained = 0;
    double total = 0;
    for (double v : z)
        total += v * v;
    // total is the trace of either cross-product, the sum of its eigenvalues, which makes lambda /
    // total the leading component's share.
    if (!(total > 0) || m < 2) return;
    std::vector<double> e(static_cast<std::size_t>(m), 0.0);
    double lambda;
    // The smaller of the two cross-products is decomposed: arrays x arrays when there are no more
    // arrays than genes.
    if (m <= genes) {
        std::vector<double> c(static_cast<std::size_t>(m) * m, 0.0);
        for (int g = 0; g < genes; ++g) {
            const double* r = z.data() + static_cast<std::size_t>(g) * m;
            for (int a = 0; a < m; ++a) {
                // Zero entries, from missing values and flat genes, add nothing and are skipped.
                if (r[a] == 0) continue;
                for (int b = a; b < m; ++b)
                    c[static_cast<std::size_t>(a) * m + b] += r[a] * r[b];
            }
        }
        // Only the upper triangle was accumulated; it is mirrored so the Jacobi routine sees a
        // full symmetric matrix.
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < a; ++b)
                c[static_cast<std::size_t>(a) * m + b] = c[static_cast<std::size_t>(b) * m + a];
        lambda = LeadingEigen(c, m, e);
    } else {
        // Fewer genes than arrays: the genes x genes cross-product has the same
        // leading eigenvalue; its vector u gives the arrays' one as z^T u.
        std::vector<double> c(static_cast<std::size_t>(genes) * genes, 0.0);
        for (int g = 0; g < genes; ++g)
            for (int h = g; h < genes; ++h) {
                double s = 0;
                for (int a = 0; a < m; ++a)
                    s += z[static_cast<std::size_t>(g) * m + a] * z[static_cast<std::size_t>(h) * m + a];
                c[static_cast<std::size_t>(g) * genes + h] = c[static_cast<std::size_t>(h) * genes + g] = s;
            }
        std::vector<double> u;
        lambda = LeadingEigen(c, genes, u);
        // e = z^T u is not normalized; the centring and scaling below make its length irrelevant.
        for (int g = 0; g < genes; ++g)
            for (int a = 0; a < m; ++a)
                e[a] += z[static_cast<std::size_t>(g) * m + a] * u[g];
    }
    // Sign: positive correlation with the mean standardized profile; at a tie
    // the first nonzero value is made positive.
    std::vector<double> mean(static_cast<std::size_t>(m), 0.0);
    for (int g = 0; g < genes; ++g)
        for (int a = 0; a < m; ++a)
            mean[a] += z[static_cast<std::size_t>(g) * m + a];
    double dot = 0;
    double em = 0;
    for (int a = 0; a < m; ++a)
        em += e[a];
    em /= m;
    double mm = 0;
    for (int a = 0; a < m; ++a)
        mm += mean[a];
    mm /= m;
    for (int a = 0; a < m; ++a)
        dot += (e[a] - em) * (mean[a] - mm);
    // The sign is set by the centred covariance of e with the mean profile, so a flip cannot
    // change the variance explained.
    bool flip = dot < 0;
    if (dot == 0)
        for (int a = 0; a < m; ++a)
            if (e[a] != 0) {
                flip = e[a] < 0;
                break;
            }
    double ss = 0;
    for (int a = 0; a < m; ++a)
        ss += (e[a] - em) * (e[a] - em);
    // Sample standard deviation over the arrays; an eigengene with no spread is left empty rather
    // than divided by 0.
    const double sd = std::sqrt(ss / (m - 1));
    if (!(sd > 0)) return;
    info.Eigengene.resize(static_cast<std::size_t>(m));
    for (int a = 0; a < m; ++a)
        info.Eigengene[a] = (flip ? -1 : 1) * (e[a] - em) / sd;
    // Clamped to [0, 1] to absorb rounding in the Jacobi result.
    info.VarianceExplained = std::min(1.0, std::max(0.0, lambda / total));
}

// Tabs and line breaks become spaces so a name cannot split a column or a row of the tables.
std::string Field(const char* s)
{
    std::string out(s);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

} // namespace

// out is zeroed before any early return, so the caller always gets a full row. Example: present
// values 1, 2, 3 give mean 2, sd 1 and out -1, 0, 1.
void StandardizedProfile(const cExprData& d, int g, double* out)
{
    const int m = d.nArrays;
    const float* x = d.Data[g];
    double sum = 0;
    int n = 0;
    for (int a = 0; a < m; ++a)
        if (IsPresent(x[a])) {
            sum += x[a];
            ++n;
        }
    for (int a = 0; a < m; ++a)
        out[a] = 0;
    if (n < 2) return;
    const double mean = sum / n;
    double ss = 0;
    for (int a = 0; a < m; ++a)
        if (IsPresent(x[a])) ss += (x[a] - mean) * (x[a] - mean);
    const double sd = std::sqrt(ss / (n - 1));
    if (!(sd > 0)) return;
    for (int a = 0; a < m; ++a)
        if (IsPresent(x[a])) out[a] = (x[a] - mean) / sd;
}

namespace {

// The table from the degrees (degrees(out.Degree), which may throw
// std::bad_alloc or return false when the pairs cannot be read) and the sum of
// the upper cells over the pairs of a pattern's members (increasing).
template <typename Degrees, typename UpperSum>
std::string BuildWith(const cExprData& d, cPatternTable& out, const std::atomic<bool>* stop, Degrees degrees,
                      UpperSum upperSum)
{
    // stop may be null, which means the build cannot be cancelled.
    const auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
    const int n = d.nGenes, m = d.nArrays;
    out = cPatternTable();
    try {
        int labels = 0;
        // The largest label sets the pattern count; labels without genes get a pattern of size 0,
        // and labels of 0 or below are ignored.
        for (int g = 0; g < n; ++g)
            labels = std::max(labels, d.Pattern[g]);
        out.Patterns.resize(static_cast<std::size_t>(labels));
        out.MemberStart.assign(static_cast<std::size_t>(labels) + 1, 0);
        // Counting sort: counts go in MemberStart[label], and the prefix sum turns them into start
        // offsets. Example: labels 1, 2, 1 give counts 0, 2, 1, then starts 0, 2, 3, and Members
        // 0, 2, 1.
        for (int g = 0; g < n; ++g)
            if (d.Pattern[g] > 0) ++out.MemberStart[d.Pattern[g]];
        for (int k = 0; k < labels; ++k)
            out.MemberStart[k + 1] += out.MemberStart[k];
        out.Members.resize(static_cast<std::size_t>(out.MemberStart[labels]));
        {
            std::vector<int> fill(out.MemberStart.begin(), out.MemberStart.end() - 1);
            // Genes are visited in increasing order, so each pattern's members stay increasing,
            // which upperSum and the hub tie rule rely on.
            for (int g = 0; g < n; ++g)
                if (d.Pattern[g] > 0) out.Members[fill[d.Pattern[g] - 1]++] = g;
        }
        out.Degree.assign(static_cast<std::size_t>(n), 0);
        // degrees fills one count per gene; false discards the partial table.
        if (!degrees(out.Degree)) {
            out = cPatternTable();
            return "Cannot read the co-expressed pairs back from their temporary file.";
        }
        out.KME.assign(static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
        std::vector<double> z, xs, es;
        for (int k = 0; k < labels; ++k) {
            // Cancellation is checked once per pattern, so a single large pattern runs to its end.
            if (stopped()) {
                out = cPatternTable();
                return "The pattern table was cancelled.";
            }
            cPatternInfo& info = out.Patterns[k];
            info.Label = k + 1;
            const int* mem = out.Members.data() + out.MemberStart[k];
            const int size = out.MemberStart[k + 1] - out.MemberStart[k];
            info.Size = size;
            for (int i = 0; i < size; ++i)
                if (info.Hub < 0 || out.Degree[mem[i]] > info.HubDegree) {
                    info.Hub = mem[i];
                    info.HubDegree = out.Degree[mem[i]];
                }
            // pairs = size (size - 1) / 2, counted in 64 bits; size 4 gives 6.
            std::int64_t pairs = 0;
            for (int i = 0; i < size; ++i)
                pairs += size - 1 - i;
            const std::int64_t sum = upperSum(mem, size);
            // Upper cells hold the correlation times 100; a one-gene pattern has no pairs and gets
            // 0.
            info.MeanCorrelation = pairs ? double(sum) / 100.0 / double(pairs) : 0;
            // Without arrays there is no eigengene, and kME stays NaN.
            if (m < 1) continue;
            z.assign(static_cast<std::size_t>(size) * m, 0.0);
            for (int i = 0; i < size; ++i)
                StandardizedProfile(d, mem[i], z.data() + static_cast<std::size_t>(i) * m);
            Eigengene(z, size, m, info);
            if (info.Eigengene.empty()) continue;
            // kME uses the raw values over the gene's present arrays; fewer than two present
            // values, or no spread, leave NaN.
            for (int i = 0; i < size; ++i) {
                xs.clear();
                es.clear();
                for (int a = 0; a < m; ++a)
                    if (IsPresent(d.Data[mem[i]][a])) {
                        xs.push_back(d.Data[mem[i]][a]);
                        es.push_back(info.Eigengene[a]);
                    }
                if (xs.size() >= 2) out.KME[mem[i]] = Pearson(xs.data(), es.data(), static_cast<int>(xs.size()));
            }
        }
    } catch (const std::bad_alloc&) {
        // Any allocation failure leaves an empty table, never a partial one.
        out = cPatternTable();
        return "Not enough memory for the pattern table.";
    }
    return {};
}

} // namespace

std::string BuildPatternTable(const cExprData& d, const cCEMatrix& M, cPatternTable& out,
                              const std::atomic<bool>* stop)
{
    if (!CEMatrixFits(d, &M)) return "The co-expression matrix is missing; calculate CE first.";
    const int n = d.nGenes;
    auto degrees = [&](std::vector<int>& degree) {
        // One pass over the lower triangle; most cells are 0.
        for (int g = 1; g < n; ++g) {
            const std::int8_t* row = M.Row(g);
            int o = 0;
            // Four 64-bit words test 32 cells at once; memcpy reads them without alignment
            // requirements.
            for (; o + 32 <= g; o += 32) {
                std::uint64_t w[4];
                std::memcpy(w, row + o, 32);
                if ((w[0] | w[1] | w[2] | w[3]) == 0) continue;
                for (int k = o; k < o + 32; ++k)
                    if (row[k]) ++degree[g], ++degree[k];
            }
            for (; o < g; ++o)
                if (row[o]) ++degree[g], ++degree[o];
        }
        return true;
    };
    // With mem[j] > mem[i], row mem[i] at column mem[j] lies above the diagonal.
    auto upperSum = [&](const int* mem, int size) {
        // Members increase, so the upper cell of a pair is row a, column b.
        std::int64_t sum = 0;
        for (int i = 0; i < size; ++i) {
            const std::int8_t* row = M.Row(mem[i]);
            for (int j = i + 1; j < size; ++j)
                sum += row[mem[j]];
        }
        return sum;
    };
    return BuildWith(d, out, stop, degrees, upperSum);
}

std::string BuildPatternTableEdges(const cExprData& d, const cEdgeList& edges, const cCEOptions& o,
                                   cPatternTable& out, const std::atomic<bool>* stop)
{
    auto degrees = [&](std::vector<int>& degree) {
        // Only edges with Lower set add to the degrees, so each pair counts as it would from the
        // matrix's lower cells.
        return edges.ForEach([&](const cEdge* e, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k)
                if (e[k].Lower) ++degree[e[k].I], ++degree[e[k].J];
            return true;
        });
    };
    // Each pair's upper cell is recomputed from the data, so this costs size squared measure
    // evaluations per pattern.
    auto upperSum = [&](const int* mem, int size) {
        std::int64_t sum = 0;
        for (int i = 0; i < size; ++i)
            for (int j = i + 1; j < size; ++j)
                sum += EdgeUpperCell(d, o, mem[i], mem[j]);
        return sum;
    };
    return BuildWith(d, out, stop, degrees, upperSum);
}

std::vector<int> PatternOrder(const cExprData& d, const cPatternTable& table)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.nGenes));
    std::vector<int> labels(table.Patterns.size());
    for (std::size_t k = 0; k < labels.size(); ++k)
        labels[k] = static_cast<int>(k);
    // The stable sort by descending size keeps the lower label first when sizes tie.
    std::stable_sort(labels.begin(), labels.end(),
                     [&](int a, int b) { return table.Patterns[a].Size > table.Patterns[b].Size; });
    for (int k : labels) {
        const auto first = table.Members.begin() + table.MemberStart[k];
        const auto last = table.Members.begin() + table.MemberStart[k + 1];
        const std::size_t at = order.size();
        // Only the block just appended is sorted by descending degree; being stable over
        // increasing members, it keeps the lower index first on ties.
        order.insert(order.end(), first, last);
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(),
                         [&](int a, int b) { return table.Degree[a] > table.Degree[b]; });
    }
    // Genes labelled 0 or negative come last, in index order.
    for (int g = 0; g < d.nGenes; ++g)
        if (d.Pattern[g] <= 0) order.push_back(g);
    return order;
}

std::string WritePatternTable(const char* path, const cExprData& d, const cPatternTable& table)
{
    cOutputFile f;
    if (std::string why = f.Create(path); !why.empty()) return why;
    // One ME_ column per array follows the fixed columns.
    std::string line = "pattern\tsize\thub_id\thub_name\thub_degree\tmean_correlation\tvariance_explained";
    for (int a = 0; a < d.nArrays; ++a)
        line += "\tME_" + Field(d.ArrayName[a]);
    line += '\n';
    f.Write(line.data(), line.size());
    char num[64];
    for (const cPatternInfo& p : table.Patterns) {
        // After a write failure the loop stops; Close reports the error.
        if (f.Failed()) break;
        line = std::to_string(p.Label) + '\t' + std::to_string(p.Size) + '\t';
        // A pattern without a hub writes empty ID and name fields.
        if (p.Hub >= 0) line += Field(d.GeneID[p.Hub]) + '\t' + Field(d.GeneName[p.Hub]);
        else line += '\t';
        std::snprintf(num, sizeof num, "\t%d\t%.6f\t%.6f", p.HubDegree, p.MeanCorrelation, p.VarianceExplained);
        line += num;
        for (int a = 0; a < d.nArrays; ++a) {
            // A pattern without an eigengene writes NA in every array column.
            if (p.Eigengene.empty()) {
                line += "\tNA";
                continue;
            }
            std::snprintf(num, sizeof num, "\t%.6f", p.Eigengene[a]);
            line += num;
        }
        line += '\n';
        f.Write(line.data(), line.size());
    }
    return f.Close();
}

std::string WriteMemberships(const char* path, const cExprData& d, const cPatternTable& table)
{
    cOutputFile f;
    if (std::string why = f.Create(path); !why.empty()) return why;
    std::fputs("ID\tname\tpattern\tdegree\tkME\n", f.Stream());
    std::string line;
    char num[64];
    for (int g = 0; g < d.nGenes && !f.Failed(); ++g) {
        // Negative labels are written as 0, the same as no pattern.
        line = Field(d.GeneID[g]) + '\t' + Field(d.GeneName[g]) + '\t' + std::to_string(std::max(d.Pattern[g], 0)) + '\t' +
               std::to_string(table.Degree[g]) + '\t';
        const double k = table.KME[g];
        // A NaN kME is written as NA.
        if (std::isfinite(k)) {
            std::snprintf(num, sizeof num, "%.6f", k);
            line += num;
        } else {
            line += "NA";
        }
        line += '\n';
        f.Write(line.data(), line.size());
    }
    return f.Close();
}
