// Readers of expression tables written by other programs: GEO series matrix
// files, GEO SOFT DataSet and family files, and delimited text (CSV, TSV,
// semicolon-separated). Each reads plain or gzip-compressed text, decides
// nothing by the file name and consults no locale. The program's own table
// format is still read by cExprData::Load; detection sends a file to the
// readers here only when that loader cannot read it sensibly.
#pragma once

#include <functional>
#include <string>
#include <vector>

class cExprData;

enum class cTableFormat { Auto, Table, SeriesMatrix, Soft, Delimited };

struct cImportOptions {
    cTableFormat format = cTableFormat::Auto;
    char delimiter = 0; // 0: detect from the header line
    // Cells that mean a missing value, compared whole after blanks are trimmed,
    // ignoring ASCII case.
    std::vector<std::string> missing = {"", "NA", "NaN", "null", "-", "#N/A"};
    bool sampleTitles = false; // series matrix and SOFT family: array names from the sample titles
    std::string platform;      // family SOFT spanning several platforms: the GPL to read
    int headerRow = 0;         // delimited: lines before the header are skipped
    int idColumn = 0;          // delimited
    int nameColumn = -2;       // delimited: -2 detect, -1 none, else the column
    std::function<bool(int percent)> progress; // false cancels (the read then fails with "Cancelled.")
};

struct cDetection {
    cTableFormat format = cTableFormat::Table;
    char delimiter = 0;                 // for Delimited
    bool certain = true;                // false: a delimited guess the user may want to check
    std::vector<std::string> platforms; // family SOFT: the platforms its samples use
    std::string description;            // e.g. "GEO SOFT DataSet (gzip)"
};

// What ReadTable read.
struct cImportResult {
    cTableFormat format = cTableFormat::Table;
    char delimiter = 0;
    bool compressed = false;
    std::string description; // as in cDetection
};

// The format of the file by its content. On failure (unreadable, binary,
// empty) the format is Table, certain is false and *error holds the message.
cDetection DetectFormat(const char* path, std::string* error = nullptr);

// First rows of a delimited file split into cells with the given options, for
// the import dialog's preview: rows from the header line on (lines before
// o.headerRow are skipped), at most maxRows. Returns "" or the message.
std::string PreviewDelimited(const char* path, const cImportOptions& o, int maxRows,
                             std::vector<std::vector<std::string>>& rows);

// Reads the table at path into d with the given options; "" on success, else
// the message for the user naming the file (and the line where it applies).
// On failure d is left empty. The program's own format goes to
// cExprData::Load unchanged.
std::string ReadTable(cExprData& d, const char* path, const cImportOptions& o,
                      cImportResult* result = nullptr);

// A short name of the format for summaries: "table", "GEO series matrix", ...
const char* FormatName(cTableFormat format);
