// Writing and reading the archive header's lines.
#include "format/archive_header.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace zerva {

// Turns the text lines at the head of an archive into sizes, names and flags, and builds the first
// line for writing. readArchiveHeader drives the reading in one forward pass: it tests the first
// line, then parses each file line and adds its size to a running total that decides where the
// list ends. The questions about a first line each walk its words again through dashAfterWords
// with their own callback. Reading and writing share one table of extension words, so both agree
// on the spelling.
bool readLine(std::FILE* in, LineBuffer& line) {
    auto next = [in] { return getc_unlocked(in); };
    return readLineFrom(next, line);
}

HeaderReading readArchiveHeader(std::FILE* archive, ArchiveHeader& header) {
    header = ArchiveHeader();
    // Records each byte consumed, dropped carriage returns and the tails of long lines included,
    // so that bodyStart() equals the count of bytes read. EOF is not recorded.
    auto recorded = [archive, &header] {
        const int c = getc_unlocked(archive);
        if (c != EOF) header.bytes.push_back(char(c));
        return c;
    };
    if (!readLineFrom(recorded, header.firstLine) || !isArchiveFirstLine(header.firstLine))
        return HeaderReading::notAnArchive;
    LineBuffer line;
    int32_t total = 0;
    while (readLineFrom(recorded, line)) {
        if (header.endedByBadSize || header.endedByLongLine) continue;  // read past, up to the body
        const FileLine entry = parseFileLine(line);
        if (line.tooLong) {
            // No writer makes such a line: the header is damaged here, and
            // no file is taken from this line or any after it.
            header.endedByLongLine = true;
            header.badSizeLine = StoredFile{entry.size, entry.name};
            continue;
        }
        // The sum may wrap: a total of 2000000000 and a size of 1000000000 give -1294967296, which
        // ends the list although the size itself is positive.
        const int32_t totalWithIt = addToTotal(total, entry.size);
        if (endsFileList(entry, totalWithIt)) {
            header.endedByBadSize = true;
            header.badSizeLine = StoredFile{entry.size, entry.name};
            continue;
        }
        total = totalWithIt;
        header.files.add(entry.size, entry.name, std::strlen(entry.name));
    }
    // readLineFrom stops at 0x1A or at the end of the stream.
    const bool ended = !header.bytes.empty() && header.bytes.back() == char(headerEndByte);
    return ended ? HeaderReading::complete : HeaderReading::incomplete;
}

FileLine parseFileLine(const LineBuffer& line) {
    // strtol on the platform where sizes are 32-bit: parse wide, saturate.
    long long value = std::strtoll(line.text, nullptr, 10);
    // "5000000000" becomes 2147483647; text without a leading number has already become 0.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    // Only the first TAB separates, so a name may hold further TABs. Without one, the name points
    // at the terminating zero.
    const char* tab = static_cast<const char*>(std::memchr(line.text, '\t', size_t(line.length)));
    return FileLine{int32_t(value), tab ? tab + 1 : line.text + line.length};
}

namespace {

constexpr const char programWord[] = "zerva ";
constexpr int32_t programWordLength = 6;

struct NamedExtension {
    const char* word;
    uint32_t extension;
};
// The order here is the order in which extensionWords writes the words. A word must consist of
// lowercase letters, or dashAfterWords rejects the line.
constexpr NamedExtension namedExtensions[] = {{"inflate", extensionInflate}, {"copies", extensionCopies}};

bool isWordLetter(char c) { return c >= 'a' && c <= 'z'; }

// Walks the words of a first line: calls `word(start, length)` for each,
// and returns the place of the "-" after them, or -1 when the line is not
// "zerva", words, " -".
template <class WordSeen>
int32_t dashAfterWords(const LineBuffer& line, WordSeen word) {
    if (line.length < programWordLength || std::memcmp(line.text, programWord, programWordLength) != 0) return -1;
    int32_t at = programWordLength;
    while (at < line.length && line.text[at] != '-') {
        const int32_t start = at;
        while (at < line.length && isWordLetter(line.text[at])) ++at;
        // A word needs at least one letter and a space after it. In "zerva inflate -c4" the word
        // spans 6 to 12, the space is at 13 and 14 is returned; a second space in a row gives -1.
        if (at == start || at >= line.length || line.text[at] != ' ') return -1;
        word(line.text + start, at - start);
        ++at;
    }
    return at < line.length ? at : -1;
}

uint32_t extensionNamed(const char* word, int32_t length) {
    for (const NamedExtension& named : namedExtensions) {
        // The word is not zero-terminated, so the lengths are compared first; this also keeps
        // "inflat" from matching.
        if (int32_t(std::strlen(named.word)) == length && std::memcmp(word, named.word, size_t(length)) == 0)
            return named.extension;
    }
    return 0;
}

}  // namespace

