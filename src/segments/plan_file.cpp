// Writing an archive plan as lines and reading it back with every check
// that keeps a member job inside the plan's files: counts that agree,
// numbers in their ranges, names a header can carry, and parts that cover
// each file once, in order.
#include "segments/plan_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "format/archive_header.h"
#include "format/segmented_header.h"

namespace zerva {

namespace {

// A byte count list holds exactly this many numbers, one for each value a byte can have;
// parseByteCounts refuses a list of another length.
constexpr size_t byteValueCount = 256;
// The first nanosecond value that is out of range: parseTime, readEntry and readCopy take 0 to
// 999999999.
constexpr int64_t nanosecondsPerSecond = 1000000000;
// Written for an empty text and for an empty list of byte counts, so that such a field is still
// visible on its line. A text that is itself "-" has to be written another way, which escaped()
// sees to.
constexpr const char* emptyField = "-";

// The space and the newline must be escaped because PlanLines splits at them, and '%' because it
// begins an escape. Bytes from 0x80 up are left as they are, so a UTF-8 name stays readable in the
// plan.
bool escapedByte(unsigned char byte) { return byte == '%' || byte <= 0x20 || byte == 0x7F; }

// Makes one field of any text, with nothing in it that PlanLines would split at: "a b" becomes
// "a%20b" and "50%" becomes "50%25". unescaped() turns it back.
std::string escaped(const std::string& text) {
    if (text.empty()) return emptyField;
    // Without this a file named "-" would be read back as an empty name; "%2D" is decoded to the
    // one character instead.
    if (text == emptyField) return "%2D";
    std::string out;
    for (const char c : text) {
        // The byte is made unsigned first: where char is signed, a byte from 0x80 up would be
        // negative, and would compare as less than 0x20 or print as more than two digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!escapedByte(byte)) {
            out.push_back(c);
            continue;
        }
        // Room for '%', two hex digits and the terminating zero.
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", byte);
        out += code;
    }
    return out;
}

// The value of a hex digit, or -1. Only capitals are taken, as escaped() writes them, so "%2d" is
// refused where "%2D" is read.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reverse of escaped(). An escape may stand for any byte, a zero byte included ("%00"), so
// callers that need a text without one must look for it themselves. On false, `text` holds what
// was decoded up to the bad escape.
bool unescaped(const std::string& field, std::string& text) {
    text.clear();
    if (field == emptyField) return true;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text.push_back(field[i]);
            continue;
        }
        // Both digits must be inside the field. In "%2D" (3 characters, i = 0) the last digit is
        // at 2, which is below 3; in "%2" the same sum gives 2, which is not below 2, and the
        // field is refused.
        if (i + 2 >= field.size()) return false;
        const int high = hexValue(field[i + 1]);
        const int low = hexValue(field[i + 2]);
        if (high < 0 || low < 0) return false;
        text.push_back(char(high * 16 + low));
        // Steps over the two digits, and the loop's own step passes the '%'. A decoded character
        // is not looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
    }
    return true;
}

// ---- writing

void appendField(std::string& line, const std::string& field) {
    line.push_back(' ');
    line += field;
}

// Signed and unsigned values have a function each, so that a uint64_t above the int64_t range is
// not written as a negative number.
void appendNumber(std::string& line, int64_t value) { appendField(line, std::to_string(value)); }
void appendUnsigned(std::string& line, uint64_t value) { appendField(line, std::to_string(value)); }

// The counts are joined by commas without spaces, which keeps the whole list one field of the
// choice line.
std::string byteCountsField(const std::vector<int32_t>& counts) {
    if (counts.empty()) return emptyField;
    std::string field;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) field.push_back(',');
        field += std::to_string(counts[i]);
    }
    return field;
}

