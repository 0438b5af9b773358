#include "CorMatrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

bool ParseCorMethod(const std::string& text, cCorMethod& method)
{
    if (text == "pearson")
        method = cCorMethod::Pearson;
    else if (text == "spearman")
        method = cCorMethod::Spearman;
    else if (text == "bicor")
        method = cCorMethod::Bicor;
    else
        return false;
    return true;
}

namespace {

// Centred values d = v - mean over two passes, then d / |d|; false (z = 0)
// for a constant profile. Constancy is decided on the values themselves: a
// rounded mean would leave tiny non-zero residues that normalise to noise.
bool PearsonVector(const double* v, int m, double* z)
{
    bool constant = true;
    for (int k = 1; k < m && constant; ++k)
        constant = v[k] == v[0];
    if (m < 2 || constant) {
        std::fill(z, z + m, 0.0);
        return false;
    }
    double sum = 0;
    for (int k = 0; k < m; ++k)
        sum += v[k];
    const double mean = sum / m;
    double ss = 0;
    for (int k = 0; k < m; ++k) {
        z[k] = v[k] - mean;
        ss += z[k] * z[k];
    }
    if (!(ss > 0)) {
        std::fill(z, z + m, 0.0);
        return false;
    }
    const double norm = std::sqrt(ss);
    for (int k = 0; k < m; ++k)
        z[k] /= norm;
    return true;
}

// Average ranks (1-based, ties share their mean rank) of v into r; `order`
// holds m ints.
void AverageRanks(const double* v, int m, double* r, int* order)
{
    std::iota(order, order + m, 0);
    std::stable_sort(order, order + m, [v](int a, int b) { return v[a] < v[b]; });
    for (int s = 0; s < m;) {
        int e = s + 1;
        while (e < m && v[order[e]] == v[order[s]])
            ++e;
        // Ranks s+1 .. e share (s + 1 + e) / 2, exact in double.
        const double rank = 0.5 * (double(s) + 1.0 + double(e));
        for (int k = s; k < e; ++k)
            r[order[k]] = rank;
        s = e;
    }
}

// Median of m values, reordering `a`; the mean of the two middle ones for even m.
double MedianInPlace(double* a, int m)
{
    const int h = m / 2;
    std::nth_element(a, a + h, a + m);
    const double upper = a[h];
    if (m % 2) return upper;
    const double lower = *std::max_element(a, a + h);
    return (lower + upper) / 2;
}

bool BicorVector(const double* v, int m, double* z, double* work)
{
    if (m < 2) return PearsonVector(v, m, z);
    std::copy(v, v + m, work);
    const double med = MedianInPlace(work, m);
    for (int k = 0; k < m; ++k)
        work[k] = std::fabs(v[k] - med);
    const double mad = MedianInPlace(work, m);
    if (!(mad > 0)) return PearsonVector(v, m, z);
    const double denom = 9.0 * mad;
    double ss = 0;
    for (int k = 0; k < m; ++k) {
        const double d = v[k] - med;
        const double u = d / denom;
        const double t = 1.0 - u * u;
        const double w = std::fabs(u) < 1.0 ? t * t : 0.0;
        z[k] = d * w;
        ss += z[k] * z[k];
    }
    if (!(ss > 0)) {
        std::fill(z, z + m, 0.0);
        return false;
    }
    const double norm = std::sqrt(ss);
    for (int k = 0; k < m; ++k)
        z[k] /= norm;
    return true;
}

double Clamp1(double r)
{
    return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
}

// Sequential dot product: the order every path of this file keeps.
double Dot(const double* a, const double* b, int m)
{
    double s = 0;
    for (int k = 0; k < m; ++k)
        s += a[k] * b[k];
    return s;
}

constexpr int Lanes = 8; // partner genes per panel
constexpr int Rows = 4;  // genes per micro-kernel step

typedef double cLanes __attribute__((vector_size(Lanes * sizeof(double))));

// Dot products of `rows` unit vectors (row-major, stride m) with the 8 partner
// vectors of one panel (m x 8, partner values side by side). Each lane sums
// its products in array order with separate multiplies and adds, exactly as
// Dot does, so the lanes equal Dot bit for bit on every instruction set.
// Compiled for several instruction sets and chosen when loaded: no per-file
// compiler flags are needed, so the same file builds in the R package, whose
// build takes no -ffp-contract=off; the function refuses contraction itself
// (the AVX-512 clone could otherwise fuse the multiply and add).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KORVALENT_PANEL_KERNEL __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define KORVALENT_PANEL_KERNEL
#endif
KORVALENT_PANEL_KERNEL void PanelKernel(const double* z, int rows, int m,
                                                                           const double* panel, double* out)
{
    int r = 0;
    for (; r + Rows <= rows; r += Rows) {
        const double* z0 = z + std::size_t(r) * m;
        const double* z1 = z0 + m;
        const double* z2 = z1 + m;
        const double* z3 = z2 + m;
        cLanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int k = 0; k < m; ++k) {
            cLanes p;
            std::memcpy(&p, panel + std::size_t(k) * Lanes, sizeof p);
            a0 = a0 + z0[k] * p;
            a1 = a1 + z1[k] * p;
            a2 = a2 + z2[k] * p;
            a3 = a3 + z3[k] * p;
        }
        std::memcpy(out + std::size_t(r) * Lanes, &a0, sizeof a0);
        std::memcpy(out + std::size_t(r + 1) * Lanes, &a1, sizeof a1);
        std::memcpy(out + std::size_t(r + 2) * Lanes, &a2, sizeof a2);
        std::memcpy(out + std::size_t(r + 3) * Lanes, &a3, sizeof a3);
    }
    for (; r < rows; ++r) {
        const double* z0 = z + std::size_t(r) * m;
        cLanes a0 = {};
        for (int k = 0; k < m; ++k) {
            cLanes p;
            std::memcpy(&p, panel + std::size_t(k) * Lanes, sizeof p);
            a0 = a0 + z0[k] * p;
        }
        std::memcpy(out + std::size_t(r) * Lanes, &a0, sizeof a0);
    }
}

