// Reading WRT streams: the body tokens and the held space, streams that do
// not fit their header (they never start), bad word codes, and a stream
// copied out of the coder as extraction does.
#include <string>
#include <vector>

#include "wrt_test_support.h"

namespace zerva {
namespace test {
namespace {

const Bytes builtinBlock = {0, 0, 1, '1'};  // charset 0, no short tag, main tag "1"

std::string text(const Decoded& d) { return std::string(d.bytes.begin(), d.bytes.end()); }

class WrtDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        chooseMainDictionary(textFlags);
        wrt.streamCorrupted = false;
    }
    void TearDown() override { wrt.streamCorrupted = false; }
};

TEST_F(WrtDecoderTest, BodyTokens) {
    struct Case {
        int byte2;  // 0x20 capitals, 0x30 capitals and UTF-8 pairs
        Bytes body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0x20, {12, 32, 'x'}, "x"},
        {0x20, {12, 32, 32, 'x'}, " x"},
        {0x20, {12, 'x'}, "x"},
        {0x20, {'a', 8, 'b'}, "ab"},  // 8 with no space held changes nothing
        {0x20, {'a', 32, 8, '.'}, "a."},
        {0x20, {'a', 32}, "a "},  // the held space is written at the end
        {0x20, {'a', 32, 32}, "a  "},
        {0x20, {14, 'x', '.'}, "X."},
        {0x20, {14, 130, 128, 32, 128}, "THEA a"},  // capitals go on across codes
        {0x20, {14, 128, 12, 128}, "Aa"},
        {0x20, {64, 128, 128}, "Aa"},
        {0x20, {64, 14, 'x', '7', 'y'}, "X7Y"},  // 14 keeps a pending first capital
        {0x20,
         {7, 'a'},
         "\x07"
         "a"},                  // a lone 7 is a literal
        {0x20, {'a', 6}, "a"},  // an escape that ends the body gives nothing
        {0x20, {6, 130, 6, 64}, "\x82@"},
        {0x30, {6, 0xE9, 6, 0x80}, "\xC3\xA9\xC2\x80"},
        {0x30, {64, 130}, "The"},
    };
    for (const Case& c : cases) {
        const Bytes stream = makeStream(0x5B, c.byte2, builtinBlock, c.body);
        Decoded d = decodeStream(stream, c.text.size());
        EXPECT_EQ(text(d), c.text);
        EXPECT_EQ(d.bytesPulled, static_cast<int32_t>(stream.size())) << c.text;
        EXPECT_FALSE(d.restoreFailed) << c.text;
    }
}

TEST_F(WrtDecoderTest, WithoutPunctuationSpacingEightIsALiteral) {
    Decoded d = decodeStream(makeStream(0x4B, 0x20, builtinBlock, {'a', 32, 8}), 3);
    EXPECT_EQ(text(d), "a \x08");
}