// Two lines for each file, "file" with 10 fields and "choice" with 9. readFile takes the fields by
// position, so their order and number must change in both functions together.
std::string fileLines(const PlannedSource& file) {
    std::string line = "file";
    appendUnsigned(line, file.size);
    // The modification time is written only here; readFile fills the metadata's seconds and
    // nanoseconds from it.
    appendNumber(line, int64_t(file.modified.tv_sec));
    appendNumber(line, int64_t(file.modified.tv_nsec));
    appendNumber(line, int64_t(file.changed.tv_sec));
    appendNumber(line, int64_t(file.changed.tv_nsec));
    appendUnsigned(line, file.metadata.mode);
    appendUnsigned(line, file.metadata.uid);
    appendUnsigned(line, file.metadata.gid);
    appendField(line, escaped(file.name));
    appendField(line, escaped(file.path));
    line += "\nchoice";
    const FilterChoice& choice = file.choice;
    appendNumber(line, choice.filterType);
    appendNumber(line, choice.wrtFlags);
    appendNumber(line, choice.mainDictionary);
    appendNumber(line, choice.shortDictionary);
    appendNumber(line, choice.mainTagLength);
    appendNumber(line, choice.shortTagLength);
    appendField(line, escaped(choice.mainDictionaryName));
    appendField(line, escaped(choice.shortDictionaryName));
    appendField(line, byteCountsField(choice.byteCounts));
    return line + "\n";
}

// The kind is written as a single character without escaping, and readEntry expects a field of
// just that length. The other fields follow in the order readEntry takes them.
std::string entryLine(const ExtraEntry& entry) {
    std::string line = "entry";
    appendField(line, std::string(1, entry.kind));
    appendUnsigned(line, entry.entry.mode);
    appendUnsigned(line, entry.entry.uid);
    appendUnsigned(line, entry.entry.gid);
    appendNumber(line, entry.entry.seconds);
    appendUnsigned(line, entry.entry.nanoseconds);
    appendField(line, escaped(entry.name));
    appendField(line, escaped(entry.target));
    return line + "\n";
}

// A copy has no kind on its line, since the keyword says it and readCopy sets it. In place of a
// target it gives `original`, the index of a file among the plan's file lines.
std::string copyLine(const ExtraEntry& copy) {
    std::string line = "copy";
    appendUnsigned(line, copy.entry.mode);
    appendUnsigned(line, copy.entry.uid);
    appendUnsigned(line, copy.entry.gid);
    appendNumber(line, copy.entry.seconds);
    appendUnsigned(line, copy.entry.nanoseconds);
    appendUnsigned(line, copy.original);
    appendUnsigned(line, copy.flags);
    appendField(line, escaped(copy.name));
    return line + "\n";
}

// ---- reading

// The plan's lines, one at a time, each split at single spaces.
class PlanLines {
public:
    // Only a reference to the text and the name's pointer are kept, so both must outlive this
    // object.
    PlanLines(const std::string& text, const char* shownName) : text_(text), shownName_(shownName) {}

