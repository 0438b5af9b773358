// Ways a table gets into a cExprData besides the window: the one entry point
// that reads any file the program reads, and a table built from values held
// by a caller (the R and Python packages).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class cExprData;

// Reads the table at `path` into d, whatever its format. Returns an empty
// text on success, otherwise the message for the user (with the file name).
// Every format the program reads goes through here, so callers outside the
// window need no change when a format is added.
std::string ReadTable(cExprData& d, const char* path);

// Fills d with genes x arrays values as the loader would have read them from
// a file: value (g, a) at x[g * rowStride + a * colStride] rounded to float;
// NaN and infinities are missing. Texts are cut to the table's field widths
// with double quotes dropped (and blanks in array names), as the loader does;
// absent or short text lists leave the rest empty. Ends with CalcStat.
// Returns an empty text on success, otherwise the message for the user.
// Copies a text into a zero-terminated field of `width` bytes as the loader
// does: double quotes dropped (and blanks when dropBlanks), cut at width - 1
// characters or a NUL byte.
void CopyTableField(const std::string& text, char* dst, int width, bool dropBlanks);

std::string TableFromValues(cExprData& d, const double* x, std::ptrdiff_t rowStride, std::ptrdiff_t colStride,
                            int genes, int arrays, const std::vector<std::string>& ids,
                            const std::vector<std::string>& names, const std::vector<std::string>& arrayNames);
