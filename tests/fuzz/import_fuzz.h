// Shared body of the importer fuzz targets: the input (after a first byte that
// picks the options) is read from a file, plain and gzip-compressed; both reads
// must agree, and each must leave either a consistent table or an empty one
// with a message naming the file.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ExprData.h"
#include "Import.h"

namespace fuzz {

// Its Print hook drops all text except the leak report, which aborts so that the fuzzer records a
// leak as a crash together with the input that caused it.
class cQuietData : public cExprData {
  public:
    void Print(const char* text) override
    {
        if (std::strcmp(text, "Memory leak detected!") == 0) std::abort();
    }
};

// A failed check calls abort(), which the fuzzer and the sanitizers report as a crash; unlike
// assert, this does not depend on NDEBUG.
inline void Require(bool ok)
{
    if (!ok) std::abort();
}

// Returns an open descriptor whose file holds exactly the given bytes, so that the file can be
// opened by name through /proc/self/fd. On Linux an anonymous memfd is used; otherwise, or if that
// fails, a mkstemp file is unlinked at once, so only the descriptor keeps it alive. The caller
// closes it.
inline int FileWith(const std::string& bytes)
{
    int fd = -1;
#if defined(__linux__)
    fd = memfd_create("korvalent-fuzz-import", MFD_CLOEXEC);
#endif
    if (fd < 0) {
        char name[] = "/tmp/korvalent-fuzz-XXXXXX";
        fd = mkstemp(name);
        Require(fd >= 0);
        unlink(name);
    }
    // write may store fewer bytes than asked, so the loop resumes at the first unwritten byte; an
    // interrupted call is retried, and any other failure aborts.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
        Require(w > 0 || errno == EINTR);
        if (w > 0) at += std::size_t(w);
    }
    return fd;
}