    // The next line's fields; false at the end of the text.
    bool next(std::vector<std::string>& fields) {
        // A newline that ends the text does not begin another line: after "end\n" the position
        // equals the size and there is nothing more to read. The line number stays at the last
        // line read.
        if (at_ >= text_.size()) return false;
        ++number_;
        size_t end = text_.find('\n', at_);
        const bool ended = end != std::string::npos;
        if (!ended) end = text_.size();
        const std::string line = text_.substr(at_, end - at_);
        at_ = ended ? end + 1 : end;
        // Only the text's last line can lack its newline. The flag is kept so that the reader can
        // tell a complete "end" line from one that was cut off.
        lineEnded_ = ended;
        fields.clear();
        size_t start = 0;
        // There is at least one field, an empty one for an empty line. Two spaces in a row give an
        // empty field between them, so "level  6" has three fields and fails the count of fields
        // its reader checks.
        for (;;) {
            const size_t space = line.find(' ', start);
            fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        return true;
    }

    bool lineEnded() const { return lineEnded_; }

    // Names the line last read, so it must be called before the next line is taken.
    Failure fault(const char* what) const {
        return failureOf("%s: line %zu: %s\n", shownName_, number_, what);
    }
    // For a line that was expected but is not there: next() did not count it, so its number is one
    // past the last line read.
    Failure faultAtEnd(const char* what) const {
        return failureOf("%s: line %zu: %s\n", shownName_, number_ + 1, what);
    }

private:
    // A reference, not a copy: the text belongs to the caller.
    const std::string& text_;
    const char* shownName_;
    size_t at_ = 0;
    size_t number_ = 0;
    bool lineEnded_ = true;
};

// Takes a decimal number in its one plain spelling: digits only, no sign, no leading zero ("0"
// itself is fine, "07" is not). Twenty digits is the length of the largest uint64_t. `value` is
// left alone on failure.
bool parseUnsigned(const std::string& field, uint64_t limit, uint64_t& value) {
    if (field.empty() || field.size() > 20) return false;
    if (field.size() > 1 && field[0] == '0') return false;
    uint64_t result = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        if (result > (limit - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// Parses the digits without their sign as an unsigned magnitude, then puts the sign back. The care
// below is for the lowest int64_t, whose magnitude, 2^63, does not fit an int64_t.
bool parseSigned(const std::string& field, int64_t lowest, int64_t highest, int64_t& value) {
    const bool negative = !field.empty() && field[0] == '-';
    uint64_t magnitude = 0;
    // Negating `lowest` itself could overflow, so one is added before and after: for -2147483648
    // this is 2147483647 + 1 = 2147483648.
    const uint64_t limit = negative ? uint64_t(-(lowest + 1)) + 1 : uint64_t(highest);
    // "-0" is refused so that zero has one spelling; this also means the magnitude of a negative
    // number is at least 1 below.
    if (negative && (lowest >= 0 || field == "-0")) return false;
    if (!parseUnsigned(negative ? field.substr(1) : field, limit, magnitude)) return false;
    // Taking 1 off before the conversion keeps it in range: for a magnitude of 2^63 this is 0 -
    // (2^63 - 1) - 1, the lowest int64_t, with no step overflowing.
    value = negative ? int64_t(0) - int64_t(magnitude - 1) - 1 : int64_t(magnitude);
    return value >= lowest && value <= highest;
}

// Goes through 64 bits and narrows only after the range check; `value` is unchanged when the field
// is refused.
bool parseInt32(const std::string& field, int32_t& value) {
    int64_t wide = 0;
    if (!parseSigned(field, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), wide))
        return false;
    value = int32_t(wide);
    return true;
}

bool parseUint32(const std::string& field, uint32_t& value) {
    uint64_t wide = 0;
    if (!parseUnsigned(field, std::numeric_limits<uint32_t>::max(), wide)) return false;
    value = uint32_t(wide);
    return true;
}

// Seconds may be negative, for times before 1970, while nanoseconds count forward from them: half
// a second before the epoch is -1 and 500000000. `time` is set only when both fields are good.
bool parseTime(const std::string& seconds, const std::string& nanoseconds, struct timespec& time) {
    int64_t whole = 0, part = 0;
    if (!parseSigned(seconds, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), whole) ||
        !parseSigned(nanoseconds, 0, nanosecondsPerSecond - 1, part))
        return false;
    time.tv_sec = time_t(whole);
    time.tv_nsec = long(part);
    return true;
}

// A dictionary's file name: one component, found beside the program.
bool isDictionaryName(const std::string& name) {
    // An empty name passes, being what a "-" field decodes to. The zero byte is looked for because
    // an escape can produce one.
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A filter type must be listed here to be read back; a plan that names another is refused.
bool isKnownFilterType(int32_t type) {
    return type == filterNone || type == filterX86 || type == filterBinaryText || type == filterText ||
           type == filterDeflate;
}

// Takes "-" for no counts, or exactly 256 numbers from 0 up. A doubled or trailing comma leaves an
// empty item, which parseInt32 refuses.
bool parseByteCounts(const std::string& field, std::vector<int32_t>& counts) {
    counts.clear();
    if (field == emptyField) return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = field.find(',', start);
        int32_t count = 0;
        if (!parseInt32(field.substr(start, comma == std::string::npos ? std::string::npos : comma - start), count) ||
            count < 0)
            return false;
        counts.push_back(count);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return counts.size() == byteValueCount;
}

// A line "KEY VALUE" with an unsigned value up to `limit`.
Outcome readCount(PlanLines& lines, const char* key, uint64_t limit, uint64_t& value) {
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    if (fields.size() != 2 || fields[0] != key || !parseUnsigned(fields[1], limit, value))
        return lines.fault((std::string("expected \"") + key + " NUMBER\" in range").c_str());
    return std::nullopt;
}

// Reads a file's two lines, in the order fileLines writes them. On failure `file` may be partly
// filled; parsePlanText then gives up the whole plan.
Outcome readFile(PlanLines& lines, PlannedSource& file) {
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    // The keyword is counted too: 11 here is "file" and its 10 fields.
    if (fields.size() != 11 || fields[0] != "file") return lines.fault("expected a file line of 10 fields");
    if (!parseUnsigned(fields[1], maxStoredFileSize, file.size)) return lines.fault("bad file size");
    if (!parseTime(fields[2], fields[3], file.modified) || !parseTime(fields[4], fields[5], file.changed))
        return lines.fault("bad time");
    // Only regular files can stand on file lines; the mode must be parsed before its type is
    // tested, and the order of these conditions sees to that.
    if (!parseUint32(fields[6], file.metadata.mode) || !S_ISREG(file.metadata.mode) ||
        !parseUint32(fields[7], file.metadata.uid) || !parseUint32(fields[8], file.metadata.gid))
        return lines.fault("bad mode or owner");
    // Taken from the modification time read above, so the two cannot disagree. parseTime has held
    // the nanoseconds below 1000000000, which fits a uint32_t.
    file.metadata.seconds = int64_t(file.modified.tv_sec);
    file.metadata.nanoseconds = uint32_t(file.modified.tv_nsec);
    if (!unescaped(fields[9], file.name) || !nameCanBeStored(file.name.c_str(), int64_t(file.size)))
        return lines.fault("bad stored name");
    // A zero byte from an escape would cut the path short wherever it is used as a C string, so
    // the file opened would not be the one written in the plan.
    if (!unescaped(fields[10], file.path) || file.path.empty() || file.path.find('\0') != std::string::npos)
        return lines.fault("bad path");
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    FilterChoice& choice = file.choice;
    if (fields.size() != 10 || fields[0] != "choice") return lines.fault("expected a choice line of 9 fields");
    if (!parseInt32(fields[1], choice.filterType) || !isKnownFilterType(choice.filterType))
        return lines.fault("bad filter type");
    // The dictionary numbers start at -1 and the tag lengths at 0; the flags may be any int32_t.
    if (!parseInt32(fields[2], choice.wrtFlags) || !parseInt32(fields[3], choice.mainDictionary) ||
        !parseInt32(fields[4], choice.shortDictionary) || !parseInt32(fields[5], choice.mainTagLength) ||
        !parseInt32(fields[6], choice.shortTagLength) || choice.mainDictionary < -1 || choice.shortDictionary < -1 ||
        choice.mainTagLength < 0 || choice.shortTagLength < 0)
        return lines.fault("bad text transform setting");
    if (!unescaped(fields[7], choice.mainDictionaryName) || !unescaped(fields[8], choice.shortDictionaryName) ||
        !isDictionaryName(choice.mainDictionaryName) || !isDictionaryName(choice.shortDictionaryName))
        return lines.fault("bad dictionary name");
    if (!parseByteCounts(fields[9], choice.byteCounts)) return lines.fault("bad byte counts (- or 256 numbers)");
    return std::nullopt;
}

// Reads one entry line. A copy's kind is not singled out here: parsePlanText refuses it once the
// entry is returned.
Outcome readEntry(PlanLines& lines, ExtraEntry& entry) {
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    if (fields.size() != 9 || fields[0] != "entry") return lines.fault("expected an entry line of 8 fields");
    if (fields[1].size() != 1) return lines.fault("bad entry kind");
    entry.kind = fields[1][0];
    int64_t seconds = 0;
    if (!parseUint32(fields[2], entry.entry.mode) || !parseUint32(fields[3], entry.entry.uid) ||
        !parseUint32(fields[4], entry.entry.gid) ||
        !parseSigned(fields[5], std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), seconds) ||
        !parseUint32(fields[6], entry.entry.nanoseconds) || entry.entry.nanoseconds >= nanosecondsPerSecond)
        return lines.fault("bad entry metadata");
    entry.entry.seconds = seconds;
    // Validity is judged last, when the kind, metadata, name and target are all filled in.
    if (!unescaped(fields[7], entry.name) || !unescaped(fields[8], entry.target) || !extraEntryIsValid(entry))
        return lines.fault("bad entry name or target");
    return std::nullopt;
}

// Where the parts read so far have reached: the file and the offset the
// next part must start at, so that the parts cover every file once, in
// storage order.
struct Coverage {
    // The file being covered; once all are whole it equals the number of files.
    uint32_t file = 0;
    // How many bytes of that file the parts have covered, which is also where its next part must
    // start.
    uint64_t offset = 0;
    // Whether an empty file has had its part. Its offset is 0 both before and after, so the offset
    // alone cannot tell.
    bool emptyTaken = false;
};

// Moves the coverage on to `file`: false when a file before it is not
// whole.
bool completeUpTo(const std::vector<PlannedSource>& files, Coverage& covered, uint32_t file) {
    // Files are passed one at a time, so a file skipped without a part is noticed. `file` may be
    // the number of files, to ask whether all are whole, but no more. For a file already passed
    // the loop does nothing and partFollows refuses the part.
    while (covered.file < file) {
        const uint64_t size = files[covered.file].size;
        if (size == 0 ? !covered.emptyTaken : covered.offset != size) return false;
        ++covered.file;
        covered.offset = 0;
        covered.emptyTaken = false;
    }
    return true;
}

// Accepts a part only where the last one stopped, and moves the coverage past it. For a file of 10
// bytes, parts (offset 0, length 6) and (6, 4) bring the offset to 6 and then 10; the next part
// must then be of the next file, at offset 0.
bool partFollows(const std::vector<PlannedSource>& files, Coverage& covered, const SegmentPart& part) {
    if (!completeUpTo(files, covered, part.file)) return false;
    if (part.file != covered.file || part.offset != covered.offset) return false;
    const uint64_t size = files[part.file].size;
    // An empty file is stored by one part of length 0, no fewer and no more.
    if (size == 0) {
        if (part.length != 0 || covered.emptyTaken) return false;
        covered.emptyTaken = true;
        return true;
    }
    // The offset equals the covered one, which is never past the size, so the subtraction cannot
    // wrap; adding offset and length instead could. Empty parts are refused in files that have
    // bytes.
    if (part.length == 0 || part.length > size - part.offset) return false;
    covered.offset += part.length;
    return true;
}

// Reads one copy line. `fileCount` is the number of files already read, so the file lines must
// come before the copies.
Outcome readCopy(PlanLines& lines, uint32_t fileCount, ExtraEntry& copy) {
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    if (fields.size() != 9 || fields[0] != "copy") return lines.fault("expected a copy line of 8 fields");
    // Set before extraEntryIsValid sees the copy, as the line itself carries no kind.
    copy.kind = copyEntryKind;
    int64_t seconds = 0;
    if (!parseUint32(fields[1], copy.entry.mode) || !parseUint32(fields[2], copy.entry.uid) ||
        !parseUint32(fields[3], copy.entry.gid) ||
        !parseSigned(fields[4], std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), seconds) ||
        !parseUint32(fields[5], copy.entry.nanoseconds) || copy.entry.nanoseconds >= nanosecondsPerSecond)
        return lines.fault("bad copy metadata");
    copy.entry.seconds = seconds;
    if (!parseUint32(fields[6], copy.original) || copy.original >= fileCount) return lines.fault("bad copy's file");
    if (!parseUint32(fields[7], copy.flags) || !unescaped(fields[8], copy.name) || !extraEntryIsValid(copy))
        return lines.fault("bad copy flags or name");
    return std::nullopt;
}

// The three fields tell a run from the head's "stored NUMBER" line. Start and length are checked
// one by one here, not how the runs lie to each other.
Outcome readStoredRun(PlanLines& lines, StoredRun& run) {
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    if (fields.size() != 3 || fields[0] != "stored" || !parseUnsigned(fields[1], maxStoredFileSize, run.start) ||
        !parseUnsigned(fields[2], maxStoredFileSize, run.length))
        return lines.fault("expected \"stored START LENGTH\"");
    return std::nullopt;
}

// Whether two members have the same level and the same parts in the same order.
bool sameParts(const MemberPlan& a, const MemberPlan& b) {
    if (a.level != b.level || a.parts.size() != b.parts.size()) return false;
    for (size_t i = 0; i < a.parts.size(); ++i) {
        const SegmentPart& x = a.parts[i];
        const SegmentPart& y = b.parts[i];
        if (x.file != y.file || x.offset != y.offset || x.length != y.length) return false;
    }
    return true;
}

// Reads the members with their parts and checks them twice: that the parts cover the files in
// order, and that they are the members the header leads to. It needs the files and the complete
// header in `plan`.
Outcome readMembers(PlanLines& lines, ArchivePlan& plan) {
    std::vector<std::string> fields;
    // One coverage for all members, since a file may go on from one member into the next.
    Coverage covered;
    const uint64_t segmentSize = plan.header.segmentSize;
    for (uint32_t k = 0; k < plan.header.memberCount; ++k) {
        if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
        uint64_t number = 0, level = 0, partCount = 0;
        // The member's number is redundant, but must equal its position, so a lost, doubled or
        // moved member is noticed at its own line.
        if (fields.size() != 4 || fields[0] != "member" || !parseUnsigned(fields[1], maxMemberCount, number) ||
            number != k || !parseUnsigned(fields[2], 9, level) ||
            !parseUnsigned(fields[3], plan.files.size() + 1, partCount))
            return lines.fault("expected \"member K LEVEL PARTS\" for the next member");
        MemberPlan member;
        for (uint64_t i = 0; i < partCount; ++i) {
            if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
            SegmentPart part{0, 0, 0};
            uint64_t file = 0;
            // The limit given to parseUnsigned is itself allowed, so an index equal to the number
            // of files needs the test that follows it. This must come before partFollows, which
            // indexes the files with it.
            if (fields.size() != 4 || fields[0] != "part" || !parseUnsigned(fields[1], plan.files.size(), file) ||
                file >= plan.files.size() || !parseUnsigned(fields[2], maxStoredFileSize, part.offset) ||
                !parseUnsigned(fields[3], std::max(segmentSize, maxStoredMemberSize), part.length))
                return lines.fault("expected \"part FILE OFFSET LENGTH\" within the files");
            part.file = uint32_t(file);
            if (!partFollows(plan.files, covered, part))
                return lines.fault("a part that does not follow the one before it in its file");
            member.parts.push_back(part);
        }
        member.level = int(level);
        plan.members.push_back(std::move(member));
    }
    // partFollows only checks the files before a part's own, so the last file, and any after it
    // without parts, are checked here.
    if (!completeUpTo(plan.files, covered, uint32_t(plan.files.size())))
        return lines.fault("the parts leave a file incomplete");
    // The members are those the header gives (its sizes, stored runs, level
    // and segment size): a reader finds them so.
    const std::vector<MemberPlan> expected = membersOf(plan.header);
    // Both lists are indexed by the same k, which relies on parsePlanText having matched the
    // member count with plannedMemberCount before this call.
    for (size_t k = 0; k < expected.size(); ++k)
        if (!sameParts(expected[k], plan.members[k]))
            return lines.fault("the members are not those the sizes, stored runs and segment size give");
    return std::nullopt;
}

// The counts from the plan's head that tell parsePlanText how many lines of each sort follow. They
// are not kept in the plan, whose lists have their own sizes.
struct PlanCounts {
    uint64_t files = 0, entries = 0, copies = 0, storedRuns = 0;
};

// Reads the lines before the first file, in the fixed order planText writes them.
Outcome readHeadLines(PlanLines& lines, ArchivePlan& plan, PlanCounts& counts) {
    std::vector<std::string> fields;
    // The version line was split like any other, so its three fields are joined again for the
    // comparison. It comes first, before anything else is read by this version's rules.
    if (!lines.next(fields) || fields.size() != 3 || fields[0] + " " + fields[1] + " " + fields[2] != planVersionLine)
        return lines.fault("not a plan of this version (\"zerva plan 1\")");
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early");
    if (fields.size() != 2 || fields[0] != "archive" || !unescaped(fields[1], plan.archiveName) ||
        plan.archiveName.empty() || plan.archiveName.find('\0') != std::string::npos)
        return lines.fault("expected \"archive NAME\"");
    uint64_t level = 0;
    if (Outcome failure = readCount(lines, "level", 9, level)) return failure;
    plan.header.level = int(level);
    if (Outcome failure = readCount(lines, "segment-size", maxSegmentSize, plan.header.segmentSize)) return failure;
    if (plan.header.segmentSize < minSegmentSize) return lines.fault("segment size below 1 MiB");
    // Two sets of extensions are read: those the plan allows, and the "words", those its header
    // names. parsePlanText later compares the words with what the files and copies use.
    uint64_t extensions = 0;
    if (Outcome failure = readCount(lines, "extensions", knownExtensions, extensions)) return failure;
    plan.extensionsAllowed = uint32_t(extensions);
    if (Outcome failure = readCount(lines, "words", knownExtensions, extensions)) return failure;
    plan.header.extensions = uint32_t(extensions);
    uint64_t memberCount = 0;
    if (Outcome failure = readCount(lines, "members", maxMemberCount, memberCount)) return failure;
    if (memberCount == 0) return lines.fault("a plan of no members");
    plan.header.memberCount = uint32_t(memberCount);
    // Files are numbered with uint32_t in parts and copies, so the counts are kept to that type's
    // range.
    constexpr uint64_t countLimit = std::numeric_limits<uint32_t>::max();
    if (Outcome failure = readCount(lines, "files", countLimit, counts.files)) return failure;
    if (Outcome failure = readCount(lines, "entries", countLimit, counts.entries)) return failure;
    if (Outcome failure = readCount(lines, "copies", countLimit, counts.copies)) return failure;
    if (Outcome failure = readCount(lines, "stored", countLimit, counts.storedRuns)) return failure;
    return std::nullopt;
}

}  // namespace

