// The preparation steps work on a copy of the kept rows (values, source row
// and name); the original table is only replaced, through SwapTable, once
// every step has succeeded, so a failure or a cancel leaves it untouched.
#include "Prepare.h"

#include "ExprData.h"
#include "Format.h"
#include "Memory.h"
#include "TextFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

constexpr float Missing = std::numeric_limits<float>::infinity();

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

std::string Num(double v)
{
    return FormatGeneral(v, 15, '.');
}

std::string Genes(long long n)
{
    return std::to_string(n) + (n == 1 ? " gene" : " genes");
}

// ---------------------------------------------------------------- text input

// Calls line(text, number) for each line of a gzip-compressed or plain file;
// line returns false to stop. Returns an empty text or the message, naming the file.
template <typename F> std::string ForEachLine(const std::string& path, F&& line)
{
    // The reader's sentences start "The file ...": here they follow a colon.
    auto cannot = [&path](std::string why) {
        if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = char(why[0] - 'A' + 'a');
        return "Cannot read the annotation file " + Quoted(path) + ": " + why;
    };
    cTextFile f;
    if (std::string why = f.Open(path.c_str()); !why.empty()) return cannot(why);
    std::string_view text;
    while (f.Next(text)) {
        const long number = long(f.LineNumber());
        if (text.find('\0') != text.npos)
            return "The annotation file " + Quoted(path) + " holds binary data (line " +
                   std::to_string(number) + ").";
        if (!line(text, number)) return {};
    }
    if (!f.Error().empty()) return cannot(f.Error());
    return {};
}

std::string_view Unquoted(std::string_view s)
{
    while (!s.empty() && (s.front() == ' '))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' '))
        s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

std::vector<std::string_view> SplitTabs(std::string_view s)
{
    std::vector<std::string_view> f;
    for (;;) {
        const std::size_t t = s.find('\t');
        f.push_back(Unquoted(s.substr(0, t)));
        if (t == s.npos) break;
        s.remove_prefix(t + 1);
    }
    return f;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A symbol as the table keeps it: the loader drops quotes, so none are stored.
std::string CleanSymbol(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '"') out += c;
    if (out == "---") out.clear();
    return out;
}

// ---------------------------------------------------------------- working table

struct cWork {
    int arrays = 0;
    std::vector<int> src;           // row of the original table (its ID)
    std::vector<std::string> names; // gene name of each row
    std::vector<float> v;           // rows x arrays

    int Rows() const { return int(src.size()); }
    float* Row(int i) { return v.data() + std::size_t(i) * std::size_t(arrays); }
    const float* Row(int i) const { return v.data() + std::size_t(i) * std::size_t(arrays); }

    // Keeps the rows with keep[i], in their order.
    void Compact(const std::vector<char>& keep)
    {
        int out = 0;
        for (int i = 0; i < Rows(); ++i) {
            if (!keep[std::size_t(i)]) continue;
            if (out != i) {
                src[std::size_t(out)] = src[std::size_t(i)];
                names[std::size_t(out)] = std::move(names[std::size_t(i)]);
                std::copy(Row(i), Row(i) + arrays, Row(out));
            }
            ++out;
        }
        src.resize(std::size_t(out));
        names.resize(std::size_t(out));
        v.resize(std::size_t(out) * std::size_t(arrays));
    }
};

// Present values of a row, in array order.
int PresentValues(const float* row, int n, std::vector<double>& out)
{
    out.clear();
    for (int a = 0; a < n; ++a)
        if (IsPresent(row[a])) out.push_back(row[a]);
    return int(out.size());
}

double MeanOf(const std::vector<double>& x)
{
    double s = 0;
    for (double v : x)
        s += v;
    return s / double(x.size());
}

// Median of x (reordered); the mean of the two middle values for an even count.
double MedianOf(std::vector<double>& x)
{
    const std::size_t n = x.size();
    const std::size_t mid = n / 2;
    std::nth_element(x.begin(), x.begin() + std::ptrdiff_t(mid), x.end());
    const double hi = x[mid];
    if (n % 2) return hi;
    const double lo = *std::max_element(x.begin(), x.begin() + std::ptrdiff_t(mid));
    return (lo + hi) / 2;
}