bool isArchiveFirstLine(const LineBuffer& line) {
    bool first = true, segmented = false;
    const int32_t dash = dashAfterWords(line, [&](const char* word, int32_t length) {
        if (first && length == 8 && std::memcmp(word, "segments", 8) == 0) segmented = true;
        first = false;
    });
    return dash >= 0 && !segmented;
}

bool isMarkedFirstLine(const LineBuffer& line) {
    if (!isArchiveFirstLine(line)) return false;
    const int32_t dash = dashAfterWords(line, [](const char*, int32_t) {});
    return dash + 1 < line.length && line.text[dash + 1] == 'c';
}

uint32_t extensionsOfFirstLine(const LineBuffer& line) {
    uint32_t extensions = 0;
    // The result of the walk is ignored: a line that breaks off after a valid word still yields
    // that word's extension.
    dashAfterWords(line, [&](const char* word, int32_t length) { extensions |= extensionNamed(word, length); });
    return extensions;
}

FirstLineKind kindOfFirstLine(const LineBuffer& line) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    bool wordsKnown = true;
    const int32_t dash = dashAfterWords(line, [&](const char* word, int32_t length) {
        if (extensionNamed(word, length) == 0) wordsKnown = false;
    });
    if (dash < 0 || !wordsKnown) return FirstLineKind::unknown;
    const char* after = line.text + dash + 1;
    // For "zerva -c4" the dash is at 6 and the length is 9, leaving 2; "-c12" leaves 3 and is
    // unknown.
    const int32_t left = line.length - dash - 1;
    if (left == 1 && isDigit(after[0])) return FirstLineKind::plain;
    if (left == 2 && after[0] == 'c' && isDigit(after[1])) return FirstLineKind::marked;
    return FirstLineKind::unknown;
}

void reportBadHeaderLine(const char* archiveName) {
    reportError("%s: bad header line (longer than %d bytes)\n", archiveName, int(maxLineLength));
}

uint32_t countCodedFileLines(std::FILE* archive) {
    LineBuffer line;
    uint32_t count = 0;
    int32_t total = 0;
    while (readLine(archive, line)) {
        const FileLine entry = parseFileLine(line);
        total = addToTotal(total, entry.size);
        // Stops under the same conditions as readArchiveHeader, so the counts agree. The ending
        // line is not counted, and the stream stays just after it, not at the body.
        if (endsFileList(entry, total) || line.tooLong) break;
        ++count;
    }
    return count;
}

int levelOfFirstLine(const LineBuffer& line) {
    if (line.length == 0) return 4;
    const int level = line.text[line.length - 1] - '0';
    return (level >= 0 && level <= 9) ? level : 4;
}

int32_t headerSizeOf(int64_t length) { return (length < 0 || length > INT32_MAX) ? -1 : int32_t(length); }

bool nameCanBeStored(const char* name, int64_t size) {
    for (const char* p = name; *p; ++p) {
        // A line feed or 0x1A would end the line early, and a carriage return would be dropped on
        // reading, changing the name.
        if (*p == '\n' || *p == '\r' || *p == char(headerEndByte)) return false;
    }
    // Only measures the line. A ten-digit size and the TAB leave 500 bytes for the name.
    const int lineLength = std::snprintf(nullptr, 0, "%lld\t%s", static_cast<long long>(size), name);
    return lineLength >= 0 && lineLength <= maxLineLength;
}

std::string extensionWords(uint32_t extensions) {
    std::string words;
    for (const NamedExtension& named : namedExtensions) {
        if (extensions & named.extension) words += std::string(named.word) + ' ';
    }
    return words;
}

std::string firstLineBytes(char option, uint32_t extensions) {
    return std::string(programWord) + extensionWords(extensions) + "-c" + option + "\r\n";
}

}  // namespace zerva
