// The batch tool's network outputs: threshold scan, pattern table, gene
// memberships, map orders, dendrogram and network file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class cCEMatrix;
class cExprData;
class cEdgeList;
struct cCEOptions;

namespace cli {

struct NetworkOutputs {
    std::optional<std::string> scan;
    std::optional<std::string> patternTable;
    std::optional<std::string> memberships;
    std::optional<std::string> order;
    bool orderClustered = false;
    std::optional<std::string> tree;
    std::optional<std::string> network;
    std::optional<std::string> networkNodes; // beside an edge table, set by CheckNetworkOptions
    int networkPattern = 0;
    int networkSign = 0; // 0 all, 1 positive, -1 negative
    long long maxEdges = 0;

    // Each output with its option, for the output identity check.
    std::vector<std::pair<const char*, const std::optional<std::string>*>> Files() const;
    bool Any() const;
};

// Takes option a when it is one of these: 1 taken, 0 not one of them, -1 an
// error (the message in error). take fetches the option's next value.
int ParseNetworkOption(const std::string& a, const std::function<bool(std::string&)>& take, NetworkOutputs& o,
                       std::string& error);
// Checks the values once all options are read; an empty text when fine.
std::string CheckNetworkOptions(NetworkOutputs& o, bool noCE);

// Writes the requested files; an empty text, or the message (naming the file).
// Warnings (an edge cap that bit) go to warn.
std::string WriteNetworkOutputs(const NetworkOutputs& o, const cExprData& d, const cCEMatrix& M, int power,
                                const std::function<void(const std::string&)>& warn);

// The outputs that the co-expressed pairs alone give (edge-list mode): the
// pattern table, the memberships, the pattern order and the network.
std::string WriteNetworkOutputsEdges(const NetworkOutputs& o, const cExprData& d, const cEdgeList& edges,
                                     const cCEOptions& ce, const std::function<void(const std::string&)>& warn);

const char* NetworkUsageText();

} // namespace cli