// The score a gene is ranked by; NaN when it has none (too few present values).
double Score(const float* row, int arrays, cTopBy by, std::vector<double>& tmp)
{
    const int n = PresentValues(row, arrays, tmp);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (by) {
    case cTopBy::Mean:
        return n >= 1 ? MeanOf(tmp) : nan;
    case cTopBy::Variance: {
        if (n < 2) return nan;
        const double m = MeanOf(tmp);
        double ss = 0;
        for (double x : tmp)
            ss += (x - m) * (x - m);
        return ss / double(n - 1);
    }
    case cTopBy::Mad: {
        if (n < 1) return nan;
        const double med = MedianOf(tmp);
        for (double& x : tmp)
            x = std::fabs(x - med);
        return MedianOf(tmp);
    }
    }
    return nan;
}

const char* ByName(cTopBy by)
{
    switch (by) {
    case cTopBy::Variance:
        return "variance";
    case cTopBy::Mad:
        return "MAD";
    case cTopBy::Mean:
        return "mean";
    }
    return "";
}

// ---------------------------------------------------------------- quantile normalization

// Quantile normalization with missing values. Each array's present values are
// sorted; the reference distribution has M points, M the largest number of
// present values of any array, and point i is the mean over the arrays (with
// a present value) of each array's sorted values read at quantile i / (M - 1),
// linearly interpolated between neighbouring order statistics. A value of
// sorted position k among the n present values of its array becomes the
// reference read at quantile k / (n - 1), interpolated the same way; a block
// of tied values gets the mean of what its positions would get. An array with
// one present value reads at quantile 1/2. Missing values stay missing. When
// no value is missing this is the usual method: point i is the mean of the
// i-th smallest values, and every position reads it exactly (the positions
// are computed with whole numbers, so no rounding moves them).
class cQuantile {
  public:
    static bool Normalize(cWork& w, const std::function<bool()>& cancelled)
    {
        const int arrays = w.arrays;
        const int rows = w.Rows();
        // The columns are gathered row by row and written back the same way:
        // the table is walked in its own order, never column-wise at random.
        std::vector<std::vector<std::pair<float, int>>> sorted(static_cast<std::size_t>(arrays));
        for (int r = 0; r < rows; ++r) {
            const float* row = w.Row(r);
            for (int a = 0; a < arrays; ++a)
                if (IsPresent(row[a])) sorted[std::size_t(a)].emplace_back(row[a], r);
        }
        std::size_t M = 0;
        for (auto& s : sorted) {
            std::sort(s.begin(), s.end());
            M = std::max(M, s.size());
            if (cancelled()) return false;
        }
        if (M == 0) return true;

        std::vector<double> ref(M, 0.0);
        int contributing = 0;
        for (const auto& s : sorted) {
            if (s.empty()) continue;
            ++contributing;
            for (std::size_t i = 0; i < M; ++i)
                ref[i] += ReadAt(s.size(), M, i, [&](std::size_t k) { return double(s[k].first); });
        }
        for (double& x : ref)
            x /= contributing;
        if (cancelled()) return false;

        std::vector<float> column(static_cast<std::size_t>(rows));
        for (int a = 0; a < arrays; ++a) {
            const auto& s = sorted[std::size_t(a)];
            const std::size_t n = s.size();
            if (n == 0) continue;
            for (std::size_t b = 0; b < n;) {
                std::size_t e = b + 1;
                while (e < n && s[e].first == s[b].first)
                    ++e;
                double sum = 0;
                for (std::size_t k = b; k < e; ++k)
                    sum += ReadAt(M, n, k, [&](std::size_t i) { return ref[i]; });
                const float value = float(sum / double(e - b));
                for (std::size_t k = b; k < e; ++k)
                    column[std::size_t(s[k].second)] = value;
                b = e;
            }
            for (int r = 0; r < rows; ++r) {
                float& x = w.Row(r)[a];
                if (IsPresent(x)) x = column[std::size_t(r)];
            }
            if (cancelled()) return false;
        }
        return true;
    }

