// Writes a generated expression table for the edge-list benchmark: genes in
// co-expressed groups of 10 to 90 (about half of all genes), the rest noise,
// values missing at the given rate.
//   bench_edges_table OUT GENES ARRAYS [MISSING=0.02] [SEED=1]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// splitmix64, so that every machine writes the same table.
struct cRng {
    std::uint64_t S;
    std::uint64_t Next()
    {
        std::uint64_t z = (S += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Normal()
    {
        const double u = 1.0 - Uniform(), v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT GENES ARRAYS [MISSING] [SEED]\n", argv[0]);
        return 2;
    }
    const int genes = std::atoi(argv[2]), arrays = std::atoi(argv[3]);
    const double missing = argc > 4 ? std::atof(argv[4]) : 0.02;
    cRng rng{argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1};
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || genes < 1 || arrays < 1) return 1;
    std::fprintf(f, "ID\tName");
    for (int a = 0; a < arrays; ++a)
        std::fprintf(f, "\tA%d", a + 1);
    std::fputc('\n', f);
    std::vector<double> profile(static_cast<std::size_t>(arrays));
    int left = 0;       // genes left in the current group
    bool grouped = false;
    for (int g = 0; g < genes; ++g) {
        if (left == 0) {
            // Alternate a group and a run of noise genes of similar size.
            grouped = !grouped;
            left = 10 + static_cast<int>(rng.Uniform() * 81);
            if (grouped)
                for (double& x : profile)
                    x = rng.Normal();
        }
        --left;
        const double noise = 0.15 + 0.3 * rng.Uniform();
        const double sign = rng.Uniform() < 0.2 ? -1 : 1;
        std::fprintf(f, "G%07d_at\tgene %d", g + 1, g + 1);
        for (int a = 0; a < arrays; ++a) {
            const double x = grouped ? sign * profile[a] + noise * rng.Normal() : rng.Normal();
            if (rng.Uniform() < missing)
                std::fputs("\tNA", f);
            else
                std::fprintf(f, "\t%.4f", 8 + x);
        }
        std::fputc('\n', f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
