// The bytes the text transform writes: header layouts, word codes across the
// three code lengths, capital flags, punctuation spacing, escapes, partial
// words and UTF-8 folding with its restart.  Every stream is also decoded
// back, as the read-back check of the filter framework does.
#include <string>
#include <vector>

#include "wrt_test_support.h"

namespace zerva {
namespace test {
namespace {

class WrtEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        chooseMainDictionary(textFlags);
        loadBuiltinDictionary(textFlags);
    }
};

TEST_F(WrtEncoderTest, EmptyTextWithoutDictionaryIsThirteenBytes) {
    chooseMainDictionary(pureText | dictionaryCoding);
    chosenText().mainTagLength = 0;
    const Bytes stream = encodeStream({});
    EXPECT_EQ(stream, (Bytes{0, 0, 0, 13, 0x4B, 0x00, 0, 0, 0, 0, 0, 0, 0}));
    Decoded d = decodeStream(stream, 0);
    EXPECT_FALSE(d.restoreFailed);
    EXPECT_EQ(d.bytesPulled, 0);  // nothing asks for a byte, so nothing is pulled
}

TEST_F(WrtEncoderTest, HeaderCarriesFlagsAndMainTag) {
    struct Case {
        int32_t flags;
        int byte1, byte2;
    };
    const Case cases[] = {
        {0xC0, 0x4B, 0x00},
        {0x4C4, 0x4B, 0x20},
        {0x4CC, 0x5B, 0x20},
        {0x4CD, 0x5B, 0x30},
    };
    for (const Case& c : cases) {
        chooseMainDictionary(c.flags);
        const Bytes stream = encodeStream(bytesOf("5"));
        ASSERT_EQ(stream.size(), 15u) << std::hex << c.flags;
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 10),
                  (Bytes{0, 0, 0, 15, uint8_t(c.byte1), uint8_t(c.byte2), 0, 0, 1, '1'}))
            << std::hex << c.flags;
    }
}

// Texts and the body bytes they give with the built-in dictionary and the
// flags of an English text; words beyond the first 80 are looked up.
TEST_F(WrtEncoderTest, BodyTokens) {
    struct Case {
        std::string text;
        Bytes body;
    };
    const std::vector<Case> cases = {
        {"The", {64, 130}},
        {"THE", {14, 130}},
        {"the", {130}},
        {"word, the", concat({shortWordBytes("word"), {32, 8, 44, 32, 130}})},
        {"(a", {40, 12, 32, 128}},
        {"ABCdef", concat({{14}, shortWordBytes("abc"), {12}, shortWordBytes("def")})},
        {"McDonald", concat({{64}, shortWordBytes("mc"), {64}, shortWordBytes("donald")})},
        {"I", {64, uint8_t(shortWordBytes("i")[0])}},
        // A mark after a letter at the very end gets no space and flag.
        {"a.", {128, '.'}},
        {"a.b", concat({{128, 32, 8, '.'}, shortWordBytes("b")})},
        // Not after a letter and not before a small letter: the mark alone.
        {"a (1", {128, 32, '(', '1'}},
        {"zzzzzq", bytesOf("zzzzzq")},  // six letters or fewer: never split
        {"a\r\nb", concat({{128, 13, 10}, shortWordBytes("b")})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bodyOf(encodeStream(bytesOf(c.text)), textFlags), c.body) << '"' << c.text << '"';
        EXPECT_TRUE(roundTrips(bytesOf(c.text))) << '"' << c.text << '"';
    }
}

TEST_F(WrtEncoderTest, BytesWithAMeaningAreEscaped) {
    Bytes text = {6, 7, 8, 12, 14, 64, 128, 200, 255, 'a'};
    Bytes escaped = {6, 6, 6, 7, 6, 8, 6, 12, 6, 14, 6, 64, 6, 128, 6, 200, 6, 255, 128};
    EXPECT_EQ(bodyOf(encodeStream(text), textFlags), escaped);
    EXPECT_TRUE(roundTrips(text));

    // Without punctuation spacing, 8 is an ordinary byte.
    const int32_t flags = textFlags & ~punctuationSpacing;
    chooseMainDictionary(flags);
    EXPECT_EQ(bodyOf(encodeStream({8, 'a'}), flags), (Bytes{8, 128}));
    EXPECT_TRUE(roundTrips({8, 'a', 8}));
}

TEST_F(WrtEncoderTest, LongWordsUseTheirLongestKnownPart) {
    const Bytes because = codeOf("because"), without = codeOf("without");
    struct Case {
        std::string text;
        Bytes body;
    };
    const std::vector<Case> cases = {
        {"becausezz", concat({because, bytesOf("zz")})},
        {"zzbecause", concat({bytesOf("zz"), because})},
        // Prefix before suffix: only one part is coded.
        {"withoutbecause", concat({without, bytesOf("because")})},
        {"Becausezz", concat({{64}, because, bytesOf("zz")})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bodyOf(encodeStream(bytesOf(c.text)), textFlags), c.body) << c.text;
        EXPECT_TRUE(roundTrips(bytesOf(c.text))) << c.text;
    }
    const int32_t whole = textFlags & ~partialWords;
    chooseMainDictionary(whole);
    EXPECT_EQ(bodyOf(encodeStream(bytesOf("becausezz")), whole), bytesOf("becausezz"));
}

