// Pieces shared by the importers (not part of the engine's interface).
#pragma once

#include "Import.h"
#include "TextFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class cExprData;

namespace import {

// The loader's own conversion of a decimal text to float (Loader.cpp): the
// nearest double rounded to float, beyond the float range an infinity.
float LoaderDecimal(const char* s, int n);

enum class cCell { Number, Missing, NotNumber, OutOfRange };

// The missing-value markers, trimmed, compared ignoring ASCII case.
class cMissing {
  public:
    explicit cMissing(const std::vector<std::string>& markers);
    bool Is(std::string_view trimmedCell) const;
    // A marker that reads as a number ("-999") must be looked for before a
    // cell is read as a number.
    bool NumericMarker = false;

  private:
    std::vector<std::string> Markers;
};

// Reads one value cell: blanks around it are ignored; a marker of `missing`
// is a missing value; otherwise the whole cell must be a decimal number
// ([+|-]digits[.digits] or .digits, optional exponent). With decimalComma a
// single comma stands for the point.
cCell ReadCell(std::string_view cell, const cMissing& missing, bool decimalComma, float& value);
std::string_view Trim(std::string_view s);

// Rows gathered while a file is read, before the table is allocated: values
// in blocks, so that the table does not have to be counted first and a
// failed read leaves the caller's table untouched.
class cStaged {
  public:
    explicit cStaged(int arrays) : Arrays(arrays) {}
    int Arrays;
    std::vector<std::string> Ids, Names, ArrayNames;
    // The column of the file (from 0) of each staged column, for messages;
    // empty when the values do not come from columns (a SOFT family file).
    std::vector<int> Columns;
    // A new row of Arrays values, all missing; nullptr when memory runs short
    // (Error then says so).
    float* AddRow(std::string id, std::string name);
    float* Row(std::size_t r) { return Blocks[r / BlockRows].get() + (r % BlockRows) * std::size_t(Arrays); }
    std::size_t Rows() const { return Ids.size(); }
    std::string Error;

  private:
    static constexpr std::size_t BlockRows = 2048;
    std::vector<std::unique_ptr<float[]>> Blocks;
};

// Moves the rows into d (emptied first), the texts cut to the table's field
// widths as TableFromValues does. `keep` lists the columns of the staged rows
// that become arrays (all when empty). Checks that the array names differ and
// that the table fits in memory. Returns "" or the message (without the file).
std::string Commit(cExprData& d, cStaged& s, const std::vector<int>& keep, std::int64_t headerLine);

// "Line 12: " for messages.
std::string AtLine(std::int64_t line);

// Reports progress now and then; false when the caller cancelled.
class cProgress {
  public:
    cProgress(const cImportOptions& o, const cTextFile& f) : O(o), F(f) {}
    bool Tick()
    {
        if (!O.progress || (++Count & 4095) != 0) return true;
        const int p = F.Percent();
        if (p == Last) return true;
        Last = p;
        return O.progress(p < 0 ? 0 : p);
    }
    bool Done() const { return !O.progress || O.progress(100); }

  private:
    const cImportOptions& O;
    const cTextFile& F;
    unsigned Count = 0;
    int Last = -1;
};

// True when the line holds a NUL byte or other control characters that no text
// table has.
bool LooksBinary(std::string_view line);

// Whether a line of the table can be text: the first lines are checked
// fully (LooksBinary), the rest for NUL bytes only.
bool BadLine(std::string_view line, std::int64_t number);
std::string BinaryMessage(std::int64_t line);

// Splits a tab-separated line; GEO tables quote some cells ("ID_REF"), the
// quotes are removed.
void SplitTabs(std::string_view line, std::vector<std::string_view>& cells);
std::string_view Unquote(std::string_view s);

// The readers; each returns "" or the message without the file name.
std::string ReadSeriesMatrix(cExprData& d, cTextFile& f, const cImportOptions& o);
std::string ReadSoft(cExprData& d, cTextFile& f, const cImportOptions& o, bool* family);
// A delimiter of 0 is guessed from the header line; it is set to the one used.
std::string ReadDelimited(cExprData& d, cTextFile& f, const cImportOptions& o, char& delimiter);

// Splits one record of delimited text with RFC 4180 quoting. A record may span
// lines when a quoted cell holds a line break: more lines are taken from f.
// False at the end of the text; *error is set on an unterminated quote.
// The cells are views into the line or into `storage`.
bool NextRecord(cTextFile& f, char delimiter, std::vector<std::string_view>& cells, std::string& storage,
                std::string& error);

// The delimiter the header line suggests: the most frequent of tab, comma and
// semicolon outside quotes; 0 when none occurs.
char GuessDelimiter(std::string_view header);

} // namespace import
