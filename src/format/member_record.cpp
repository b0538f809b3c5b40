// Writing and reading a member job's record.
#include "format/member_record.h"

namespace zerva {

namespace {

// Four characters with no closing NUL, so that sizeof gives 4, the offset at which
// parseMemberRecord reads the member's number.
constexpr const char memberRecordTag[4] = {'z', 'v', 'm', 'j'};
constexpr size_t memberRecordTagSize = sizeof memberRecordTag;

// Writes the low `bytes` bytes, least significant first on any host: 0x0102 in 4 bytes becomes 02
// 01 00 00.
void putLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

uint64_t littleEndianAt(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count; i-- > 0;) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

}  // namespace

// The order and widths here (4 + 4 + 8 + 8 + 8 = 32) must match the offsets in parseMemberRecord.
std::string memberRecordBytes(const MemberRecord& record) {
    std::string bytes(memberRecordTag, memberRecordTagSize);
    putLittleEndian(bytes, record.member, 4);
    putLittleEndian(bytes, record.length, 8);
    putLittleEndian(bytes, record.digest, 8);
    putLittleEndian(bytes, record.planDigest, 8);
    return bytes;
}

bool parseMemberRecord(const std::string& bytes, MemberRecord& record) {
    // The exact size is checked first, so the fixed offsets below stay inside the string; on
    // false, `record` is left untouched.
    if (bytes.size() != memberRecordSize || bytes.compare(0, memberRecordTagSize, memberRecordTag, memberRecordTagSize) != 0)
        return false;
    record.member = uint32_t(littleEndianAt(bytes, 4, 4));
    record.length = littleEndianAt(bytes, 8, 8);
    record.digest = littleEndianAt(bytes, 16, 8);
    record.planDigest = littleEndianAt(bytes, 24, 8);
    return true;
}

}  // namespace zerva
