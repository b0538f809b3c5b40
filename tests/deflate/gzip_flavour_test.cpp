// The gzip flavour of the encoder against the installed GNU gzip: equal raw
// deflate output at every level for a table of inputs (skipped where gzip
// is missing), fixed answers that hold on any machine, and the parameters
// the flavour accepts.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate_test_inputs.h"
#include "reference_gzip.h"

namespace zerva::deflate_test {
namespace {

DeflateParameters gzipLevel(int level) {
    return {level, kGzipWindowBits, kGzipMemoryLevel, DeflateStrategy::Default, DeflateFlavour::Gzip};
}

std::vector<uint8_t> ourGzipDeflate(DeflateEncoder& encoder, const std::vector<uint8_t>& data, int level) {
    std::vector<uint8_t> out;
    EXPECT_EQ(deflateRaw(encoder, data.data(), data.size(), gzipLevel(level), out), DeflateResult::Done);
    return out;
}

// Ends a binary input with zero runs around a lone byte: the last match's
// candidates then differ only in what they compare past the input's end.
std::vector<uint8_t> makeZeroTail(size_t size, uint64_t seed) {
    std::vector<uint8_t> bytes = makeBinary(size, seed);
    bytes.insert(bytes.end(), 5000, 0);
    bytes.push_back(1);
    bytes.insert(bytes.end(), 20, 0);
    return bytes;
}

constexpr size_t kGzipSlide = 32768;

std::vector<NamedInput> gzipTestInputs() {
    std::vector<NamedInput> inputs = deflateTestInputs();
    inputs.push_back({"Text3M", makeText(3'000'000, 21)});
    inputs.push_back({"Large", makeLargeInput()});
    inputs.push_back({"Incompressible1M", makeRandom(1'000'000, 22)});
    // The input ends in the last 262 bytes of the window: gzip then neither
    // slides nor searches for matches at the last positions.
    inputs.push_back({"TextEndingAtTheWindowsEnd", makeText(9 * kGzipSlide - 88, 23)});
    inputs.push_back({"BinaryEndingAtTheWindowsEnd", makeBinary(4 * kGzipSlide - 200, 24)});
    inputs.push_back({"ZeroTailAfterSlides", makeZeroTail(300'000, 25)});
    inputs.push_back({"ZeroTailInTheFirstWindow", makeZeroTail(20'000, 26)});
    return inputs;
}

class GzipFlavourMatchesGzip : public ::testing::TestWithParam<NamedInput> {
protected:
    void SetUp() override {
        const std::string why = whyGzipIsMissing();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(GzipFlavourMatchesGzip, AtEveryLevel) {
    const std::vector<uint8_t>& data = GetParam().bytes;
    DeflateEncoder encoder;  // one context for all levels: reuse must not matter
    for (int level = kMinDeflateLevel; level <= kMaxDeflateLevel; ++level) {
        const std::vector<uint8_t> reference = gzipDeflateRaw(data, level);
        ASSERT_FALSE(reference.empty()) << "gzip -" << level << " failed";
        const std::vector<uint8_t> ours = ourGzipDeflate(encoder, data, level);
        EXPECT_TRUE(ours == reference) << "differs from gzip -" << level << ": " << ours.size() << " bytes against "
                                       << reference.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, GzipFlavourMatchesGzip, ::testing::ValuesIn(gzipTestInputs()),
                         [](const ::testing::TestParamInfo<NamedInput>& param) { return param.param.name; });

// Fixed answers taken from GNU gzip 1.12's output for the same inputs.
struct GzipKnownAnswer {
    const char* name;
    std::vector<uint8_t> input;
    int level;
    uint64_t hash;
    size_t length;
};

TEST(GzipFlavourKnownAnswers, HoldOnAnyMachine) {
    const std::vector<GzipKnownAnswer> answers = {
        {"text level 9", makeText(2'000'000, 31), 9, 0x12297669004CE1BEULL, 450194},
        {"text level 6", makeText(2'000'000, 31), 6, 0x6023B89D2EA99F5BULL, 459707},
        {"mixed level 9", makeMixed(1'000'000, 32), 9, 0xCE70D084727AB8C8ULL, 400038},
        {"mixed level 6", makeMixed(1'000'000, 32), 6, 0xC6521A9B3E6C28F1ULL, 400147},
        {"mixed level 1", makeMixed(1'000'000, 32), 1, 0xDE9152A18B1AC0EAULL, 433914},
    };
    DeflateEncoder encoder;
    for (const GzipKnownAnswer& answer : answers) {
        const std::vector<uint8_t> out = ourGzipDeflate(encoder, answer.input, answer.level);
        EXPECT_EQ(out.size(), answer.length) << answer.name;
        EXPECT_EQ(XXH64(out.data(), out.size(), 0), answer.hash) << answer.name;
    }
}

TEST(GzipFlavourParameters, OnlyGzipsOwnConfigurationIsValid) {
    EXPECT_TRUE(deflateParametersAreValid(gzipLevel(1)));
    EXPECT_TRUE(deflateParametersAreValid(gzipLevel(9)));
    const DeflateParameters invalid[] = {
        {9, 14, 8, DeflateStrategy::Default, DeflateFlavour::Gzip},
        {9, 15, 9, DeflateStrategy::Default, DeflateFlavour::Gzip},
        {9, 15, 8, DeflateStrategy::Filtered, DeflateFlavour::Gzip},
        {0, 15, 8, DeflateStrategy::Default, DeflateFlavour::Gzip},
        {6, 15, 8, DeflateStrategy::Default, static_cast<DeflateFlavour>(2)},
    };
    DeflateEncoder encoder;
    std::vector<uint8_t> out;
    const uint8_t byte = 1;
    for (const DeflateParameters& p : invalid) {
        EXPECT_FALSE(deflateParametersAreValid(p)) << "level " << p.level << " window " << p.windowBits;
        EXPECT_EQ(deflateRaw(encoder, &byte, 1, p, out), DeflateResult::InvalidParameters);
    }
}

// A stream of one block that neither flavour's rules end early comes out
// the same from both: the flavours differ only in where blocks end and at
// the input's end.
TEST(GzipFlavourParameters, OneBlockOfTextIsZlibsStream) {
    const std::vector<uint8_t> text = makeText(40000, 33);
    DeflateEncoder encoder;
    std::vector<uint8_t> zlibStream;
    ASSERT_EQ(deflateRaw(encoder, text.data(), text.size(), {9, 15, 8, DeflateStrategy::Default}, zlibStream),
              DeflateResult::Done);
    EXPECT_TRUE(ourGzipDeflate(encoder, text, 9) == zlibStream);
}

}  // namespace
}  // namespace zerva::deflate_test
