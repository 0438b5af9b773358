/*
 * Shared helpers the importers build on: trimming and unquoting cells, reading a cell as a number
 * or a missing marker, staging rows in blocks before the table exists, moving staged rows into
 * cExprData, spotting binary lines, and splitting delimited records. A reader splits each line
 * with SplitTabs or NextRecord and turns cells into floats with ReadCell, using a cMissing built
 * once from the options. It fills rows obtained from cStaged::AddRow and finally calls Commit,
 * which empties and fills the caller's table. A missing value is positive infinity everywhere in
 * this code.
 */
#include "ImportCommon.h"

#include "ExprData.h"
#include "Memory.h"
#include "TableInput.h"

#include <limits>
#include <new>
#include <unordered_map>

namespace import {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Texts of the table are tab-separated in the program's own format: tabs and
// line breaks inside a cell become blanks.
std::string Flat(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// ParseDecimal refuses non-finite results, so a number read from a cell can never equal this
// missing value.
constexpr float Missing = std::numeric_limits<float>::infinity();

// The whole of a trimmed cell as a decimal number: the syntax is checked
// here, the conversion is the loader's own.
cCell ParseDecimal(std::string_view cell, bool decimalComma, float& value)
{
    std::size_t i = 0;
    const std::size_t n = cell.size();
    if (i < n && (cell[i] == '+' || cell[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && IsDigit(cell[i]))
        ++i, ++digits;
    std::size_t point = n;
    if (i < n && (cell[i] == '.' || (decimalComma && cell[i] == ','))) {
        point = i++;
        while (i < n && IsDigit(cell[i]))
            ++i, ++digits;
    }
    if (digits == 0) return cCell::NotNumber;
    if (i < n && (cell[i] == 'e' || cell[i] == 'E')) {
        ++i;
        if (i < n && (cell[i] == '+' || cell[i] == '-')) ++i;
        if (i >= n || !IsDigit(cell[i])) return cCell::NotNumber;
        while (i < n && IsDigit(cell[i]))
            ++i;
    }
    // Anything after the number, as in "12abc", makes the cell not a number; so does a cell longer
    // than 4096 characters.
    if (i != n || n > 4096) return cCell::NotNumber;
    float v;
    if (point < n && cell[point] == ',') {
        std::string copy(cell);
        copy[point] = '.';
        v = LoaderDecimal(copy.data(), int(copy.size()));
    } else {
        v = LoaderDecimal(cell.data(), int(n));
    }
    // An infinite result means the text overflowed float; value is then left untouched.
    if (!std::isfinite(v)) return cCell::OutOfRange;
    value = v;
    return cCell::Number;
}

} // namespace

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view Unquote(std::string_view s)
{
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// OutOfRange also sets NumericMarker, because only NotNumber is excluded; a marker such as "-999"
// or "1e99" counts as numeric.
cMissing::cMissing(const std::vector<std::string>& markers)
{
    for (const std::string& m : markers) {
        Markers.emplace_back(Trim(m));
        float v;
        if (ParseDecimal(Markers.back(), false, v) != cCell::NotNumber) NumericMarker = true;
    }
}

bool cMissing::Is(std::string_view cell) const
{
    for (const std::string& m : Markers)
        if (SameIgnoringCase(cell, m)) return true;
    return false;
}

// Without numeric markers a cell is parsed first and compared with the markers only when it is not
// a number, so numeric cells cost no comparisons. With a numeric marker the markers come first, so
// "-999" reads as missing rather than as -999. A non-number that is not a marker returns
// NotNumber.
cCell ReadCell(std::string_view cell, const cMissing& missing, bool decimalComma, float& value)
{
    cell = Trim(cell);
    if (!missing.NumericMarker) {
        const cCell kind = ParseDecimal(cell, decimalComma, value);
        if (kind != cCell::NotNumber || !missing.Is(cell)) return kind;
    } else if (!missing.Is(cell)) {
        return ParseDecimal(cell, decimalComma, value);
    }
    value = Missing;
    return cCell::Missing;
}

// A block is allocated whenever the row count reaches a multiple of BlockRows, after
// MemoryShortfall is asked for twice its size. With 10 arrays that is 2048*10*4 = 81920 bytes,
// checked as 163840. When Arrays is 0 a block of 2048 floats is still made.
float* cStaged::AddRow(std::string id, std::string name)
{
    const std::size_t r = Ids.size();
    try {
        if (r % BlockRows == 0) {
            const std::uint64_t bytes = std::uint64_t(BlockRows) * std::uint64_t(Arrays) * 4;
            if (std::string why = MemoryShortfall(bytes * 2, "the table being read"); !why.empty()) {
                Error = why;
                return nullptr;
            }
            Blocks.emplace_back(new float[BlockRows * std::size_t(Arrays > 0 ? Arrays : 1)]);
        }
        Ids.push_back(std::move(id));
        Names.push_back(std::move(name));
    } catch (const std::bad_alloc&) {
        Error = "Not enough memory to read the table.";
        return nullptr;
    }
    float* row = Row(r);
    for (int a = 0; a < Arrays; ++a)
        row[a] = Missing;
    return row;
}

std::string AtLine(std::int64_t line)
{
    return "Line " + std::to_string(line) + ": ";
}

// Names are checked and memory is estimated before d.Free, so those failures leave d as it was.
// Once Free has run, an Alloc that comes short leaves d empty.
std::string Commit(cExprData& d, cStaged& s, const std::vector<int>& keep, std::int64_t headerLine)
{
    std::vector<int> cols = keep;
    if (cols.empty())
        for (int a = 0; a < s.Arrays; ++a)
            cols.push_back(a);
    const int arrays = int(cols.size());
    const std::size_t genes = s.Rows();
    if (genes > std::size_t(std::numeric_limits<int>::max())) return "The table has too many rows.";

    // Array names as the table will hold them: two alike could not be told apart.
    std::vector<std::string> names(static_cast<std::size_t>(arrays));
    {
        // Names are compared after CopyTableField cuts them to ArrayLen, so two names that differ
        // only beyond that width collide.
        std::unordered_map<std::string, int> seen;
        char field[cExprData::ArrayLen];
        for (int a = 0; a < arrays; ++a) {
            const std::size_t c = std::size_t(cols[std::size_t(a)]);
            CopyTableField(c < s.ArrayNames.size() ? Flat(s.ArrayNames[c]) : std::string(), field,
                           cExprData::ArrayLen, true);
            names[std::size_t(a)] = field;
            auto [it, fresh] = seen.emplace(field, a);
            if (fresh) continue;
            const std::string tail =
                " have the same name '" + std::string(field) + "'; every array needs a name of its own.";
            if (s.Columns.empty()) return "Two samples" + tail;
            const std::size_t first = std::size_t(cols[std::size_t(it->second)]);
            // Columns holds file columns from 0; the message counts them from 1.
            return AtLine(headerLine) + "the samples of columns " + std::to_string(s.Columns[first] + 1) +
                   " and " + std::to_string(s.Columns[c] + 1) + tail;
        }
    }

    // The estimate grows with rows times arrays, plus a part for each row and each array.
    const double bytes = double(genes) * (double(arrays) * 4.0 + 8.0 + 316.0) + double(arrays) * 72.0;
    if (std::string why = MemoryShortfall(static_cast<std::uint64_t>(bytes), "the table"); !why.empty())
        return why;
    d.Free();
    d.nPatterns = 0;
    d.Progress = 0;
    d.Alloc(int(genes), arrays);
    // Alloc is judged by the sizes it set; any mismatch counts as a memory failure.
    if (std::size_t(d.nGenes) != genes || d.nArrays != arrays) {
        d.Free();
        return "Not enough memory for the table.";
    }
    for (int a = 0; a < arrays; ++a)
        CopyTableField(names[std::size_t(a)], d.ArrayName[a], cExprData::ArrayLen, true);
    for (std::size_t g = 0; g < genes; ++g) {
        // Ids and Names are moved out of the staging, so s keeps only moved-from strings after
        // Commit.
        CopyTableField(Flat(std::move(s.Ids[g])), d.GeneID[g], cExprData::IDLen, false);
        CopyTableField(Flat(std::move(s.Names[g])), d.GeneName[g], cExprData::NameLen, false);
        const float* src = s.Row(g);
        float* row = d.Data[g];
        unsigned present = 0;
        for (int a = 0; a < arrays; ++a) {
            const float v = src[cols[std::size_t(a)]];
            row[a] = v;
            present += IsPresent(v);
        }
        d.nPresent[g] = present;
    }
    d.CalcStat();
    d.LoadError = cLoadError::None;
    d.LoadMessage.clear();
    return {};
}

// A NUL byte decides at once. Otherwise, control bytes below 0x20 other than tab, CR, form feed,
// vertical tab and escape are counted. The line is binary when they exceed one in sixteen of its
// bytes: in a 32-byte line, 2 such bytes give 32, not above 32, so text; 3 give 48, so binary.
bool LooksBinary(std::string_view line)
{
    std::size_t control = 0;
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0) return true;
        if (u < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v' && u != 0x1b) ++control;
    }
    return control > 0 && control * 16 > line.size();
}

bool BadLine(std::string_view line, std::int64_t number)
{
    // Only lines numbered up to 200 get the ratio test; later lines are rejected only for a NUL
    // byte.
    if (number <= 200) return LooksBinary(line);
    return line.find('\0') != line.npos;
}

std::string BinaryMessage(std::int64_t line)
{
    return AtLine(line) + "the file holds binary data, not a text table.";
}

// Always yields at least one cell, each a view into line: "" gives one empty cell and "a\t" gives
// "a" and "".
void SplitTabs(std::string_view line, std::vector<std::string_view>& cells)
{
    cells.clear();
    std::size_t b = 0;
    for (;;) {
        const std::size_t t = line.find('\t', b);
        cells.push_back(line.substr(b, t == line.npos ? line.npos : t - b));
        if (t == line.npos) break;
        b = t + 1;
    }
}

// A quote toggles the quoted state, and delimiters inside quotes are not counted. Ties favour tab,
// then comma: "a,b;c" gives ','.
char GuessDelimiter(std::string_view header)
{
    std::size_t tabs = 0, commas = 0, semis = 0;
    bool quoted = false;
    for (char c : header) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        tabs += c == '\t';
        commas += c == ',';
        semis += c == ';';
    }
    if (tabs == 0 && commas == 0 && semis == 0) return 0;
    if (tabs >= commas && tabs >= semis) return '\t';
    return commas >= semis ? ',' : ';';
}

bool NextRecord(cTextFile& f, char delimiter, std::vector<std::string_view>& cells, std::string& storage,
                std::string& error)
{
    cells.clear();
    std::string_view line;
    if (!f.Next(line)) return false;
    if (BadLine(line, f.LineNumber())) {
        error = BinaryMessage(f.LineNumber());
        return false;
    }
    // Most lines hold no quote: their cells are views into the line.
    if (line.find('"') == line.npos) {
        std::size_t b = 0;
        for (;;) {
            const std::size_t t = line.find(delimiter, b);
            cells.push_back(line.substr(b, t == line.npos ? line.npos : t - b));
            if (t == line.npos) break;
            b = t + 1;
        }
        return true;
    }
    storage.clear();
    std::vector<std::size_t> ends;
    bool quoted = false; // inside a quoted part
    bool fresh = true;   // only blanks of the cell read so far
    std::size_t cellStart = 0;
    const std::int64_t first = f.LineNumber();
    for (;;) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c != '"') {
                    storage += c;
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    storage += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == delimiter) {
                ends.push_back(storage.size());
                cellStart = storage.size();
                fresh = true;
            } else if (c == '"' && fresh) {
                // Blanks before an opening quote are dropped by cutting storage back to the cell
                // start; text after the closing quote is kept.
                storage.resize(cellStart); // blanks before the opening quote
                quoted = true;
                fresh = false;
            } else {
                // A quote inside an unquoted cell, or after a closed quoted
                // part, is kept as text.
                storage += c;
                if (c != ' ') fresh = false;
            }
        }
        if (!quoted) break;
        // A line break inside quotes belongs to the cell.
        if (!f.Next(line)) {
            // Running out of text inside quotes names the line where the record began, unless the
            // file reported an error of its own.
            if (f.Error().empty())
                error = AtLine(first) + "a quoted cell is not closed before the end of the file.";
            else
                error = AtLine(f.LineNumber()) + f.Error();
            return false;
        }
        if (BadLine(line, f.LineNumber())) {
            error = BinaryMessage(f.LineNumber());
            return false;
        }
        // The lines of a multi-line record are joined with '\n' inside the cell.
        storage += '\n';
    }
    ends.push_back(storage.size());
    std::size_t b = 0;
    for (std::size_t e : ends) {
        cells.push_back(std::string_view(storage).substr(b, e - b));
        b = e;
    }
    return true;
}

} // namespace import
