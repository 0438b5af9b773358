// GEO files: series matrix (a table between !series_matrix_table_begin and
// !series_matrix_table_end after !Series_ and !Sample_ lines), SOFT DataSet
// (a table between !dataset_table_begin and !dataset_table_end) and SOFT
// family (one ID_REF/VALUE table per ^SAMPLE, joined by ID_REF).
#include "ExprData.h"
#include "ImportCommon.h"
#include "Memory.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace import {

namespace {

// Case-sensitive prefix test. substr clamps to the length of s, so a shorter s simply compares
// unequal.
bool Starts(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// ASCII-only case folding; an s shorter than the prefix is false.
bool StartsNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The value of a SOFT line "key = value".
std::string_view SoftValue(std::string_view line)
{
    // The text after the first '=', trimmed; a line without '=' gives an empty view. For example,
    // "^SAMPLE = GSM1" gives "GSM1".
    const std::size_t eq = line.find('=');
    return eq == line.npos ? std::string_view() : Trim(line.substr(eq + 1));
}

// Joins items with ", " for messages; for example, {"A", "B"} gives "A, B".
std::string Joined(const std::vector<std::string>& items)
{
    std::string s;
    for (const std::string& i : items)
        s += (s.empty() ? "" : ", ") + i;
    return s;
}

// The failed read concerns the line after the last one read, hence the + 1.
std::string ReadError(const cTextFile& f)
{
    return AtLine(f.LineNumber() + 1) + f.Error();
}

std::string CellText(std::string_view cell)
{
    cell = Trim(cell);
    if (cell.size() > 40) return std::string(cell.substr(0, 40)) + "...";
    return std::string(cell);
}

// `column` is 0-based and printed 1-based; `kind` picks the out-of-range wording or the
// not-a-number wording.
std::string BadValue(std::int64_t line, std::size_t column, std::string_view cell, cCell kind)
{
    return AtLine(line) + "column " + std::to_string(column + 1) + ": '" + CellText(cell) + "' " +
           (kind == cCell::OutOfRange ? "is beyond the range of the table's values."
                                      : "is not a number nor a missing-value marker.");
}

// Reads the rows of a GEO table up to `endMarker`: the ID in column 0, the
// name in nameColumn (or none when < 0), values in the other columns.
std::string ReadRows(cTextFile& f, const cImportOptions& o, cStaged& s, std::size_t columns, int nameColumn,
                     std::string_view endMarker, cProgress& progress)
{
    std::vector<std::string_view> cells;
    std::string_view line;
    std::vector<int> valueColumns;
    const cMissing missing(o.missing);
    // Value columns are every column but 0 (the ID) and nameColumn, in file order. row[k]
    // therefore fills in the same order the caller pushed into s.Columns.
    for (std::size_t c = 1; c < columns; ++c)
        if (int(c) != nameColumn) valueColumns.push_back(int(c));
    // The result is empty once the end marker is reached. Running out of lines first is an error.
    while (f.Next(line)) {
        const std::int64_t n = f.LineNumber();
        if (BadLine(line, n)) return BinaryMessage(n);
        // The end marker is matched without regard to case, and before the blank-line test.
        if (StartsNoCase(line, endMarker)) return {};
        if (Trim(line).empty()) continue;
        SplitTabs(line, cells);
        // Trailing blank cells beyond the header width are dropped. With a 3-column header,
        // "a\t1\t2\t\t" splits into 5 cells and keeps 3.
        while (cells.size() > columns && Trim(cells.back()).empty())
            cells.pop_back();
        if (cells.size() != columns)
            return AtLine(n) + "the row has " + std::to_string(cells.size()) +
                   " cells where the header has " + std::to_string(columns) + ".";
        // Column 0 is the ID, so only a positive nameColumn supplies names.
        float* row =
            s.AddRow(std::string(Unquote(cells[0])),
                     nameColumn > 0 ? std::string(Unquote(cells[std::size_t(nameColumn)])) : std::string());
        if (!row) return s.Error;
        for (std::size_t k = 0; k < valueColumns.size(); ++k) {
            const std::string_view cell = Unquote(cells[std::size_t(valueColumns[k])]);
            // Tables here are tab-separated, so no decimal comma is accepted.
            const cCell kind = ReadCell(cell, missing, false, row[k]);
            if (kind != cCell::Number && kind != cCell::Missing)
                return BadValue(n, std::size_t(valueColumns[k]), cell, kind);
        }
        if (!progress.Tick()) return "Cancelled.";
    }
    if (!f.Error().empty()) return ReadError(f);
    return "The table ends without the line " + std::string(endMarker) + " (the file may be cut short).";
}

// Refuses an empty table and commits every staged array. A cancel seen by Done after the commit
// frees the data.
std::string Finish(cExprData& d, cStaged& s, std::int64_t headerLine, cProgress& progress)
{
    if (s.Rows() == 0) return AtLine(headerLine) + "the table holds no rows.";
    std::string why = Commit(d, s, {}, headerLine);
    if (why.empty() && !progress.Done()) {
        d.Free();
        return "Cancelled.";
    }
    return why;
}

} // namespace

// !Sample_title lines before the table are gathered; each one replaces the last. The table's
// header row holds the ID cell, then one accession per sample.
std::string ReadSeriesMatrix(cExprData& d, cTextFile& f, const cImportOptions& o)
{
    std::vector<std::string_view> cells;
    std::vector<std::string> titles;
    std::string_view line;
    bool begun = false;
    while (f.Next(line)) {
        if (BadLine(line, f.LineNumber())) return BinaryMessage(f.LineNumber());
        // The table marker is matched without regard to case, but the !Sample_title prefix is
        // case-sensitive.
        if (StartsNoCase(line, "!series_matrix_table_begin")) {
            begun = true;
            break;
        }
        if (Starts(line, "!Sample_title")) {
            SplitTabs(line, cells);
            titles.clear();
            // cells[0] is the key itself; each later cell is one sample's title, in column order.
            for (std::size_t i = 1; i < cells.size(); ++i)
                titles.emplace_back(Unquote(cells[i]));
        }
    }
    if (!f.Error().empty()) return ReadError(f);
    if (!begun) return "No line !series_matrix_table_begin was found: the file holds no table.";

    // A false Next with no file error means the text simply ended.
    if (!f.Next(line)) return f.Error().empty() ? "The table has no header line." : ReadError(f);
    const std::int64_t headerLine = f.LineNumber();
    if (BadLine(line, headerLine)) return BinaryMessage(headerLine);
    SplitTabs(line, cells);
    // Trailing blank header cells are dropped, keeping at least one.
    while (cells.size() > 1 && Trim(cells.back()).empty())
        cells.pop_back();
    if (cells.size() < 2) return AtLine(headerLine) + "the table has no sample column.";
    const std::size_t columns = cells.size();
    cStaged s(int(columns - 1));
    for (std::size_t i = 1; i < columns; ++i) {
        s.ArrayNames.emplace_back(Unquote(cells[i]));
        s.Columns.push_back(int(i));
    }
    // Titles replace accessions only when there is exactly one per sample. For example, 12 titles
    // for 10 samples fail rather than being paired wrongly.
    if (o.sampleTitles) {
        if (titles.size() != columns - 1)
            return AtLine(headerLine) + "the file has " + std::to_string(titles.size()) +
                   " sample titles (!Sample_title) for " + std::to_string(columns - 1) +
                   " samples; read the accessions instead.";
        s.ArrayNames = titles;
    }
    cProgress progress(o, f);
    if (std::string why = ReadRows(f, o, s, columns, -1, "!series_matrix_table_end", progress); !why.empty())
        return why;
    return Finish(d, s, headerLine, progress);
}

namespace {

// Sample titles come from "#GSM..." lines before the table, keyed by accession. An IDENTIFIER
// column, if present, gives the row names and is not an array.
std::string ReadDataset(cExprData& d, cTextFile& f, const cImportOptions& o)
{
    std::vector<std::string_view> cells;
    std::unordered_map<std::string, std::string> titles; // from "#GSM1 = Value for GSM1: title; src: ..."
    std::string_view line;
    bool begun = false;
    while (f.Next(line)) {
        if (BadLine(line, f.LineNumber())) return BinaryMessage(f.LineNumber());
        if (StartsNoCase(line, "!dataset_table_begin")) {
            begun = true;
            break;
        }
        // For example, "#GSM1 = Value for GSM1: liver; src: tissue" yields key "GSM1" and title
        // "liver". The text after the first ':' is trimmed and cut at "; src:". Without that tag,
        // substr(0, npos) keeps all of it.
        if (Starts(line, "#GSM")) {
            const std::size_t eq = line.find('=');
            std::string_view value = SoftValue(line);
            const std::size_t colon = value.find(':');
            // Lines lacking '=' or ':' are skipped. A later line for the same accession overwrites
            // the earlier title.
            if (eq == line.npos || colon == value.npos) continue;
            value = Trim(value.substr(colon + 1));
            const std::size_t src = value.find("; src:");
            titles[std::string(Trim(line.substr(1, eq - 1)))] = std::string(Trim(value.substr(0, src)));
        }
    }
    if (!f.Error().empty()) return ReadError(f);
    if (!begun) return "No line !dataset_table_begin was found: the file holds no table.";

    if (!f.Next(line)) return f.Error().empty() ? "The table has no header line." : ReadError(f);
    const std::int64_t headerLine = f.LineNumber();
    if (BadLine(line, headerLine)) return BinaryMessage(headerLine);
    SplitTabs(line, cells);
    while (cells.size() > 1 && Trim(cells.back()).empty())
        cells.pop_back();
    const std::size_t columns = cells.size();
    int nameColumn = -1;
    // Column 0 is never taken as names; if IDENTIFIER appears twice, the later column wins.
    for (std::size_t i = 1; i < columns; ++i)
        if (Unquote(cells[i]) == "IDENTIFIER") nameColumn = int(i);
    // For example, ID_REF, IDENTIFIER, GSM1, GSM2 gives 4 columns, nameColumn 1 and 2 arrays.
    const int arrays = int(columns) - 1 - (nameColumn > 0);
    if (arrays < 1) return AtLine(headerLine) + "the table has no sample column.";
    cStaged s(arrays);
    for (std::size_t i = 1; i < columns; ++i) {
        if (int(i) == nameColumn) continue;
        std::string name(Unquote(cells[i]));
        // With titles requested, a sample lacking a title, or with an empty one, fails and names
        // its accession.
        if (o.sampleTitles) {
            auto t = titles.find(name);
            if (t == titles.end() || t->second.empty())
                return AtLine(headerLine) + "the sample " + name +
                       " has no title in the file; read the accessions instead.";
            name = t->second;
        }
        s.ArrayNames.push_back(std::move(name));
        s.Columns.push_back(int(i));
    }
    cProgress progress(o, f);
    if (std::string why = ReadRows(f, o, s, columns, nameColumn, "!dataset_table_end", progress);
        !why.empty())
        return why;
    return Finish(d, s, headerLine, progress);
}

// One ^SAMPLE block. `line` is the ^SAMPLE line, used in messages, and hasTable is set once a
// header with ID_REF and VALUE is found.
struct cSample {
    std::string accession, title, platform;
    std::int64_t line = 0;
    bool hasTable = false;
    std::vector<float> values; // by row of the joined table
};

// Joins the samples' ID_REF/VALUE tables into one table, one row per ID in order of first
// appearance across the samples read. Samples of a platform other than the chosen one are skipped.
std::string ReadFamily(cExprData& d, cTextFile& f, const cImportOptions& o)
{
    std::vector<std::string> platforms; // declared by ^PLATFORM, in file order
    std::vector<cSample> samples;       // of the platform read
    std::string chosen = o.platform;
    std::unordered_map<std::string, int> rowOf;
    std::vector<std::string> ids;
    std::vector<std::string_view> cells;
    cSample current;
    bool inSample = false;
    bool skipping = false; // in a table of no interest (a platform's, another platform's sample)
    std::string_view line;
    cProgress progress(o, f);
    // Infinity marks a missing value. It also fills the cells of IDs a sample's table lacks.
    const float missing = std::numeric_limits<float>::infinity();
    const cMissing markers(o.missing);

    // With no platform chosen, more than one declared ^PLATFORM is an error. Otherwise a sample's
    // non-empty platform becomes the chosen one. It is called with an empty platform at each
    // ^SAMPLE to check the declared count.
    auto platformProblem = [&](const std::string& platform, std::int64_t at) -> std::string {
        if (!chosen.empty()) return {};
        if (platforms.size() > 1)
            return "The series spans " + std::to_string(platforms.size()) + " platforms (" +
                   Joined(platforms) + "): choose the one to read.";
        if (platform.empty()) return {};
        if (!samples.empty() && !samples.front().platform.empty() && samples.front().platform != platform) {
            std::vector<std::string> seen = {samples.front().platform, platform};
            return AtLine(at) + "the series spans several platforms (" + Joined(seen) +
                   ", ...): choose the one to read.";
        }
        chosen = platform;
        return {};
    };
    // Ends the open sample. A sample of another platform is dropped silently, and a wanted sample
    // without a table is an error. Otherwise the sample is moved into `samples`; `current` is
    // reset at the next ^SAMPLE.
    auto closeSample = [&]() -> std::string {
        if (!inSample) return {};
        inSample = false;
        const bool wanted = chosen.empty() || current.platform.empty() || current.platform == chosen;
        if (!wanted) return {};
        if (!current.hasTable)
            return AtLine(current.line) + "the sample " + current.accession + " has no data table.";
        samples.push_back(std::move(current));
        return {};
    };

    while (f.Next(line)) {
        const std::int64_t n = f.LineNumber();
        if (BadLine(line, n)) return BinaryMessage(n);
        // While skipping, every line up to a platform or sample table end is ignored, ^ lines
        // included.
        if (skipping) {
            if (StartsNoCase(line, "!platform_table_end") || StartsNoCase(line, "!sample_table_end"))
                skipping = false;
            continue;
        }
        if (line.empty()) continue;
        // Any ^ line first closes the open sample, so its checks run before the next block begins.
        if (line[0] == '^') {
            if (std::string why = closeSample(); !why.empty()) return why;
            if (StartsNoCase(line, "^PLATFORM")) {
                std::string p(SoftValue(line));
                // A platform declared twice is listed once.
                if (std::find(platforms.begin(), platforms.end(), p) == platforms.end())
                    platforms.push_back(p);
            } else if (StartsNoCase(line, "^SAMPLE")) {
                // A requested platform missing from those declared so far fails at the first
                // sample. The check is repeated after the file, because ^PLATFORM lines may come
                // later.
                if (!o.platform.empty() && !platforms.empty() &&
                    std::find(platforms.begin(), platforms.end(), o.platform) == platforms.end())
                    return "The platform " + o.platform + " is not in the file; it holds " +
                           Joined(platforms) + ".";
                if (std::string why = platformProblem({}, n); !why.empty()) return why;
                current = cSample{};
                current.accession = std::string(SoftValue(line));
                current.line = n;
                inSample = true;
            }
            continue;
        }
        if (StartsNoCase(line, "!platform_table_begin")) {
            skipping = true;
            continue;
        }
        // ! lines outside a sample block are ignored.
        if (!inSample) continue;
        if (StartsNoCase(line, "!Sample_title")) {
            current.title = std::string(SoftValue(line));
        } else if (StartsNoCase(line, "!Sample_platform_id")) {
            current.platform = std::string(SoftValue(line));
            if (std::string why = platformProblem(current.platform, n); !why.empty()) return why;
        } else if (StartsNoCase(line, "!sample_table_begin")) {
            // A sample whose platform is not yet known is still read.
            const bool wanted = chosen.empty() || current.platform.empty() || current.platform == chosen;
            if (!wanted) {
                skipping = true;
                continue;
            }
            if (!f.Next(line))
                return f.Error().empty() ? AtLine(n) + "the sample table has no header." : ReadError(f);
            const std::int64_t headerLine = f.LineNumber();
            SplitTabs(line, cells);
            const std::size_t columns = cells.size();
            // `columns` serves as "not found"; the first ID_REF and the first VALUE columns win.
            std::size_t idColumn = columns, valueColumn = columns;
            for (std::size_t i = 0; i < columns; ++i) {
                const std::string_view c = Unquote(cells[i]);
                if (c == "ID_REF" && idColumn == columns) idColumn = i;
                if (c == "VALUE" && valueColumn == columns) valueColumn = i;
            }
            if (idColumn == columns || valueColumn == columns)
                return AtLine(headerLine) + "the table of sample " + current.accession +
                       " has no ID_REF and VALUE columns.";
            current.hasTable = true;
            if (std::string why =
                    MemoryShortfall(std::uint64_t(ids.size() + 1) * 4 * 2, "the table being read");
                !why.empty())
                return why;
            // The values start with one missing value per ID already known, so IDs this sample
            // lacks stay missing. `seen` marks the rows this table has filled.
            current.values.assign(ids.size(), missing);
            std::vector<char> seen(ids.size(), 0);
            bool ended = false;
            while (f.Next(line)) {
                const std::int64_t r = f.LineNumber();
                if (BadLine(line, r)) return BinaryMessage(r);
                if (StartsNoCase(line, "!sample_table_end")) {
                    ended = true;
                    break;
                }
                if (Trim(line).empty()) continue;
                SplitTabs(line, cells);
                while (cells.size() > columns && Trim(cells.back()).empty())
                    cells.pop_back();
                if (cells.size() != columns)
                    return AtLine(r) + "the row has " + std::to_string(cells.size()) +
                           " cells where the header has " + std::to_string(columns) + ".";
                std::string id(Unquote(cells[idColumn]));
                // A new ID adds a row: ids, this sample's values and seen grow together. Earlier
                // samples keep shorter value vectors, and those are padded when the table is
                // built.
                auto [it, fresh] = rowOf.emplace(id, int(ids.size()));
                if (fresh) {
                    ids.push_back(std::move(id));
                    current.values.push_back(missing);
                    seen.push_back(0);
                }
                const std::size_t row = std::size_t(it->second);
                // An ID repeated within one sample's table fails; the same ID in different samples
                // joins into one row.
                if (seen[row])
                    return AtLine(r) + "the ID_REF '" + CellText(ids[row]) +
                           "' appears twice in the table of sample " + current.accession + ".";
                seen[row] = 1;
                const std::string_view cell = Unquote(cells[valueColumn]);
                const cCell kind = ReadCell(cell, markers, false, current.values[row]);
                if (kind != cCell::Number && kind != cCell::Missing)
                    return BadValue(r, valueColumn, cell, kind);
                if (!progress.Tick()) return "Cancelled.";
            }
            if (!f.Error().empty()) return ReadError(f);
            if (!ended)
                return "The table of sample " + current.accession +
                       " ends without the line !sample_table_end (the file may be cut short).";
        }
    }
    if (!f.Error().empty()) return ReadError(f);
    // The last sample has no ^ line after it, so it is closed here.
    if (std::string why = closeSample(); !why.empty()) return why;
    // Checked again now that every ^PLATFORM line has been seen.
    if (!o.platform.empty() && !platforms.empty() &&
        std::find(platforms.begin(), platforms.end(), o.platform) == platforms.end())
        return "The platform " + o.platform + " is not in the file; it holds " + Joined(platforms) + ".";
    if (samples.empty())
        return o.platform.empty() ? "The file holds no sample with a data table."
                                  : "The file holds no sample of the platform " + o.platform + ".";

    // Arrays follow the order of the samples, named by title or by accession.
    cStaged s(int(samples.size()));
    for (const cSample& smp : samples) {
        if (o.sampleTitles && smp.title.empty())
            return AtLine(smp.line) + "the sample " + smp.accession +
                   " has no title; read the accessions instead.";
        s.ArrayNames.push_back(o.sampleTitles ? smp.title : smp.accession);
    }
    // For example, sample A has x, y and sample B has x, z: ids become x, y, z. A's values have
    // length 2, so row z is missing for A. B's values are [x, missing, z].
    for (std::size_t r = 0; r < ids.size(); ++r) {
        float* row = s.AddRow(std::move(ids[r]), {});
        if (!row) return s.Error;
        for (std::size_t a = 0; a < samples.size(); ++a)
            row[a] = r < samples[a].values.size() ? samples[a].values[r] : missing;
    }
    // The per-sample values are released before Commit.
    samples.clear();
    return Finish(d, s, 1, progress);
}

} // namespace

// Scans for the first line that tells a DataSet from a family file. That line is unread so the
// chosen reader sees it again, and *family, when given, records which reader ran.
std::string ReadSoft(cExprData& d, cTextFile& f, const cImportOptions& o, bool* family)
{
    std::string_view line;
    while (f.Next(line)) {
        if (BadLine(line, f.LineNumber())) return BinaryMessage(f.LineNumber());
        if (StartsNoCase(line, "^DATASET") || StartsNoCase(line, "!dataset_table_begin")) {
            if (family) *family = false;
            f.Unread();
            return ReadDataset(d, f, o);
        }
        if (StartsNoCase(line, "^SERIES") || StartsNoCase(line, "^SAMPLE") ||
            StartsNoCase(line, "^PLATFORM")) {
            if (family) *family = true;
            f.Unread();
            return ReadFamily(d, f, o);
        }
    }
    if (!f.Error().empty()) return ReadError(f);
    return "No ^DATASET, ^SERIES, ^SAMPLE or ^PLATFORM line was found: the file is not a SOFT file.";
}

} // namespace import
