// The encoder against the reference zlib: equal output for a table of
// inputs and every parameter set the reproduction search tries, zlib fed in
// chunks agreeing with zlib fed at once, and fixed answers any machine holds.
#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate_test_inputs.h"
#include "reference_zlib.h"

namespace zerva::deflate_test {
namespace {

// Runs the encoder and zlib over the same bytes and compares the raw streams byte for byte, so a
// valid stream that zlib would not have made still fails. The parameterised suite crosses each
// table input with a grid of parameter sets, while the large input and the chunked runs use short
// hand-picked lists. Comparisons with zlib are skipped when whyZlibIsNotReference returns a
// reason; the round trip, the parameter checks and the fixed answers run regardless. Failure
// messages identify a parameter set through describe.
std::string describe(const DeflateParameters& p) {
    return "level " + std::to_string(p.level) + " window " + std::to_string(p.windowBits) + " memory " +
           std::to_string(p.memoryLevel) + " strategy " + std::to_string(static_cast<int>(p.strategy));
}

// Uses a fresh encoder for each call, so nothing carries over from earlier input. The check is an
// EXPECT because ASSERT macros need a function returning void; after a failure the caller still
// gets whatever is in out and compares it.
std::vector<uint8_t> ourDeflate(const std::vector<uint8_t>& data, const DeflateParameters& p) {
    DeflateEncoder encoder;
    std::vector<uint8_t> out;
    EXPECT_EQ(deflateRaw(encoder, data.data(), data.size(), p, out), DeflateResult::Done);
    return out;
}

std::vector<uint8_t> inflateRawWithZlib(const std::vector<uint8_t>& stream, size_t expectedSize) {
    z_stream z;
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, without a zlib header or checksum. 15 is the
    // largest window, so streams made with any smaller one inflate too.
    inflateInit2(&z, -15);
    // The spare byte shows up a stream that inflates to too much: the result is then longer than
    // expectedSize instead of being cut to a matching length. It also keeps the buffer non-empty
    // when nothing is expected.
    std::vector<uint8_t> out(expectedSize + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH in a single call returns Z_STREAM_END only if the whole stream was present and its
    // output fitted the buffer.
    const int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

// Crosses the strategies with the full level range, and with either all window and memory pairs or
// only the common ones.
std::vector<DeflateParameters> allParameterSets(bool everyWindowAndMemory) {
    std::vector<DeflateParameters> sets;
    const DeflateStrategy strategies[] = {DeflateStrategy::Default, DeflateStrategy::Filtered,
                                          DeflateStrategy::HuffmanOnly, DeflateStrategy::Rle, DeflateStrategy::Fixed};
    for (DeflateStrategy strategy : strategies) {
        for (int level = kMinDeflateLevel; level <= kMaxDeflateLevel; ++level) {
            for (int window = kMinWindowBits; window <= kMaxWindowBits; ++window) {
                for (int memory = kMinMemoryLevel; memory <= kMaxMemoryLevel; ++memory) {
                    // At most 3 windows times 3 memory levels pass this filter, so each level and
                    // strategy contributes up to nine sets, which keeps larger inputs affordable.
                    const bool common =
                        (window == 15 || window == 9 || window == 12) && (memory == 8 || memory == 1 || memory == 9);
                    if (!everyWindowAndMemory && !common) continue;
                    sets.push_back({level, window, memory, strategy});
                }
            }
        }
    }
    return sets;
}

struct EncoderCase {
    NamedInput input;
    bool everyWindowAndMemory;
};

class EncoderMatchesZlib : public ::testing::TestWithParam<EncoderCase> {
protected:
    void SetUp() override {
        // An empty string means that the linked zlib can serve as reference. Skipping in SetUp
        // keeps the test body from running at all.
        const std::string why = whyZlibIsNotReference();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(EncoderMatchesZlib, ForEveryParameterSet) {
    const std::vector<uint8_t>& data = GetParam().input.bytes;
    DeflateEncoder encoder;  // one context for all sets: reuse must not matter
    // Handed back to deflateRaw with the previous stream still in it, so the comparison also
    // demands that the contents are replaced, not appended to.
    std::vector<uint8_t> ours;
    int failures = 0;
    for (const DeflateParameters& p : allParameterSets(GetParam().everyWindowAndMemory)) {
        ASSERT_EQ(deflateRaw(encoder, data.data(), data.size(), p, ours), DeflateResult::Done) << describe(p);
        const std::vector<uint8_t> reference = zlibDeflateRaw(data, p);
        if (ours != reference) {
            ADD_FAILURE() << "differs from zlib with " << describe(p) << ": " << ours.size() << " bytes against "
                          << reference.size();
            // Five differing sets are enough to show a pattern; one fault could otherwise report a
            // failure for every set in the grid.
            if (++failures == 5) return;
        }
    }
}

std::vector<EncoderCase> encoderCases() {
    std::vector<EncoderCase> cases;
    for (NamedInput& input : deflateTestInputs()) {
        // Must be read before the move below, which leaves input.bytes unspecified. The limit is
        // inclusive: Text100K still gets the full grid, Binary200K only the common sets.
        const bool small = input.bytes.size() <= 100000;
        cases.push_back({std::move(input), small});
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which binds the names in deflateTestInputs.
INSTANTIATE_TEST_SUITE_P(Inputs, EncoderMatchesZlib, ::testing::ValuesIn(encoderCases()),
                         [](const ::testing::TestParamInfo<EncoderCase>& param) { return param.param.input.name; });

class EncoderOnLargeInput : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = whyZlibIsNotReference();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(EncoderOnLargeInput, MatchesZlibAtTheCommonSets) {
    // 3,500,000 bytes: far matches inserted into mixed data, so the window slides many times.
    const std::vector<uint8_t> data = makeLargeInput();
    const DeflateParameters sets[] = {{9, 15, 8, DeflateStrategy::Default}, {6, 15, 8, DeflateStrategy::Default},
                                      {1, 15, 8, DeflateStrategy::Default}, {4, 15, 8, DeflateStrategy::Default},
                                      {9, 15, 9, DeflateStrategy::Default}, {6, 10, 2, DeflateStrategy::Filtered},
                                      {3, 15, 8, DeflateStrategy::Rle}};
    for (const DeflateParameters& p : sets) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both streams.
        EXPECT_TRUE(ourDeflate(data, p) == zlibDeflateRaw(data, p)) << describe(p);
    }
}

// zlib given the input in pieces makes the stream it makes from the whole
// input, so the encoder's one-call output is the stream of either.  Not so
// for HuffmanOnly: zlib slides its window there only when it runs dry, so
// the pieces decide whether a block's bytes are still in the window and the
// block can be stored; the encoder makes the one-call stream.
TEST(ZlibChunkedInput, GivesTheOneCallStream) {
    const std::string why = whyZlibIsNotReference();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<uint8_t> data = makeMixed(400000, 11);
    const DeflateParameters sets[] = {{9, 15, 8, DeflateStrategy::Default}, {6, 15, 8, DeflateStrategy::Default},
                                      {2, 9, 1, DeflateStrategy::Default},  {5, 11, 4, DeflateStrategy::Filtered},
                                      {7, 13, 9, DeflateStrategy::Rle},     {8, 9, 3, DeflateStrategy::Fixed}};
    // Apart from 1, none of these divides 400000, so the pieces cannot all be equal: after three
    // of 100003 bytes, 99991 remain.
    const size_t chunkSizes[] = {1, 7, 262, 4096, 65536, 100003};
    for (const DeflateParameters& p : sets) {
        const std::vector<uint8_t> whole = zlibDeflateRaw(data, p);
        EXPECT_TRUE(ourDeflate(data, p) == whole) << describe(p);
        for (size_t chunk : chunkSizes) {
            if (chunk == 1 && p.level != 6) continue;  // byte by byte is slow; once is enough
            EXPECT_TRUE(zlibDeflateRaw(data, p, chunk) == whole) << describe(p) << " in chunks of " << chunk;
        }
    }
}

// Needs zlib only to inflate, so it runs with any version, and it shows that the output is valid
// deflate even where the comparisons are skipped.
TEST(DeflateRoundTrip, InflatesToTheInput) {
    for (const NamedInput& input : deflateTestInputs()) {
        // The type is spelled out in each element because a loop over a braced list cannot deduce
        // it from nested braces.
        for (const DeflateParameters& p :
             {DeflateParameters{9, 15, 8, DeflateStrategy::Default},
              DeflateParameters{1, 9, 1, DeflateStrategy::Default}, DeflateParameters{6, 12, 5, DeflateStrategy::Rle},
              DeflateParameters{4, 15, 9, DeflateStrategy::Fixed}}) {
            EXPECT_TRUE(inflateRawWithZlib(ourDeflate(input.bytes, p), input.bytes.size()) == input.bytes)
                << input.name << ", " << describe(p);
        }
    }
}

TEST(DeflateParameterCheck, RefusesValuesOutsideTheRanges) {
    DeflateEncoder encoder;
    std::vector<uint8_t> out;
    const uint8_t byte = 1;
    // Each set moves one field out of range and leaves the others valid, so a refusal can be put
    // down to that field. Both ends are tried for level, window and memory.
    for (const DeflateParameters& p :
         {DeflateParameters{0, 15, 8, DeflateStrategy::Default}, DeflateParameters{10, 15, 8, DeflateStrategy::Default},
          DeflateParameters{6, 7, 8, DeflateStrategy::Default}, DeflateParameters{6, 16, 8, DeflateStrategy::Default},
          DeflateParameters{6, 15, 0, DeflateStrategy::Default}, DeflateParameters{6, 15, 10, DeflateStrategy::Default},
          DeflateParameters{6, 15, 8, static_cast<DeflateStrategy>(5)}}) {
        EXPECT_EQ(deflateRaw(encoder, &byte, 1, p, out), DeflateResult::InvalidParameters) << describe(p);
    }
}

TEST(DeflateParameterCheck, WindowBitsEightWorksAsNine) {
    // The text is far longer than a window of 256 or 512 bytes, so treating 8 as a smaller window
    // would cost matches and change the stream.
    const std::vector<uint8_t> data = makeText(50000, 12);
    EXPECT_TRUE(ourDeflate(data, {6, 8, 8, DeflateStrategy::Default}) ==
                ourDeflate(data, {6, 9, 8, DeflateStrategy::Default}));
}

// Fixed answers that hold whatever zlib the machine has: the stream's
// bytes, or their XXH64 and length for the longer ones (taken from the
// reference zlib 1.2.13).
struct KnownAnswer {
    const char* name;
    std::vector<uint8_t> input;
    DeflateParameters parameters;
    std::vector<uint8_t> bytes;  // empty: check hash and length
    // Left at 0, like length, where bytes is given, since neither is then read.
    uint64_t hash;
    size_t length;
};

TEST(DeflateKnownAnswers, HoldOnAnyMachine) {
    // Even empty input needs ten bits: the end flag, two type bits for fixed codes and the
    // seven-bit end-of-block code, padded to 0x03 0x00.
    const std::vector<KnownAnswer> answers = {
        {"empty", {}, {9, 15, 8, DeflateStrategy::Default}, {0x03, 0x00}, 0, 0},
        {"short text",
         bytesOf("Hello, hello, hello world! The world says hello."),
         {6, 15, 8, DeflateStrategy::Default},
         {0xF3, 0x48, 0xCD, 0xC9, 0xC9, 0xD7, 0x51, 0xC8, 0x40, 0xA2, 0x14, 0xCA, 0xF3, 0x8B, 0x72, 0x52,
          0x14, 0x15, 0x42, 0x32, 0x52, 0x21, 0x4C, 0x85, 0xE2, 0xC4, 0xCA, 0x62, 0x88, 0x9C, 0x1E, 0x00},
         0,
         0},
        {"pattern",
         bytesOf("abcabcabcabcabcabcabcabcabc"),
         {1, 15, 8, DeflateStrategy::Default},
         {0x4B, 0x4C, 0x4A, 0x4E, 0xC4, 0x81, 0x00},
         0,
         0},
        {"text level 9", makeText(100000, 1), {9, 15, 8, DeflateStrategy::Default}, {}, 0x6E5F0727495282C4ULL, 23131},
        {"binary level 6 window 10 memory 3",
         makeBinary(200000, 2),
         {6, 10, 3, DeflateStrategy::Default},
         {},
         0xBBCC6BC58B1E9150ULL,
         115687},
        {"mixed level 1 memory 9",
         makeMixed(600000, 6),
         {1, 15, 9, DeflateStrategy::Default},
         {},
         0x466F6250EA941057ULL,
         257657},
        {"far matches level 5 filtered",
         makeFarMatches(400000, 5),
         {5, 15, 8, DeflateStrategy::Filtered},
         {},
         0xF0DA1752A4FA8007ULL,
         383454},
        {"repetitive runs",
         makeRepetitive(250000, 4),
         {7, 15, 8, DeflateStrategy::Rle},
         {},
         0x82A2C40A45655A3CULL,
         25109},
        {"random level 9 window 9 memory 1",
         makeRandom(70000, 3),
         {9, 9, 1, DeflateStrategy::Default},
         {},
         0xB32C813C54601AADULL,
         72758},
    };
    for (const KnownAnswer& answer : answers) {
        const std::vector<uint8_t> out = ourDeflate(answer.input, answer.parameters);
        if (!answer.bytes.empty()) {
            EXPECT_EQ(out, answer.bytes) << answer.name;
            continue;
        }
        // Checked apart from the hash, because a difference in length tells more than two unequal
        // hashes.
        EXPECT_EQ(out.size(), answer.length) << answer.name;
        // The stored hashes hold for seed 0 only.
        EXPECT_EQ(XXH64(out.data(), out.size(), 0), answer.hash) << answer.name;
    }
}

}  // namespace
}  // namespace zerva::deflate_test
