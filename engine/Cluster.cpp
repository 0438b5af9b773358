/*
 * Builds an average-linkage dendrogram over the genes that have at least one co-expressed partner,
 * and writes it as Newick text or as a gene order file. ClusterGenes collects those genes as
 * leaves and runs Chain on 32- or 64-bit integer distance sums, choosing the width by the largest
 * possible sum. It then sorts the merges Chain found by exact average distance and replays them
 * through a union-find to number the nodes. A depth-first walk fills Order and LeafRow. NewickText
 * walks the same numbering, where leaves are 0 .. k-1 and merge i is node k + i.
 */
#include "Cluster.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <numeric>
#include <string_view>

#include "CEMatrix.h"
#include "ExprData.h"
#include "Writers.h"
#include "ce_steps.h"

namespace {

using u128 = unsigned __int128;

// A merge as found, named by the smallest leaf of each group, with its exact
// height sum / pairs.
struct cRawMerge {
    // These are positions in the leaves list, not gene indices; each is the smallest leaf of its
    // group when the merge happens.
    int LeafA, LeafB; // LeafA < LeafB
    // Sum is the integer total, in hundredths, of the distances between the two groups, and Pairs
    // is the product of their sizes, so the average distance is Sum / Pairs / 100.
    std::uint64_t Sum, Pairs;
};

// Strict order of candidate merges: average distance, then the smaller and the
// larger of the two groups' smallest leaves.
bool Before(std::uint64_t s1, std::uint64_t p1, int a1, int b1, std::uint64_t s2, std::uint64_t p2, int a2, int b2)
{
    // Compares s1/p1 with s2/p2 by cross-multiplying in 128 bits, so neither rounding nor 64-bit
    // overflow decides the order; e.g. 150/2 against 80/1 gives 150 < 160, so 75 comes before 80.
    const u128 l = u128(s1) * p2, r = u128(s2) * p1;
    if (l != r) return l < r;
    if (a1 != a2) return a1 < a2;
    return b1 < b2;
}

// Runs the nearest-neighbour chain over k leaves, with T wide enough for every group sum. It fills
// merges in the order they are found and returns an empty text, or a message when stop was set.
template <class T>
std::string Chain(const cCEMatrix& M, const std::vector<int>& leaves, std::vector<cRawMerge>& merges,
                  const std::atomic<bool>* stop)
{
    const int k = static_cast<int>(leaves.size());
    const std::size_t kk = static_cast<std::size_t>(k);
    // Gives the index of the unordered pair (i, j) in the packed upper triangle, row by row; for k
    // = 4, (0,1)..(0,3) are 0..2 and (1,2) is 1*4 - 1 + 0 = 3.
    auto at = [kk](std::size_t i, std::size_t j) {
        if (i > j) std::swap(i, j);
        return i * kk - i * (i + 1) / 2 + (j - i - 1);
    };
    std::vector<T> sum(kk * (kk - 1) / 2);
    for (int i = 0; i < k; ++i) {
        const std::int8_t* row = M.Row(leaves[i]);
        std::size_t base = at(static_cast<std::size_t>(i), static_cast<std::size_t>(i) + 1);
        for (int j = i + 1; j < k; ++j) {
            const int c = row[leaves[j]];
            // The distance is 100 - |cell|, so cells of -80 and 80 both give 20, i.e. 0.20 once
            // divided by 100.
            sum[base++] = static_cast<T>(100 - (c < 0 ? -c : c));
        }
    }
    // Per slot, the group size and smallest leaf are kept; a merged group lives on in the smaller
    // of its two slots.
    std::vector<std::uint32_t> size(kk, 1);
    std::vector<int> minLeaf(kk);
    std::iota(minLeaf.begin(), minLeaf.end(), 0);
    std::vector<int> active(kk); // slots still in use, increasing
    std::iota(active.begin(), active.end(), 0);
    std::vector<int> pos(kk);    // slot -> index in active
    std::iota(pos.begin(), pos.end(), 0);
    std::vector<int> chain;
    merges.clear();
    merges.reserve(kk);
    while (active.size() > 1) {
        if (stop && stop->load(std::memory_order_relaxed)) return "The clustering was cancelled.";
        // Once merges have used up the previous chain, a new one starts from the lowest active
        // slot.
        if (chain.empty()) chain.push_back(active.front());
        const int a = chain.back();
        int best = -1;
        std::uint64_t bs = 0, bp = 1;
        int ba = 0, bb = 0;
        for (int c : active) {
            if (c == a) continue;
            const std::uint64_t s = sum[at(a, c)], p = std::uint64_t(size[a]) * size[c];
            const int x = std::min(minLeaf[a], minLeaf[c]), y = std::max(minLeaf[a], minLeaf[c]);
            // The first candidate is always taken, and later ones replace it only when strictly
            // before it. Ties are therefore settled by the groups' leaves, and the pick does not
            // depend on the order of active.
            if (best < 0 || Before(s, p, x, y, bs, bp, ba, bb)) {
                best = c;
                bs = s;
                bp = p;
                ba = x;
                bb = y;
            }
        }
        // When the tail's nearest group is the element before it, the two are each other's
        // nearest. Both are merged and leave the chain, and the rest of the chain stays valid
        // because an average-linkage merge is never nearer to a group than both its parts were.
        if (chain.size() >= 2 && chain[chain.size() - 2] == best) {
            chain.pop_back();
            chain.pop_back();
            merges.push_back({ba, bb, bs, bp});
            const int keep = std::min(a, best), drop = std::max(a, best);
            // Average linkage needs only distance sums: the merged group's sum to c is the two
            // parts' sums added, and dividing by the size product later gives the average.
            for (int c : active)
                if (c != a && c != best) sum[at(keep, c)] = static_cast<T>(sum[at(keep, c)] + sum[at(drop, c)]);
            size[keep] += size[drop];
            minLeaf[keep] = std::min(minLeaf[keep], minLeaf[drop]);
            // pos[drop] is read before the loop below renumbers the slots after it, which have
            // shifted down by one after the erase.
            active.erase(active.begin() + pos[drop]);
            for (std::size_t i = static_cast<std::size_t>(pos[drop]); i < active.size(); ++i)
                pos[active[i]] = static_cast<int>(i);
        } else {
            // No mutual pair yet, so the chain is extended toward the nearest group.
            chain.push_back(best);
        }
    }
    return {};
}

} // namespace

