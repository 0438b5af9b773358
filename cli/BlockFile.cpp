/*
 * Writes and reads the block file of one row block. BlockWriter puts down a text header, then one
 * record per row that has pairs (the row index, its pair count and each pair), then a trailer with
 * the totals. BlockReader parses the header, checks the trailer and the file size against each
 * other before any pair is read, then hands out pairs one at a time with order and range checks.
 * TableFingerprint and BlockHeader::Mismatch let merge tell whether two blocks belong to one run.
 * Create comes before Row and Close after the last Row; Open comes before Next.
 */
#include "BlockFile.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "ExprData.h"

namespace cli {

namespace {

// Open compares the whole first line with this text, newline included, so a file with any other
// first line is refused.
constexpr char Magic[] = "korvalent-block 1\n";
constexpr char EndMark[8] = {'B', 'L', 'O', 'C', 'K', 'E', 'N', 'D'};
// The trailer is the end mark, then the pair count, then the row count, 8 bytes each.
constexpr std::size_t TrailerBytes = 8 + 8 + 8;
// One pair on disk is the partner index (4 bytes), the upper flag (1) and the value (8), packed
// without padding: 13 bytes.
constexpr std::size_t RecordBytes = 4 + 1 + 8;

void Put(std::string& s, const void* p, std::size_t n)
{
    s.append(static_cast<const char*>(p), n);
}

// Each byte is XORed into the hash, which is then multiplied by the fixed factor with wrap-around
// modulo 2^64. Passing one call's result into the next hashes the pieces as one run of bytes.
std::uint64_t Fnv(std::uint64_t h, const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; ++k) {
        h ^= b[k];
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace

// Hashes the two sizes, then every array name, then for each gene its ID, its name and the raw
// bits of its values. A changed name or a single changed float bit after normalization feeds
// different bytes in. strnlen stops each name at its field length.
std::uint64_t TableFingerprint(const cExprData& d)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    h = Fnv(h, &d.nGenes, sizeof d.nGenes);
    h = Fnv(h, &d.nArrays, sizeof d.nArrays);
    for (int a = 0; a < d.nArrays; ++a)
        h = Fnv(h, d.ArrayName[a], strnlen(d.ArrayName[a], cExprData::ArrayLen));
    for (int g = 0; g < d.nGenes; ++g) {
        h = Fnv(h, d.GeneID[g], strnlen(d.GeneID[g], cExprData::IDLen));
        h = Fnv(h, d.GeneName[g], strnlen(d.GeneName[g], cExprData::NameLen));
        h = Fnv(h, d.Data[g], sizeof(float) * static_cast<std::size_t>(d.nArrays));
    }
    return h;
}

std::string BlockHeader::Mismatch(const BlockHeader& o) const
{
    // The checks run in this order, so the message names the first kind of difference: table, then
    // parameters, then block count. The block number k and the row range are left out, because the
    // blocks of one run differ in them.
    if (fingerprint != o.fingerprint || genes != o.genes || arrays != o.arrays || table != o.table)
        return "they were computed from different tables ('" + table + "', '" + o.table + "')";
    if (power != o.power || thresholdBits != o.thresholdBits || measure != o.measure || bins != o.bins ||
        miThresholdBits != o.miThresholdBits || signedOnly != o.signedOnly || minCommon != o.minCommon ||
        geneNorm != o.geneNorm || arrayNorm != o.arrayNorm)
        return "they were computed with different parameters (power, threshold, measure or normalization)";
    if (n != o.n) return "they belong to different block counts (" + std::to_string(n) + ", " + std::to_string(o.n) + ")";
    return {};
}

// ---------------------------------------------------------------- writing

std::string BlockWriter::Create(const std::string& path, const BlockHeader& h)
{
    // On failure the message from the output file is returned and nothing is written.
    if (std::string why = File.Create(path.c_str()); !why.empty()) return why;
    std::ostringstream s;
    // Each field here is read back by a key in Open; a field added to BlockHeader needs a line
    // both here and in Open's key chain. The "pairs" line ends the text header.
    s << Magic << "table " << h.table << '\n'
      << "fingerprint " << h.fingerprint << '\n'
      << "genes " << h.genes << '\n'
      << "arrays " << h.arrays << '\n'
      << "power " << h.power << '\n'
      << "threshold-bits " << h.thresholdBits << '\n'
      << "measure " << h.measure << '\n'
      << "bins " << h.bins << '\n'
      << "mi-threshold-bits " << h.miThresholdBits << '\n'
      << "signed " << h.signedOnly << '\n'
      << "min-common " << h.minCommon << '\n'
      << "gene-norm " << h.geneNorm << '\n'
      << "array-norm " << h.arrayNorm << '\n'
      << "block " << h.k << ' ' << h.n << '\n'
      << "rows " << h.rowBegin << ' ' << h.rowEnd << '\n'
      << "pairs\n";
    const std::string text = s.str();
    File.Write(text.data(), text.size());
    return {};
}

// A row with no pairs writes nothing and is not counted, which matches the reader's rule that
// every row record holds at least one pair. Example: row 7 with partners 9 and 12 writes an 8-byte
// row head plus 2 × 13 bytes, 34 bytes in all, in the machine's byte order.
bool BlockWriter::Row(int i, const std::int32_t* j, const double* v, const std::int8_t* upper, std::size_t count)
{
    if (count == 0) return !File.Failed();
    Buffer.clear();
    const std::int32_t row = i, c = static_cast<std::int32_t>(count);
    Put(Buffer, &row, 4);
    Put(Buffer, &c, 4);
    for (std::size_t h = 0; h < count; ++h) {
        Put(Buffer, &j[h], 4);
        Put(Buffer, &upper[h], 1);
        Put(Buffer, &v[h], 8);
    }
    // These totals go into the trailer at Close, where Open checks them against the file size.
    Pairs += c;
    ++Rows;
    return File.Write(Buffer.data(), Buffer.size());
}

std::string BlockWriter::Close()
{
    Buffer.clear();
    // The trailer is written last; a file cut before this point fails Open's end-mark test.
    Put(Buffer, EndMark, 8);
    Put(Buffer, &Pairs, 8);
    Put(Buffer, &Rows, 8);
    File.Write(Buffer.data(), Buffer.size());
    return File.Close();
}

// ---------------------------------------------------------------- reading

BlockReader::~BlockReader()
{
    if (F) std::fclose(F);
}

std::string BlockReader::Open(const std::string& path)
{
    // Path is kept for the messages that Next builds later.
    Path = path;
    const std::string named = "The block file '" + path + "' ";
    F = std::fopen(path.c_str(), "rb");
    if (!F) return named + "cannot be opened (" + std::strerror(errno) + ").";
    char line[8192];
    // fgets keeps the newline, so the comparison also requires the magic line to end exactly
    // there.
    if (!std::fgets(line, sizeof line, F) || std::strcmp(line, Magic) != 0)
        return named + "is not a block file of this program.";
    bool ended = false;
    while (std::fgets(line, sizeof line, F)) {
        std::string l(line);
        // A line longer than the buffer arrives without its newline and is refused as damaged.
        if (l.empty() || l.back() != '\n') return named + "has a damaged header.";
        l.pop_back();
        if (l == "pairs") {
            ended = true;
            break;
        }
        const std::size_t sp = l.find(' ');
        // The value is everything after the first space, so a table path may contain spaces; a
        // line without a space gets an empty value. Keys that are not listed below are skipped
        // without error.
        const std::string key = l.substr(0, sp), value = sp == std::string::npos ? "" : l.substr(sp + 1);
        std::istringstream in(value);
        if (key == "table") H.table = value;
        else if (key == "fingerprint") in >> H.fingerprint;
        else if (key == "genes") in >> H.genes;
        else if (key == "arrays") in >> H.arrays;
        else if (key == "power") in >> H.power;
        else if (key == "threshold-bits") in >> H.thresholdBits;
        else if (key == "measure") in >> H.measure;
        else if (key == "bins") in >> H.bins;
        else if (key == "mi-threshold-bits") in >> H.miThresholdBits;
        else if (key == "signed") in >> H.signedOnly;
        else if (key == "min-common") in >> H.minCommon;
        else if (key == "gene-norm") in >> H.geneNorm;
        else if (key == "array-norm") in >> H.arrayNorm;
        else if (key == "block") in >> H.k >> H.n;
        else if (key == "rows") in >> H.rowBegin >> H.rowEnd;
        // A number that fails to parse sets the stream's fail flag; the "table" key and unlisted
        // keys never touch the stream.
        if (in.fail()) return named + "has a damaged header.";
    }
    // The header must have reached its "pairs" line and carry a usable block number and row range.
    if (!ended || H.n < 1 || H.k < 1 || H.k > H.n || H.genes < 0 || H.rowBegin < 0 || H.rowEnd < H.rowBegin)
        return named + "has a damaged header.";
    // start is where the binary records begin; after the trailer check the reader seeks back here.
    const long start = std::ftell(F);
    char trailer[TrailerBytes];
    if (std::fseek(F, 0, SEEK_END) != 0) return named + "cannot be read.";
    const long size = std::ftell(F);
    if (size < start + static_cast<long>(TrailerBytes) || std::fseek(F, size - TrailerBytes, SEEK_SET) != 0 ||
        std::fread(trailer, 1, TrailerBytes, F) != TrailerBytes || std::memcmp(trailer, EndMark, 8) != 0)
        return named + "is incomplete (its block was not finished).";
    std::memcpy(&TotalPairs, trailer + 8, 8);
    std::memcpy(&TotalRows, trailer + 16, 8);
    DataEnd = size - static_cast<long>(TrailerBytes);
    // The bytes between the header and the trailer must be 8 per row head plus 13 per pair.
    // Example: 2 rows holding 3 and 1 pairs take 2 × 8 + 4 × 13 = 68 bytes.
    if (TotalPairs < 0 || TotalRows < 0 ||
        DataEnd - start != TotalRows * 8 + TotalPairs * static_cast<std::int64_t>(RecordBytes))
        return named + "is damaged (its size does not match its pair count).";
    std::fseek(F, start, SEEK_SET);
    return {};
}

bool BlockReader::Next(int& i, int& j, std::int8_t& upper, double& v)
{
    // Once an error is recorded, every later call returns false at once.
    if (!Why.empty()) return false;
    auto damaged = [&] {
        Why = "The block file '" + Path + "' is damaged (a pair is out of order or out of range).";
        return false;
    };
    // When the current row's pairs are used up, the next row head is read. Reading ends cleanly
    // once the trailer's row count is reached.
    while (Left == 0) {
        if (RowsRead == TotalRows) return false;
        std::int32_t head[2];
        if (std::fread(head, 4, 2, F) != 2) return damaged();
        ++RowsRead;
        // Row indices must strictly increase and lie in the header's range, and each row must hold
        // at least one pair.
        if (head[0] <= LastRow || head[0] < H.rowBegin || head[0] >= H.rowEnd || head[1] < 1) return damaged();
        Row = LastRow = head[0];
        // Partners must lie above the row and strictly increase, so each pair appears once with i
        // < j.
        LastJ = Row;
        Left = head[1];
    }
    unsigned char rec[RecordBytes];
    if (std::fread(rec, 1, RecordBytes, F) != RecordBytes) return damaged();
    std::int32_t jj;
    std::memcpy(&jj, rec, 4);
    std::memcpy(&upper, rec + 4, 1);
    std::memcpy(&v, rec + 5, 8);
    // A partner at or below the previous one, or past the gene count, marks the file as damaged.
    if (jj <= LastJ || jj >= H.genes) return damaged();
    LastJ = jj;
    --Left;
    ++Read;
    i = Row;
    j = jj;
    return true;
}

} // namespace cli
