/*
 * Reads text line by line through zlib, which passes plain files through unchanged. Open decides
 * between streaming a regular file and reading a pipe whole into memory. Fill moves unread bytes
 * to the buffer's start, grows the buffer and reads more. Read cuts lines out of Buf between Pos
 * and End. Next and Unread keep the last line so it can be returned again. Rewind either resets
 * the offsets over memory or rewinds the stream.
 */
#include "TextFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The starting buffer size; Fill doubles it only when a single line fills it.
constexpr std::size_t ReadBytes = std::size_t(1) << 20;

std::string Because(const char* what, int error)
{
    // An errno of 0 becomes EIO, so the message always names a reason.
    return std::string(what) + " (" + std::strerror(error ? error : EIO) + ").";
}

} // namespace

cTextFile::~cTextFile()
{
    Close();
}

void cTextFile::Close()
{
    Memory = false;
    if (File) gzclose_r(static_cast<gzFile>(File));
    File = nullptr;
    Buf.clear();
    Pos = Scan = End = 0;
    Line = 0;
    Eof = false;
    Again = false;
}

std::string cTextFile::Open(const char* path)
{
    Close();
    Err.clear();
    Gzip = ModeKnown = CrOnly = false;
    Size = -1;
    if (!path || !*path) return "No file name was given.";
    errno = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Because("The file cannot be opened", errno);
    struct stat st {};
    // If fstat fails, st stays zeroed, so the source counts as neither a directory nor seekable
    // and is read whole.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Size = st.st_size;
        Seekable = true;
    } else {
        Seekable = false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Because("The file cannot be read", EISDIR);
    }
    gzFile f = gzdopen(fd, "rb");
    // gzdopen takes the descriptor only on success, so on failure it is closed here.
    if (!f) {
        ::close(fd);
        return "Not enough memory to open the file.";
    }
    gzbuffer(f, 1 << 18);
    File = f;
    Buf.resize(ReadBytes);
    Memory = false;
    if (!Seekable) {
        // A pipe cannot be read twice: all of it is taken now.
        try {
            while (Fill()) {
            }
        } catch (const std::bad_alloc&) {
            Err = "Not enough memory to read the file.";
        }
        gzclose_r(f);
        File = nullptr;
        if (!Err.empty()) return Err;
        Memory = Seekable = true;
        // Eof makes every later Fill return false, so Read works only over the held bytes.
        Eof = true;
    }
    return {};
}

bool cTextFile::Rewind()
{
    if (Memory) {
        Pos = Scan = 0;
        Line = 0;
        Again = false;
        return true;
    }
    // Rewinding is refused after any read error.
    if (!File || !Seekable || !Err.empty()) return false;
    if (gzrewind(static_cast<gzFile>(File)) != 0) return false;
    Pos = Scan = End = 0;
    Line = 0;
    Eof = false;
    Again = false;
    return true;
}

int cTextFile::Percent() const
{
    // A source held in memory has no File, so it reports -1 as well.
    if (!File || Size <= 0) return -1;
    const auto at = gzoffset(static_cast<gzFile>(File));
    if (at < 0) return -1;
    // The offset counts bytes read from the file; for example 50 of 200 MB gives 25, and the
    // result is capped at 100.
    const std::int64_t p = std::int64_t(at) * 100 / Size;
    return p > 100 ? 100 : int(p);
}

// Reads more bytes after the ones held from Pos on; false when none came.
bool cTextFile::Fill()
{
    if (Eof || !File) return false;
    // Bytes before Pos were already returned as lines, so they are dropped to make room.
    if (Pos > 0) {
        std::memmove(Buf.data(), Buf.data() + Pos, End - Pos);
        End -= Pos;
        Scan -= Pos;
        Pos = 0;
    }
    if (End == Buf.size()) Buf.resize(Buf.size() * 2); // a long line; may throw bad_alloc
    gzFile f = static_cast<gzFile>(File);
    const std::size_t want = Buf.size() - End;
    // The read is capped at 1 GiB because gzread takes an unsigned count and returns an int.
    const int got = gzread(f, Buf.data() + End, unsigned(want > (1u << 30) ? (1u << 30) : want));
    int code = Z_OK;
    const char* text = gzerror(f, &code);
    if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
        const bool shortStream = code == Z_BUF_ERROR;
        Err = shortStream ? std::string("The compressed data end early (the file is truncated).")
              : code == Z_ERRNO
                  ? Because("The file cannot be read", errno)
                  : std::string("The compressed data are damaged (") + (text ? text : "error") + ").";
        Eof = true;
        return false;
    }
    // The line-end mode is fixed by the first non-empty block alone; a CRLF text has LFs there, so
    // it keeps LF mode.
    if (!ModeKnown && got > 0) {
        Gzip = gzdirect(f) == 0;
        // A text without any LF in its first block has CR line ends.
        const char* b = Buf.data() + End;
        CrOnly = !std::memchr(b, '\n', std::size_t(got)) && std::memchr(b, '\r', std::size_t(got));
        ModeKnown = true;
    }
    if (got == 0) {
        Eof = true;
        return false;
    }
    End += std::size_t(got);
    return true;
}

bool cTextFile::Next(std::string_view& line)
{
    if (Again) {
        Again = false;
        line = Last;
        return true;
    }
    const bool got = Read(line);
    if (got) Last = line;
    return got;
}

bool cTextFile::Read(std::string_view& line)
{
    for (;;) {
        const char sep = CrOnly ? '\r' : '\n';
        // Scan marks how far the search has reached, so bytes already searched are not searched
        // again after a Fill.
        if (const void* hit = std::memchr(Buf.data() + Scan, sep, End - Scan)) {
            const char* b = Buf.data() + Pos;
            const char* nl = static_cast<const char*>(hit);
            // nl > b keeps the CR of an empty line from being taken as part of the line before it.
            const char* e = (!CrOnly && nl > b && nl[-1] == '\r') ? nl - 1 : nl;
            line = std::string_view(b, std::size_t(e - b));
            Pos = Scan = std::size_t(nl - Buf.data()) + 1;
            ++Line;
            return true;
        }
        Scan = End;
        if (!Fill()) {
            // A last line without a line end is still returned, once.
            if (!Err.empty() || Pos >= End) return false;
            const char* b = Buf.data() + Pos;
            std::size_t n = End - Pos;
            if (!CrOnly && n > 0 && b[n - 1] == '\r') --n;
            line = std::string_view(b, n);
            Pos = Scan = End;
            ++Line;
            return true;
        }
    }
}

bool cTextFile::ReadRest(std::string& out)
{
    // A pending Unread is dropped; the line it would repeat lies before Pos and is not appended.
    Again = false;
    for (;;) {
        out.append(Buf.data() + Pos, End - Pos);
        Pos = Scan = End;
        if (!Fill()) return Err.empty();
    }
}
