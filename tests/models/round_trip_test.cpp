// Coder round trips through the full predictor at every level: a few
// kilobytes of real text and binary (inputs of the golden archives) plus a synthetic buffer
// with a long repeated block, compressed and decompressed by fresh coders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "predictor_harness.h"

namespace zerva {
namespace {

using modeltest::Bytes;
using modeltest::noiseBytes;
using modeltest::repositorySlice;
using modeltest::roundTrip;

// Text, a long repetition (the long-match path), runs and a short cycle.
Bytes syntheticBuffer() {
    Bytes out;
    const std::string sentence = "It was the best of times. It was the worst of times? Yes.\n";
    for (int i = 0; i < 12; ++i) out.insert(out.end(), sentence.begin(), sentence.end());
    const Bytes block = noiseBytes(3000, 11);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), 300, 0);
    for (int i = 0; i < 600; ++i) out.push_back(uint8_t(i * 7));
    return out;
}

constexpr const char* textInput = "tests/golden/inputs/text.txt";
constexpr const char* binaryInput = "tests/golden/inputs/tool.elf";

Bytes append(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Part {
    const char* name;
    Bytes bytes;
    double maxBitsPerByte;  // a loose ceiling that catches a model gone blind
};

std::vector<Part> parts() {
    std::vector<Part> out = {
        {"text", repositorySlice(textInput, 0, 4096), 4.6},
        {"binary", repositorySlice(binaryInput, 0, 8192), 6.0},
        {"synthetic", syntheticBuffer(), 4.0},
    };
    return out;
}

double bitsPerByte(size_t compressed, size_t original) { return 8.0 * double(compressed) / double(original); }

// Every level: all parts in one stream, as one archive carries its files.
class RoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripTest, RealAndSyntheticBytesComeBack) {
    Bytes all;
    for (const Part& part : parts()) {
        ASSERT_FALSE(part.bytes.empty()) << part.name << " input missing";
        all = append(all, part.bytes);
    }
    const auto result = roundTrip(all, GetParam());
    ASSERT_EQ(result.decoded.size(), all.size());
    EXPECT_TRUE(result.decoded == all);
    EXPECT_LT(bitsPerByte(result.compressedSize, all.size()), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTripTest, ::testing::Range(1, 9), [](const ::testing::TestParamInfo<int>& test) {
    return "level" + std::to_string(test.param);
});

// Each part alone at the two model configurations (levels 1-3 and 4-9).
TEST(RoundTripParts, EachPartAloneAtLevelsOneAndFour) {
    for (int level : {1, 4}) {
        for (const Part& part : parts()) {
            SCOPED_TRACE(std::string(part.name) + " at level " + std::to_string(level));
            const auto result = roundTrip(part.bytes, level);
            EXPECT_TRUE(result.decoded == part.bytes);
            EXPECT_LT(bitsPerByte(result.compressedSize, part.bytes.size()), part.maxBitsPerByte);
        }
    }
}

// Level 9 tables reach 2^31 bytes (the word model); a small buffer shows
// they are sized and addressed without overflow.
TEST(RoundTripLevel9, SmallBufferWithTheLargestTables) {
    Bytes input = repositorySlice(textInput, 1000, 1500);
    ASSERT_EQ(input.size(), 1500u) << "missing " << textInput;
    const Bytes noise = noiseBytes(500, 3);
    input.insert(input.end(), noise.begin(), noise.end());
    const auto result = roundTrip(input, 9);
    EXPECT_TRUE(result.decoded == input);
    EXPECT_LT(result.compressedSize, input.size());
}

}  // namespace
}  // namespace zerva
