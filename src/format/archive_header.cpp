// Writing and reading the archive header's lines.
#include "format/archive_header.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace zerva {

bool readLine(std::FILE* in, LineBuffer& line) {
    auto next = [in] { return getc_unlocked(in); };
    return readLineFrom(next, line);
}

HeaderReading readArchiveHeader(std::FILE* archive, ArchiveHeader& header) {
    header = ArchiveHeader();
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
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    const char* tab = static_cast<const char*>(std::memchr(line.text, '\t', size_t(line.length)));
    return FileLine{int32_t(value), tab ? tab + 1 : line.text + line.length};
}

bool isArchiveFirstLine(const LineBuffer& line) {
    return line.length >= 7 && std::memcmp(line.text, "zerva -", 7) == 0;
}

bool isMarkedFirstLine(const LineBuffer& line) {
    return isArchiveFirstLine(line) && line.length >= 8 && line.text[7] == 'c';
}

FirstLineKind kindOfFirstLine(const LineBuffer& line) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.length == 8 && isDigit(line.text[7])) return FirstLineKind::plain;
    if (line.length == 9 && line.text[7] == 'c' && isDigit(line.text[8])) return FirstLineKind::marked;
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
        if (*p == '\n' || *p == '\r' || *p == char(headerEndByte)) return false;
    }
    const int lineLength = std::snprintf(nullptr, 0, "%lld\t%s", static_cast<long long>(size), name);
    return lineLength >= 0 && lineLength <= maxLineLength;
}

std::string firstLineBytes(char option) { return std::string("zerva -c") + option + "\r\n"; }

}  // namespace zerva