// On any failure, out is reset to an empty dendrogram before the message is returned, so no
// partial tree is left behind.
std::string ClusterGenes(const cExprData& d, const cCEMatrix& M, cDendrogram& out, const std::atomic<bool>* stop)
{
    if (!CEMatrixFits(d, &M)) return "The co-expression matrix is missing; calculate CE first.";
    out = cDendrogram();
    try {
        // Leaves are the genes with a co-expressed partner, in increasing gene index.
        for (int g = 0; g < d.nGenes; ++g)
            if (d.nCE[g] > 0) out.Leaves.push_back(g);
        const int k = static_cast<int>(out.Leaves.size());
        std::vector<cRawMerge> raw;
        if (k > 1) {
            // Sums of distances in hundredths: at most 100 x k^2 / 4.
            const double most = 25.0 * double(k) * double(k);
            const std::string why = most < 4294967295.0 ? Chain<std::uint32_t>(M, out.Leaves, raw, stop)
                                                        : Chain<std::uint64_t>(M, out.Leaves, raw, stop);
            if (!why.empty()) {
                out = cDendrogram();
                return why;
            }
        }
        // The chain finds merges out of height order; in that order (the
        // greedy method's) each merge joins the groups holding its leaves.
        std::sort(raw.begin(), raw.end(), [](const cRawMerge& x, const cRawMerge& y) {
            return Before(x.Sum, x.Pairs, x.LeafA, x.LeafB, y.Sum, y.Pairs, y.LeafA, y.LeafB);
        });
        std::vector<int> parent(static_cast<std::size_t>(k)), node(static_cast<std::size_t>(k));
        std::iota(parent.begin(), parent.end(), 0);
        std::iota(node.begin(), node.end(), 0);
        // Union-find with path halving over leaf indices; node maps each root to the dendrogram
        // node that currently stands for its group.
        auto find = [&](int x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        // There is room for k leaves plus at most k - 1 merge nodes; the max keeps the vector
        // non-empty when k is 0.
        std::vector<int> sizes(static_cast<std::size_t>(2 * std::max(k, 1)), 1);
        for (const cRawMerge& r : raw) {
            const int ra = find(r.LeafA), rb = find(r.LeafB);
            cMerge mg;
            // A is the group holding the smaller of the two smallest leaves.
            mg.A = node[ra];
            mg.B = node[rb];
            // For example, Sum 150 over Pairs 2 gives a height of 0.75.
            mg.Height = double(r.Sum) / double(r.Pairs) / 100.0;
            mg.Size = sizes[mg.A] + sizes[mg.B];
            const int id = k + static_cast<int>(out.Merges.size());
            sizes[id] = mg.Size;
            out.Merges.push_back(mg);
            // LeafB's group joins LeafA's, whose root now stands for the new node id.
            parent[rb] = ra;
            node[ra] = id;
        }
        // Leaf order: depth first, the child holding the smaller leaf first
        // (A, as merges are named by their groups' smallest leaves in order).
        if (k > 0) {
            // With at least two leaves the root is the last merge; otherwise it is the single leaf
            // 0.
            std::vector<int> stack{k > 1 ? k + static_cast<int>(out.Merges.size()) - 1 : 0};
            while (!stack.empty()) {
                const int v = stack.back();
                stack.pop_back();
                if (v < k) {
                    out.Order.push_back(out.Leaves[v]);
                    continue;
                }
                const cMerge& mg = out.Merges[v - k];
                // B is pushed first so that A is popped and emitted first.
                stack.push_back(mg.B);
                stack.push_back(mg.A);
            }
        }
        out.LeafRow.assign(static_cast<std::size_t>(k), 0);
        {
            // leafOf inverts Leaves (gene to leaf index, -1 for other genes) so each drawn row can
            // be written back to its leaf.
            std::vector<int> leafOf(static_cast<std::size_t>(d.nGenes), -1);
            for (int i = 0; i < k; ++i)
                leafOf[out.Leaves[i]] = i;
            for (int r = 0; r < static_cast<int>(out.Order.size()); ++r)
                out.LeafRow[leafOf[out.Order[r]]] = r;
        }
        // Genes without partners follow the drawn leaves in index order, which makes Order a
        // permutation of every gene.
        for (int g = 0; g < d.nGenes; ++g)
            if (d.nCE[g] <= 0) out.Order.push_back(g);
    } catch (const std::bad_alloc&) {
        out = cDendrogram();
        return "Not enough memory to cluster the co-expressed genes.";
    }
    return {};
}

namespace {

// Returns the ID unchanged, or wraps it in single quotes with inner quotes doubled when it is
// empty or holds a Newick delimiter or whitespace; e.g. a'b becomes 'a''b'.
std::string NewickLabel(const char* id)
{
    std::string s(id);
    bool quote = s.empty();
    for (char c : s)
        if (std::string_view("()[]':;, \t\r\n").find(c) != std::string_view::npos) quote = true;
    if (!quote) return s;
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += '\'';
        q += c;
    }
    return q + "'";
}

} // namespace