  private:
    // The value at quantile k / (to - 1) of a sorted sequence of `from`
    // values given by at(), for a position k of a sequence of `to` values;
    // one value of `to` reads at quantile 1/2, a single value of `from` is
    // read everywhere.
    template <typename At> static double ReadAt(std::size_t from, std::size_t to, std::size_t k, At at)
    {
        if (from == 1) return at(0);
        std::uint64_t num, den;
        if (to == 1) {
            num = from - 1;
            den = 2;
        } else {
            num = std::uint64_t(k) * (from - 1);
            den = to - 1;
        }
        const std::size_t q = std::size_t(num / den);
        const std::uint64_t r = num % den;
        if (r == 0) return at(q);
        const double lo = at(q), hi = at(q + 1);
        return lo + double(r) / double(den) * (hi - lo);
    }
};

std::string NoGeneLeft(const char* step)
{
    return std::string("No gene is left after the step ") + step + "; the table is unchanged.";
}

} // namespace

// ---------------------------------------------------------------- annotation

std::string ReadAnnotation(const std::string& path, const std::string& column, cAnnotation& out)
{
    out = {};
    bool haveHeader = false;
    std::size_t symbolAt = 0;
    std::string problem;
    std::string error = ForEachLine(path, [&](std::string_view line, long number) {
        if (line.rfind("!platform_table_end", 0) == 0) return !haveHeader;
        if (line.empty() || line[0] == '^' || line[0] == '!' || line[0] == '#') return true;
        const std::vector<std::string_view> f = SplitTabs(line);
        if (!haveHeader) {
            std::size_t k = 0;
            while (k < f.size() && !SameTextIgnoringCase(f[k], column))
                ++k;
            if (k == f.size() && f.size() == 2) k = 1;
            if (k == f.size() || k == 0) {
                std::string names;
                for (std::size_t i = 0; i < f.size() && i < 12; ++i)
                    names += (i ? ", " : "") + std::string(f[i]);
                if (f.size() > 12) names += ", ...";
                problem = "The annotation file " + Quoted(path) + " has no column \"" + column + "\" (line " +
                          std::to_string(number) + " names: " + names + ").";
                return false;
            }
            symbolAt = k;
            haveHeader = true;
            return true;
        }
        if (f[0].empty()) return true;
        out.ids.emplace_back(f[0]);
        out.symbols.push_back(symbolAt < f.size() ? CleanSymbol(f[symbolAt]) : std::string());
        return true;
    });
    if (error.empty()) error = problem;
    if (error.empty() && out.ids.empty())
        error = "The annotation file " + Quoted(path) + " holds no probe IDs.";
    if (!error.empty()) out = {};
    return error;
}

// ---------------------------------------------------------------- options

std::string PrepOptionsProblem(const cPrepOptions& o)
{
    if (!o.annotation.empty() && o.symbolColumn.empty()) return "The symbol column name is empty.";
    if (o.log2 && !std::isfinite(o.log2Offset)) return "The log2 offset must be a finite number.";
    if (!(o.minPresent >= 0 && o.minPresent <= 1))
        return "The fraction of present values must be from 0 to 1.";
    if (o.topN < 0) return "The number of genes to keep must not be negative.";
    if (!(o.topPercent >= 0 && o.topPercent <= 100))
        return "The percentage of genes to keep must be from 0 to 100.";
    return {};
}

bool AnyPrepStep(const cPrepOptions& o)
{
    return !o.annotation.empty() || o.log2 || o.minPresent > 0 || o.dropConstant || o.topN > 0 ||
           o.topPercent > 0 || o.collapse != cCollapse::None || o.quantile;
}

// ---------------------------------------------------------------- Prepare

