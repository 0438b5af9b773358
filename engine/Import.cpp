// Detection of a table's format by its content, and the entry point that
// sends each file to its reader.
#include "Import.h"

#include "ExprData.h"
#include "ImportCommon.h"

#include <cstdio>
#include <new>

namespace {

using namespace import;

// How far detection looks for a decisive line.
constexpr std::int64_t HeadLines = 10000;
constexpr std::size_t HeadBytes = std::size_t(4) << 20;

bool Starts(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The own loader's header rule.
bool OwnHeader(std::string_view line)
{
    return line.find("ID") != line.npos && line.find("Name") != line.npos;
}

const char* DelimiterName(char c)
{
    switch (c) {
    case '\t':
        return "tab-separated";
    case ',':
        return "comma-separated";
    case ';':
        return "semicolon-separated";
    default:
        return "delimited";
    }
}

std::string Describe(const cDetection& r, bool compressed)
{
    std::string s;
    switch (r.format) {
    case cTableFormat::SeriesMatrix:
        s = "GEO series matrix";
        break;
    case cTableFormat::Soft:
        s = r.description;
        break;
    case cTableFormat::Delimited:
        s = std::string("delimited text (") + DelimiterName(r.delimiter) + ")";
        break;
    default:
        s = "expression table";
        break;
    }
    if (compressed) s += ", gzip-compressed";
    return s;
}

std::string FileMessage(const char* path, const std::string& why)
{
    return "Cannot load the table '" + std::string(path) + "'. " + why;
}

// The platforms of a family SOFT file: its ^PLATFORM blocks, or else the
// platforms its samples name.
std::vector<std::string> FamilyPlatforms(cTextFile& f)
{
    std::vector<std::string> declared, used;
    auto add = [](std::vector<std::string>& v, std::string_view line) {
        const std::size_t eq = line.find('=');
        if (eq == line.npos) return;
        std::string p(Trim(line.substr(eq + 1)));
        for (const std::string& q : v)
            if (q == p) return;
        v.push_back(std::move(p));
    };
    std::string_view line;
    while (f.Next(line)) {
        if (Starts(line, "^PLATFORM"))
            add(declared, line);
        else if (Starts(line, "!Sample_platform_id"))
            add(used, line);
    }
    return declared.empty() ? used : declared;
}

} // namespace

const char* FormatName(cTableFormat format)
{
    switch (format) {
    case cTableFormat::Auto:
        return "auto";
    case cTableFormat::Table:
        return "table";
    case cTableFormat::SeriesMatrix:
        return "GEO series matrix";
    case cTableFormat::Soft:
        return "GEO SOFT";
    case cTableFormat::Delimited:
        return "delimited";
    }
    return "table";
}

namespace {

// The format of the text f reads from its start; f is left anywhere. The
// platforms of a family file take a read of the whole file: only when asked.
cDetection Detect(cTextFile& f, const char* path, std::string* error, bool platforms)
{
    cDetection r;
    auto fail = [&](const std::string& why) {
        r.format = cTableFormat::Table;
        r.certain = false;
        if (error) *error = FileMessage(path, why);
        return r;
    };

    std::string_view line;
    std::string firstLine;
    bool haveFirst = false, binary = false, geo = false, decided = false;
    std::int64_t binaryLine = 0;
    std::size_t bytes = 0;
    try {
        while (f.Next(line)) {
            const std::int64_t n = f.LineNumber();
            if (!binary) {
                if (Starts(line, "^DATASET")) {
                    r.format = cTableFormat::Soft;
                    r.description = "GEO SOFT DataSet";
                    decided = true;
                    break;
                }
                if (Starts(line, "^SERIES") || Starts(line, "^SAMPLE") || Starts(line, "^PLATFORM")) {
                    r.format = cTableFormat::Soft;
                    r.description = "GEO SOFT family file";
                    f.Unread();
                    if (platforms) r.platforms = FamilyPlatforms(f);
                    if (r.platforms.size() > 1) {
                        r.description += " (platforms";
                        for (const std::string& p : r.platforms)
                            r.description += " " + p;
                        r.description += ")";
                    }
                    decided = true;
                    break;
                }
                if (Starts(line, "!Series_") || Starts(line, "!series_matrix_table_begin") ||
                    Starts(line, "!Sample_")) {
                    r.format = cTableFormat::SeriesMatrix;
                    decided = true;
                    break;
                }
                if (Starts(line, "^DATABASE")) geo = true;
            }
            if (OwnHeader(line)) {
                // "ID,Name,A1": the own loader would find no tab and no array.
                const bool tab = line.find('\t') != line.npos;
                const char d = GuessDelimiter(line);
                if (!binary && !tab && (d == ',' || d == ';')) {
                    r.format = cTableFormat::Delimited;
                    r.delimiter = d;
                } else {
                    r.format = cTableFormat::Table;
                }
                decided = true;
                break;
            }
            if (!binary && LooksBinary(line)) {
                binary = true;
                binaryLine = n;
            }
            if (!haveFirst && !Trim(line).empty()) {
                firstLine = line;
                haveFirst = true;
            }
            bytes += line.size() + 1;
            // A binary file is searched to its end for a header line, as the
            // own loader would find it there.
            if (!binary && (n >= HeadLines || bytes >= HeadBytes)) break;
        }
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to read the file.");
    }
    if (!f.Error().empty()) return fail(AtLine(f.LineNumber() + 1) + f.Error());
    if (!decided) {
        // Nothing decisive was seen.
        r.certain = false;
        if (binary) return fail(BinaryMessage(binaryLine));
        if (geo)
            return fail(
                "The file starts like a GEO SOFT file but holds no ^DATASET, ^SERIES or ^SAMPLE block.");
        if (haveFirst)
            if (const char d = GuessDelimiter(firstLine)) {
                r.format = cTableFormat::Delimited;
                r.delimiter = d;
            }
        // Otherwise the own loader says why it cannot read the file.
    }
    r.description = Describe(r, f.Compressed());
    return r;
}

} // namespace

cDetection DetectFormat(const char* path, std::string* error)
{
    if (error) error->clear();
    cTextFile f;
    std::string why = !path || !*path ? "No file name was given." : f.Open(path);
    if (why.empty()) return Detect(f, path, error, true);
    cDetection r;
    r.format = cTableFormat::Table;
    r.certain = false;
    if (error) *error = FileMessage(path ? path : "", why);
    return r;
}

std::string ReadTable(cExprData& d, const char* path, const cImportOptions& o, cImportResult* result)
{
    if (!path || !*path) return "No file name was given.";
    cImportResult res;
    res.format = o.format;
    res.delimiter = o.delimiter;
    // One opening for detection and reading: a pipe is read once, whole.
    cTextFile f;
    if (std::string why = f.Open(path); !why.empty()) {
        d.Free();
        return FileMessage(path, why);
    }
    if (o.format == cTableFormat::Auto) {
        std::string error;
        const cDetection det = Detect(f, path, &error, false);
        if (!error.empty()) {
            d.Free();
            return error;
        }
        res.format = det.format;
        if (!res.delimiter) res.delimiter = det.delimiter;
        if (!f.Rewind()) {
            d.Free();
            return FileMessage(path, f.Error().empty() ? "The file cannot be read again." : f.Error());
        }
    }
    std::string why;
    try {
        if (res.format == cTableFormat::Table) {
            // The own format: a plain file goes to the loader as it always
            // did; a compressed one is inflated and given to the same parser.
            std::string_view first;
            f.Next(first); // tells whether the text is compressed
            if (!f.Compressed() && !f.InMemory()) {
                f.Close();
                if (d.Load(path) < 0) return FileMessage(path, d.LoadMessage);
                res.compressed = false;
            } else {
                // Inflated, or a pipe already read whole: the same parser over the text.
                std::string text;
                const bool read = f.Rewind() && f.ReadRest(text);
                if (!read) {
                    d.Free();
                    return FileMessage(path, f.Error());
                }
                if (d.LoadBuffer(text.data(), text.size()) < 0) return FileMessage(path, d.LoadMessage);
                res.compressed = true;
            }
        } else {
            if (res.format == cTableFormat::SeriesMatrix) {
                why = ReadSeriesMatrix(d, f, o);
            } else if (res.format == cTableFormat::Soft) {
                bool family = false;
                why = ReadSoft(d, f, o, &family);
                res.description = family ? "GEO SOFT family file" : "GEO SOFT DataSet";
            } else {
                why = ReadDelimited(d, f, o, res.delimiter);
            }
            res.compressed = f.Compressed();
        }
    } catch (const std::bad_alloc&) {
        why = "Not enough memory to read the table.";
    }
    if (!why.empty()) {
        d.Free();
        return why == "Cancelled." ? why : FileMessage(path, why);
    }
    {
        cDetection det;
        det.format = res.format;
        det.delimiter = res.delimiter;
        det.description = res.description;
        res.description = Describe(det, res.compressed);
    }
    if (result) *result = res;
    return {};
}
