// Average-linkage hierarchical clustering of the co-expressed genes, with the
// distance 1 - |r| of the stored correlation (upper cell / 100).
#pragma once

#include <atomic>
#include <string>
#include <vector>

class cCEMatrix;
class cExprData;

struct cMerge {
    int A = 0, B = 0;   // nodes joined: leaves 0 .. leaves - 1, merge i is node leaves + i
    double Height = 0;  // average distance between the two groups
    int Size = 0;       // leaves under the new node
};

struct cDendrogram {
    std::vector<int> Leaves;    // gene index of each leaf, increasing
    std::vector<cMerge> Merges; // in increasing height (ties in a fixed order)
    // The leaves as the dendrogram draws them, then every gene without a
    // co-expressed partner by index: a permutation of the table's genes.
    std::vector<int> Order;
    // Position of each leaf in Order (leaf index -> row of the drawing).
    std::vector<int> LeafRow;
};

// Clusters the genes with nCE > 0. Exact: distances are kept as integer sums
// (hundredths), so the result does not depend on rounding, and ties are broken
// by a fixed rule (the lower pair of smallest gene indices), which makes the
// nearest-neighbour chain give the same merges as the plain greedy method, in
// O(k^2) time for k genes. Returns an empty text or why nothing was built.
std::string ClusterGenes(const cExprData& d, const cCEMatrix& M, cDendrogram& out,
                         const std::atomic<bool>* stop = nullptr);

// The tree in Newick format, leaves named by gene ID (quoted where needed);
// branch lengths are half the merge heights, as in an ultrametric tree whose
// leaf-to-leaf path is the average distance. Without leaves: ";".
std::string NewickText(const cExprData& d, const cDendrogram& tree);
std::string WriteNewick(const char* path, const cExprData& d, const cDendrogram& tree);
// One gene ID a line.
std::string WriteGeneOrder(const char* path, const cExprData& d, const std::vector<int>& order);