namespace {

const char* const CancelMessage = "Preparation cancelled; the table is unchanged.";

// Runs the chosen steps on a working copy of d's rows, logging each in done.
// d is only read. Returns an empty text or the message.
std::string RunSteps(const cExprData& d, const cPrepOptions& o, cWork& w, std::vector<cPrepStep>& done,
                     const std::function<bool()>& cancelled)
{
    const std::string cancelMessage = CancelMessage;
    auto log = [&done](const char* name, std::string line, int before, int after) {
        done.push_back({name, std::move(line), before, after});
    };
    const int arrays = d.nArrays;
    const int rows0 = d.nGenes;
    w.arrays = arrays;
    w.src.resize(std::size_t(rows0));
    w.names.resize(std::size_t(rows0));
    w.v.resize(std::size_t(rows0) * std::size_t(arrays));
    for (int g = 0; g < rows0; ++g) {
        w.src[std::size_t(g)] = g;
        w.names[std::size_t(g)].assign(d.GeneName[g], strnlen(d.GeneName[g], cExprData::NameLen));
        // Any value that is not finite is missing, and stored the one way.
        float* row = w.Row(g);
        for (int a = 0; a < arrays; ++a)
            row[a] = IsPresent(d.Data[g][a]) ? d.Data[g][a] : Missing;
    }

    // Annotation: the name becomes the probe's symbol.
    bool annotated = false;
    if (!o.annotation.empty()) {
        cAnnotation ann;
        if (std::string why = ReadAnnotation(o.annotation, o.symbolColumn, ann); !why.empty()) return why;
        if (cancelled()) return cancelMessage;
        std::unordered_map<std::string, std::size_t> at;
        at.reserve(ann.ids.size());
        for (std::size_t i = 0; i < ann.ids.size(); ++i) {
            // IDs are compared as the table stores them.
            std::string id = ann.ids[i].substr(0, cExprData::IDLen - 1);
            at.emplace(std::move(id), i); // the first line of a repeated ID counts
        }
        const int before = w.Rows();
        int found = 0, withSymbol = 0;
        std::vector<char> keep(static_cast<std::size_t>(before), 1);
        for (int r = 0; r < before; ++r) {
            const char* id = d.GeneID[w.src[std::size_t(r)]];
            const auto it = at.find(std::string(id, strnlen(id, cExprData::IDLen)));
            std::string symbol;
            if (it != at.end()) {
                ++found;
                symbol = ann.symbols[it->second];
            }
            if (symbol.size() > cExprData::NameLen - 1) symbol.resize(cExprData::NameLen - 1);
            if (!symbol.empty()) ++withSymbol;
            keep[std::size_t(r)] = !(o.dropUnannotated && symbol.empty());
            w.names[std::size_t(r)] = std::move(symbol);
        }
        if (found == 0)
            return "No probe ID of the table is in the annotation file " + Quoted(o.annotation) +
                   "; the table is unchanged.";
        if (o.dropUnannotated) w.Compact(keep);
        if (w.Rows() == 0) return NoGeneLeft("annotation");
        std::string line = "annotation: " + std::to_string(withSymbol) + " of " + std::to_string(before) +
                           " probes have a symbol in \"" + o.symbolColumn + "\"";
        if (o.dropUnannotated)
            line += ", " + std::to_string(before - withSymbol) + " without one dropped";
        else
            line += ", " + std::to_string(before - withSymbol) + " without one kept";
        log("annotation", std::move(line), before, w.Rows());
        annotated = true;
    }
    if (cancelled()) return cancelMessage;

    // log2(x + offset); values the logarithm is not defined for become missing.
    if (o.log2) {
        long long setMissing = 0;
        for (int r = 0; r < w.Rows(); ++r) {
            float* row = w.Row(r);
            for (int a = 0; a < arrays; ++a) {
                if (!IsPresent(row[a])) continue;
                const double x = double(row[a]) + o.log2Offset;
                if (x <= 0) {
                    row[a] = Missing;
                    ++setMissing;
                } else {
                    row[a] = float(std::log2(x));
                }
            }
            if ((r & 1023) == 0 && cancelled()) return cancelMessage;
        }
        log("log2",
            "log2: log2(x + " + Num(o.log2Offset) + "), " + std::to_string(setMissing) +
                " values <= " + Num(-o.log2Offset) + " set missing",
            w.Rows(), w.Rows());
    }

    std::vector<double> tmp;
    tmp.reserve(std::size_t(arrays));

    // Genes with too few present values.
    if (o.minPresent > 0) {
        const int before = w.Rows();
        std::vector<char> keep(static_cast<std::size_t>(before));
        // A whole number of arrays; the small allowance keeps 0.8 x 10 at 8.
        const double need = std::ceil(o.minPresent * arrays - 1e-9);
        for (int r = 0; r < before; ++r)
            keep[std::size_t(r)] = PresentValues(w.Row(r), arrays, tmp) >= need;
        w.Compact(keep);
        if (w.Rows() == 0) return NoGeneLeft("min present");
        log("min present",
            "min present: " + Num(o.minPresent) + " of the arrays (" + Num(need) + "), kept " +
                Genes(w.Rows()) + " of " + std::to_string(before),
            before, w.Rows());
    }
    if (cancelled()) return cancelMessage;

    // Constant genes: fewer than two present values, or all of them equal.
    if (o.dropConstant) {
        const int before = w.Rows();
        std::vector<char> keep(static_cast<std::size_t>(before));
        for (int r = 0; r < before; ++r) {
            const int n = PresentValues(w.Row(r), arrays, tmp);
            bool varies = false;
            for (int k = 1; k < n && !varies; ++k)
                varies = tmp[std::size_t(k)] != tmp[0];
            keep[std::size_t(r)] = varies;
        }
        w.Compact(keep);
        if (w.Rows() == 0) return NoGeneLeft("drop constant");
        log("drop constant",
            "drop constant: " + Genes(before - w.Rows()) + " dropped, kept " + Genes(w.Rows()), before,
            w.Rows());
    }
    if (cancelled()) return cancelMessage;

    // The N genes of highest score, kept in their order; equal scores go
    // to the earlier row, genes without a score come last.
    if (o.topN > 0 || o.topPercent > 0) {
        const int before = w.Rows();
        long long n = o.topN > 0 ? o.topN : std::llround(double(before) * o.topPercent / 100.0);
        if (n > before) n = before;
        if (n == 0) return NoGeneLeft("top");
        std::vector<double> score(static_cast<std::size_t>(before));
        for (int r = 0; r < before; ++r) {
            score[std::size_t(r)] = Score(w.Row(r), arrays, o.topBy, tmp);
            if ((r & 1023) == 0 && cancelled()) return cancelMessage;
        }
        std::vector<int> order(static_cast<std::size_t>(before));
        for (int r = 0; r < before; ++r)
            order[std::size_t(r)] = r;
        const auto higher = [&score](int x, int y) {
            const double sx = score[std::size_t(x)], sy = score[std::size_t(y)];
            const bool hx = !std::isnan(sx), hy = !std::isnan(sy);
            if (hx != hy) return hx;
            if (hx && sx != sy) return sx > sy;
            return x < y;
        };
        std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(n - 1), order.end(), higher);
        std::vector<char> keep(static_cast<std::size_t>(before), 0);
        for (long long k = 0; k < n; ++k)
            keep[std::size_t(order[std::size_t(k)])] = 1;
        w.Compact(keep);
        std::string what = o.topN > 0 ? std::to_string(o.topN) : Num(o.topPercent) + "%";
        log("top",
            "top: " + what + " by " + ByName(o.topBy) + ", kept " + Genes(w.Rows()) + " of " +
                std::to_string(before),
            before, w.Rows());
    }
    if (cancelled()) return cancelMessage;

