// Times the matrix-to-network steps on a real table after Calculate CE: the
// threshold scan, the pattern table, the clustered and by-pattern orders and
// the network exports, and the map picture in each order.
//
//   bench_coexnet [TABLE] [RUNS] [THRESHOLD]   (default ../shared/data/bladder.txt, 5 runs, 0.9)
//
// Prints medians in milliseconds.
#include "Timing.h"
#include "CEMatrix.h"
#include "Cluster.h"
#include "ExprData.h"
#include "MapImage.h"
#include "NetworkExport.h"
#include "PatternTable.h"
#include "Scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Print does nothing, so the engine's messages stay out of the benchmark's output.
class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

} // namespace

int main(int argc, char** argv)
{
    const char* table = argc > 1 ? argv[1] : "../shared/data/bladder.txt";
    // A missing or non-numeric count gives 0 from atoi and is raised to 1, so every timing list
    // has an entry for Median.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const float threshold = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.9f;
    cQuiet d;
    // A result of zero or less from Load counts as a failed load.
    if (d.Load(table) <= 0) {
        std::fprintf(stderr, "bench_coexnet: cannot load %s\n", table);
        return 1;
    }
    cCEMatrix M;
    // The matrix is sized for every gene before CalcCE fills it at the chosen threshold. A
    // negative result ends the run with code 1.
    if (!M.Alloc(d.nGenes) || d.CalcCE(&M, 1, threshold) < 0) return 1;
    d.FindPatterns(&M);
    std::printf("%s: %d genes x %d arrays, threshold %.2f: %d co-expressed genes, %d patterns\n", table, d.nGenes,
                d.nArrays, double(threshold), d.nCEGenes, d.nPatterns);

    std::vector<double> scan, tableMs, clustered, byPattern, scanCpu, clusteredCpu;
    cScanResult sr;
    cPatternTable pt;
    cDendrogram tree;
    for (int r = 0; r < runs; ++r) {
        // The wall-clock and processor timings measure the same call. The outer figure also
        // includes the inner clock reads.
        scan.push_back(TimeMs([&] { scanCpu.push_back(ProcessCpuMs([&] { ScanThresholds(d, M, 1, sr); })); }));
        tableMs.push_back(TimeMs([&] { BuildPatternTable(d, M, pt); }));
        clustered.push_back(TimeMs([&] { clusteredCpu.push_back(ProcessCpuMs([&] { ClusterGenes(d, M, tree); })); }));
        byPattern.push_back(TimeMs([&] { PatternOrder(d, pt); }));
    }
    std::printf("threshold scan (99 thresholds): %.1f ms (CPU %.1f ms)\n", Median(scan), Median(scanCpu));
    std::printf("pattern table (hubs, eigengenes, kME): %.1f ms\n", Median(tableMs));
    std::printf("clustered order (%zu genes): %.1f ms (CPU %.1f ms)\n", tree.Leaves.size(), Median(clustered),
                Median(clusteredCpu));
    std::printf("by-pattern order: %.1f ms\n", Median(byPattern));
    // A negative Suggested means the scan found no threshold, and nothing is printed.
    if (sr.Suggested >= 0) std::printf("suggested threshold: %.2f\n", sr.Rows[sr.Suggested].Threshold);

    // The map window's picture in the table's order and in the two others.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(MapSide) * MapSide);
    // Computed once, outside the timed loops, so the map timings cover the drawing only.
    const std::vector<int> patternOrder = PatternOrder(d, pt);
    const struct {
        const char* name;
        const int* order;
    } maps[] = {
        {"gene order", nullptr}, {"by pattern", patternOrder.data()}, {"clustered", tree.Order.data()}};
    for (const auto& m : maps) {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r)
            t.push_back(
                TimeMs([&] { DrawCEMapOrdered(M.Cells, d.nGenes, m.order, pixels.data(), MapSide); }));
        std::printf("map picture, %s: %.1f ms\n", m.name, Median(t));
    }

    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/bench_coexnetXXXXXX";
    if (!mkdtemp(dir)) return 1;
    for (const char* ext : {".graphml", ".gexf", ".sif", ".cyjs", ".tsv"}) {
        const std::string path = std::string(dir) + "/net" + ext;
        std::vector<double> t, cpu;
        cNetworkReport rep;
        for (int r = 0; r < runs; ++r)
            t.push_back(TimeMs([&] { cpu.push_back(ProcessCpuMs([&] { WriteNetwork(path.c_str(), d, M, pt, {}, &rep); })); }));
        std::printf("export %s (%lld nodes, %lld edges): %.1f ms (CPU %.1f ms)\n", ext,
                    static_cast<long long>(rep.Nodes), static_cast<long long>(rep.Edges), Median(t), Median(cpu));
        std::remove(path.c_str());
        // The .tsv export also writes a node table beside the file. Removing it too leaves the
        // folder empty, which rmdir requires.
        if (std::string(ext) == ".tsv") std::remove(NodeTablePath(path).c_str());
    }
    rmdir(dir);
    return 0;
}
