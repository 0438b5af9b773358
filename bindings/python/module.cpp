// The extension behind the Python package korvalent. Arrays cross as NumPy
// holds them (any strides), NaN as missing; the work runs without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Coexpression.h"
#include "CorMatrix.h"
#include "ExprData.h"
#include "TableInput.h"

namespace py = pybind11;

namespace {

using cMatrix = py::array_t<double, py::array::forcecast>;

// The engine's console hook would write to standard output; Python owns that.
class cQuietData : public cExprData {
  public:
    // Python owns standard output, so the engine's console hook is silenced.
    void Print(const char*) override {}
};

// The engine takes gene and array counts as int, so each dimension must fit in a 32-bit signed
// integer.
void CheckMatrix(const cMatrix& x)
{
    if (x.ndim() != 2) throw py::value_error("x must be a 2-dimensional array with genes in rows");
    if (x.shape(0) > 2147483647 || x.shape(1) > 2147483647) throw py::value_error("x is too large");
}

// c sets centering only, s scaling only, cs both and none neither: for example, "s" gives center
// false and scale true.
void SetNorm(const std::string& mode, bool& center, bool& scale, const char* name)
{
    if (mode != "none" && mode != "cs" && mode != "c" && mode != "s")
        throw py::value_error(std::string(name) + " must be 'none', 'cs', 'c' or 's'");
    center = mode == "cs" || mode == "c";
    scale = mode == "cs" || mode == "s";
}

// forcecast converts the input to double; the result is a genes x genes matrix filled by
// CorMatrix.
py::array_t<double> Cor(const cMatrix& x, const std::string& method, int minCommon, int threads)
{
    CheckMatrix(x);
    cCorOptions o;
    if (!ParseCorMethod(method, o.Method)) throw py::value_error("method must be 'pearson', 'spearman' or 'bicor'");
    if (minCommon < 0) throw py::value_error("min_common must be 0 or more");
    if (threads < 0) throw py::value_error("threads must be 0 or more");
    o.MinCommon = minCommon;
    o.Threads = threads;
    const int genes = int(x.shape(0));
    const int arrays = int(x.shape(1));
    py::array_t<double> out({py::ssize_t(genes), py::ssize_t(genes)});
    // NumPy strides are in bytes; dividing by the size of a double gives the element steps that
    // CorMatrix takes, so views with any row and column order can be passed.
    const std::ptrdiff_t rs = x.strides(0) / py::ssize_t(sizeof(double));
    const std::ptrdiff_t cs = x.strides(1) / py::ssize_t(sizeof(double));
    std::string why;
    {
        // The GIL is released only around the engine call; every Python object is created before
        // it or after it.
        py::gil_scoped_release unlocked;
        why = CorMatrix(x.data(), rs, cs, genes, arrays, o, out.mutable_data());
    }
    // Engine errors raise RuntimeError here, while coexpression and read raise ValueError.
    if (!why.empty()) throw std::runtime_error(why);
    return out;
}

py::dict Coexpression(const cMatrix& x, double threshold, int power, const std::string& geneNorm,
                      const std::string& arrayNorm, std::optional<std::pair<int, double>> renew, int threads,
                      const std::vector<std::string>& ids, const std::vector<std::string>& names,
                      const std::vector<std::string>& arrays)
{
    CheckMatrix(x);
    if (threads < 0) throw py::value_error("threads must be 0 or more");
    cCoexpressionOptions o;
    o.Threshold = threshold;
    o.Power = power;
    SetNorm(geneNorm, o.GeneCenter, o.GeneScale, "gene_norm");
    SetNorm(arrayNorm, o.ArrayCenter, o.ArrayScale, "array_norm");
    // Giving renew as a pair (power, threshold) turns renewal on with those settings; None leaves
    // the defaults.
    if (renew) {
        o.Renew = true;
        o.RenewPower = renew->first;
        o.RenewThreshold = renew->second;
    }
    o.Threads = threads;
    const int genes = int(x.shape(0));
    cQuietData d;
    std::vector<cCoexpressionEdge> edges;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        why = TableFromValues(d, x.data(), x.strides(0) / py::ssize_t(sizeof(double)),
                              x.strides(1) / py::ssize_t(sizeof(double)), genes, int(x.shape(1)), ids, names,
                              arrays);
        // The coexpression run happens only when the table was built without an error.
        if (why.empty()) why = RunCoexpression(d, o, edges);
    }
    if (!why.empty()) throw py::value_error(why);

