// Delimited text: CSV, TSV and semicolon-separated tables with RFC 4180
// quoting, one header row, an ID column, an optional name column and one
// column per array.
#include "ExprData.h"
#include "ImportCommon.h"

namespace import {

namespace {

// Builds the 1-based column label used in error messages. For example, c = 2 with header[2] = "B"
// gives "column 3 ('B')". A header cell that is missing or empty leaves only "column 3".
std::string Column(int c, const std::vector<std::string>& header)
{
    std::string s = "column " + std::to_string(c + 1);
    if (std::size_t(c) < header.size() && !header[std::size_t(c)].empty())
        s += " ('" + header[std::size_t(c)] + "')";
    return s;
}

// True when every cell from `from` to the end trims to empty. An empty range, where from >=
// cells.size(), also gives true. This lets rows whose extra cells come only from trailing
// delimiters pass the width check.
bool AllEmpty(const std::vector<std::string_view>& cells, std::size_t from)
{
    for (std::size_t i = from; i < cells.size(); ++i)
        if (!Trim(cells[i]).empty()) return false;
    return true;
}

// Trims the cell and cuts it to 40 characters with "..." appended, so a long cell cannot swamp an
// error message.
std::string CellText(std::string_view cell)
{
    cell = Trim(cell);
    if (cell.size() > 40) return std::string(cell.substr(0, 40)) + "...";
    return std::string(cell);
}

// Skips `count` lines, then blank lines; leaves the header line unread.
// False at the end of the text.
bool FindHeader(cTextFile& f, int count)
{
    std::string_view line;
    // A text with fewer than `count` lines fails here, before any blank line is looked at; with
    // count 0 nothing is skipped.
    for (int i = 0; i < count; ++i)
        if (!f.Next(line)) return false;
    while (f.Next(line))
        if (!Trim(line).empty()) {
            f.Unread();
            return true;
        }
    return false;
}

} // namespace

// `delimiter` is in/out: zero asks for a guess from the header line, and the guess is written back
// for the caller. The result is empty on success, otherwise a message for the user.
std::string ReadDelimited(cExprData& d, cTextFile& f, const cImportOptions& o, char& delimiter)
{
    if (o.headerRow < 0) return "The header row cannot be negative.";
    if (!FindHeader(f, o.headerRow)) {
        if (!f.Error().empty()) return AtLine(f.LineNumber()) + f.Error();
        return "The file holds no header line.";
    }
    std::string_view raw;
    // The header is read raw only to test it for binary content and to guess the delimiter. It is
    // then unread so that NextRecord parses it as a record, with quoting.
    f.Next(raw);
    if (BadLine(raw, f.LineNumber())) return BinaryMessage(f.LineNumber());
    if (!delimiter) delimiter = GuessDelimiter(raw);
    if (!delimiter)
        return AtLine(f.LineNumber()) +
               "the header line holds no tab, comma or semicolon to separate columns.";
    // A quote or a line break already has a role in the record syntax, so neither can separate
    // cells.
    if (delimiter == '"' || delimiter == '\n' || delimiter == '\r')
        return "The delimiter cannot be a quote or a line break.";
    f.Unread();

    std::vector<std::string_view> cells;
    std::string storage, error;
    if (!NextRecord(f, delimiter, cells, storage, error)) return error;
    const std::int64_t headerLine = f.LineNumber();
    std::vector<std::string> header(cells.begin(), cells.end());
    // Trailing empty header cells are dropped, but one cell always stays. For example, "ID,A,B,"
    // splits into 4 cells and keeps 3.
    while (header.size() > 1 && Trim(header.back()).empty())
        header.pop_back(); // a trailing delimiter
    for (std::string& h : header)
        h = std::string(Trim(h));

    cProgress progress(o, f);
    // The first data record decides whether the header lacks the row-name
    // column (R's write.table writes one cell less in the header).
    bool haveRecord = false;
    for (;;) {
        if (!NextRecord(f, delimiter, cells, storage, error)) break;
        // A blank line comes back as one empty cell and is passed over; the first non-blank record
        // is left in `cells` for the main loop.
        if (cells.size() == 1 && Trim(cells[0]).empty()) continue;
        haveRecord = true;
        break;
    }
    // The loop above stops by the same break at a parse error and at the end of the text, so the
    // error string and the file error tell the cases apart.
    if (!error.empty()) return error;
    if (!f.Error().empty()) return AtLine(f.LineNumber() + 1) + f.Error();
    if (!haveRecord) return AtLine(headerLine) + "the header is not followed by any row of values.";
    // For example, header "A\tB" has 2 cells and the first row "g1\t1\t2" has 3, the last not
    // blank. An untitled column is then inserted at the front, so column 0 becomes the ID. When
    // the extra cell is blank it is taken as a trailing delimiter instead.
    if (cells.size() == header.size() + 1 && !Trim(cells.back()).empty())
        header.insert(header.begin(), std::string());

    const int columns = int(header.size());
    const int id = o.idColumn;
    if (id < 0 || id >= columns)
        return AtLine(headerLine) + "the ID column " + std::to_string(id + 1) + " is beyond the header's " +
               std::to_string(columns) + " columns.";
    int name = o.nameColumn;
    bool nameGuessed = false;
    // -2 asks for a guess: the column right after the ID when there is one, else -1 (no name
    // column). With id 0 of 5 columns, 1 is guessed; with id 4 of 5, nothing is.
    if (name == -2) {
        name = id + 1 < columns ? id + 1 : -1;
        nameGuessed = name >= 0;
    }
    // Checked after the guess: -1 passes, while a column equal to the ID or outside the header is
    // refused.
    if (name >= columns || name < -1 || name == id)
        return AtLine(headerLine) + "the name column " + std::to_string(name + 1) +
               " cannot be used (the header has " + std::to_string(columns) + " columns).";

    // Staged columns: every column but the ID and a name column given; a
    // guessed name column stays among them until its cells are known.
    std::vector<int> fileColumn; // staged index -> column in the file
    // Staged index of a guessed name column, or -1 when no name column is guessed.
    int guessIndex = -1;
    for (int c = 0; c < columns; ++c) {
        if (c == id || (c == name && !nameGuessed)) continue;
        if (c == name) guessIndex = int(fileColumn.size());
        fileColumn.push_back(c);
    }
    // For example, a file split with the wrong delimiter yields one column, the ID, leaving no
    // values.
    if (fileColumn.empty())
        return AtLine(headerLine) + "the table has no column of values (only " + std::to_string(columns) +
               (columns == 1 ? " column" : " columns") + " were found; is the delimiter right?).";

    cStaged s(int(fileColumn.size()));
    for (int c : fileColumn)
        s.ArrayNames.push_back(header[std::size_t(c)]);
    s.Columns = fileColumn;
    // ReadCell is allowed a decimal comma only when the comma is not the delimiter.
    const bool decimalComma = delimiter != ',';
    const cMissing missing(o.missing);
    bool nameIsText = false;
    std::string guessProblem; // the first cell that would not do if the guessed column holds values
    // The first record was read by the search above, so a do-while handles it before NextRecord
    // runs again. A `continue` here jumps to that condition, so the next record is still read.
    do {
        if (cells.size() == 1 && Trim(cells[0]).empty()) continue; // a blank line
        const std::int64_t line = f.LineNumber();
        // Fewer cells than the header is always an error; more is allowed only when every extra
        // cell is blank. With a 3-column header, "g,1,2,," passes and "g,1,2,3" fails.
        if (cells.size() < std::size_t(columns) ||
            (cells.size() > std::size_t(columns) && !AllEmpty(cells, std::size_t(columns))))
            return AtLine(line) + "the row has " + std::to_string(cells.size()) +
                   " cells where the header has " + std::to_string(columns) + ".";
        // A guessed name column is read both as the row name here and as a staged value below,
        // until its cells decide which it is. A null row means AddRow failed, with the reason in
        // s.Error.
        float* row = s.AddRow(std::string(Trim(cells[std::size_t(id)])),
                              name >= 0 ? std::string(Trim(cells[std::size_t(name)])) : std::string());
        if (!row) return s.Error;
        for (std::size_t k = 0; k < fileColumn.size(); ++k) {
            const std::string_view cell = cells[std::size_t(fileColumn[k])];
            const cCell kind = ReadCell(cell, missing, decimalComma, row[k]);
            if (kind == cCell::Number || kind == cCell::Missing) continue;
            const std::string where =
                AtLine(line) + Column(fileColumn[k], header) + ": '" + CellText(cell) + "' ";
            const std::string why =
                where + (kind == cCell::OutOfRange ? "is beyond the range of the table's values."
                                                   : "is not a number nor a missing-value marker.");
            // In any column but the guessed one, a bad cell ends the import at once; for the
            // guessed column the verdict waits for the whole file.
            if (int(k) != guessIndex) return why;
            // Text makes the column the names; an empty cell says nothing.
            if (kind == cCell::NotNumber && !Trim(cell).empty())
                nameIsText = true;
            else if (guessProblem.empty())
                guessProblem = why;
        }
        if (!progress.Tick()) return "Cancelled.";
    } while (NextRecord(f, delimiter, cells, storage, error));
    if (!error.empty()) return error;
    if (!f.Error().empty()) return AtLine(f.LineNumber() + 1) + f.Error();

    std::vector<int> keep;
    // Any text cell makes the guessed column the names: it is left out of `keep`, the list of
    // staged arrays to commit. For example, 3 staged arrays with guessIndex 0 give keep = {1, 2}.
    if (guessIndex >= 0 && nameIsText) {
        for (int k = 0; k < s.Arrays; ++k)
            if (k != guessIndex) keep.push_back(k);
        if (keep.empty())
            return AtLine(headerLine) + "the table has no column of values (only an ID and a name column).";
    } else if (guessIndex >= 0) {
        if (!guessProblem.empty()) return guessProblem;
        for (std::string& n : s.Names)
            n.clear();
    }
    std::string why = Commit(d, s, keep, headerLine);
    // A cancel seen by Done after a successful commit frees the committed data and reports a
    // cancel.
    if (why.empty() && !progress.Done()) {
        d.Free();
        return "Cancelled.";
    }
    return why;
}

} // namespace import

