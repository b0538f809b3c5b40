// Finding deflate streams in files: gzip members with every header field,
// members one after another, zlib streams among other bytes, ZIP entries
// with and without a data descriptor, and false headers that must neither
// crash the scan nor pass the checksum check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "deflate/deflate_candidates.h"
#include "deflate/inflate_stream.h"
#include "deflate_test_inputs.h"
#include "reference_zlib.h"

namespace zerva::deflate_test {
namespace {

// `bytes` must be a different vector from `out`, because insert may not take its range from the
// vector it is growing.
void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void appendText(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
// Low byte first, and only the low `bytes` bytes are kept: 20000 (0x4E20) in four bytes becomes 20
// 4E 00 00. `bytes` may be at most 8, since a shift by 64 is undefined.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
uint32_t crcOf(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// An empty extra, name or comment leaves its flag unset, so a field that is present but empty
// cannot be asked for.
struct GzipFields {
    std::vector<uint8_t> extra;
    std::string name;
    std::string comment;
    bool headerCrc = false;
};

// A gzip member of `content`; the header's length in headerLength.
std::vector<uint8_t> makeGzipMember(const std::vector<uint8_t>& content, const GzipFields& fields,
                                    size_t& headerLength) {
    // The fixed ten bytes of a gzip header: magic, method 8 (deflate), flags, four bytes of time,
    // extra flags and system. The flags at index 3 stay zero until it is known which fields
    // follow.
    std::vector<uint8_t> member = {0x1F, 0x8B, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x02, 0x03};
    uint8_t flags = 0;
    // The optional fields must come in the order the gzip format sets: extra, name, comment,
    // header checksum. The extra field carries a two-byte length, while the name and the comment
    // end with a zero byte.
    if (!fields.extra.empty()) {
        flags |= 0x04;
        appendLittleEndian(member, fields.extra.size(), 2);
        append(member, fields.extra);
    }
    if (!fields.name.empty()) {
        flags |= 0x08;
        appendText(member, fields.name);
        member.push_back(0);
    }
    if (!fields.comment.empty()) {
        flags |= 0x10;
        appendText(member, fields.comment);
        member.push_back(0);
    }
    if (fields.headerCrc) flags |= 0x02;
    member[3] = flags;
    // The header checksum is the low 16 bits of the CRC-32 over every header byte before it, the
    // flags included, so the flags have to be in place first.
    if (fields.headerCrc) appendLittleEndian(member, crcOf(member) & 0xFFFF, 2);
    headerLength = member.size();
    append(member, zlibDeflateRaw(content, {9, 15, 8, DeflateStrategy::Default}));
    // The trailer describes the uncompressed content: its CRC-32, then its size modulo 2^32.
    appendLittleEndian(member, crcOf(content), 4);
    appendLittleEndian(member, content.size(), 4);
    return member;
}

// Scans with the default limits and keeps one container kind, in the order the scan reported them.
// Compressed or random bytes can look like a header of another kind, which would upset the counts
// in the tests.
std::vector<DeflateCandidate> candidatesOf(const std::vector<uint8_t>& file, DeflateContainer kind) {
    std::vector<DeflateCandidate> all;
    findDeflateCandidates(file.data(), file.size(), CandidateScanLimits{}, all);
    std::vector<DeflateCandidate> ofKind;
    for (const DeflateCandidate& candidate : all) {
        if (candidate.kind == kind) ofKind.push_back(candidate);
    }
    return ofKind;
}

// Inflates the candidate and checks its container's checksum.
bool candidateChecksOut(const std::vector<uint8_t>& file, const DeflateCandidate& candidate,
                        std::vector<uint8_t>* inflated = nullptr) {
    // The stream's length is not known beforehand, so inflate is given everything up to the end of
    // the file. The compressedSize it reports then tells the container check where the stream
    // ended.
    InflatedStream result;
    inflateRawStream(file.data() + candidate.streamOffset, file.size() - candidate.streamOffset, InflateLimits{},
                     result);
    if (result.status != InflateStatus::Inflated) return false;
    // Copied before the checksum is compared, so `inflated` is filled even when the result is
    // false because of the checksum. If inflating fails it keeps its old content.
    if (inflated != nullptr) *inflated = result.bytes;
    return containerCheckMatches(file.data(), file.size(), candidate, result.bytes.data(), result.bytes.size(),
                                 result.compressedSize);
}

struct GzipCase {
    const char* name;
    GzipFields fields;
};

TEST(DeflateCandidates, FindGzipMembersWithEveryHeaderField) {
    const std::vector<uint8_t> content = makeText(20000, 31);
    // The "extra" case holds one well-formed subfield: two identifying bytes, the length 2 in
    // little-endian order, and two data bytes. "All fields" has a subfield of length 0.
    const std::vector<GzipCase> cases = {
        {"plain", {}},
        {"name", {{}, "notes.txt", "", false}},
        {"comment", {{}, "", "a comment", false}},
        {"extra", {{'A', 'P', 2, 0, 9, 9}, "", "", false}},
        {"header crc", {{}, "", "", true}},
        {"all fields", {{'x', 'y', 0, 0}, "dir/name.tar", "made for the test", true}},
    };
    for (const GzipCase& c : cases) {
        size_t headerLength = 0;
        // Four bytes in front keep file offsets and header lengths apart. In the "name" case the
        // header takes 10 + 9 + 1 = 20 bytes, so the member is at 4 and its stream at 24.
        std::vector<uint8_t> file = {'h', 'e', 'a', 'd'};
        append(file, makeGzipMember(content, c.fields, headerLength));
        appendText(file, "tail");
        const std::vector<DeflateCandidate> found = candidatesOf(file, DeflateContainer::Gzip);
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].offset, 4u) << c.name;
        EXPECT_EQ(found[0].headerLength, headerLength) << c.name;
        EXPECT_EQ(found[0].streamOffset, 4u + headerLength) << c.name;
        std::vector<uint8_t> inflated;
        EXPECT_TRUE(candidateChecksOut(file, found[0], &inflated)) << c.name;
        EXPECT_TRUE(inflated == content) << c.name;
    }
}

TEST(DeflateCandidates, FindConcatenatedGzipMembers) {
    std::vector<uint8_t> file;
    std::vector<uint64_t> offsets;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        size_t headerLength = 0;
        offsets.push_back(file.size());
        append(file, makeGzipMember(makeText(5000 * seed, seed), {{}, "part" + std::to_string(seed), "", false},
                                    headerLength));
    }
    // Compressed data may contain bytes that resemble a gzip header, so only candidates whose
    // checksum agrees are compared with the recorded offsets.
    std::vector<DeflateCandidate> checked;
    for (const DeflateCandidate& candidate : candidatesOf(file, DeflateContainer::Gzip)) {
        if (candidateChecksOut(file, candidate)) checked.push_back(candidate);
    }
    ASSERT_EQ(checked.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(checked[i].offset, offsets[i]);
}

TEST(DeflateCandidates, FindZlibStreamsAmongOtherBytes) {
    const std::vector<uint8_t> content = makeBinary(30000, 32);
    std::vector<uint8_t> file = makeRandom(1000, 33);
    std::vector<uint64_t> offsets;
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> stream(compressBound(content.size()));
        // compress2 takes the buffer's capacity in `length` and returns the size used. Without the
        // resize below, unused buffer bytes would follow each stream into the file.
        uLongf length = stream.size();
        ASSERT_EQ(compress2(stream.data(), &length, content.data(), content.size(), level), Z_OK);
        stream.resize(length);
        offsets.push_back(file.size());
        append(file, stream);
        appendText(file, "stream end");
    }
    std::vector<DeflateCandidate> checked;
    for (const DeflateCandidate& candidate : candidatesOf(file, DeflateContainer::Zlib)) {
        std::vector<uint8_t> inflated;
        // A zlib header is only two bytes with a weak check, so chance matches are expected and
        // skipped here. Whatever does pass the Adler-32 check must be the original content.
        if (!candidateChecksOut(file, candidate, &inflated)) continue;
        EXPECT_TRUE(inflated == content);
        EXPECT_EQ(candidate.headerLength, 2u);
        checked.push_back(candidate);
    }
    ASSERT_EQ(checked.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(checked[i].offset, offsets[i]);
}

// A ZIP local header and entry of `content`; with a data descriptor, the
// header's checksum and sizes are zero and the descriptor carries them.
std::vector<uint8_t> makeZipEntry(const std::vector<uint8_t>& content, bool descriptor) {
    const std::vector<uint8_t> stream = zlibDeflateRaw(content, {6, 15, 8, DeflateStrategy::Default});
    const std::string name = "dir/file.txt";
    std::vector<uint8_t> entry = {'P', 'K', 3, 4, 20, 0};
    // Flag value 8 (bit 3) announces a data descriptor after the stream; the 8 on the next line is
    // the method, deflate.
    appendLittleEndian(entry, descriptor ? 8 : 0, 2);
    appendLittleEndian(entry, 8, 2);
    appendLittleEndian(entry, 0x5A5A5A5A, 4);  // time and date
    appendLittleEndian(entry, descriptor ? 0 : crcOf(content), 4);
    appendLittleEndian(entry, descriptor ? 0 : stream.size(), 4);
    appendLittleEndian(entry, descriptor ? 0 : content.size(), 4);
    appendLittleEndian(entry, name.size(), 2);
    appendLittleEndian(entry, 4, 2);
    appendText(entry, name);
    // The four-byte extra field announced above: a two-byte identifier and a data length of zero.
    append(entry, {0xCA, 0xFE, 0, 0});
    append(entry, stream);
    if (descriptor) {
        append(entry, {'P', 'K', 7, 8});
        appendLittleEndian(entry, crcOf(content), 4);
        appendLittleEndian(entry, stream.size(), 4);
        appendLittleEndian(entry, content.size(), 4);
    }
    return entry;
}

TEST(DeflateCandidates, FindTheEntriesOfATinyZip) {
    const std::vector<uint8_t> first = makeText(3000, 34);
    const std::vector<uint8_t> second = makeBinary(4000, 35);
    std::vector<uint8_t> file = makeZipEntry(first, false);
    const uint64_t secondOffset = file.size();
    append(file, makeZipEntry(second, true));
    // Starts with PK like a local header, but must not be counted as a third entry.
    append(file, {'P', 'K', 1, 2, 0, 0, 0, 0});  // the start of a central directory
    const std::vector<DeflateCandidate> found = candidatesOf(file, DeflateContainer::ZipEntry);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].offset, 0u);
    // 30 fixed bytes, 12 of name and 4 of extra field, so the first stream starts at 46.
    EXPECT_EQ(found[0].headerLength, 30u + 12u + 4u);
    EXPECT_EQ(found[1].offset, secondOffset);
    std::vector<uint8_t> inflated;
    EXPECT_TRUE(candidateChecksOut(file, found[0], &inflated));
    EXPECT_TRUE(inflated == first);
    // This entry's header has zeros for checksum and sizes, so the check depends on the descriptor
    // found where inflating stopped.
    EXPECT_TRUE(candidateChecksOut(file, found[1], &inflated));
    EXPECT_TRUE(inflated == second);
}