TEST_F(WrtEncoderTest, FoldsUtf8PairsAndRestartsWithoutThem) {
    const int32_t flags = textFlags | utf8Folding;
    chooseMainDictionary(flags);
    const Bytes cafe = {'c', 'a', 'f', 0xC3, 0xA9, ' ', 0xC2, 0xA0};
    EXPECT_EQ(bodyOf(encodeStream(cafe), flags), concat({shortWordBytes("caf"), {6, 0xE9, 32, 6, 0xA0}}));
    EXPECT_TRUE(roundTrips(cafe));

    // A pair outside C2/C3 (or a C2 not followed by 80..BF) restarts the
    // encode without folding, and the header says so.
    struct Case {
        Bytes tail;      // after "caf\xC3\xA9 "
        Bytes tailBody;  // its body bytes without folding
    };
    const Case cases[] = {
        {{0xE2, 0x82, 0xAC}, {6, 0xE2, 6, 0x82, 6, 0xAC}},
        {{0xC2, 0x41}, {6, 0xC2, 64, 128}},
        {{0xC3}, {6, 0xC3}},
    };
    for (const Case& c : cases) {
        const Bytes text = concat({{'c', 'a', 'f', 0xC3, 0xA9, ' '}, c.tail});
        chooseMainDictionary(flags);
        const Bytes stream = encodeStream(text);
        EXPECT_EQ(wrt.wrtFlags, textFlags);
        EXPECT_EQ(bodyOf(stream, textFlags), concat({shortWordBytes("caf"), {6, 0xC3, 6, 0xA9, 32}, c.tailBody}));
        chooseMainDictionary(flags);
        EXPECT_TRUE(roundTrips(text));
    }
}

TEST_F(WrtEncoderTest, DictionaryThatCannotBeLoadedLeavesAnIncompleteStream) {
    chooseMainDictionary(textFlags, "temp_vrkt_dictmissing.dic");
    testing::internal::CaptureStdout();
    const Bytes stream = encodeStream(bytesOf("the"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stream, (Bytes{0, 0, 0, 0, 0x5B, 0x20}));
    EXPECT_NE(out.find("Can't open dictionary "), std::string::npos) << out;
    EXPECT_NE(out.find("temp_vrkt_dictmissing.dic"), std::string::npos) << out;
}

TEST_F(WrtEncoderTest, CorruptionStopsLaterEncodes) {
    wrt.streamCorrupted = true;
    const Bytes stream = encodeStream(bytesOf("the cat"));
    EXPECT_EQ(bodyOf(stream, textFlags), Bytes{});
    EXPECT_FALSE(roundTrips(bytesOf("the cat")));
    wrt.streamCorrupted = false;
}

// Word numbers 1 to 44,880 across the one-, two- and three-byte codes, with a
// full-size dictionary file next to the program.
TEST(WrtWordCodes, CodeBytesOfEachCodeLength) {
    // Random letters spread the words over the hash table, so that few of
    // them lose their three slots.
    std::vector<std::string> words;
    uint32_t seed = 12345;
    for (int i = 0; i < 46000; ++i) {
        std::string w;
        for (int k = 0; k < 7; ++k) {
            seed = seed * 1103515245u + 12345u;
            w.push_back(char('a' + (seed >> 16) % 26));
        }
        words.push_back(w);
    }
    DictionaryFileNextToProgram file(dictionaryText(words));
    chooseMainDictionary(pureText | dictionaryCoding, file.lowerName());
    ASSERT_TRUE(loadDictionary(wrt.dictionary, programDirectory() + "./" + file.name, "", true, wrt.wrtFlags));
    ASSERT_EQ(wrt.dictionary.wordCount, 44881);

    struct Case {
        int32_t index;
        Bytes code;
    };
    const Case cases[] = {
        {1, {0x80}},
        {80, {0xCF}},
        {81, {0xD0, 0x80}},
        {3920, {0xFF, 0xCF}},
        {3921, {0xF0, 0xD0, 0x80}},
        {44879, {0xFF, 0xEF, 0xCE}},
        {44880, {0xFF, 0xEF, 0xCF}},
    };
    Bytes text, body;
    for (const Case& c : cases) {
        const WrtDictionary& d = wrt.dictionary;
        std::string word(reinterpret_cast<const char*>(d.wordText[c.index]), d.wordLength[c.index]);
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(' ');
        body.insert(body.end(), c.code.begin(), c.code.end());
        body.push_back(' ');
    }
    const Bytes stream = encodeStream(text);
    const size_t header = 9 + file.lowerName().size() - 18;
    ASSERT_GT(stream.size(), header + 4);
    EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(header), stream.end() - 4), body);
    EXPECT_TRUE(roundTrips(text));
}

}  // namespace
}  // namespace test
}  // namespace zerva