    // Rows sharing a key become one, in the place of the group's first row.
    // Max mean keeps the row of highest mean (the earliest of equal means;
    // a row without present values only when the group has no other);
    // mean takes each array's mean over the group's present values, with
    // the first row's ID. An empty key never groups.
    if (o.collapse != cCollapse::None) {
        const bool bySymbol =
            o.collapseBy == cCollapseBy::Symbol || (o.collapseBy == cCollapseBy::Auto && annotated);
        const int before = w.Rows();
        std::vector<int> groupOf(static_cast<std::size_t>(before));
        std::vector<int> first; // first row of each group
        {
            std::unordered_map<std::string_view, int> group;
            group.reserve(std::size_t(before));
            for (int r = 0; r < before; ++r) {
                std::string_view key;
                if (bySymbol) {
                    key = w.names[std::size_t(r)];
                } else {
                    const char* id = d.GeneID[w.src[std::size_t(r)]];
                    key = std::string_view(id, strnlen(id, cExprData::IDLen));
                }
                if (key.empty()) {
                    groupOf[std::size_t(r)] = int(first.size());
                    first.push_back(r);
                    continue;
                }
                const auto [it, added] = group.emplace(key, int(first.size()));
                if (added) first.push_back(r);
                groupOf[std::size_t(r)] = it->second;
            }
        }
        const std::size_t groups = first.size();
        if (o.collapse == cCollapse::MaxMean) {
            std::vector<int> best(groups, -1);
            std::vector<double> bestMean(groups, 0);
            for (int r = 0; r < before; ++r) {
                const std::size_t g = std::size_t(groupOf[std::size_t(r)]);
                const int n = PresentValues(w.Row(r), arrays, tmp);
                if (n == 0) {
                    if (best[g] < 0) best[g] = r, bestMean[g] = -std::numeric_limits<double>::infinity();
                    continue;
                }
                const double m = MeanOf(tmp);
                if (best[g] < 0 || m > bestMean[g]) best[g] = r, bestMean[g] = m;
            }
            // Group g's chosen row moves to the place of its first row.
            cWork out;
            out.arrays = arrays;
            out.src.resize(groups);
            out.names.resize(groups);
            out.v.resize(groups * std::size_t(arrays));
            for (std::size_t g = 0; g < groups; ++g) {
                const int r = best[g];
                out.src[g] = w.src[std::size_t(r)];
                out.names[g] = w.names[std::size_t(r)];
                std::copy(w.Row(r), w.Row(r) + arrays, out.Row(int(g)));
            }
            w = std::move(out);
        } else {
            std::vector<double> sum(groups * std::size_t(arrays), 0.0);
            std::vector<int> count(groups * std::size_t(arrays), 0);
            for (int r = 0; r < before; ++r) {
                const std::size_t g = std::size_t(groupOf[std::size_t(r)]);
                const float* row = w.Row(r);
                for (int a = 0; a < arrays; ++a)
                    if (IsPresent(row[a])) {
                        sum[g * std::size_t(arrays) + std::size_t(a)] += row[a];
                        ++count[g * std::size_t(arrays) + std::size_t(a)];
                    }
            }
            cWork out;
            out.arrays = arrays;
            out.src.resize(groups);
            out.names.resize(groups);
            out.v.resize(groups * std::size_t(arrays));
            for (std::size_t g = 0; g < groups; ++g) {
                const int r = first[g];
                out.src[g] = w.src[std::size_t(r)];
                out.names[g] = w.names[std::size_t(r)];
                float* row = out.Row(int(g));
                for (int a = 0; a < arrays; ++a) {
                    const std::size_t c = g * std::size_t(arrays) + std::size_t(a);
                    row[a] = count[c] ? float(sum[c] / count[c]) : Missing;
                }
            }
            w = std::move(out);
        }
        log("collapse",
            std::string("collapse: ") + (o.collapse == cCollapse::MaxMean ? "max mean" : "mean") + " by " +
                (bySymbol ? "symbol" : "ID") + ", " + Genes(w.Rows()) + " from " + std::to_string(before) +
                " rows",
            before, w.Rows());
    }
    if (cancelled()) return cancelMessage;