    // Each edge field goes into its own parallel array, indexed alike.
    const py::ssize_t e = py::ssize_t(edges.size());
    py::array_t<int> from(e), to(e), r(e), v(e);
    for (py::ssize_t k = 0; k < e; ++k) {
        const cCoexpressionEdge& p = edges[std::size_t(k)];
        from.mutable_at(k) = p.From;
        to.mutable_at(k) = p.To;
        r.mutable_at(k) = p.R;
        v.mutable_at(k) = p.V;
    }
    // Per-gene results are copied from the engine's table arrays, one entry for each row of x.
    py::array_t<int> nCE(genes), pattern(genes);
    py::array_t<double> level(genes);
    for (int g = 0; g < genes; ++g) {
        nCE.mutable_at(g) = d.nCE[g];
        level.mutable_at(g) = double(d.CELevel[g]);
        pattern.mutable_at(g) = d.Pattern[g];
    }
    py::dict res;
    res["from"] = from;
    res["to"] = to;
    res["r"] = r;
    res["v"] = v;
    res["nCE"] = nCE;
    res["CELevel"] = level;
    res["pattern"] = pattern;
    res["coexpressed"] = d.nCEGenes;
    res["patterns"] = d.nPatterns;
    return res;
}

// Reads the file with ReadTable, then copies the values into a genes x arrays double array with
// every cell that is not present turned into NaN.
py::dict Read(const std::string& path)
{
    cQuietData d;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        why = ReadTable(d, path.c_str());
    }
    if (!why.empty()) throw py::value_error(why);
    const int genes = d.nGenes;
    const int arrays = d.nArrays;
    py::array_t<double> values({py::ssize_t(genes), py::ssize_t(arrays)});
    auto cell = values.mutable_unchecked<2>();
    std::vector<std::string> ids, names, arrayNames;
    for (int g = 0; g < genes; ++g) {
        ids.emplace_back(d.GeneID[g]);
        names.emplace_back(d.GeneName[g]);
        for (int a = 0; a < arrays; ++a) {
            const float f = d.Data[g][a];
            cell(g, a) = IsPresent(f) ? double(f) : std::numeric_limits<double>::quiet_NaN();
        }
    }
    for (int a = 0; a < arrays; ++a)
        arrayNames.emplace_back(d.ArrayName[a]);
    // Texts are bytes as stored: decoded leniently, never refused.
    auto texts = [](const std::vector<std::string>& v) {
        py::list l;
        for (const std::string& s : v)
            l.append(py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "replace")));
        return l;
    };
    py::dict res;
    res["values"] = values;
    res["ids"] = texts(ids);
    res["names"] = texts(names);
    res["arrays"] = texts(arrayNames);
    return res;
}

} // namespace

// Registers cor, coexpression and read under the module name _korvalent; threads defaults to 0 in
// both calls that take it.
PYBIND11_MODULE(_korvalent, m)
{
    m.doc() = "Engine of the korvalent package";
    m.def("cor", &Cor, py::arg("x"), py::arg("method") = "pearson", py::arg("min_common") = 3,
          py::arg("threads") = 0);
    m.def("coexpression", &Coexpression, py::arg("x"), py::arg("threshold") = 0.9, py::arg("power") = 1,
          py::arg("gene_norm") = "none", py::arg("array_norm") = "none", py::arg("renew") = py::none(),
          py::arg("threads") = 0, py::arg("ids") = std::vector<std::string>(),
          py::arg("names") = std::vector<std::string>(), py::arg("arrays") = std::vector<std::string>());
    m.def("read", &Read, py::arg("path"));
}