// Compresses in a single deflate call. Window bits 15 + 16 make zlib write a gzip header and
// trailer rather than a zlib wrapper. The buffer is sized from deflateBound with slack, so
// Z_FINISH must end the stream at once, and then it is cut to total_out.
inline std::string Gzip(const std::string& text)
{
    z_stream z{};
    Require(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    Require(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What a caller can see after a read, with the file's name replaced.
inline std::string Outcome(const cExprData& d, std::string why, const std::string& path)
{
    // The plain and gzip reads use different descriptor numbers, such as /proc/self/fd/5 and
    // /proc/self/fd/6, so both paths become FILE and equal messages compare equal.
    for (std::size_t at; (at = why.find(path)) != std::string::npos;)
        why.replace(at, path.size(), "FILE");
    // Holds the message, the size, each array name and, for each gene, its ID, its name and the
    // raw bytes of its floats, so that any value difference, including a NaN's bits, makes the
    // strings differ.
    std::string s = why + "\n" + std::to_string(d.nGenes) + "x" + std::to_string(d.nArrays) + "\n";
    for (int a = 0; a < d.nArrays; ++a)
        s += std::string(d.ArrayName[a]) + "\n";
    for (int g = 0; g < d.nGenes; ++g) {
        s += std::string(d.GeneID[g]) + "|" + d.GeneName[g] + "|";
        s.append(reinterpret_cast<const char*>(d.Data[g]), sizeof(float) * std::size_t(d.nArrays));
    }
    return s;
}

// `own`: the table was read by the own loader, which allows array names alike
// and counts values beyond the float range as present.
inline void Check(const cExprData& d, const std::string& why, const std::string& path, bool own)
{
    if (!why.empty()) {
        Require(d.nGenes == 0 && d.nArrays == 0 && d.MemUsed == 0 && d.Data == nullptr);
        Require(why == "Cancelled." || why.find("'" + path + "'") != std::string::npos);
        return;
    }
    // The reported memory must be a fixed cost per gene that grows by 4 bytes per array, plus a
    // fixed cost per array. For 2 genes and 3 arrays this is 2 × (316 + 12) + 3 × 72 = 872.
    Require(d.MemUsed ==
            std::int64_t(d.nGenes) * (316 + 4 * std::int64_t(d.nArrays)) + 72 * std::int64_t(d.nArrays));
    std::set<std::string> names;
    for (int a = 0; a < d.nArrays; ++a) {
        Require(std::strlen(d.ArrayName[a]) < cExprData::ArrayLen);
        // insert fails on a repeated array name, which only the own loader may produce.
        Require(names.insert(d.ArrayName[a]).second || own);
    }
    for (int g = 0; g < d.nGenes; ++g) {
        Require(std::strlen(d.GeneID[g]) < cExprData::IDLen &&
                std::strlen(d.GeneName[g]) < cExprData::NameLen);
        Require(own ||
                (std::strchr(d.GeneID[g], '\t') == nullptr && std::strchr(d.GeneName[g], '\n') == nullptr));
        unsigned present = 0;
        for (int a = 0; a < d.nArrays; ++a) {
            const float v = d.Data[g][a];
            // Every value must be present or the +inf that marks a missing one. The own loader is
            // exempt, and its nPresent may exceed the count found here, because it counts values
            // beyond the float range as present.
            Require(IsPresent(v) || v == std::numeric_limits<float>::infinity() || own);
            present += IsPresent(v);
        }
        Require(own ? present <= d.nPresent[g] : present == d.nPresent[g]);
    }
}

// Byte layout: bit 0 gives sample titles, bits 1–2 the delimiter (used only for the delimited
// format), bits 3–4 the name column, bit 5 the platform, bit 6 the missing markers "x" and empty,
// and bit 7 header row 1. For example, 0x2C gives a tab delimiter, name column -1 and platform
// GPL1.
inline cImportOptions OptionsFrom(std::uint8_t b, cTableFormat format)
{
    cImportOptions o;
    o.format = format;
    o.sampleTitles = b & 1;
    static const char delimiters[] = {0, ',', '\t', ';'};
    if (format == cTableFormat::Delimited) o.delimiter = delimiters[(b >> 1) & 3];
    static const int nameColumns[] = {-2, -1, 1, 2};
    o.nameColumn = nameColumns[(b >> 3) & 3];
    if (b & 0x20) o.platform = "GPL1";
    if (b & 0x40) o.missing = {"x", ""};
    if (b & 0x80) o.headerRow = 1;
    return o;
}

inline int Run(const std::uint8_t* data, std::size_t size, cTableFormat format)
{
    // Tables above 1 GiB are refused as not fitting.
    static const bool limited = setenv("KORVALENT_MEMORY_AVAILABLE", "1073741824", 1) == 0;
    (void)limited;
    // An empty input has no option byte and is skipped.
    if (size == 0) return 0;
    const cImportOptions o = OptionsFrom(data[0], format);
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string plain;
    {
        const int fd = FileWith(body);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        cQuietData d;
        cImportResult r;
        // The own-loader exemptions follow the format the result reports, not the one requested,
        // so an Auto input that turns out to be the own table is checked the same way.
        const std::string why = ReadTable(d, path.c_str(), o, &r);
        Check(d, why, path, r.format == cTableFormat::Table);
        plain = Outcome(d, why, path);
        std::string error;
        // These calls are made on the same file only to exercise them; the preview is checked only
        // for keeping to its limit of 5 rows.
        DetectFormat(path.c_str(), &error);
        if (format == cTableFormat::Delimited) {
            std::vector<std::vector<std::string>> rows;
            PreviewDelimited(path.c_str(), o, 5, rows);
            Require(rows.size() <= 5);
        }
        d.Free();
        close(fd);
    }
    {
        // The same body is read again, gzip-compressed, with the same options.
        const int fd = FileWith(Gzip(body));
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        cQuietData d;
        cImportResult r;
        const std::string why = ReadTable(d, path.c_str(), o, &r);
        Check(d, why, path, r.format == cTableFormat::Table);
        // The own format is read by the own loader, whose messages have no line.
        if (format != cTableFormat::Table) Require(Outcome(d, why, path) == plain);
        close(fd);
    }
    return 0;
}

} // namespace fuzz