// The order of lines here is the format: parsePlanText reads by position and must change with it.
// The counts are taken from the lists themselves, the members' too, and not from
// header.memberCount.
std::string planText(const ArchivePlan& plan) {
    std::string text = std::string(planVersionLine) + "\n";
    text += "archive " + escaped(plan.archiveName) + "\n";
    text += "level " + std::to_string(plan.header.level) + "\n";
    text += "segment-size " + std::to_string(plan.header.segmentSize) + "\n";
    text += "extensions " + std::to_string(plan.extensionsAllowed) + "\n";
    text += "words " + std::to_string(plan.header.extensions) + "\n";
    text += "members " + std::to_string(plan.members.size()) + "\n";
    text += "files " + std::to_string(plan.files.size()) + "\n";
    text += "entries " + std::to_string(plan.extras.size()) + "\n";
    text += "copies " + std::to_string(plan.copies.size()) + "\n";
    text += "stored " + std::to_string(plan.header.stored.size()) + "\n";
    for (const PlannedSource& file : plan.files) text += fileLines(file);
    for (const ExtraEntry& entry : plan.extras) text += entryLine(entry);
    for (const ExtraEntry& copy : plan.copies) text += copyLine(copy);
    for (const StoredRun& run : plan.header.stored)
        text += "stored " + std::to_string(run.start) + " " + std::to_string(run.length) + "\n";
    for (size_t k = 0; k < plan.members.size(); ++k) {
        const MemberPlan& member = plan.members[k];
        text += "member " + std::to_string(k) + " " + std::to_string(member.level) + " " +
                std::to_string(member.parts.size()) + "\n";
        for (const SegmentPart& part : member.parts)
            text += "part " + std::to_string(part.file) + " " + std::to_string(part.offset) + " " +
                    std::to_string(part.length) + "\n";
    }
    // The last line shows that the text is whole; a plan cut off before it is refused.
    return text + "end\n";
}