    if (o.quantile) {
        if (!cQuantile::Normalize(w, cancelled)) return cancelMessage;
        log("quantile", "quantile: " + std::to_string(arrays) + " arrays normalized", w.Rows(), w.Rows());
    }
    if (cancelled()) return cancelMessage;

    return {};
}

// Empty when the options are usable, the table is not empty and the working
// copy (and, when building, the new table) fit in the memory available.
std::string CanRun(const cExprData& d, const cPrepOptions& o, bool building)
{
    if (std::string why = PrepOptionsProblem(o); !why.empty()) return why;
    const int arrays = d.nArrays;
    const int rows0 = d.nGenes;
    if (rows0 <= 0 || arrays <= 0) return "There is no table to prepare.";
    // Quantile normalization adds the sorted columns (value and row) and one column.
    const double workBytes =
        double(rows0) * (double(arrays) * (o.quantile ? 12 : 4) + 64 + 4 + (o.quantile ? 4 : 0));
    const double tableBytes =
        building ? double(rows0) * (double(arrays) * 4 + 8 + 316) + double(arrays) * 72 : 0.0;
    return MemoryShortfall(std::uint64_t(workBytes + tableBytes), "the prepared table");
}

} // namespace

std::string Prepare(cExprData& d, const cPrepOptions& o, std::vector<cPrepStep>& steps,
                    const std::function<bool()>& cancel)
{
    steps.clear();
    if (std::string why = CanRun(d, o, true); !why.empty()) return why;
    const std::function<bool()> cancelled = [&cancel] { return cancel && cancel(); };
    const std::string cancelMessage = CancelMessage;
    const int arrays = d.nArrays;
    try {
        // The working copy and the new table exist beside the current one.
        cWork w;
        std::vector<cPrepStep> done;
        if (std::string why = RunSteps(d, o, w, done, cancelled); !why.empty()) return why;

        // The new table, built aside and swapped in complete.
        const int rows = w.Rows();
        cExprData t;
        t.Alloc(rows, arrays);
        if (t.nGenes != rows || t.nArrays != arrays || !t.Data)
            return "Not enough memory for the prepared table; the table is unchanged.";
        for (int a = 0; a < arrays; ++a)
            std::memcpy(t.ArrayName[a], d.ArrayName[a], cExprData::ArrayLen);
        for (int r = 0; r < rows; ++r) {
            std::memcpy(t.GeneID[r], d.GeneID[w.src[std::size_t(r)]], cExprData::IDLen);
            const std::string& name = w.names[std::size_t(r)];
            const std::size_t len = std::min<std::size_t>(name.size(), cExprData::NameLen - 1);
            std::memcpy(t.GeneName[r], name.data(), len);
            t.GeneName[r][len] = '\0';
            const float* row = w.Row(r);
            unsigned present = 0;
            for (int a = 0; a < arrays; ++a) {
                t.Data[r][a] = row[a];
                present += IsPresent(row[a]);
            }
            t.nPresent[r] = present;
        }
        w = cWork();
        t.CalcStat();
        if (cancelled()) return cancelMessage;
        d.SwapTable(t);
        d.nCEGenes = 0;
        d.nPatterns = 0;
        t.Free();
        steps = std::move(done);
        return {};
    } catch (const std::bad_alloc&) {
        return "Not enough memory to prepare the table; the table is unchanged.";
    }
}

