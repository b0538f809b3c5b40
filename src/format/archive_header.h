// The archive's plain-text header: the first line "zerva -cN" ("zerva -N"
// in archives without a checksum trailer; "zerva inflate -cN" when the
// archive may hold files of FilterType 5), one line
// "size<TAB>name" per stored file, and the end byte 0x1A.  These routines
// write and read those lines; sizes and the running total are signed 32-bit
// values, as the format defines them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/file_lines.h"

namespace zerva {

constexpr int headerEndByte = 0x1A;
// The longest line readLine returns: no writer makes a longer one.
constexpr int32_t maxLineLength = 511;

struct LineBuffer {
    char text[maxLineLength + 1];
    int32_t length;
    bool tooLong;  // the line went on past maxLineLength bytes (the rest was read past)
};

// Reads one line: a line feed ends it and is not stored, carriage returns are
// dropped wherever they stand.  A line longer than 511 bytes keeps its first
// 511 and is marked tooLong; the rest, up to its line feed, is read past
// and never taken for another line (a header holding such a line is
// damaged).  False ("no line") when 0x1A or the end of the stream comes
// first, even if bytes were stored before it.  `next` gives the stream's
// next byte, or EOF.
template <class ByteSource>
bool readLineFrom(ByteSource& next, LineBuffer& line) {
    line.length = 0;
    line.tooLong = false;
    for (;;) {
        const int c = next();
        if (c == '\n') break;
        if (c == EOF || c == headerEndByte) {
            line.text[line.length] = '\0';
            return false;
        }
        if (c == '\r') continue;
        if (line.length == maxLineLength) {
            line.tooLong = true;
            continue;
        }
        line.text[line.length++] = char(c);
    }
    line.text[line.length] = '\0';
    return true;
}
bool readLine(std::FILE* in, LineBuffer& line);

// A file line taken apart: the size parsed like strtol and clamped to the
// signed 32-bit range; the name is the text after the first TAB (empty when
// there is none), pointing into the line.
struct FileLine {
    int32_t size;
    const char* name;
};
FileLine parseFileLine(const LineBuffer& line);

// The level named by a first line: its last character as a digit, 4 when
// that is not a digit.
int levelOfFirstLine(const LineBuffer& line);

// The parts of the format an archive uses beyond the older one, each named
// by a word of its first line: "zerva WORD... -cN".  A reader of the older
// format refuses such a line (it does not begin with "zerva -").
enum ArchiveExtension : uint32_t {
    extensionInflate = 1,  // "inflate": files of FilterType 5
    extensionCopies = 2,   // "copies": copy entries in the trailer (entry_metadata.h)
};
constexpr uint32_t knownExtensions = extensionInflate | extensionCopies;

// True when the line is "zerva", then words of lowercase ASCII letters
// each after one space, then " -": a single-stream archive's first line
// ("zerva -c4", "zerva inflate -c4").  The first word is never "segments"
// (segmented_header.h).
bool isArchiveFirstLine(const LineBuffer& line);

// True when the first line says that a checksum trailer ends the archive:
// "-c" follows the words.
bool isMarkedFirstLine(const LineBuffer& line);

// The extensions the words of an archive's first line name; words this
// program does not know are not among them (kindOfFirstLine calls such a
// line unknown).
uint32_t extensionsOfFirstLine(const LineBuffer& line);

// What a first line (isArchiveFirstLine) says of its archive: "zerva -N"
// (N a digit) has no trailer, "zerva -cN" ends with one (either with known
// words before the "-"), and any other is of a kind this program does not
// know.
enum class FirstLineKind { plain, marked, unknown };
FirstLineKind kindOfFirstLine(const LineBuffer& line);

// The running total in the format's signed 32-bit arithmetic (wraps).
inline int32_t addToTotal(int32_t total, int32_t size) { return int32_t(uint32_t(total) + uint32_t(size)); }

// True for the file line that ends the coding of an archive: its size, or
// the running total with it, is negative.
inline bool endsFileList(const FileLine& entry, int32_t totalWithIt) { return entry.size < 0 || totalWithIt < 0; }


// An archive's header as read from its first byte through the byte 0x1A,
// reading only forward (an archive may come through a pipe): the first
// line, the file lines the coding pass processes (up to the first whose
// size, or the running total with it, is negative: that line ends the
// list), and the header's bytes, which its checksum covers.
struct ArchiveHeader {
    LineBuffer firstLine;
    FileLines files;
    bool endedByBadSize = false;   // a file line with a bad size ended the list
    bool endedByLongLine = false;  // a file line longer than 511 bytes ended it
    StoredFile badSizeLine;        // the line that ended it, when there is one (its first 511 bytes)
    std::string bytes;             // from the first byte through 0x1A
    int64_t bodyStart() const { return int64_t(bytes.size()); }
};

enum class HeaderReading {
    complete,
    notAnArchive,  // the first line is not "zerva -..."
    incomplete,    // the archive ends before the byte 0x1A
};

// Reads the header from the stream's position (its start) and leaves the
// stream at the first byte of the body.
HeaderReading readArchiveHeader(std::FILE* archive, ArchiveHeader& header);

// "ARCHIVE: bad header line (longer than 511 bytes)" on standard error, for
// the file line that ended the list with endedByLongLine.
void reportBadHeaderLine(const char* archiveName);

// The number of file lines the coding pass processes, reading lines from
// the stream's position (just after the first line) on: up to a bad size
// or a line longer than 511 bytes.
uint32_t countCodedFileLines(std::FILE* archive);

// A file's length as a header size: -1 when it does not fit in 31 bits.
int32_t headerSizeOf(int64_t length);

// False when a header line cannot carry the name: it holds a line feed, a
// carriage return or 0x1A, or its file line (size, TAB, name) would be
// longer than readLine returns.
bool nameCanBeStored(const char* name, int64_t size);

// The words of `extensions` as a first line carries them, each followed by
// a space ("inflate "), in a fixed order.
std::string extensionWords(uint32_t extensions);

// The first line "zerva -c<option>\r\n", which marks an archive that ends
// with a checksum trailer; with the words of `extensions` before the "-"
// ("zerva inflate -c4\r\n").
std::string firstLineBytes(char option, uint32_t extensions = 0);

}  // namespace zerva
