// The x86 filter on small hand-made files whose streams are known exactly,
// random files rich in opcode and sign bytes across block edges, and damaged
// streams given to the decoder.
#include <cstring>

#include "x86_harness.h"

namespace zerva {
namespace {

using namespace x86test;

// These tests compare the encoder's output byte by byte with streams built by hand, then decode
// them and count how many stream bytes were pulled. A stream is two big-endian 32-bit numbers, the
// file length and the limit, followed by a body as long as the file. In the body, the relative
// operand of a near call or jump is replaced by its absolute target where the rules allow. Small
// files are described as zeros with patches, random ones come from a fixed seed, and the damage
// tests feed the decoder streams that end early or have impossible lengths.
struct Patch {
    int32_t position;
    Bytes bytes;
};

// One file and its exact stream. An opcode at position p gets operand + p + 5, stored low byte
// first: at 100 with operand 0x10 the result is 16 + 105 = 121, or 0x79. Positions count from the
// start of the file in both patch lists, so the 8 header bytes are not included.
struct StreamCase {
    const char* name;
    int32_t size;  // file of zeros with `input` patched in
    std::vector<Patch> input;
    std::vector<Patch> expected;  // the body of the stream differs only here
    // The file size when there is no JFIF header, otherwise one less than the position of its
    // first byte: a header at 30 gives 29, and one at 0 gives -1, stored as FF FF FF FF.
    int32_t limit;                // expected limit in the stream header
};

// Patches are copied in order without a bounds check, so each must end within `size`, and a later
// one overwrites an earlier one where they overlap.
Bytes patched(int32_t size, const std::vector<Patch>& patches) {
    Bytes bytes(size_t(size), 0);
    for (const Patch& p : patches) std::memcpy(bytes.data() + p.position, p.bytes.data(), p.bytes.size());
    return bytes;
}

// Begins at FF E0, without the FF D8 that opens a JPEG. With those two bytes in front at position
// 0, the header is at 2 and the limit is 1.
const Bytes jfif = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// clang-format off
const StreamCase streamCases[] = {
    {"call at 100 becomes its absolute target 0x10 + 105", 106,
     {{100, {0xE8, 0x10, 0x00, 0x00, 0x00}}},
     {{100, {0xE8, 0x79, 0x00, 0x00, 0x00}}}, 106},
    {"jump back to position 0 becomes target 0", 6,
     {{0, {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}}},
     {{0, {0xE9, 0x00, 0x00, 0x00, 0x00}}}, 6},
    {"overlapping candidates are rewritten from the later one down", 7,
     {{0, {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {{0, {0xE8, 0xED, 0x06, 0x00, 0x00, 0x00}}}, 7},
    {"negative target wraps into a top byte FF", 20,
     {{10, {0xE8, 0x00, 0x00, 0x00, 0xFF}}},
     {{10, {0xE8, 0x0F, 0x00, 0x00, 0xFF}}}, 20},
    {"sum past 2^24 is sign-extended from bit 24", 20,
     {{10, {0xE8, 0xFF, 0xFF, 0xFF, 0x00}}},
     {{10, {0xE8, 0x0E, 0x00, 0x00, 0xFF}}}, 20},
    {"far targets (top byte not 00/FF) stay", 40,
     {{0, {0xE8, 0x10, 0x00, 0x00, 0x01}}, {10, {0xE9, 0x10, 0x00, 0x00, 0x7F}},
      {20, {0xE8, 0x10, 0x00, 0x00, 0xFE}}},
     {}, 40},
    {"other opcodes stay", 20,
     {{5, {0xE7, 0x10, 0x00, 0x00, 0x00}}, {12, {0xEA, 0x10, 0x00, 0x00, 0x00}}},
     {}, 20},
    {"a candidate ending at the file's end stays, one before it is rewritten", 12,
     {{1, {0xE8, 0x00, 0x00, 0x00, 0x00}}, {7, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {{1, {0xE8, 0x06, 0x00, 0x00, 0x00}}}, 12},
    {"operand crossing a block edge stays; one just inside is rewritten", 65545,
     {{65531, {0xE8, 0x00, 0x00, 0x00, 0x00}}, {65537, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {{65531, {0xE8, 0x00, 0x00, 0x01, 0x00}}, {65537, {0xE8, 0x06, 0x00, 0x01, 0x00}}}, 65545},
    {"opcode at block position 65532 is not rewritten", 65545,
     {{65532, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {}, 65545},
    {"a JPEG at the start leaves limit 1 and nothing rewritten", 40,
     {{0, concat({0xFF, 0xD8}, jfif)}, {12, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {}, 1},
    {"a JFIF header at 0 gives limit -1", 30,
     {{0, jfif}, {10, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {}, -1},
    {"calls ending before an embedded JFIF header are rewritten, later ones not", 80,
     {{10, {0xE8, 0x00, 0x00, 0x00, 0x00}}, {24, {0xE8, 0x00, 0x00, 0x00, 0x00}},
      {30, jfif}, {50, {0xE8, 0x00, 0x00, 0x00, 0x00}}},
     {{10, {0xE8, 0x0F, 0x00, 0x00, 0x00}}}, 29},
    {"a call ending just before the limit is rewritten", 80,
     {{23, {0xE8, 0x00, 0x00, 0x00, 0x00}}, {30, jfif}},
     {{23, {0xE8, 0x1C, 0x00, 0x00, 0x00}}}, 29},
    {"only the first JFIF header counts", 80,
     {{20, jfif}, {40, jfif}},
     {}, 19},
};
// clang-format on

TEST(X86FilterStream, KnownStreamsAndTheirDecoding) {
    for (const StreamCase& c : streamCases) {
        SCOPED_TRACE(c.name);
        Bytes input = patched(c.size, c.input);
        // Starting from the input means that every byte not named in `expected` must come through
        // unchanged.
        Bytes body = input;
        for (const Patch& p : c.expected) std::memcpy(body.data() + p.position, p.bytes.data(), p.bytes.size());
        Bytes expected = concat(concat(bigEndian32(uint32_t(c.size)), bigEndian32(uint32_t(c.limit))), body);

        Bytes stream = encodeX86(input);
        ASSERT_EQ(stream.size(), expected.size());
        // A reported index counts from the start of the stream; from 8 on, subtract 8 for the
        // position in the file.
        EXPECT_EQ(firstDifference(asValues(stream), asValues(expected)), -1);
        expectRoundTrip(input, c.name);
    }
}

TEST(X86FilterStream, FilesShorterThanFiveBytesPassUnchanged) {
    // An opcode and its operand take five bytes, so none of these can hold a candidate. Both
    // header numbers are then simply the length.
    const Bytes samples[] = {{}, {0xE8}, {0xE8, 0x00}, {0xE9, 0xFF, 0xFF}, {0xE8, 0x00, 0x00, 0x00}};
    for (const Bytes& input : samples) {
        SCOPED_TRACE(input.size());
        uint32_t n = uint32_t(input.size());
        Bytes expected = concat(concat(bigEndian32(n), bigEndian32(n)), input);
        EXPECT_EQ(encodeX86(input), expected);
        if (input.empty()) continue;
        // The first call already pulls the whole stream.
        Decoded first = decodeX86(expected, 1);
        EXPECT_EQ(first.pulled, int32_t(8 + n));
        expectRoundTrip(input, "short file");
    }
}

TEST(X86FilterStream, FirstCallPullsHeaderAndFiveBytesThenOneByOne) {
    Bytes input = patched(12, {{0, {0xE8, 0x01, 0x00, 0x00, 0x00}}});
    Bytes stream = encodeX86(input);
    for (int calls = 1; calls <= 12; ++calls) {
        // The first call takes 8 header bytes and 5 body bytes, 13 in all, and each later call
        // takes one more. The eighth reaches 20, the whole stream; calls 9 to 12 return bytes
        // already held and pull nothing.
        int32_t expected = calls <= 8 ? 12 + calls : 20;
        EXPECT_EQ(decodeX86(stream, calls).pulled, expected) << calls << " calls";
    }
}

TEST(X86FilterStream, EncodesOnlyTheGivenLength) {
    // A file that grew after its size was taken: only the first `length`
    // bytes are transformed, and a candidate needing later bytes is not.
    Bytes input = patched(100, {{10, {0xE8, 0x00, 0x00, 0x00, 0x00}}, {40, {0xE8, 0x00, 0x00, 0x00, 0x00}}});
    // With 44 bytes given, the opcode at 40 has only three operand bytes left and stays, although
    // the file itself goes on. The one at 10 becomes 10 + 5 = 0x0F.
    Bytes stream = encodeX86(input, 44);
    ASSERT_EQ(stream.size(), 8u + 44u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), concat(bigEndian32(44), bigEndian32(44)));
    EXPECT_EQ(stream[8 + 11], 0x0F);
    EXPECT_EQ(Bytes(stream.begin() + 8 + 40, stream.end()), Bytes({0xE8, 0x00, 0x00, 0x00}));
}

// Deterministic generator for the random files (xorshift32).
struct Random {
    // Must not start at zero: shifts and exclusive-ors of zero give zero forever.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Mostly E8, E9, 00 and FF, so that candidates are dense and often overlap,
// with the odd JFIF header when `withJfif` is set.
Bytes opcodeRichBytes(Random& random, size_t size, bool withJfif) {
    static const uint8_t frequent[] = {0xE8, 0xE9, 0x00, 0xFF};
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        uint32_t r = random.next();
        // The low three bits pick one of the four frequent values in six cases of eight, and bits
        // 3 and 4 say which. For r = 0x2B they are 3 and 1, giving E9; for r = 0x1236 the low bits
        // are 6, so the byte is 0x12.
        b = (r & 7) < 6 ? frequent[(r >> 3) & 3] : uint8_t(r >> 8);
    }
    // The size test also keeps the subtraction from wrapping and the modulus from being zero. At
    // size 9 the only possible position is 0; files of 8 bytes or fewer get no header.
    if (withJfif && size > jfif.size()) {
        size_t at = random.next() % (size - jfif.size());
        std::memcpy(bytes.data() + at, jfif.data(), jfif.size());
    }
    return bytes;
}

TEST(X86FilterProperty, RandomOpcodeRichFilesRoundTripAcrossBlockEdges) {
    // Grouped around the multiples of 65536, including five bytes to either side, the length of an
    // opcode with its operand.
    const size_t sizes[] = {1,     5,     6,     9,      64,     1000,   65531,  65535,
                            65536, 65537, 65541, 131071, 131072, 131073, 131077, 200003};
    // One generator serves all sizes, so each file has different content, yet every run tests the
    // same files.
    Random random{0x9E3779B9u};
    for (size_t size : sizes) {
        for (bool withJfif : {false, true}) {
            Bytes input = opcodeRichBytes(random, size, withJfif);
            expectRoundTrip(input, std::to_string(size) + (withJfif ? " bytes with JFIF" : " bytes"));
        }
    }
}

TEST(X86FilterProperty, RewritesAreDenseInOpcodeRichFiles) {
    // Guards the round trip above against a filter that rewrites nothing.
    Random random{12345};
    // Two full blocks and a short third one. There is no JFIF header, since it would leave
    // everything after it unrewritten and lower the count.
    Bytes input = opcodeRichBytes(random, 65536 * 2 + 17, false);
    Bytes stream = encodeX86(input);
    ASSERT_EQ(stream.size(), input.size() + 8);
    size_t changed = 0;
    for (size_t i = 0; i < input.size(); ++i) changed += stream[i + 8] != input[i];
    // This counts changed bytes, not operands: more than 6554 of the 131089 must differ.
    EXPECT_GT(changed, input.size() / 20);
}

TEST(X86FilterDamage, DecoderNeverReadsPastItsStreamOrWindow) {
    struct DamageCase {
        const char* name;
        Bytes stream;
        int calls;
        std::vector<int> values;  // expected results of the calls
        int32_t pulled;
    };
    // Calls beyond the stored length must give -1 without pulling more. In the second case the
    // operand 5 at position 0 decodes to 5 - 5 = 0. With a negative or zero length only the header
    // is pulled.
    const DamageCase cases[] = {
        {"called past a 3-byte stream",
         concat(concat(bigEndian32(3), bigEndian32(3)), {1, 2, 3}),
         6,
         {1, 2, 3, -1, -1, -1},
         11},
        {"called past a stream holding a candidate",
         concat(concat(bigEndian32(6), bigEndian32(6)), {0xE8, 0x05, 0, 0, 0, 7}),
         9,
         {0xE8, 0, 0, 0, 0, 7, -1, -1, -1},
         14},
        {"negative length", concat(concat(bigEndian32(0x80000000u), bigEndian32(0)), {1, 2}), 3, {-1, -1, -1}, 8},
        {"zero length", concat(bigEndian32(0), bigEndian32(0)), 2, {-1, -1}, 8},
        {"archive ends inside the header", {0, 0}, 2, {-1, -1}, 8},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = decodeX86(c.stream, c.calls);
        EXPECT_EQ(decoded.values, c.values);
        // Bytes asked for are counted even when the archive has none left, so the two-byte archive
        // still reports 8.
        EXPECT_EQ(decoded.pulled, c.pulled);
    }
}

TEST(X86FilterDamage, StreamEndingEarlyDecodesMissingBytesAsFF) {
    // Header says 10 bytes, only 4 follow: the level-0 coder gives -1 for
    // the rest, which enter the window as 0xFF.
    Bytes stream = concat(concat(bigEndian32(10), bigEndian32(10)), {1, 2, 3, 4});
    Decoded decoded = decodeX86(stream, 12);
    // Four real bytes and six of 255 make up the ten promised; only then does -1 mark the end. The
    // pulled count is 8 + 10 although the archive holds just 12 bytes.
    EXPECT_EQ(decoded.values, std::vector<int>({1, 2, 3, 4, 255, 255, 255, 255, 255, 255, -1, -1}));
    EXPECT_EQ(decoded.pulled, 18);
}

}  // namespace
}  // namespace zerva