TEST(DeflateCandidates, ChecksumsThatDisagreeAreCaught) {
    const std::vector<uint8_t> content = makeText(8000, 36);
    size_t headerLength = 0;
    std::vector<uint8_t> gzip = makeGzipMember(content, {}, headerLength);
    // The trailer is the last eight bytes, CRC-32 first, so the sixth byte from the end is the
    // third byte of the checksum.
    gzip[gzip.size() - 6] ^= 1;  // the CRC-32
    std::vector<uint8_t> badSize = makeGzipMember(content, {}, headerLength);
    // Flips the lowest bit of the size's top byte: 8000 becomes 8000 + 2^24.
    badSize.back() ^= 1;  // ISIZE
    std::vector<uint8_t> zip = makeZipEntry(content, false);
    // Offset 14 of a local header is the first byte of its CRC-32: 4 of signature and 2 each of
    // version, flags and method, then 4 of time and date.
    zip[14] ^= 1;
    std::vector<uint8_t> cutTrailer = makeGzipMember(content, {}, headerLength);
    // Five trailer bytes remain: the whole CRC-32 but only one byte of the size.
    cutTrailer.resize(cutTrailer.size() - 3);
    for (const std::vector<uint8_t>* file : {&gzip, &badSize, &zip, &cutTrailer}) {
        std::vector<DeflateCandidate> found;
        findDeflateCandidates(file->data(), file->size(), CandidateScanLimits{}, found);
        // The headers are intact, so the scan must still report a candidate; the refusal belongs
        // to candidateChecksOut.
        ASSERT_FALSE(found.empty());
        EXPECT_FALSE(candidateChecksOut(*file, found[0]));
    }
}

