// The context values that the word, masked and low-order models compute at a
// byte start, fed through the predictor: word hashes and masks, column and
// successor contexts, masked views of the last bytes, recurrence distances.
#include <gtest/gtest.h>

#include "models/low_order_model.h"
#include "models/masked_context_model.h"
#include "models/model_set.h"
#include "models/text_word_model.h"
#include "predict/probability.h"
#include "predictor_harness.h"

namespace zerva {
namespace {

using modeltest::feedByte;
using modeltest::feedBytes;

class ContextModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        predictor_.reset(new BitPredictor(4));
    }
    void feed(const std::string& text) { feedBytes(*predictor_, text); }
    const TextWordModel& word() { return *predictor_->modelSet()->wordModel(); }
    const MaskedContextModel& masked() { return *predictor_->modelSet()->maskedModel(); }
    const LowOrderModel& lowOrder() { return *predictor_->modelSet()->lowOrderModel(); }

    std::unique_ptr<BitPredictor> predictor_;
};

uint32_t wordHash(const char* folded) {
    uint32_t h = 0;
    for (; *folded; ++folded) h = h * 8416u + uint8_t(*folded);
    return h;
}

TEST_F(ContextModelsTest, WordHashFoldsCapitalsAndCountsHighBytesAsLetters) {
    struct Case {
        const char* text;
        uint32_t word0;
    };
    const Case cases[] = {
        {" The", 3922078565u},
        {" the", 3922078565u},
        {" caf\xE9", wordHash("caf\xE9")},
        {" ab1", 0},  // a digit ends the word
        {" ab1cd", wordHash("cd")},
        {" ab.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        feed(c.text);
        EXPECT_EQ(word().word0(), c.word0);
        EXPECT_EQ(word().contexts()[0], c.word0);
    }
}

TEST_F(ContextModelsTest, OnlySpaceAndNewlineMarkTheSpaceMask) {
    feed("a b\nc1d");
    // Newest byte in bit 0: d 1 c \n b ' ' a.
    EXPECT_EQ(word().spaceMask(), 0b0101000u);
    EXPECT_EQ(word().spaceCount(), 2);
    EXPECT_EQ(word().letterMask(), 0b1010101u);
    EXPECT_EQ(word().letterCount(), 4);
}

TEST_F(ContextModelsTest, TwoSpacesShiftTheWordHashesOnce) {
    feed("ab ");
    const uint32_t afterOne[3] = {word().contexts()[1], word().contexts()[2], word().contexts()[3]};
    feed(" ");
    // Contexts 2 (word1 * 31 + word0) and 3 (word2 * 29 + word1 + x) only
    // change through x = word0 * 271 + c1, which is the same ' '.
    EXPECT_EQ(word().contexts()[2], afterOne[1]);
    EXPECT_EQ(word().contexts()[3], afterOne[2]);
    EXPECT_EQ(word().contexts()[1], afterOne[0]);
    EXPECT_EQ(word().contexts()[2], wordHash("ab") * 11u * 31u);
}

TEST_F(ContextModelsTest, LetterCountSaturatesAtThirtyTwo) {
    feed(" " + std::string(40, 'q'));
    EXPECT_EQ(word().letterCount(), 32);
    EXPECT_EQ(word().letterMask(), 0xFFFFFFFFu);
    EXPECT_EQ(word().spaceCount(), 0);
}

TEST_F(ContextModelsTest, ColumnAndTheByteAbove) {
    // Before any newline col = min(s + 2, 31) and the byte above is read at
    // col - 3, early in the run a byte of the text itself.
    feed("xyz");
    EXPECT_EQ(word().contexts()[13], 5u * 256 + 'z');
    EXPECT_EQ(word().contexts()[12], 5u * 65536 + 'z' * 256u + 'z');
    // After two newlines the line "abcdef" lies above "ab": the next byte
    // is at column 3 (the newline is column 0), below the 'c'.
    SetUp();
    feed("q\nabcdef\nab");
    EXPECT_EQ(word().contexts()[13], 3u * 256 + 'b');
    EXPECT_EQ(word().contexts()[12], 3u * 65536 + 'b' * 256u + 'c');
    EXPECT_EQ(word().contexts()[14], 0u);
    feed(" ");
    EXPECT_EQ(word().contexts()[14], 4u);
}

TEST_F(ContextModelsTest, SuccessorTablesRecordWhatFollowedBytesAndPairs) {
    feed("xa1xa2xa");
    // After 'a' came '1' then '2', and so after the pair "xa".
    EXPECT_EQ(word().contexts()[30], 0x3132u * 256u + 'a');
    EXPECT_EQ(word().contexts()[28], 0x3261u);
    EXPECT_EQ(word().contexts()[31], 0x327861u);
    EXPECT_EQ(word().contexts()[32], 0x3132u * 65536u + 0x7861u);
    EXPECT_EQ(word().contexts()[42], 0x7861u);
}

TEST_F(ContextModelsTest, MaskedContextsAndDirectMapRows) {
    feed("ABCD");
    const uint32_t* k = masked().contexts();
    EXPECT_EQ(k[0], 0x40404041u);
    EXPECT_EQ(k[1], (0x424344u & 0xF8F8F8u) + 2);
    EXPECT_EQ(k[2], (0x41424344u & 0xF8F8F8F8u) + 3);
    EXPECT_EQ(k[3], (0x424344u & 0xE0E0E0u) + 4);
    EXPECT_EQ(k[4], 0x40404Au);
    // Rows by recentByte[1..4]; the entry of bit 0 is row + partialByte 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(masked().directMap(i).current, uint32_t('D' - i) * 256 + 1);
    feed("\xFF");
    EXPECT_EQ(masked().directMap(0).current, 65281u);
    // The '.' rule reaches the masked views through normFourBytes.
    feed("a.");
    EXPECT_EQ(masked().contexts()[0], (0x44FF2E2Eu & 0xF0F0F0F0u) + 1);
    EXPECT_EQ(masked().contexts()[4], (0xFF612Eu & 0xF0F0FFu) + 6);
}

TEST_F(ContextModelsTest, LowOrderDistancesAndParity) {
    feed("ab");
    const uint32_t* k = lowOrder().contexts();
    // 'b' first seen: d = min(s, 255) / 4 with s = 2.
    EXPECT_EQ(k[0], 0u + 'b' * 256u);
    EXPECT_EQ(k[5], 8192u);
    feed("zz");
    EXPECT_EQ(k[0], 0u + 'z' * 256u);  // the same byte twice: distance 1
    EXPECT_EQ(k[5], 8192u);
    feed("y");
    EXPECT_EQ(k[5], 8193u);
    EXPECT_EQ(k[2], uint32_t('z' * 256 + 'y'));
    EXPECT_EQ(k[3], uint32_t(('z' & 0xF0) * 256 + 'y') * 256u);
    EXPECT_EQ(k[8], uint32_t('z' * 256 + 'y') * 65536u);
}

// A pair last seen 70000 bytes ago: e = scaledLog(70000 >> 8) + 128.
TEST_F(ContextModelsTest, LowOrderPairDistanceBeyondSixteenBits) {
    feed("QZ");
    std::string filler;
    for (int i = 0; i < 69998; ++i) filler.push_back(char('a' + i % 25));
    feed(filler);
    feed("QZ");
    const uint32_t e = uint32_t(scaledLog(70000 >> 8)) + 128;
    EXPECT_EQ(lowOrder().contexts()[1], (e >> 2) + uint32_t('Q' * 256 + 'Z') * 512u);
}

}  // namespace
}  // namespace zerva
