// The inflate filter on files made here: every kind of container round
// trips, streams the encoder makes again are taken out and no others, files
// with nothing worth the transform are declined, and damaged streams given
// to the decoder never crash it or take more than the bounds allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filters/deflate_containers.h"
#include "filters/inflate_filter.h"
#include "models/archive_coder.h"
#include "platform/temporary_file.h"

namespace zerva {
namespace {

using namespace containers;

// The file is handed over positioned at its start, ready to be read. It is null when no temporary
// file could be opened, which the callers check, and they also close it.
std::FILE* fileWith(const Bytes& bytes) {
    std::FILE* file = openTemporaryFile();
    if (file && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    if (file) std::rewind(file);
    return file;
}

Bytes readAll(std::FILE* file) {
    Bytes bytes;
    std::rewind(file);
    // The value is kept as an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::getc(file)) != EOF;) bytes.push_back(uint8_t(c));
    return bytes;
}

// Declined is the default, so a run whose temporary files could not be opened never looks like one
// that gave a stream.
struct Encoded {
    Bytes stream;
    bool declined = true;
    size_t reproduced = 0;
};

// Runs the filter's encoder alone. The transformed stream is what it leaves in the scratch file;
// the coder's own output goes to a sink that is never read. The scratch file has to be set before
// encode is called.
Encoded encodeInflate(const Bytes& input) {
    Encoded result;
    std::FILE* in = fileWith(input);
    std::FILE* scratch = openTemporaryFile();
    std::FILE* sink = openTemporaryFile();
    EXPECT_TRUE(in && scratch && sink);
    if (in && scratch && sink) {
        // The coder and the filter live only inside this block, so both are destroyed before the
        // files they use are closed.
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        InflateFilter filter(coder);
        filter.setScratchFile(scratch);
        filter.encode(in, int32_t(input.size()));
        result.declined = filter.encodeDeclined();
        result.reproduced = filter.entries().size();
        result.stream = readAll(scratch);
    }
    for (std::FILE* f : {in, scratch, sink})
        if (f) std::fclose(f);
    return result;
}

struct Decoded {
    Bytes bytes;
    bool failed = false;
    int32_t pulled = 0;
};

// decode() `calls` times from `stream` through a level-0 coder, as
// extraction reads it; stops at the first -1.
Decoded decodeInflate(const Bytes& stream, size_t calls, bool refused = false) {
    Decoded result;
    std::FILE* archive = fileWith(stream);
    EXPECT_TRUE(archive);
    if (!archive) return result;
    {
        // The inner scope ends the coder and the filter before the archive file is closed. The
        // results are copied out while the filter still exists.
        ArithmeticCoder coder(CoderMode::decompress, archive, 0, int64_t(stream.size()));
        InflateFilter filter(coder);
        if (refused) filter.refuseRestoring();
        // One byte comes from each call, so the result never holds more than `calls` bytes. A
        // negative value ends the loop early and is not stored.
        for (size_t i = 0; i < calls; ++i) {
            const int c = filter.decode();
            if (c < 0) break;
            result.bytes.push_back(uint8_t(c));
        }
        result.failed = filter.restoreFailed();
        result.pulled = filter.bytesPulled();
    }
    std::fclose(archive);
    return result;
}

// The input is held as a function, so it is built only when its test runs. The two expectations
// are independent: a stream can be reproducible while the file is still declined, as with the tiny
// text, which expects 1 and true.
struct FileCase {
    const char* name;
    Bytes (*make)();
    size_t reproduced;  // streams made again
    bool declined;      // the file goes as it is
};

const Bytes text = sampleText(20000, 1);
// Enough text for GNU gzip's flavour to end blocks by its estimate.
const Bytes longText = sampleText(400000, 11);

// Only the level varies in this flavour. Window bits and memory level are fixed constants and the
// strategy is the default one; the bounds test at the end expects other settings to be refused.
constexpr DeflateParameters gnuGzip(int level) {
    return {level, kGzipWindowBits, kGzipMemoryLevel, DeflateStrategy::Default, DeflateFlavour::Gzip};
}

// clang-format off
const FileCase fileCases[] = {
    {"GzipLevel6", [] { return gzipOf(text); }, 1, false},
    {"GzipLevel9", [] { return gzipOf(text, {9, 15, 8, DeflateStrategy::Default}); }, 1, false},
    {"GzipLevel1", [] { return gzipOf(text, {1, 15, 8, DeflateStrategy::Default}); }, 1, false},
    {"GzipWindow10MemoryLevel3", [] { return gzipOf(text, {6, 10, 3, DeflateStrategy::Default}); }, 1, false},
    {"GzipFiltered", [] { return gzipOf(text, {6, 15, 8, DeflateStrategy::Filtered}); }, 1, false},
    {"GzipHuffmanOnly", [] { return gzipOf(text, {6, 15, 8, DeflateStrategy::HuffmanOnly}); }, 1, false},
    {"GzipRle", [] { return gzipOf(text, {6, 15, 8, DeflateStrategy::Rle}); }, 1, false},
    {"GzipFixedHuffmanBlocks", [] { return gzipOf(text, {6, 15, 8, DeflateStrategy::Fixed}); }, 1, false},
    {"GzipWithExtraNameAndComment", [] {
         // The extra field is one subfield: the id "AB", the length 2 in little-endian order, and
         // two bytes of data. With the field's length, the name and the comment, each with its
         // closing zero, the deflate stream starts 35 bytes into the member (10 + 2 + 6 + 7 + 10).
         return gzipAround(text, rawDeflate(text, {}), {{'A', 'B', 2, 0, 'x', 'y'}, "page.1", "a comment"}); }, 1, false},
    {"GzipMembersConcatenated", [] {
         // The two members use different levels, so parameters found for the first cannot simply
         // be reused for the second.
         Bytes b = gzipOf(text);
         append(b, gzipOf(sampleText(9000, 2), {9, 15, 8, DeflateStrategy::Default}));
         return b; }, 2, false},
    {"GzipWithTrailingGarbage", [] { Bytes b = gzipOf(text); append(b, sampleText(500, 3)); return b; }, 1, false},
    {"GzipCutShort", [] { Bytes b = gzipOf(text); b.resize(b.size() / 2); return b; }, 0, true},
    {"GzipOfSyncFlushedBlocks", [] { return gzipAround(text, zlibRawDeflate(text, 6, Z_SYNC_FLUSH, 4000)); }, 0, true},
    {"GzipOfStoredBlocks", [] { return gzipAround(text, zlibRawDeflate(text, 0)); }, 0, true},
    {"GzipTooSmallToPay", [] { return gzipOf(textBytes("tiny text")); }, 1, true},
    {"GnuGzipLevel9ManyBlocks", [] { return gzipOf(longText, gnuGzip(9)); }, 1, false},
    {"GnuGzipLevel6ManyBlocks", [] { return gzipOf(longText, gnuGzip(6)); }, 1, false},
    {"GnuGzipLevel1ManyBlocks", [] { return gzipOf(longText, gnuGzip(1)); }, 1, false},
    {"GnuGzipMemberAfterZlibsMember", [] {
         // Both flavours in one file: which encoder makes a stream again has to be settled for
         // each stream, not once for the file.
         Bytes b = gzipOf(text, {9, 15, 8, DeflateStrategy::Default});
         append(b, gzipOf(longText, gnuGzip(9)));
         return b; }, 2, false},
    {"ZipEntryOfGnuGzipsFlavour", [] { return zipOf({{"long.txt", longText}}, gnuGzip(6)); }, 1, false},
    {"ZlibLevel6", [] { return zlibOf(text); }, 1, false},
    {"ZlibPresetDictionary", [] { return zlibAround(text, rawDeflate(text, {}), true); }, 0, true},
    {"ZipTwoEntries", [] {
         return zipOf({{"a.txt", text}, {"b.txt", sampleText(7000, 4)}}); }, 2, false},
    {"Png", [] { return pngOf(300, 200); }, 1, false},
    {"PdfFourStreams", [] { return pdfOf(4); }, 4, false},
    {"NoStreamsAtAll", [] { return sampleText(5000, 5); }, 0, true},
};
// clang-format on

class InflateFilterFiles : public testing::TestWithParam<FileCase> {};

TEST_P(InflateFilterFiles, RoundTripsWithTheStreamsItCanMakeAgain) {
    const Bytes input = GetParam().make();
    const Encoded encoded = encodeInflate(input);
    EXPECT_EQ(encoded.reproduced, GetParam().reproduced);
    EXPECT_EQ(encoded.declined, GetParam().declined);
    // A declined file has no stream to decode, so the round trip is checked only for the others.
    if (encoded.declined) return;
    const Decoded decoded = decodeInflate(encoded.stream, input.size());
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.bytes == input);
    // Taking fewer or more bytes than the stream holds would put whatever is read next from the
    // same coder out of step.
    EXPECT_EQ(decoded.pulled, int32_t(encoded.stream.size()));  // exactly its own bytes
}

// The names become part of the test names, where googletest accepts only letters, digits and
// underscores and wants each to be unique. That rules out spaces and hyphens in a FileCase name.
INSTANTIATE_TEST_SUITE_P(Containers, InflateFilterFiles, testing::ValuesIn(fileCases),
                         [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

// The stream's layout: head, table, inflated bytes, the other bytes.
TEST(InflateFilterStream, HoldsHeadTableInflatedBytesThenTheRest) {
    // The input is "HEAD", two header bytes, the deflated run, four bytes of Adler-32 and "TAIL".
    // The run is replaced by its 4000 inflated bytes and the other 14 bytes follow, so with 24
    // bytes of head and table the stream is 4038 bytes long.
    const Bytes inner = sampleText(4000, 9);
    const Bytes deflated = rawDeflate(inner, {});
    Bytes file = textBytes("HEAD");
    append(file, zlibAround(inner, deflated));
    append(file, textBytes("TAIL"));
    const Encoded encoded = encodeInflate(file);
    ASSERT_FALSE(encoded.declined);
    Bytes expected;
    // All numbers are big-endian. The file's length and the entry count take 8 bytes; then each
    // entry has its offset, compressed length and inflated length, followed by four single bytes
    // of parameters, 16 bytes in all.
    appendBig32(expected, uint32_t(file.size()));
    appendBig32(expected, 1);
    appendBig32(expected, 6);  // after "HEAD" and the two zlib header bytes
    appendBig32(expected, uint32_t(deflated.size()));
    appendBig32(expected, uint32_t(inner.size()));
    // The parameters: any set that makes the stream again (levels 6 and 9
    // do alike on so short a text).
    ASSERT_GE(encoded.stream.size(), 24u);
    // Bytes 20 to 23 are level, window bits, memory level and strategy. They are tested by
    // deflating again with them, not by comparing them with fixed values.
    const DeflateParameters found{encoded.stream[20], encoded.stream[21], encoded.stream[22],
                                  DeflateStrategy(encoded.stream[23])};
    EXPECT_TRUE(rawDeflate(inner, found) == deflated);
    // Copied from the stream itself, since the check above has already judged them and more than
    // one set may be right.
    append(expected, Bytes(encoded.stream.begin() + 20, encoded.stream.begin() + 24));
    append(expected, inner);
    append(expected, textBytes("HEAD"));
    append(expected, {file[4], file[5]});
    append(expected, Bytes(file.end() - 8, file.end()));  // Adler-32, "TAIL"
    // Equal sizes are required first, because the loop indexes both sequences by the expected
    // length.
    ASSERT_EQ(encoded.stream.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(encoded.stream[i], expected[i]) << "at " << i;
}

// A stream only GNU gzip's flavour makes again is recorded with 0x80 in its
// level byte, and the standard settings beside it.
TEST(InflateFilterStream, GnuGzipsFlavourIsMarkedInTheLevelByte) {
    const Bytes input = gzipOf(longText, gnuGzip(9));
    const Encoded encoded = encodeInflate(input);
    ASSERT_FALSE(encoded.declined);
    ASSERT_GE(encoded.stream.size(), 24u);
    // 0x89 is the mark 0x80 joined with level 9. The other three bytes are window bits 15, memory
    // level 8 and strategy 0.
    EXPECT_EQ(Bytes(encoded.stream.begin() + 20, encoded.stream.begin() + 24), (Bytes{0x89, 15, 8, 0}));
    const Decoded decoded = decodeInflate(encoded.stream, input.size());
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.bytes == input);
}

TEST(InflateFilterStream, RefusedStreamDecodesButIsNotRestored) {
    const Bytes input = gzipOf(text);
    const Encoded encoded = encodeInflate(input);
    const Decoded decoded = decodeInflate(encoded.stream, input.size(), true);
    EXPECT_TRUE(decoded.failed);
    // A refused stream is still read to its end, which leaves the coder standing just behind it.
    EXPECT_EQ(decoded.pulled, int32_t(encoded.stream.size()));
}

// Every byte of the head and the table changed in turn, and bytes of the
// inflated run: the decoder fails, or gives bytes that the file's checksum
// judges (other parameters may well make the same stream), never more than
// the file's length, and it never crashes (the sanitizer builds run this).
TEST(InflateFilterStream, DamagedTableOrDataIsSafe) {
    // Three streams make three table entries, which the size of the table below relies on; a
    // different number here has to be changed there too.
    const Bytes input = pdfOf(3);
    const Encoded encoded = encodeInflate(input);
    ASSERT_FALSE(encoded.declined);
    const size_t tableEnd = size_t(inflateHeadBytes) + 3 * size_t(inflateEntryBytes);
    std::vector<size_t> places;
    for (size_t i = 0; i < tableEnd; ++i) places.push_back(i);
    // Behind the table only every 997th byte is damaged. The inflated run alone is 13500 bytes
    // (3000 + 4500 + 6000), and each place costs three full decodings.
    for (size_t i = tableEnd; i < encoded.stream.size(); i += 997) places.push_back(i);
    for (size_t at : places) {
        // The masks flip the lowest bit, the top bit and all bits. In a level byte of 6 they give
        // 7, then 0x86, which is the same level in gzip's flavour, then 0xF9, which is out of
        // range.
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            // Each round starts from an undamaged copy, so exactly one byte differs from the good
            // stream.
            Bytes damaged = encoded.stream;
            damaged[at] ^= mask;
            const Decoded decoded = decodeInflate(damaged, input.size());
            EXPECT_LE(decoded.bytes.size(), input.size()) << at;
        }
    }
}

TEST(InflateFilterStream, TableBeyondTheBoundsIsRefusedAtOnce) {
    // The defaults are the standard settings, so a row names the last three fields only where they
    // are what is being tested.
    struct Case {
        const char* what;
        uint32_t fileLength, count, offset, compressed, inflated;
        uint8_t level;
        uint8_t window = 15, memory = 8, strategy = 0;
    };
    // Most rows put one value out of bounds. A stream of 10 bytes at offset 95 would end at 105 in
    // a file of 100; 10 bytes may inflate to 640 at the ratio of 64, and the row claims 67108864.
    const Case cases[] = {
        {"no entries", 100, 0, 0, 10, 10, 6},
        {"more entries than allowed", 100, inflateMaxStreams + 1, 0, 10, 10, 6},
        {"a file longer than the filter takes", uint32_t(inflateMaxFileBytes) + 1, 1, 0, 10, 10, 6},
        {"a stream past the file's end", 100, 1, 95, 10, 10, 6},
        {"an empty stream", 100, 1, 0, 0, 10, 6},
        {"inflated far beyond 64 times", 100, 1, 0, 10, (64u << 20), 6},
        {"level 0", 100, 1, 0, 10, 10, 0},
        {"level 10", 100, 1, 0, 10, 10, 10},
        {"gzip's flavour at level 0", 100, 1, 0, 10, 10, 0x80},
        {"gzip's flavour at level 10", 100, 1, 0, 10, 10, 0x8A},
        {"gzip's flavour with window bits 14", 100, 1, 0, 10, 10, 0x89, 14},
        {"gzip's flavour with memory level 9", 100, 1, 0, 10, 10, 0x89, 15, 9},
        {"gzip's flavour with the filtered strategy", 100, 1, 0, 10, 10, 0x89, 15, 8, 1},
    };
    for (const Case& c : cases) {
        Bytes stream;
        appendBig32(stream, c.fileLength);
        appendBig32(stream, c.count);
        // One entry is written whatever the count claims, so a refusal of the count must not
        // depend on finding that many entries.
        appendBig32(stream, c.offset);
        appendBig32(stream, c.compressed);
        appendBig32(stream, c.inflated);
        append(stream, {c.level, c.window, c.memory, c.strategy});
        // Filler follows the table, so a decoder that accepted the entry would find bytes to go on
        // with, and the failure cannot be put down to the stream running out.
        stream.resize(stream.size() + 200, 0x41);
        const Decoded decoded = decodeInflate(stream, 100);
        EXPECT_TRUE(decoded.failed) << c.what;
        EXPECT_TRUE(decoded.bytes.empty()) << c.what;
        // The refusal has to come by the end of the first entry, before any of the filler is taken
        // as stream data.
        EXPECT_LE(decoded.pulled, inflateHeadBytes + inflateEntryBytes) << c.what;
    }
}

}  // namespace
}  // namespace zerva