std::string NewickText(const cExprData& d, const cDendrogram& tree)
{
    const int k = static_cast<int>(tree.Leaves.size());
    if (k == 0) return ";";
    // A node's height is half its merge height; leaves sit at 0.
    auto height = [&](int v) { return v < k ? 0.0 : tree.Merges[v - k].Height / 2; };
    std::string s;
    char num[48];
    // Explicit stack: a chain-like tree is as deep as it has leaves.
    struct cStep {
        // The stages of a merge node are: 0 opens and visits A, 1 writes the comma and visits B, 2
        // marks both children done, and 3 writes the closing parenthesis.
        int Node, Parent, Stage;
    };
    const int root = k > 1 ? k + static_cast<int>(tree.Merges.size()) - 1 : 0;
    std::vector<cStep> stack{{root, -1, 0}};
    while (!stack.empty()) {
        cStep& st = stack.back();
        const int v = st.Node;
        if (v < k || st.Stage == 3) {
            if (v < k) s += NewickLabel(d.GeneID[tree.Leaves[v]]);
            else s += ')';
            if (st.Parent >= 0) {
                // The branch length is the drop from parent to node: a merge at 0.4 under a parent
                // at 0.6 gets 0.3 - 0.2 = 0.1. The root gets no length.
                std::snprintf(num, sizeof num, ":%.6g", height(st.Parent) - height(v));
                s += num;
            }
            stack.pop_back();
            continue;
        }
        const cMerge& mg = tree.Merges[v - k];
        if (st.Stage == 0) {
            s += '(';
            // Stage is set before push_back, because push_back may reallocate the stack and leave
            // st dangling.
            st.Stage = 1;
            stack.push_back({mg.A, v, 0});
        } else if (st.Stage == 1) {
            s += ',';
            st.Stage = 2;
            stack.push_back({mg.B, v, 0});
        } else {
            st.Stage = 3;
        }
    }
    return s + ";";
}

std::string WriteNewick(const char* path, const cExprData& d, const cDendrogram& tree)
{
    cOutputFile f;
    if (std::string why = f.Create(path); !why.empty()) return why;
    std::string text = NewickText(d, tree) + "\n";
    f.Write(text.data(), text.size());
    return f.Close();
}

std::string WriteGeneOrder(const char* path, const cExprData& d, const std::vector<int>& order)
{
    cOutputFile f;
    if (std::string why = f.Create(path); !why.empty()) return why;
    for (int g : order) {
        // Writing stops after the first failure; the returned text comes from Close.
        if (f.Failed()) break;
        std::fputs(d.GeneID[g], f.Stream());
        std::fputc('\n', f.Stream());
    }
    return f.Close();
}