// Files full of false headers: truncated ones, ones whose name never ends,
// random bytes.  The scan must stay within the file and the limits, and
// nothing false may pass the checksum check.
TEST(DeflateCandidates, FalseHeadersNeitherCrashNorPass) {
    std::vector<std::vector<uint8_t>> files;
    files.push_back(makeRandom(1 << 20, 37));
    std::vector<uint8_t> names;
    // The name flag is set but no zero follows "na", so each name runs on into the next record up
    // to its ninth byte. The last record's name meets the end of the file.
    for (int i = 0; i < 20000; ++i) append(names, {0x1F, 0x8B, 0x08, 0x08, 1, 2, 3, 4, 0, 3, 'n', 'a'});
    files.push_back(names);
    std::vector<uint8_t> extras;
    // An extra length of 0xFFFF claims a header of 10 + 2 + 65535 bytes, which for the records
    // near the end reaches past the file.
    for (int i = 0; i < 20000; ++i) append(extras, {0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF});
    files.push_back(extras);
    std::vector<uint8_t> zips;
    // Each record is 12 bytes, shorter than the 30 of a local header, so the later fields are read
    // from the records after it. The name length becomes 0x0403 = 1027 and the extra length 20, a
    // header of 1077 bytes.
    for (int i = 0; i < 20000; ++i) append(zips, {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0});
    files.push_back(zips);
    std::vector<uint8_t> zlibs;
    // 0x789C is 30876 = 31 × 996, so it passes the zlib header check, and 0x02 opens a non-final
    // block with fixed codes.
    for (int i = 0; i < 50000; ++i) append(zlibs, {0x78, 0x9C, 0x02});
    files.push_back(zlibs);
    // Cuts around the header sizes: 0 is an empty file, whose data() may be null, and 29 and 30
    // lie just below and exactly at a fixed local header.
    for (size_t cut : {0, 1, 2, 5, 9, 10, 11, 29, 30})
        files.push_back(std::vector<uint8_t>(zips.begin(), zips.begin() + cut));

    for (const std::vector<uint8_t>& file : files) {
        std::vector<DeflateCandidate> found;
        CandidateScanLimits limits;
        limits.maxCandidates = 3000;
        findDeflateCandidates(file.data(), file.size(), limits, found);
        EXPECT_LE(found.size(), limits.maxCandidates);
        for (const DeflateCandidate& candidate : found) {
            // candidateChecksOut subtracts streamOffset from the file's size, which would wrap
            // around if the offset lay beyond the end. A stream starting exactly at the end is
            // allowed.
            ASSERT_LE(candidate.streamOffset, file.size());
            ASSERT_EQ(candidate.streamOffset, candidate.offset + candidate.headerLength);
        }
        // Each try hands inflate the rest of the file, so stopping at 200 candidates bounds the
        // work.
        for (size_t i = 0; i < found.size() && i < 200; ++i) EXPECT_FALSE(candidateChecksOut(file, found[i]));
    }
}

TEST(DeflateCandidates, NameLongerThanTheLimitIsNoHeader) {
    size_t headerLength = 0;
    const std::vector<uint8_t> content = makeText(1000, 38);
    const std::vector<uint8_t> file = makeGzipMember(content, {{}, std::string(5000, 'n'), "", false}, headerLength);
    // The same 5011-byte header (10 + 5000 + 1) is refused under the default limits and accepted
    // below once maxTextFieldLength is 6000, so the limit alone decides.
    EXPECT_TRUE(candidatesOf(file, DeflateContainer::Gzip).empty());
    CandidateScanLimits limits;
    limits.maxTextFieldLength = 6000;
    std::vector<DeflateCandidate> found;
    findDeflateCandidates(file.data(), file.size(), limits, found);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].kind, DeflateContainer::Gzip);
    EXPECT_EQ(found[0].headerLength, headerLength);
}

}  // namespace
}  // namespace zerva::deflate_test