std::string PreviewPrepare(const cExprData& d, const cPrepOptions& o, std::vector<cPrepStep>& steps,
                           const std::function<bool()>& cancel)
{
    steps.clear();
    if (std::string why = CanRun(d, o, false); !why.empty()) return why;
    const std::function<bool()> cancelled = [&cancel] { return cancel && cancel(); };
    try {
        cWork w;
        std::vector<cPrepStep> done;
        if (std::string why = RunSteps(d, o, w, done, cancelled); !why.empty()) return why;
        steps = std::move(done);
        return {};
    } catch (const std::bad_alloc&) {
        return "Not enough memory to prepare the table.";
    }
}

// ---------------------------------------------------------------- LooksUnlogged

bool LooksUnlogged(const cExprData& d, std::string* why)
{
    // A large table is judged by every k-th present value (about a million of
    // them), so that the check never needs a copy of the whole table.
    constexpr double MaxSample = 1 << 20;
    const double present = SumCounts(d.nPresent, d.nGenes);
    const std::uint64_t step = present > MaxSample ? std::uint64_t(std::ceil(present / MaxSample)) : 1;
    std::vector<float> v;
    try {
        v.reserve(std::size_t(std::min(present, MaxSample)) + 1);
        std::uint64_t seen = 0;
        for (int g = 0; g < d.nGenes; ++g)
            for (int a = 0; a < d.nArrays; ++a)
                if (IsPresent(d.Data[g][a]) && seen++ % step == 0) v.push_back(d.Data[g][a]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (v.empty()) return false;
    // The value below which 99% of the present values lie (nearest rank).
    const std::size_t k = std::min(v.size() - 1, std::size_t(std::ceil(0.99 * double(v.size()))) - 1);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    const double p99 = v[k];
    const bool unlogged = p99 > 100;
    if (why)
        *why = unlogged ? "the values look unlogged: 99% of them are up to " + FormatGeneral(p99, 6, '.') +
                              " (above 100)"
                        : std::string();
    return unlogged;
}