// Headers that do not fit their stream: the stream never starts, nothing is
// pulled, and the file counts as not restored.
TEST_F(WrtDecoderTest, StreamsThatDoNotFitTheirHeaderNeverStart) {
    Bytes good = makeStream(0x5B, 0x20, builtinBlock, {'a', 'b'});
    auto withLength = [&](uint32_t n) {
        Bytes s = good;
        s[0] = uint8_t(n >> 24), s[1] = uint8_t(n >> 16), s[2] = uint8_t(n >> 8), s[3] = uint8_t(n);
        return s;
    };
    auto withTrailer = [&](uint32_t t) {
        Bytes s = good;
        size_t e = s.size();
        s[e - 4] = uint8_t(t >> 24), s[e - 3] = uint8_t(t >> 16), s[e - 2] = uint8_t(t >> 8), s[e - 1] = uint8_t(t);
        return s;
    };
    struct Case {
        const char* what;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"length only", {0, 0, 0, 16}},
        {"no second flag byte", {0, 0, 0, 16, 0x5B}},
        {"length below the header", withLength(9)},
        {"length past the stream", withLength(static_cast<uint32_t>(good.size() + 1))},
        {"negative length", withLength(0x80000000u)},
        {"trailer larger than the body", withTrailer(3)},
        {"negative trailer", withTrailer(0xFFFFFFFFu)},
        {"charset index 6", makeStream(0x5B, 0x20, {6, 0, 1, '1'}, {'a', 'b'})},
        {"short tag past the end", makeStream(0x5B, 0x20, {0, 200}, {})},
        {"main tag past the end", {0, 0, 0, 9, 0x5B, 0x20, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        Decoded d = decodeStream(c.stream, 2);
        EXPECT_EQ(d.bytes, (Bytes{0xFF, 0xFF})) << c.what;
        EXPECT_EQ(d.bytesPulled, 0) << c.what;
        EXPECT_TRUE(d.restoreFailed) << c.what;
    }
    // A trailer value the body allows shortens the body.
    Decoded d = decodeStream(withTrailer(1), 1);
    EXPECT_EQ(text(d), "a");
    EXPECT_EQ(d.bytesPulled, static_cast<int32_t>(good.size()));
}

TEST_F(WrtDecoderTest, MissingDictionaryMeansTheStreamCannotStart) {
    testing::internal::CaptureStdout();
    Decoded d = decodeStream(makeStream(0x5B, 0x20, {0, 0, 2, 'z', 'q'}, {'a'}), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d.restoreFailed);
    EXPECT_EQ(d.bytes, Bytes{0xFF});
    EXPECT_NE(out.find("Can't open dictionary "), std::string::npos) << out;
    EXPECT_NE(out.find("./temp_VRKT_dictzq.dic"), std::string::npos) << out;
}

TEST_F(WrtDecoderTest, BadWordCodesCorruptTheStream) {
    struct Case {
        const char* what;
        Bytes block;
        Bytes body;
    };
    const Bytes noDictionary = {0, 0, 0};
    const std::vector<Case> cases = {
        {"index past the words", noDictionary, {'a', 0x80, 'b'}},
        {"second byte missing", builtinBlock, {'a', 0xD0}},
        {"third byte missing", builtinBlock, {'a', 0xF0, 0xD0}},
        {"two-byte lead with a long second byte", builtinBlock, {'a', 0xD0, 0xD0, 0x80, 'b'}},
        {"second byte not a code byte", builtinBlock, {'a', 0xD0, 'b'}},
    };
    for (const Case& c : cases) {
        wrt.streamCorrupted = false;
        testing::internal::CaptureStdout();
        Decoded d = decodeStream(makeStream(0x5B, 0x20, c.block, c.body), 3);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "File is corrupted!\n") << c.what;
        EXPECT_TRUE(wrt.streamCorrupted) << c.what;
        EXPECT_TRUE(d.restoreFailed) << c.what;
        EXPECT_EQ(d.bytes[0], 'a') << c.what;
        EXPECT_EQ(d.bytes[2], 0xFF) << c.what;
    }
    // A later stream of the run stands by its own codes: the damage of the
    // last one does not end it.
    ASSERT_TRUE(wrt.streamCorrupted);
    Decoded later = decodeStream(makeStream(0x5B, 0x20, builtinBlock, {'x', 'y'}), 2);
    EXPECT_EQ(later.bytes, (Bytes{'x', 'y'}));
    EXPECT_FALSE(later.restoreFailed);
    EXPECT_FALSE(wrt.streamCorrupted);
}

// Extraction: the whole stream is pulled from the coder first, exactly
// totalLength bytes, whatever the body holds.
TEST_F(WrtDecoderTest, StreamFromTheCoderIsCopiedWhole) {
    loadBuiltinDictionary(textFlags);
    const Bytes original = bytesOf("The cat, THE DOG (and) a bird. ");
    Bytes stream = encodeStream(original);
    Bytes archive = stream;
    archive.insert(archive.end(), {0x55, 0x66});
    LevelZeroCoder c(fileWith(archive));
    {
        WrtFilter filter(c.coder, wrt);
        Bytes out;
        for (size_t i = 0; i < original.size(); ++i) out.push_back(static_cast<uint8_t>(filter.decode()));
        EXPECT_EQ(out, original);
        EXPECT_FALSE(filter.restoreFailed());
    }
    EXPECT_EQ(c.coder.decompressByte(), 0x55);
}

TEST_F(WrtDecoderTest, DamagedLengthInTheArchiveStopsAtItsEnd) {
    Bytes archive = makeStream(0x5B, 0x20, builtinBlock, {'a'});
    archive[0] = 0x7F;
    LevelZeroCoder c(fileWith(archive));
    WrtFilter filter(c.coder, wrt);
    EXPECT_EQ(filter.decode(), -1);
    EXPECT_TRUE(filter.restoreFailed());
}

}  // namespace
}  // namespace test
}  // namespace zerva