// Reads up to maxRows records, header first, as raw cell text. maxRows <= 0 gives no rows. When no
// delimiter is given or can be guessed, each line becomes a single cell instead of being an error.
std::string PreviewDelimited(const char* path, const cImportOptions& o, int maxRows,
                             std::vector<std::vector<std::string>>& rows)
{
    using namespace import;
    rows.clear();
    cTextFile f;
    if (std::string why = f.Open(path); !why.empty()) return why;
    if (o.headerRow < 0) return "The header row cannot be negative.";
    // Unlike ReadDelimited, a read error here is returned without a line prefix.
    if (!FindHeader(f, o.headerRow)) return f.Error().empty() ? "The file holds no header line." : f.Error();
    std::string_view raw;
    f.Next(raw);
    if (BadLine(raw, f.LineNumber())) return BinaryMessage(f.LineNumber());
    const char delimiter = o.delimiter ? o.delimiter : GuessDelimiter(raw);
    f.Unread();
    std::vector<std::string_view> cells;
    std::string storage, error;
    while (int(rows.size()) < maxRows) {
        if (!delimiter) {
            // No delimiter: each line is one cell.
            if (!f.Next(raw)) break;
            cells.assign(1, raw);
        } else if (!NextRecord(f, delimiter, cells, storage, error)) {
            break;
        }
        rows.emplace_back(cells.begin(), cells.end());
    }
    if (!error.empty()) return error;
    return f.Error();
}
