// The block file of --block: which table, parameters and rows it belongs to,
// then the co-expressed pairs of those rows with their values, so that merge
// can tally them in the calculation's order. A text header, binary pairs in
// the machine's byte order, and a closing record that tells a complete file
// from a cut one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Writers.h"

class cExprData;

namespace cli {

struct BlockHeader {
    std::string table; // absolute path of the table
    std::uint64_t fingerprint = 0;
    int genes = 0, arrays = 0;
    int power = 1;
    std::uint64_t thresholdBits = 0; // the threshold as typed (a double)
    int measure = 0, bins = 0;
    std::uint32_t miThresholdBits = 0;
    int signedOnly = 0, minCommon = 0;
    int geneNorm = 0, arrayNorm = 0; // bit 1 centre, bit 2 scale
    int k = 0, n = 0, rowBegin = 0, rowEnd = 0;

    // Empty when the two can be parts of one run; else what differs.
    std::string Mismatch(const BlockHeader& o) const;
};

// Identifies the loaded (and normalized) table: sizes, names and value bits.
std::uint64_t TableFingerprint(const cExprData& d);

class BlockWriter {
  public:
    std::string Create(const std::string& path, const BlockHeader& h);
    bool Row(int i, const std::int32_t* j, const double* v, const std::int8_t* upper, std::size_t count);
    // Finishes the file; without it the unfinished file is removed.
    std::string Close();
    bool Failed() { return File.Failed(); }

  private:
    cOutputFile File;
    std::int64_t Pairs = 0;
    std::int64_t Rows = 0;
    std::string Buffer;
};

class BlockReader {
  public:
    ~BlockReader();
    // Reads the header and checks that the file is complete; empty or why not.
    std::string Open(const std::string& path);
    const BlockHeader& Header() const { return H; }
    std::int64_t Pairs() const { return TotalPairs; }
    // The next pair in row, then partner order; false at the end or on a
    // damaged record (Error then says so).
    bool Next(int& i, int& j, std::int8_t& upper, double& v);
    const std::string& Error() const { return Why; }

  private:
    std::FILE* F = nullptr;
    std::string Path;
    BlockHeader H;
    std::int64_t TotalPairs = 0, TotalRows = 0, DataEnd = 0;
    std::int64_t Read = 0, RowsRead = 0;
    int Row = -1, LastRow = -1, LastJ = -1;
    std::int32_t Left = 0;
    std::string Why;
};

} // namespace cli
