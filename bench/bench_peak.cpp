// How close CalcCE comes to the machine's limit: a synthetic loop of
// independent 512-bit (else 256-bit) multiplies and adds gives the pairs of
// multiply and add per second one core can do; CalcCE on a table (default
// the bladder table, complete) with every thread needs pairs x arrays of
// them. Prints both and the share. Times are processor time (of the loop's
// thread; of the whole process over CalcCE, every thread and the system's
// share included), best of several runs: on a shared machine wall time
// mostly measures the other jobs.
//
// Usage: bench_peak [table] [runs]
#include <immintrin.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CEMatrix.h"
#include "ExprData.h"
#include "ce_kernels.h"

namespace {

class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Twelve independent multiply-then-add chains; returns pairs per second.
__attribute__((target("avx512f"))) double PeakAvx512(long reps)
{
    __m512d a[12], acc[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm512_set1_pd(1.0 + i * 1e-9);
        acc[i] = _mm512_setzero_pd();
    }
    const __m512d b = _mm512_set1_pd(0.999999);
    const double t0 = ThreadSeconds();
    for (long r = 0; r < reps; ++r)
        for (int i = 0; i < 12; ++i) {
            __m512d p;
            asm volatile("vmulpd %1, %2, %0" : "=v"(p) : "v"(a[i]), "v"(b));
            asm volatile("vaddpd %1, %2, %0" : "=v"(acc[i]) : "v"(p), "v"(acc[i]));
        }
    const double dt = ThreadSeconds() - t0;
    return reps * 12.0 * 8.0 / dt;
}

__attribute__((target("avx2"))) double PeakAvx2(long reps)
{
    __m256d a[12], acc[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm256_set1_pd(1.0 + i * 1e-9);
        acc[i] = _mm256_setzero_pd();
    }
    const __m256d b = _mm256_set1_pd(0.999999);
    const double t0 = ThreadSeconds();
    for (long r = 0; r < reps; ++r)
        for (int i = 0; i < 12; ++i) {
            __m256d p;
            asm volatile("vmulpd %1, %2, %0" : "=x"(p) : "x"(a[i]), "x"(b));
            asm volatile("vaddpd %1, %2, %0" : "=x"(acc[i]) : "x"(p), "x"(acc[i]));
        }
    const double dt = ThreadSeconds() - t0;
    return reps * 12.0 * 4.0 / dt;
}

std::string DefaultTable()
{
    std::string here = __FILE__;
    here.erase(here.find_last_of('/') + 1);
    return here + "../../shared/data/bladder.txt";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string table = argc > 1 && argv[1][0] ? argv[1] : DefaultTable();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool wide = __builtin_cpu_supports("avx512f");
    if (!wide && !__builtin_cpu_supports("avx2")) {
        std::printf("no AVX2: nothing to compare with\n");
        return 0;
    }
    double best = 0;
    for (int r = 0; r < 40; ++r)
        best = std::max(best, wide ? PeakAvx512(2000000) : PeakAvx2(2000000));
    std::printf("synthetic %s loop: %.3g multiply-add pairs/s per core (best of 40)\n", wide ? "512-bit" : "256-bit",
                best);

    cQuiet d;
    if (d.Load(table.c_str()) < 0) {
        std::fprintf(stderr, "cannot load %s\n", table.c_str());
        return 1;
    }
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    d.nThreads = threads;
    const double terms = 0.5 * double(d.nGenes) * double(d.nGenes - 1) * double(d.nArrays);
    double wall = 1e300, cpu = 1e300;
    for (int r = 0; r < runs; ++r) {
        cCEMatrix M;
        if (!M.Alloc(d.nGenes)) return 1;
        const double c0 = ProcessSeconds(), t0 = Now();
        if (d.CalcCE(&M, 1, 0.9f) != 1) return 1;
        wall = std::min(wall, Now() - t0);
        cpu = std::min(cpu, ProcessSeconds() - c0);
    }
    std::printf("CalcCE (%s kernel, %d threads) on %d x %d: %.3f s wall, %.3f s processor time\n",
                CEIsaName(CEActiveIsa()), threads, d.nGenes, d.nArrays, wall, cpu);
    std::printf("%.3g pairs x arrays per processor second: %.0f%% of the synthetic loop's rate per core\n",
                terms / cpu, 100.0 * terms / cpu / best);
    std::printf("%.3g per wall second: %.0f%% of %d cores x that rate\n", terms / wall,
                100.0 * terms / wall / (threads * best), threads);
    return 0;
}
