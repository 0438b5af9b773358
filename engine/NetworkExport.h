// The co-expressed pairs as a network file for graph tools: GraphML, GEXF 1.3,
// SIF, Cytoscape.js JSON, or an edge table with a node table beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class cCEMatrix;
class cExprData;
class cEdgeList;
struct cPatternTable;

enum class cNetworkFormat { Unknown, GraphML, GEXF, SIF, CYJS, TSV, CSV };
// The format named by the file's extension (case-insensitive).
cNetworkFormat NetworkFormatOf(const std::string& path);
// The node table written beside an edge table: NAME.nodes.tsv (.csv).
std::string NodeTablePath(const std::string& path);

enum class cEdgeSign { Any, Positive, Negative };

struct cNodePosition {
    int Gene = 0;
    double X = 0, Y = 0, Z = 0;
};

struct cNetworkOptions {
    int Pattern = 0;                 // only the pairs of this pattern; 0: all
    cEdgeSign Sign = cEdgeSign::Any; // by the sign of the correlation
    std::int64_t MaxEdges = 0;       // keep the strongest |co-expression| pairs; 0: no cap
    const std::vector<cNodePosition>* Positions = nullptr; // a network layout, when there is one
};

struct cNetworkReport {
    std::int64_t Nodes = 0;
    std::int64_t Edges = 0;
    std::int64_t Matching = 0; // pairs that passed the pattern and sign choice
    std::string Warning;       // set when the cap left pairs out
};

// The two-sided p-value of a correlation r over n arrays (Student's t with
// n - 2 degrees of freedom); NaN for n < 3.
double CorrelationPValue(double r, int n);

// Writes the network. Nodes are the genes of the written pairs; edges the
// co-expressed pairs (nonzero lower cells) that pass the options, each once,
// ordered by the larger gene index, then the smaller. Returns an empty text
// or the message for the user; report (optional) tells what was written.
std::string WriteNetwork(const char* path, const cExprData& d, const cCEMatrix& M, const cPatternTable& table,
                         const cNetworkOptions& options, cNetworkReport* report = nullptr);
// The same from the pairs of an edge-list run (same bytes as from the matrix
// of the same calculation).
std::string WriteNetworkEdges(const char* path, const cExprData& d, const cEdgeList& edges,
                              const cPatternTable& table, const cNetworkOptions& options,
                              cNetworkReport* report = nullptr);

// Text made safe for XML and JSON: bytes that are not UTF-8 are read as
// Latin-1, and characters XML 1.0 cannot carry become spaces.
std::string CleanText(const char* s);
std::string XmlEscape(const char* s);
std::string JsonEscape(const char* s);
