// Writing and reading the archive header's lines.
#include "driver/archive_header.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/file_access.h"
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
        header.files.push_back(StoredFile{entry.size, entry.name});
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

namespace {

// The length of the well-formed UTF-8 sequence at `p` (2 to 4 bytes: no
// overlong form, no surrogate, nothing above U+10FFFF), or 0 when none
// starts there.  Sets `codePoint` to the character it encodes.
int utf8SequenceAt(const unsigned char* p, uint32_t& codePoint) {
    const unsigned char lead = p[0];
    int length = 0;
    uint32_t lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;  // also stops at the terminating NUL
        codePoint = (codePoint << 6) | (p[i] & 0x3fu);
    }
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

// C0 controls, DEL and the backslash that begins an escape; C1 controls
// (0x80 to 0x9F) are handled where UTF-8 is told apart.
bool isShownAsItIs(unsigned char c) { return c >= 32 && c != 127 && c != '\\' && (c < 0x80 || c > 0x9f); }

void appendEscaped(std::string& shown, unsigned char c) {
    static const char hexDigits[] = "0123456789abcdef";
    shown += "\\x";
    shown.push_back(hexDigits[c >> 4]);
    shown.push_back(hexDigits[c & 15]);
}

}  // namespace

std::string printableName(const char* name) {
    std::string shown;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        uint32_t codePoint = 0;
        const int length = *p >= 0x80 ? utf8SequenceAt(p, codePoint) : 0;
        if (length > 0) {
            // A C1 control written in UTF-8 (U+0080 to U+009F) is escaped
            // byte by byte; any other character passes whole.
            const bool control = codePoint <= 0x9f;
            for (int i = 0; i < length; ++i) {
                if (control)
                    appendEscaped(shown, p[i]);
                else
                    shown.push_back(char(p[i]));
            }
            p += length;
            continue;
        }
        // A byte that is not part of a UTF-8 character: 0x80 to 0x9F are
        // the C1 controls of eight-bit terminals.
        if (isShownAsItIs(*p))
            shown.push_back(char(*p));
        else
            appendEscaped(shown, *p);
        ++p;
    }
    return shown;
}

std::string firstLineBytes(char option) { return std::string("zerva -c") + option + "\r\n"; }

namespace {
int64_t lengthOfOpenFile(std::FILE* f) {
    struct stat info;
    if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode)) return int64_t(info.st_size);
    // Not a regular file: measure by seeking, as the format's writer did.
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    const int64_t length = int64_t(ftello(f));
    return length < 0 ? 0 : length;
}
}  // namespace

int64_t lengthOfFileToStore(const char* name, struct stat* status) {
    if (name[0] == '\0') {
        reportError("empty name\n");
        return -1;
    }
    // A name no header line can carry is said to be so whether or not a
    // file of that name exists.
    if (!nameCanBeStored(name, 0)) {
        reportError("%s: name cannot be stored\n", printableName(name).c_str());
        return -1;
    }
    std::FILE* f = openInputFile(name);
    if (!f || (status && fstat(fileno(f), status) != 0)) {
        reportOpenFailure(printableName(name).c_str());
        if (f) std::fclose(f);
        return -1;
    }
    const int64_t length = lengthOfOpenFile(f);
    std::fclose(f);
    if (!nameCanBeStored(name, length)) {
        reportError("%s: name cannot be stored\n", printableName(name).c_str());
        return -1;
    }
    return length;
}

HeaderLineResult appendHeaderLine(std::string& header, const char* name, int32_t& total) {
    const int64_t length = lengthOfFileToStore(name, nullptr);
    if (length < 0) return HeaderLineResult::leftOut;
    const int32_t size = headerSizeOf(length);
    total = addToTotal(total, size);
    if (size < 0 || total < 0) {
        reportError("File sizes must total less than 2 gigabytes\n");
        endFailedRun();
    }
    header += std::to_string(size) + '\t' + name + "\r\n";
    return HeaderLineResult::written;
}

}  // namespace zerva