// Reads the plan in the order planText writes it and stops at the first fault, so no partly read
// plan is returned. Checks that need several sections wait until those are read: words after
// copies, the header after the stored runs, members last.
Expected<ArchivePlan> parsePlanText(const std::string& text, const char* shownName) {
    PlanLines lines(text, shownName);
    ArchivePlan plan;
    PlanCounts counts;
    if (Outcome failure = readHeadLines(lines, plan, counts)) return std::move(*failure);
    // Gathered from the files' filters and the copies, to be compared with the words the head
    // gave.
    uint32_t extensionsUsed = 0;
    // Nothing is reserved from the count, so one far too large just ends at the first missing
    // line.
    for (uint64_t i = 0; i < counts.files; ++i) {
        PlannedSource file;
        if (Outcome failure = readFile(lines, file)) return std::move(*failure);
        if (file.choice.filterType == filterDeflate) extensionsUsed |= extensionInflate;
        if ((file.choice.filterType == filterDeflate && (plan.extensionsAllowed & extensionInflate) == 0))
            return lines.fault("a file inflated in a plan without the inflate extension");
        plan.total += file.size;
        // A sum smaller than the size just added has wrapped around. Otherwise all files together
        // must keep to the same bound as a single one.
        if (plan.total < file.size || plan.total > maxStoredFileSize) return lines.fault("the sizes total too much");
        // Must come before the file is moved into the plan, which may leave its name empty.
        plan.header.files.push_back({file.size, file.name});
        plan.files.push_back(std::move(file));
    }
    for (uint64_t i = 0; i < counts.entries; ++i) {
        ExtraEntry entry;
        if (Outcome failure = readEntry(lines, entry)) return std::move(*failure);
        // Copies have lines of their own, where their file's index is read and the copies
        // extension is required; one among the entries would pass by both.
        if (entry.kind == copyEntryKind) return lines.fault("a copy among the entries");
        plan.extras.push_back(std::move(entry));
    }
    for (uint64_t i = 0; i < counts.copies; ++i) {
        ExtraEntry copy;
        if (Outcome failure = readCopy(lines, uint32_t(plan.files.size()), copy)) return std::move(*failure);
        if ((plan.extensionsAllowed & extensionCopies) == 0) return lines.fault("a copy in a plan without copies");
        plan.copies.push_back(std::move(copy));
    }
    if (!plan.copies.empty()) extensionsUsed |= extensionCopies;
    // The words must be exactly what is used, while the allowed extensions may be more. With both
    // allowed, one copy and no inflated file, the words must hold extensionCopies alone.
    if (extensionsUsed != plan.header.extensions)
        return lines.fault("the words do not fit the files' choices and the copies");
    for (uint64_t i = 0; i < counts.storedRuns; ++i) {
        StoredRun run{0, 0};
        if (Outcome failure = readStoredRun(lines, run)) return std::move(*failure);
        plan.header.stored.push_back(run);
    }
    if (plan.files.empty() && plan.extras.empty() && plan.copies.empty())
        return lines.fault("a plan of nothing to store");
    // The container's header as a reader checks it: the names, the stored
    // runs and the member count they give.
    if (plannedMemberCount(plan.total, plan.header.stored, plan.header.segmentSize) != plan.header.memberCount)
        return lines.fault("the member count does not fit the sizes, the stored runs and the segment size");
    // The header is written out and read back by the container's own parser, so a plan whose
    // archive would be refused fails here, before its members are read.
    const SegmentedHeaderReading header = parseSegmentedHeader(segmentedHeaderBytes(plan.header));
    if (!header.valid) return lines.fault(("the archive's header would be refused: " + header.problem).c_str());
    if (Outcome failure = readMembers(lines, plan)) return std::move(*failure);
    std::vector<std::string> fields;
    if (!lines.next(fields)) return lines.faultAtEnd("the plan ends early (no \"end\" line)");
    // An "end" without its newline is refused as well, since planText writes one.
    if (fields.size() != 1 || fields[0] != "end" || !lines.lineEnded()) return lines.fault("expected \"end\"");
    // Even an empty line counts: "end" followed by two newlines is refused.
    if (lines.next(fields)) return lines.fault("lines after \"end\"");
    return plan;
}

}  // namespace zerva
