/*
 * Writes the co-expressed gene pairs of a table as a network file whose format is picked from the
 * path's extension: GraphML, GEXF, SIF, a .cyjs JSON, or TSV/CSV with a second node table beside
 * it. WriteNetwork walks the lower cells of a co-expression matrix, and WriteNetworkEdges replays
 * a stored edge list sorted into the same order. Both hand a pair source to WriteNetworkPairs,
 * which filters pairs by pattern and sign, caps them at the strongest, and then writes nodes and
 * edges. The pair source is run several times and must give the same pairs in the same order each
 * time. The helpers at the top clean and escape gene text and give each edge a correlation
 * p-value.
 */
#include "NetworkExport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include <boost/math/distributions/students_t.hpp>

#include "CEMatrix.h"
#include "EdgeList.h"
#include "ExprData.h"
#include "PatternTable.h"
#include "Writers.h"
#include "ce_steps.h"

namespace {

// Lowercases byte by byte; casting to unsigned char keeps std::tolower defined for bytes above
// 0x7F.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Encodes a code point as one to four UTF-8 bytes. The only callers pass a byte value below 0x100
// or a code point that CleanText has already checked to be at most 0x10FFFF.
void AppendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Formats one double into a 64-byte buffer; the formats used here (%.2f, %.6f, %.6g, %.9g) stay
// well inside it for the values written.
std::string Number(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Quotes a CSV field only when it holds a comma, quote, CR or LF, doubling each inner quote: a"b
// becomes "a""b", and plain text is returned unchanged.
std::string Csv(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Tabs and line breaks would split a tab-separated field or line, so each one becomes a single
// space.
std::string TabField(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

} // namespace

// Compares against the lowercased path, so "Net.GraphML" is recognized as GraphML; any other
// ending gives Unknown.
cNetworkFormat NetworkFormatOf(const std::string& path)
{
    const std::string s = Lower(path);
    if (EndsWith(s, ".graphml")) return cNetworkFormat::GraphML;
    if (EndsWith(s, ".gexf")) return cNetworkFormat::GEXF;
    if (EndsWith(s, ".sif")) return cNetworkFormat::SIF;
    if (EndsWith(s, ".cyjs")) return cNetworkFormat::CYJS;
    if (EndsWith(s, ".tsv")) return cNetworkFormat::TSV;
    if (EndsWith(s, ".csv")) return cNetworkFormat::CSV;
    return cNetworkFormat::Unknown;
}

// Inserts ".nodes" before the extension: "out/net.tsv" gives "out/net.nodes.tsv". A dot that sits
// before the last '/' belongs to a directory name, so "dir.v2/net" gives "dir.v2/net.nodes.tsv".
std::string NodeTablePath(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".nodes.tsv";
    return path.substr(0, dot) + ".nodes" + path.substr(dot);
}

// Two-sided p-value of a correlation r over n common arrays, from Student's t with n - 2 degrees
// of freedom. The result is NaN for n < 3 or a non-finite r, and the writers then put NA, null, or
// no value.
double CorrelationPValue(double r, int n)
{
    if (n < 3 || !std::isfinite(r)) return std::numeric_limits<double>::quiet_NaN();
    const double a = std::fabs(r);
    // At |r| = 1 the t statistic below would divide by zero, so the p-value is taken as 0.
    if (a >= 1) return 0;
    const double df = n - 2;
    // The usual t = |r| sqrt(df / (1 - r^2)). For r = 0.5 and n = 12, df = 10 and t = 0.5 *
    // sqrt(10 / 0.75), about 1.83, so p comes out near 0.1.
    const double t = a * std::sqrt(df / (1 - a * a));
    const boost::math::students_t dist(df);
    // Twice the upper tail gives the two-sided value; min caps rounding that would push it above
    // 1.
    return std::min(1.0, 2 * boost::math::cdf(boost::math::complement(dist, t)));
}

// Turns a NUL-terminated byte string into valid UTF-8. Well-formed UTF-8 sequences are kept, and
// each byte that does not begin one is read as a Latin-1 character and re-encoded. Control
// characters other than tab, LF and CR, as well as U+FFFE and U+FFFF, become spaces, so the XML
// and JSON escapers only have to deal with tab, LF and CR.
std::string CleanText(const char* s)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned cp = *p;
        int len = 1;
        if (cp >= 0x80) {
            // The lead byte sets how many continuation bytes follow (1, 2 or 3); a stray
            // continuation byte or a byte from 0xF8 up gives -1 and is then taken as Latin-1.
            int need = (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
            unsigned v = need == 1 ? cp & 0x1F : need == 2 ? cp & 0x0F : cp & 0x07;
            bool ok = need > 0;
            for (int k = 1; ok && k <= need; ++k) {
                // The terminating NUL is not a continuation byte, so a sequence cut short by the
                // end of the string fails here and the scan never reads past it.
                if ((p[k] & 0xC0) != 0x80)
                    ok = false;
                else
                    v = (v << 6) | (p[k] & 0x3F);
            }
            // Overlong forms such as C0 80 decode below the smallest value their length allows, so
            // they are rejected. Surrogates and values above 0x10FFFF are rejected as well, and
            // the lead byte is then kept as one Latin-1 character.
            const unsigned least = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
            if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = need + 1;
            }
            // otherwise a Latin-1 byte: cp stays the byte's value
        }
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') cp = ' ';
        if (cp == 0xFFFE || cp == 0xFFFF) cp = ' ';
        AppendUtf8(out, cp);
        p += len;
    }
    return out;
}

// Cleans the text first, then escapes the five XML specials. Tab, LF and CR become character
// references so they survive inside attribute values, where an XML parser would otherwise
// normalize them to spaces.
std::string XmlEscape(const char* s)
{
    const std::string c = CleanText(s);
    std::string out;
    for (char ch : c) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// Only the quote, the backslash and the three remaining control characters need escapes, since
// CleanText has already turned every other control character into a space.
std::string JsonEscape(const char* s)
{
    const std::string c = CleanText(s);
    std::string out;
    for (char ch : c) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

namespace {

// Calls f(a, b, upper, lower) for every co-expressed pair a < b with a nonzero
// lower cell, ordered by b, then a.
using cPairVisit = std::function<void(int a, int b, int upper, int lower)>;
using cPairSource = std::function<void(const cPairVisit& f)>;

std::string WriteNetworkPairs(const char* path, const cExprData& d, const cPatternTable& table,
                              const cPairSource& source, const cNetworkOptions& o, cNetworkReport* report);

} // namespace

// Checks the format first so an unknown extension is reported before anything else. The matrix
// must also fit the table per CEMatrixFits.
std::string WriteNetwork(const char* path, const cExprData& d, const cCEMatrix& M, const cPatternTable& table,
                         const cNetworkOptions& o, cNetworkReport* report)
{
    if (NetworkFormatOf(path) == cNetworkFormat::Unknown)
        return "The network format is chosen by the file's extension: .graphml, .gexf, .sif, .cyjs, .tsv or "
               ".csv.";
    if (!CEMatrixFits(d, &M)) return "The co-expression matrix is missing; calculate CE first.";
    const int n = d.nGenes;
    // Row g holds the lower cells (g, j) for j < g, and the pair's other cell comes from M.At(j,
    // g). Walking g outward and then j gives the b-then-a order that the pair visitor expects.
    auto source = [&](const cPairVisit& f) {
        for (int g = 1; g < n; ++g) {
            const std::int8_t* row = M.Row(g);
            for (int j = 0; j < g; ++j) {
                // Most cells are 0: skip 32 at a time.
                if ((j & 31) == 0 && j + 32 <= g) {
                    std::uint64_t w[4];
                    std::memcpy(w, row + j, 32);
                    if ((w[0] | w[1] | w[2] | w[3]) == 0) {
                        j += 31;
                        continue;
                    }
                }
                // Only nonzero lower cells are passed on, as the cPairVisit contract requires.
                if (row[j]) f(j, g, M.At(j, g), row[j]);
            }
        }
    };
    return WriteNetworkPairs(path, d, table, source, o, report);
}

std::string WriteNetworkEdges(const char* path, const cExprData& d, const cEdgeList& edges,
                              const cPatternTable& table, const cNetworkOptions& o, cNetworkReport* report)
{
    if (NetworkFormatOf(path) == cNetworkFormat::Unknown)
        return "The network format is chosen by the file's extension: .graphml, .gexf, .sif, .cyjs, .tsv or "
               ".csv.";
    // The list runs by the smaller gene; the file by the larger.
    std::vector<cEdge> pairs;
    try {
        bool inRange = true;
        // ForEach hands over batches of k edges and stops when the callback returns false. inRange
        // then tells a pair outside the table (I < J < nGenes is broken) apart from a failure of
        // the list itself. Edges with a zero lower value are dropped, to match the matrix walk.
        if (!edges.ForEach([&](const cEdge* e, std::size_t k) {
                for (std::size_t h = 0; h < k; ++h) {
                    inRange = inRange && e[h].I >= 0 && e[h].I < e[h].J && e[h].J < d.nGenes;
                    if (e[h].Lower) pairs.push_back(e[h]);
                }
                return inRange;
            }))
            return inRange ? "The co-expressed pairs could not be read back: " + edges.Error()
                           : "The co-expressed pairs do not belong to the table.";
        // Sorting by J, then I, gives the same order as the matrix walk, so the edge cap keeps the
        // same pairs from either source.
        std::sort(pairs.begin(), pairs.end(),
                  [](const cEdge& x, const cEdge& y) { return x.J != y.J ? x.J < y.J : x.I < y.I; });
    } catch (const std::bad_alloc&) {
        return "Not enough memory to write the network.";
    }
    auto source = [&](const cPairVisit& f) {
        for (const cEdge& e : pairs)
            f(e.I, e.J, e.Upper, e.Lower);
    };
    return WriteNetworkPairs(path, d, table, source, o, report);
}

namespace {

std::string WriteNetworkPairs(const char* path, const cExprData& d, const cPatternTable& table,
                              const cPairSource& source, const cNetworkOptions& o, cNetworkReport* report)
{
    const cNetworkFormat format = NetworkFormatOf(path);
    // Degree, KME and the hub lookups below are indexed by gene, so a table built for a different
    // gene count is refused before any of them is read.
    if (static_cast<int>(table.Degree.size()) != d.nGenes)
        return "The pattern table does not belong to the table; detect the patterns again.";
    const int n = d.nGenes;
    cNetworkReport rep;
    std::vector<char> isNode;
    std::vector<double> pos; // x, y, z per gene, NaN without
    try {
        isNode.assign(static_cast<std::size_t>(n), 0);
        if (o.Positions) {
            // NaN marks a gene without a position. Entries for genes outside 0..n-1 are ignored,
            // and a later entry for the same gene overwrites an earlier one.
            pos.assign(static_cast<std::size_t>(n) * 3, std::numeric_limits<double>::quiet_NaN());
            for (const cNodePosition& q : *o.Positions)
                if (q.Gene >= 0 && q.Gene < n) {
                    pos[3 * static_cast<std::size_t>(q.Gene)] = q.X;
                    pos[3 * static_cast<std::size_t>(q.Gene) + 1] = q.Y;
                    pos[3 * static_cast<std::size_t>(q.Gene) + 2] = q.Z;
                }
        }
    } catch (const std::bad_alloc&) {
        return "Not enough memory to write the network.";
    }
    // Every pair passing the pattern and sign choice, in file order.
    auto pairs = [&](const std::function<void(int a, int b, int corr, int coexpr, int sign)>& f) {
        source([&](int j, int g, int upper, int lower) {
            // The pattern filter looks only at the larger gene b; a Pattern of 0 or less keeps
            // every pattern.
            if (o.Pattern > 0 && d.Pattern[g] != o.Pattern) return;
            // The sign follows the correlation (upper) cell; when that cell is 0, it falls back to
            // the sign of the co-expression (lower) cell. For example, upper 0 with lower -40
            // gives -1.
            const int sign = upper > 0 ? 1 : upper < 0 ? -1 : (lower > 0 ? 1 : -1);
            if (o.Sign == cEdgeSign::Positive && sign < 0) return;
            if (o.Sign == cEdgeSign::Negative && sign > 0) return;
            f(j, g, upper, lower, sign);
        });
    };
    // The lower cell is an int8, so |coexpr| lies in 0..128, one slot for each strength.
    std::int64_t byStrength[129] = {};
    pairs([&](int, int, int, int coexpr, int) {
        ++byStrength[std::abs(coexpr)];
        ++rep.Matching;
    });
    // The cap keeps the strongest pairs: all above a cut strength, and at the
    // cut the first ones in file order.
    int cut = 0;
    std::int64_t atCut = std::numeric_limits<std::int64_t>::max();
    // A MaxEdges of 0 or less means no cap: cut stays 0 and atCut stays unlimited, so every
    // matching pair is kept.
    if (o.MaxEdges > 0 && rep.Matching > o.MaxEdges) {
        std::int64_t above = 0;
        // Walks down from the strongest strength until the next one would reach the cap. For
        // example, with MaxEdges 5 and two pairs at 90 and four at 80, above becomes 2 at 90, and
        // 2 + 4 >= 5 stops at cut 80. atCut is then 3: both pairs at 90 and the first three at 80
        // are kept. Lower cells are nonzero, so the loop stops at a cut of 1 or above.
        for (cut = 128; cut > 0; --cut) {
            if (above + byStrength[cut] >= o.MaxEdges) break;
            above += byStrength[cut];
        }
        atCut = o.MaxEdges - above;
    }
    // Each call starts a fresh seenAtCut counter. Because the pairs come in the same order every
    // time, every pass keeps the same first atCut pairs at the cut strength.
    auto kept = [&](const std::function<void(int, int, int, int, int)>& f) {
        std::int64_t seenAtCut = 0;
        pairs([&](int a, int b, int corr, int coexpr, int sign) {
            const int s = std::abs(coexpr);
            if (s < cut) return;
            if (s == cut && seenAtCut++ >= atCut) return;
            f(a, b, corr, coexpr, sign);
        });
    };
    // The counting pass marks both ends of each kept edge as nodes; genes without a kept edge are
    // not written in any format.
    kept([&](int a, int b, int, int, int) {
        isNode[a] = isNode[b] = 1;
        ++rep.Edges;
    });
    for (char c : isNode)
        rep.Nodes += c;
    // A warning is set only when the cap dropped pairs. The counts in it are the matching pairs
    // and the edges actually kept.
    if (rep.Edges < rep.Matching)
        rep.Warning = "The edge limit of " + std::to_string(o.MaxEdges) + " left out " +
                      std::to_string(rep.Matching - rep.Edges) + " of " + std::to_string(rep.Matching) +
                      " pairs; only the strongest were written.";

    // Counts the arrays where both genes are present; this count is the n passed to
    // CorrelationPValue and written with each edge.
    auto both = [&](int a, int b) {
        int c = 0;
        for (int k = 0; k < d.nArrays; ++k)
            c += IsPresent(d.Data[a][k]) && IsPresent(d.Data[b][k]);
        return c;
    };
    // Pattern numbers are 1-based indices into table.Patterns; a gene is a hub only when its own
    // pattern names it as Hub. An unassigned gene (pattern 0 or less) or an out-of-range pattern
    // number gives false.
    auto isHub = [&](int g) {
        const int p = d.Pattern[g];
        return p > 0 && p <= static_cast<int>(table.Patterns.size()) && table.Patterns[p - 1].Hub == g;
    };
    auto kme = [&](int g) { return table.KME[g]; };
    // Node ids are "n" plus the 1-based gene number, so gene 0 becomes "n1". Edge endpoints use
    // the same ids.
    auto nodeId = [](int g) {
        std::string s = std::to_string(g + 1);
        s.insert(s.begin(), 'n');
        return s;
    };
    const bool hasPos = o.Positions != nullptr;
    // Only x is tested for a finite value. Without Positions, pos stays empty and the hasPos test
    // keeps it from being indexed.
    auto havePos = [&](int g) { return hasPos && std::isfinite(pos[3 * static_cast<std::size_t>(g)]); };

    cOutputFile f, nodesFile;
    // Create returns an empty string on success and the message otherwise; that message is
    // returned unchanged.
    if (std::string why = f.Create(path); !why.empty()) return why;
    std::string line;
    auto put = [&](const std::string& s) { f.Write(s.data(), s.size()); };
    // Only TSV and CSV write a second file, the node table at NodeTablePath, and it must also be
    // created before any writing starts.
    const bool table2 = format == cNetworkFormat::TSV || format == cNetworkFormat::CSV;
    if (table2) {
        if (std::string why = nodesFile.Create(NodeTablePath(path).c_str()); !why.empty()) return why;
    }
    std::int64_t edgeNo = 0;
    switch (format) {
    case cNetworkFormat::GraphML: {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
            "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n");
        // Each key's id and its attribute name are the same string. The node data below refers to
        // these ids, so renaming a key means changing both places.
        const char* nodeKeys[][2] = {{"name", "string"}, {"gene_id", "string"}, {"gene_name", "string"},
                                     {"pattern", "int"}, {"nCE", "int"},        {"CELevel", "double"},
                                     {"degree", "int"},  {"kME", "double"},     {"hub", "boolean"},
                                     {"x", "double"},    {"y", "double"},       {"z", "double"}};
        for (auto& k : nodeKeys) {
            // The x, y and z keys are declared only when positions were given, so that no key is
            // left unused.
            if (!hasPos && (!std::strcmp(k[0], "x") || !std::strcmp(k[0], "y") || !std::strcmp(k[0], "z")))
                continue;
            put(std::string("  <key id=\"") + k[0] + "\" for=\"node\" attr.name=\"" + k[0] +
                "\" attr.type=\"" + k[1] + "\"/>\n");
        }
        const char* edgeKeys[][2] = {{"correlation", "double"},
                                     {"coexpression", "double"},
                                     {"sign", "int"},
                                     {"n", "int"},
                                     {"p_value", "double"}};
        for (auto& k : edgeKeys)
            put(std::string("  <key id=\"") + k[0] + "\" for=\"edge\" attr.name=\"" + k[0] +
                "\" attr.type=\"" + k[1] + "\"/>\n");
        put("  <graph id=\"coexpression\" edgedefault=\"undirected\">\n");
        // Nodes are written in gene order; the loop stops once a write to the file has failed.
        for (int g = 0; g < n && !f.Failed(); ++g) {
            if (!isNode[g]) continue;
            const std::string id = XmlEscape(d.GeneID[g]);
            line = "    <node id=\"" + nodeId(g) + "\"><data key=\"name\">" + id +
                   "</data><data key=\"gene_id\">" + id + "</data><data key=\"gene_name\">" +
                   XmlEscape(d.GeneName[g]) + "</data><data key=\"pattern\">" +
                   std::to_string(std::max(d.Pattern[g], 0)) + "</data><data key=\"nCE\">" +
                   std::to_string(d.nCE[g]) + "</data><data key=\"CELevel\">" + Number("%.9g", d.CELevel[g]) +
                   "</data><data key=\"degree\">" + std::to_string(table.Degree[g]) + "</data>";
            // A non-finite kME is left out here; the .cyjs output writes null and the node table
            // writes NA instead.
            if (std::isfinite(kme(g))) line += "<data key=\"kME\">" + Number("%.6f", kme(g)) + "</data>";
            line += std::string("<data key=\"hub\">") + (isHub(g) ? "true" : "false") + "</data>";
            if (havePos(g))
                line += "<data key=\"x\">" + Number("%.6g", pos[3 * g]) + "</data><data key=\"y\">" +
                        Number("%.6g", pos[3 * g + 1]) + "</data><data key=\"z\">" +
                        Number("%.6g", pos[3 * g + 2]) + "</data>";
            line += "</node>\n";
            put(line);
        }
        // This second run of kept yields the same edges as the counting pass, numbered e1, e2 and
        // so on in file order.
        kept([&](int a, int b, int corr, int coexpr, int sign) {
            const int nb = both(a, b);
            // Cells hold hundredths, so a correlation cell of 85 is written as 0.85 and tested as
            // r = 0.85 over nb arrays.
            const double p = CorrelationPValue(corr / 100.0, nb);
            line = "    <edge id=\"e" + std::to_string(++edgeNo) + "\" source=\"" + nodeId(a) +
                   "\" target=\"" + nodeId(b) + "\"><data key=\"correlation\">" +
                   Number("%.2f", corr / 100.0) + "</data><data key=\"coexpression\">" +
                   Number("%.2f", coexpr / 100.0) + "</data><data key=\"sign\">" + std::to_string(sign) +
                   "</data><data key=\"n\">" + std::to_string(nb) + "</data>";
            if (std::isfinite(p)) line += "<data key=\"p_value\">" + Number("%.6g", p) + "</data>";
            line += "</edge>\n";
            put(line);
        });
        put("  </graph>\n</graphml>\n");
        break;
    }
    case cNetworkFormat::GEXF: {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gexf xmlns=\"http://gexf.net/1.3\" xmlns:viz=\"http://gexf.net/1.3/viz\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://gexf.net/1.3 http://gexf.net/1.3/gexf.xsd\" version=\"1.3\">\n"
            "  <meta><creator>Korvalent</creator><description>co-expression network</description></meta>\n"
            "  <graph defaultedgetype=\"undirected\" mode=\"static\">\n"
            "    <attributes class=\"node\">\n"
            "      <attribute id=\"gene_id\" title=\"gene_id\" type=\"string\"/>\n"
            "      <attribute id=\"gene_name\" title=\"gene_name\" type=\"string\"/>\n"
            "      <attribute id=\"pattern\" title=\"pattern\" type=\"integer\"/>\n"
            "      <attribute id=\"nCE\" title=\"nCE\" type=\"integer\"/>\n"
            "      <attribute id=\"CELevel\" title=\"CELevel\" type=\"double\"/>\n"
            "      <attribute id=\"degree\" title=\"degree\" type=\"integer\"/>\n"
            "      <attribute id=\"kME\" title=\"kME\" type=\"double\"/>\n"
            "      <attribute id=\"hub\" title=\"hub\" type=\"boolean\"/>\n"
            "    </attributes>\n"
            "    <attributes class=\"edge\">\n"
            "      <attribute id=\"correlation\" title=\"correlation\" type=\"double\"/>\n"
            "      <attribute id=\"coexpression\" title=\"coexpression\" type=\"double\"/>\n"
            "      <attribute id=\"sign\" title=\"sign\" type=\"integer\"/>\n"
            "      <attribute id=\"n\" title=\"n\" type=\"integer\"/>\n"
            "      <attribute id=\"p_value\" title=\"p_value\" type=\"double\"/>\n"
            "    </attributes>\n"
            "    <nodes>\n");
        // GEXF puts positions in viz:position, outside the attvalues list, and gives each node a
        // label from its gene id.
        for (int g = 0; g < n && !f.Failed(); ++g) {
            if (!isNode[g]) continue;
            line = "      <node id=\"" + nodeId(g) + "\" label=\"" + XmlEscape(d.GeneID[g]) +
                   "\"><attvalues><attvalue for=\"gene_id\" value=\"" + XmlEscape(d.GeneID[g]) +
                   "\"/><attvalue for=\"gene_name\" value=\"" + XmlEscape(d.GeneName[g]) +
                   "\"/><attvalue for=\"pattern\" value=\"" + std::to_string(std::max(d.Pattern[g], 0)) +
                   "\"/><attvalue for=\"nCE\" value=\"" + std::to_string(d.nCE[g]) +
                   "\"/><attvalue for=\"CELevel\" value=\"" + Number("%.9g", d.CELevel[g]) +
                   "\"/><attvalue for=\"degree\" value=\"" + std::to_string(table.Degree[g]) + "\"/>";
            if (std::isfinite(kme(g)))
                line += "<attvalue for=\"kME\" value=\"" + Number("%.6f", kme(g)) + "\"/>";
            line += std::string("<attvalue for=\"hub\" value=\"") + (isHub(g) ? "true" : "false") +
                    "\"/></attvalues>";
            if (havePos(g))
                line += "<viz:position x=\"" + Number("%.6g", pos[3 * g]) + "\" y=\"" +
                        Number("%.6g", pos[3 * g + 1]) + "\" z=\"" + Number("%.6g", pos[3 * g + 2]) + "\"/>";
            line += "</node>\n";
            put(line);
        }
        put("    </nodes>\n    <edges>\n");
        kept([&](int a, int b, int corr, int coexpr, int sign) {
            const int nb = both(a, b);
            const double p = CorrelationPValue(corr / 100.0, nb);
            // The edge weight is the strength |coexpr| / 100; the direction is carried separately
            // by the sign attribute.
            line = "      <edge id=\"e" + std::to_string(++edgeNo) + "\" source=\"" + nodeId(a) +
                   "\" target=\"" + nodeId(b) + "\" weight=\"" + Number("%.2f", std::abs(coexpr) / 100.0) +
                   "\"><attvalues><attvalue for=\"correlation\" value=\"" + Number("%.2f", corr / 100.0) +
                   "\"/><attvalue for=\"coexpression\" value=\"" + Number("%.2f", coexpr / 100.0) +
                   "\"/><attvalue for=\"sign\" value=\"" + std::to_string(sign) +
                   "\"/><attvalue for=\"n\" value=\"" + std::to_string(nb) + "\"/>";
            if (std::isfinite(p)) line += "<attvalue for=\"p_value\" value=\"" + Number("%.6g", p) + "\"/>";
            line += "</attvalues></edge>\n";
            put(line);
        });
        put("    </edges>\n  </graph>\n</gexf>\n");
        break;
    }
    case cNetworkFormat::SIF:
        // SIF lines are "source, interaction, target" joined by tabs, with interaction "co" for
        // positive sign and "anti" for negative; gene ids only have their tabs and line breaks
        // blanked.
        kept([&](int a, int b, int, int, int sign) {
            put(TabField(d.GeneID[a]) + (sign > 0 ? "\tco\t" : "\tanti\t") + TabField(d.GeneID[b]) + "\n");
        });
        break;
    case cNetworkFormat::CYJS: {
        put("{\"format_version\": \"1.0\", \"generated_by\": \"Korvalent\", \"target_cytoscapejs_version\": "
            "\"~2.1\", \"data\": {\"name\": \"co-expression\"},\n \"elements\": {\"nodes\": [");
        bool first = true;
        for (int g = 0; g < n && !f.Failed(); ++g) {
            if (!isNode[g]) continue;
            // A comma goes before every element except the first, so the JSON arrays need no
            // trailing-comma cleanup.
            line = first ? "\n" : ",\n";
            first = false;
            line +=
                "  {\"data\": {\"id\": \"" + nodeId(g) + "\", \"name\": \"" + JsonEscape(d.GeneID[g]) +
                "\", \"gene_id\": \"" + JsonEscape(d.GeneID[g]) + "\", \"gene_name\": \"" +
                JsonEscape(d.GeneName[g]) + "\", \"pattern\": " + std::to_string(std::max(d.Pattern[g], 0)) +
                ", \"nCE\": " + std::to_string(d.nCE[g]) + ", \"CELevel\": " + Number("%.9g", d.CELevel[g]) +
                ", \"degree\": " + std::to_string(table.Degree[g]) +
                ", \"kME\": " + (std::isfinite(kme(g)) ? Number("%.6f", kme(g)) : std::string("null")) +
                ", \"hub\": " + (isHub(g) ? "true" : "false");
            // z goes among the node's data fields, while x and y form the separate position
            // object; each branch closes the braces its own layout opened.
            if (havePos(g))
                line += ", \"z\": " + Number("%.6g", pos[3 * g + 2]) +
                        "}, \"position\": {\"x\": " + Number("%.6g", pos[3 * g]) +
                        ", \"y\": " + Number("%.6g", pos[3 * g + 1]) + "}}";
            else
                line += "}}";
            put(line);
        }
        put("\n ],\n \"edges\": [");
        first = true;
        kept([&](int a, int b, int corr, int coexpr, int sign) {
            const int nb = both(a, b);
            const double p = CorrelationPValue(corr / 100.0, nb);
            line = first ? "\n" : ",\n";
            first = false;
            line += "  {\"data\": {\"id\": \"e" + std::to_string(++edgeNo) + "\", \"source\": \"" +
                    nodeId(a) + "\", \"target\": \"" + nodeId(b) + "\", \"interaction\": \"" +
                    (sign > 0 ? "co" : "anti") + "\", \"correlation\": " + Number("%.2f", corr / 100.0) +
                    ", \"coexpression\": " + Number("%.2f", coexpr / 100.0) +
                    ", \"sign\": " + std::to_string(sign) + ", \"n\": " + std::to_string(nb) +
                    ", \"p_value\": " + (std::isfinite(p) ? Number("%.6g", p) : std::string("null")) + "}}";
            put(line);
        });
        put("\n ]}}\n");
        break;
    }
    case cNetworkFormat::TSV:
    case cNetworkFormat::CSV: {
        const bool csv = format == cNetworkFormat::CSV;
        const char* sep = csv ? "," : "\t";
        // Gene text is cleaned to UTF-8 first, then quoted for CSV or stripped of tabs and line
        // breaks for TSV.
        auto field = [&](const char* s) { return csv ? Csv(CleanText(s)) : TabField(CleanText(s)); };
        auto row = [&](const std::vector<std::string>& v) {
            std::string l;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) l += sep;
                l += v[i];
            }
            return l + "\n";
        };
        // The edge rows go into the main file; the node rows follow in the separate node table.
        put(row({"source", "target", "correlation", "coexpression", "sign", "n", "p_value"}));
        kept([&](int a, int b, int corr, int coexpr, int sign) {
            const int nb = both(a, b);
            const double p = CorrelationPValue(corr / 100.0, nb);
            put(row({field(d.GeneID[a]), field(d.GeneID[b]), Number("%.2f", corr / 100.0),
                     Number("%.2f", coexpr / 100.0), std::to_string(sign), std::to_string(nb),
                     std::isfinite(p) ? Number("%.6g", p) : std::string("NA")}));
        });
        std::vector<std::string> head = {"gene_id", "gene_name", "pattern", "nCE",
                                         "CELevel", "degree",    "kME",     "hub"};
        // The x, y and z columns appear only when positions were given; a gene without a position
        // then gets NA in all three.
        if (hasPos) head.insert(head.end(), {"x", "y", "z"});
        line = row(head);
        nodesFile.Write(line.data(), line.size());
        for (int g = 0; g < n && !nodesFile.Failed(); ++g) {
            if (!isNode[g]) continue;
            std::vector<std::string> v = {field(d.GeneID[g]),
                                          field(d.GeneName[g]),
                                          std::to_string(std::max(d.Pattern[g], 0)),
                                          std::to_string(d.nCE[g]),
                                          Number("%.9g", d.CELevel[g]),
                                          std::to_string(table.Degree[g]),
                                          std::isfinite(kme(g)) ? Number("%.6f", kme(g)) : std::string("NA"),
                                          isHub(g) ? "1" : "0"};
            if (hasPos) {
                if (havePos(g)) {
                    for (int c = 0; c < 3; ++c)
                        v.push_back(Number("%.6g", pos[3 * g + c]));
                } else {
                    v.insert(v.end(), {"NA", "NA", "NA"});
                }
            }
            line = row(v);
            nodesFile.Write(line.data(), line.size());
        }
        break;
    }
    case cNetworkFormat::Unknown:
        break;
    }
    // The main file is closed first and any error stops there. report is filled only when both
    // files closed without error, so a failed write leaves the caller's report untouched.
    if (std::string why = f.Close(); !why.empty()) return why;
    if (table2)
        if (std::string why = nodesFile.Close(); !why.empty()) return why;
    if (report) *report = rep;
    return {};
}

} // namespace
