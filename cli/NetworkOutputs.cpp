/*
 * Parses, checks and writes the batch tool's network outputs. ParseNetworkOption is offered each
 * command-line option and fills NetworkOutputs; CheckNetworkOptions runs once after all options
 * are read and derives the node-table path. Afterwards either WriteNetworkOutputs, working from
 * the full matrix, or WriteNetworkOutputsEdges, working from the co-expressed pairs alone, builds
 * the shared intermediate results once and writes each requested file. Both writers stop at the
 * first failure and return its message, so files later in the order are not written.
 */
#include "NetworkOutputs.h"

#include "CEMatrix.h"
#include "Cluster.h"
#include "EdgeList.h"
#include "ExprData.h"
#include "NetworkExport.h"
#include "Options.h"
#include "PatternTable.h"
#include "Scan.h"

namespace cli {

std::vector<std::pair<const char*, const std::optional<std::string>*>> NetworkOutputs::Files() const
{
    // networkNodes is paired with --network because its path is derived from the --network file
    // name.
    return {{"--scan", &scan},
            {"--pattern-table", &patternTable},
            {"--memberships", &memberships},
            {"--order", &order},
            {"--tree", &tree},
            {"--network", &network},
            {"--network", &networkNodes}};
}

bool NetworkOutputs::Any() const
{
    // networkNodes is left out because it is only ever set from network.
    return scan || patternTable || memberships || order || tree || network;
}

int ParseNetworkOption(const std::string& a, const std::function<bool(std::string&)>& take, NetworkOutputs& o,
                       std::string& error)
{
    std::string value, file;
    // Takes the next argument as the file name; a repeated option overwrites the earlier name.
    auto fileOf = [&](std::optional<std::string>& out) {
        if (!take(file)) {
            error = "option " + a + " needs a file name";
            return -1;
        }
        out = file;
        return 1;
    };
    if (a == "--scan") return fileOf(o.scan);
    if (a == "--pattern-table") return fileOf(o.patternTable);
    if (a == "--memberships") return fileOf(o.memberships);
    if (a == "--tree") return fileOf(o.tree);
    if (a == "--network") return fileOf(o.network);
    if (a == "--order") {
        // Two values, in this order: the order kind, then the file name.
        if (!take(value) || !take(file)) {
            error = "option --order needs an order (pattern or clustered) and a file name";
            return -1;
        }
        if (value != "pattern" && value != "clustered") {
            error = "invalid order '" + value + "' for --order (use pattern or clustered)";
            return -1;
        }
        o.orderClustered = value == "clustered";
        o.order = file;
        return 1;
    }
    if (a == "--network-pattern") {
        // Only a whole integer passes ParseInteger; 0 and negative numbers are refused.
        if (!take(value) || !ParseInteger(value, o.networkPattern) || o.networkPattern < 1) {
            error = "option --network-pattern needs a pattern number of 1 or more";
            return -1;
        }
        return 1;
    }
    if (a == "--network-sign") {
        if (!take(value) || (value != "all" && value != "positive" && value != "negative")) {
            error = "option --network-sign needs all, positive or negative";
            return -1;
        }
        // Encodes all as 0, positive as 1 and negative as -1, the values NetworkOptionsOf reads.
        o.networkSign = value == "positive" ? 1 : value == "negative" ? -1 : 0;
        return 1;
    }
    if (a == "--max-edges") {
        int v = 0;
        // v is an int, so the cap accepted here stays within the int range although maxEdges is
        // wider; 0 means no limit.
        if (!take(value) || !ParseInteger(value, v) || v < 0) {
            error = "option --max-edges needs an edge count (0 for no limit)";
            return -1;
        }
        o.maxEdges = v;
        return 1;
    }
    // 0 tells the caller that the option belongs to another parser.
    return 0;
}

std::string CheckNetworkOptions(NetworkOutputs& o, bool noCE)
{
    for (const auto& [option, file] : o.Files())
        if (*file && (*file)->empty()) return "an output file name is empty";
    if (noCE && o.Any()) return "--no-ce cannot be combined with the network outputs";
    // Cleared first, so the node-table path always follows the current network file and stays
    // unset for formats other than TSV and CSV.
    o.networkNodes.reset();
    if (o.network) {
        const cNetworkFormat f = NetworkFormatOf(*o.network);
        if (f == cNetworkFormat::Unknown)
            return "the --network file must end in .graphml, .gexf, .sif, .cyjs, .tsv or .csv";
        // Only the edge-table formats get a separate node table beside them.
        if (f == cNetworkFormat::TSV || f == cNetworkFormat::CSV) o.networkNodes = NodeTablePath(*o.network);
    }
    return {};
}

namespace {

cNetworkOptions NetworkOptionsOf(const NetworkOutputs& o)
{
    cNetworkOptions no;
    no.Pattern = o.networkPattern;
    // Maps the stored encoding to the engine's edge sign: positive, negative, or any for 0.
    no.Sign = o.networkSign > 0   ? cEdgeSign::Positive
              : o.networkSign < 0 ? cEdgeSign::Negative
                                  : cEdgeSign::Any;
    no.MaxEdges = o.maxEdges;
    return no;
}

} // namespace

std::string WriteNetworkOutputs(const NetworkOutputs& o, const cExprData& d, const cCEMatrix& M, int power,
                                const std::function<void(const std::string&)>& warn)
{
    // With no outputs requested, nothing is computed.
    if (!o.Any()) return {};
    std::string why;
    if (o.scan) {
        cScanResult scan;
        // The scan needs only the matrix and the power, so it runs before the pattern table is
        // built.
        if (!(why = ScanThresholds(d, M, power, scan)).empty()) return why;
        if (!(why = WriteScanTable(o.scan->c_str(), scan)).empty()) return why;
    }
    cPatternTable table;
    // The pattern table is built only when an output reads it. The clustered order and the tree
    // use the dendrogram instead.
    const bool needTable = o.patternTable || o.memberships || o.network || (o.order && !o.orderClustered);
    if (needTable && !(why = BuildPatternTable(d, M, table)).empty()) return why;
    if (o.patternTable && !(why = WritePatternTable(o.patternTable->c_str(), d, table)).empty()) return why;
    if (o.memberships && !(why = WriteMemberships(o.memberships->c_str(), d, table)).empty()) return why;
    if (o.order || o.tree) {
        cDendrogram tree;
        // The dendrogram is computed once and shared by --tree and --order clustered.
        const bool clustered = o.tree || o.orderClustered;
        if (clustered && !(why = ClusterGenes(d, M, tree)).empty()) return why;
        if (o.order) {
            // When the pattern order is chosen and --tree is absent, the tree is never built; it
            // is then also never read here.
            const std::vector<int> order = o.orderClustered ? tree.Order : PatternOrder(d, table);
            if (!(why = WriteGeneOrder(o.order->c_str(), d, order)).empty()) return why;
        }
        if (o.tree && !(why = WriteNewick(o.tree->c_str(), d, tree)).empty()) return why;
    }
    if (o.network) {
        cNetworkReport rep;
        if (!(why = WriteNetwork(o.network->c_str(), d, M, table, NetworkOptionsOf(o), &rep)).empty())
            return why;
        // A warning, such as a cap on the edge count that took effect, is reported but does not
        // fail the run.
        if (!rep.Warning.empty()) warn(rep.Warning);
    }
    return {};
}

std::string WriteNetworkOutputsEdges(const NetworkOutputs& o, const cExprData& d, const cEdgeList& edges,
                                     const cCEOptions& ce,
                                     const std::function<void(const std::string&)>& warn)
{
    // The others are refused with edge-list mode (see ParseArguments).
    const bool needTable = o.patternTable || o.memberships || o.network || (o.order && !o.orderClustered);
    // Returns early when none of the table-based outputs is requested, so the pattern table is not
    // built for nothing.
    if (!needTable) return {};
    std::string why;
    cPatternTable table;
    if (!(why = BuildPatternTableEdges(d, edges, ce, table)).empty()) return why;
    if (o.patternTable && !(why = WritePatternTable(o.patternTable->c_str(), d, table)).empty()) return why;
    if (o.memberships && !(why = WriteMemberships(o.memberships->c_str(), d, table)).empty()) return why;
    // The pattern order is always used here, because --order clustered is refused in edge-list
    // mode.
    if (o.order && !(why = WriteGeneOrder(o.order->c_str(), d, PatternOrder(d, table))).empty()) return why;
    if (o.network) {
        cNetworkReport rep;
        if (!(why = WriteNetworkEdges(o.network->c_str(), d, edges, table, NetworkOptionsOf(o), &rep))
                 .empty())
            return why;
        if (!rep.Warning.empty()) warn(rep.Warning);
    }
    return {};
}

const char* NetworkUsageText()
{
    // The text states the order in which the batch run writes these files relative to the others.
    return "Network outputs (written after the files above, from the final matrix):\n"
           "  --scan FILE          what each threshold 0.01 .. 0.99 would give at the final power\n"
           "  --pattern-table FILE per pattern: size, hub, mean correlation, eigengene\n"
           "  --memberships FILE   per gene: ID, name, pattern, degree in the pattern, kME\n"
           "  --order pattern|clustered FILE   the map's gene order, one ID a line\n"
           "  --tree FILE          the average-linkage dendrogram of the co-expressed genes (Newick)\n"
           "  --network FILE       the co-expressed pairs as a network: .graphml, .gexf, .sif, .cyjs,\n"
           "                       .tsv or .csv (edge table, node table in NAME.nodes.tsv/.csv)\n"
           "  --network-pattern K  only the pairs of pattern K\n"
           "  --network-sign S     all (default), positive or negative correlations only\n"
           "  --max-edges N        at most N pairs, the strongest (0: no limit, the default)\n"
           "\n";
}

} // namespace cli