// Runs body(item) for item = 0 .. count - 1 on `threads` threads, items taken
// in order from a shared counter. Returns false when stopped or when a thread
// ran out of memory.
template <class Body>
bool ForEach(int count, int threads, const std::atomic<bool>* stop, Body body)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        try {
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                if (stop && stop->load(std::memory_order_relaxed)) return;
                const int item = next.fetch_add(1, std::memory_order_relaxed);
                if (item >= count) return;
                body(item);
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    const int n = std::max(1, std::min(threads, count));
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < n; ++t)
            pool.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the calling thread still works.
    }
    work();
    for (std::thread& t : pool)
        t.join();
    return !failed && !(stop && stop->load());
}

struct cGene {
    int Present = 0;
    bool Complete = false;
};

} // namespace

bool CorUnitVector(cCorMethod method, const double* v, int m, double* z, double* work)
{
    switch (method) {
    case cCorMethod::Pearson:
        return PearsonVector(v, m, z);
    case cCorMethod::Spearman: {
        std::vector<int> order(static_cast<std::size_t>(m > 0 ? m : 0));
        AverageRanks(v, m, work, order.data());
        return PearsonVector(work, m, z);
    }
    case cCorMethod::Bicor:
        return BicorVector(v, m, z, work);
    }
    return false;
}

