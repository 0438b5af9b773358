// Line reader over a plain or gzip-compressed text file (zlib decides by the
// content, so a name without ".gz" may still hold a compressed stream). Lines
// end at LF, with a CR directly before it taken as part of the line end; a
// text whose first block holds CRs but no LF has CR line ends. No locale is
// consulted. Used by the importers and by whatever else reads a foreign text
// file (an annotation table, for example).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class cTextFile {
  public:
    cTextFile() = default;
    ~cTextFile();
    cTextFile(const cTextFile&) = delete;
    cTextFile& operator=(const cTextFile&) = delete;

    // Empty on success, else the reason as a sentence ("The file cannot be
    // opened (No such file or directory).").
    std::string Open(const char* path);
    void Close();

    // The next line, valid until the next call; false at the end of the text
    // or after a read error (Error then says which).
    bool Next(std::string_view& line);
    // Appends the bytes not yet returned as lines, exactly as they are (after
    // decompression), to `out`; false on a read error.
    bool ReadRest(std::string& out);
    // The next call of Next returns the last line again (once).
    void Unread()
    {
        if (Line > 0) Again = true;
    }
    // Goes back to the first line. False when the source cannot be read again
    // (a pipe).
    bool Rewind();

    // Empty while reading goes well; after a failed read the reason, e.g.
    // "The compressed data end early (unexpected end of file)."
    const std::string& Error() const { return Err; }
    // Number of the line last returned, from 1.
    std::int64_t LineNumber() const { return Line; }
    // True when the content is gzip-compressed (known once the first line was read).
    bool Compressed() const { return Gzip; }
    // True when the source was not a regular file (a pipe): it was read
    // whole at Open and is held in memory.
    bool InMemory() const { return Memory; }
    // Share of the file read so far in percent (by its bytes on disk); -1 when
    // the size is unknown (a pipe).
    int Percent() const;

  private:
    bool Fill();
    bool Read(std::string_view& line);

    void* File = nullptr; // gzFile
    std::vector<char> Buf;
    std::size_t Pos = 0, Scan = 0, End = 0;
    std::int64_t Line = 0;
    std::int64_t Size = -1;
    std::string_view Last;
    bool Again = false;
    bool Eof = false;
    bool Gzip = false;
    bool ModeKnown = false;
    bool CrOnly = false;
    bool Seekable = false;
    bool Memory = false;
    std::string Err;
};