std::string CorMatrix(const double* x, std::ptrdiff_t rowStride, std::ptrdiff_t colStride, int genes, int arrays,
                      const cCorOptions& options, double* out)
{
    if (genes < 0 || arrays < 0) return "The table size is negative.";
    if (options.MinCommon < 0) return "The least number of common arrays must be 0 or more.";
    if (genes == 0) return {};
    if ((!x && arrays > 0) || !out) return "No values or no room for the result were given.";
    const cCorMethod method = options.Method;
    const int threads = options.Threads > 0 ? options.Threads
                                            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const std::size_t n = static_cast<std::size_t>(genes);
    const std::size_t m = static_cast<std::size_t>(arrays);
    // Pairs need this many common arrays, genes at least 3 values in all.
    const int need = std::max(options.MinCommon, 1);
    auto failure = [&options]() -> std::string {
        if (options.Stop && options.Stop->load()) return "The calculation was stopped.";
        return "Not enough memory for the correlation matrix.";
    };

    try {
        // Each gene's values, contiguous.
        std::vector<double> values(n * m);
        std::vector<cGene> info(n);
        for (std::size_t g = 0; g < n; ++g) {
            double* row = values.data() + g * m;
            int present = 0;
            for (std::size_t a = 0; a < m; ++a) {
                row[a] = x[std::ptrdiff_t(g) * rowStride + std::ptrdiff_t(a) * colStride];
                present += std::isfinite(row[a]) ? 1 : 0;
            }
            info[g].Present = present;
            info[g].Complete = present == arrays;
        }
        auto usable = [&](std::size_t g) { return info[g].Present >= 3 && info[g].Present >= need; };

        // Genes without missing values: unit vectors once, packed in gene order.
        std::vector<int> complete;
        for (std::size_t g = 0; g < n; ++g)
            if (info[g].Complete && usable(g)) complete.push_back(int(g));
        const int nc = int(complete.size());
        const int panels = (nc + Lanes - 1) / Lanes;
        std::vector<double> z(std::size_t(nc) * m);
        std::vector<char> live(static_cast<std::size_t>(nc));
        constexpr int PrepBlock = 256;
        const bool prepared = ForEach((nc + PrepBlock - 1) / PrepBlock, threads, options.Stop, [&](int b) {
            std::vector<double> work(2 * m);
            for (int c = b * PrepBlock; c < std::min(nc, (b + 1) * PrepBlock); ++c)
                live[std::size_t(c)] = CorUnitVector(method, values.data() + std::size_t(complete[c]) * m, arrays,
                                                     z.data() + std::size_t(c) * m, work.data());
        });
        if (!prepared) return failure();
        // Partner panels: 8 genes side by side, zero-padded at the end.
        std::vector<double> panel(std::size_t(panels) * m * Lanes, 0.0);
        for (int c = 0; c < nc; ++c)
            for (std::size_t k = 0; k < m; ++k)
                panel[(std::size_t(c / Lanes) * m + k) * Lanes + std::size_t(c % Lanes)] = z[std::size_t(c) * m + k];

        std::fill(out, out + n * n, 0.0);

        // Upper triangle among the complete genes, a block of rows per item.
        constexpr int Block = 64;
        const int blocks = (nc + Block - 1) / Block;
        const bool dots = ForEach(blocks, threads, options.Stop, [&](int b) {
            const int c0 = b * Block;
            const int c1 = std::min(nc, c0 + Block);
            std::vector<double> tile(std::size_t(Block) * Lanes);
            for (int p = c0 / Lanes; p < panels; ++p) {
                PanelKernel(z.data() + std::size_t(c0) * m, c1 - c0, arrays,
                            panel.data() + std::size_t(p) * m * Lanes, tile.data());
                for (int c = c0; c < c1; ++c) {
                    double* row = out + std::size_t(complete[c]) * n;
                    for (int l = 0; l < Lanes; ++l) {
                        const int d = p * Lanes + l;
                        if (d <= c || d >= nc) continue;
                        const double r = tile[std::size_t(c - c0) * Lanes + std::size_t(l)];
                        row[complete[d]] = live[c] && live[d] ? Clamp1(r) : 0.0;
                    }
                }
            }
        });
        if (!dots) return failure();

        // Pairs with a gene that misses values: exactly over the common arrays.
        std::vector<int> partial;
        for (std::size_t g = 0; g < n; ++g)
            if (!info[g].Complete && usable(g)) partial.push_back(int(g));
        std::vector<char> isPartial(n, 0);
        for (int g : partial)
            isPartial[std::size_t(g)] = 1;
        const bool pairs = ForEach(int(partial.size()), threads, options.Stop, [&](int item) {
            const std::size_t i = std::size_t(partial[std::size_t(item)]);
            std::vector<double> xi(m), xj(m), zi(m), zj(m), work(2 * m);
            const double* vi = values.data() + i * m;
            for (std::size_t j = 0; j < n; ++j) {
                // Each pair of two partial genes once, by its lower index.
                if (j == i || !usable(j) || (isPartial[j] && j < i)) continue;
                const double* vj = values.data() + j * m;
                int c = 0;
                for (std::size_t a = 0; a < m; ++a)
                    if (std::isfinite(vi[a]) && std::isfinite(vj[a])) {
                        xi[std::size_t(c)] = vi[a];
                        xj[std::size_t(c)] = vj[a];
                        ++c;
                    }
                double r = 0;
                if (c >= need && CorUnitVector(method, xi.data(), c, zi.data(), work.data()) &&
                    CorUnitVector(method, xj.data(), c, zj.data(), work.data()))
                    r = Clamp1(Dot(zi.data(), zj.data(), c));
                out[std::min(i, j) * n + std::max(i, j)] = r;
            }
        });
        if (!pairs) return failure();

        // Diagonal, then the lower triangle from the upper one in tiles.
        for (std::size_t g = 0; g < n; ++g) {
            bool self = false;
            if (usable(g)) {
                const double* v = values.data() + g * m;
                std::vector<double> own, zz(m), work(2 * m);
                for (std::size_t a = 0; a < m; ++a)
                    if (std::isfinite(v[a])) own.push_back(v[a]);
                self = CorUnitVector(method, own.data(), int(own.size()), zz.data(), work.data());
            }
            out[g * n + g] = self ? 1.0 : 0.0;
        }
        constexpr std::size_t Tile = 64;
        const int tiles = int((n + Tile - 1) / Tile);
        ForEach(tiles, threads, nullptr, [&](int t) {
            const std::size_t i0 = std::size_t(t) * Tile;
            const std::size_t i1 = std::min(n, i0 + Tile);
            for (std::size_t j0 = i0; j0 < n; j0 += Tile) {
                const std::size_t j1 = std::min(n, j0 + Tile);
                for (std::size_t i = i0; i < i1; ++i)
                    for (std::size_t j = std::max(j0, i + 1); j < j1; ++j)
                        out[j * n + i] = out[i * n + j];
            }
        });
    } catch (const std::bad_alloc&) {
        return "Not enough memory for the correlation matrix.";
    } catch (const std::length_error&) {
        return "Not enough memory for the correlation matrix.";
    }
    return {};
}
