// The model set: how many inputs reach the first mixer layer at each level,
// the sentence rule of the order hashes, and the long-match path that codes
// a byte with the match model alone once a match is longer than 1024 bytes.
#include <gtest/gtest.h>

#include "models/long_match_model.h"
#include "models/model_set.h"
#include "predict/weight_mixer.h"
#include "predictor_harness.h"

namespace zerva {
namespace {

using modeltest::Bytes;
using modeltest::feedByte;
using modeltest::feedBytes;
using modeltest::noiseBytes;

class ModelSetTest : public ::testing::Test {};

TEST_F(ModelSetTest, FirstLayerInputCountsPerLevel) {
    struct Case {
        int level, firstBit, afterFirstByte;
    };
    // Levels 1-3: constant, 2 match, 42 order-n, 3 repeat maps.  Levels 4-9
    // add 258 word, 34 masked and 72 low-order inputs; during the first byte
    // only the direct maps of the masked model add theirs.
    const Case cases[] = {{1, 6, 48}, {3, 6, 48}, {4, 10, 412}, {5, 10, 412}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        BitPredictor predictor(c.level);
        predictor.update(1);
        ModelSet& set = *predictor.modelSet();
        EXPECT_EQ(set.lastInputCount(), c.firstBit);
        const int16_t* in = set.mixer().inputs();
        EXPECT_EQ(in[0], 192);
        for (int i = 1; i < 6; ++i) EXPECT_EQ(in[i], 0) << "input " << i;
        for (int i = 6; i < c.firstBit; ++i) EXPECT_EQ(in[i], 1) << "direct map input " << i;
        for (int call = 2; call <= 7; ++call) {
            predictor.update(1);
            EXPECT_EQ(set.lastInputCount(), c.firstBit) << "update " << call;
        }
        predictor.update(1);  // completes the first byte: contexts are set
        EXPECT_EQ(set.lastInputCount(), c.afterFirstByte);
        feedBytes(predictor, std::string("the cat"));
        EXPECT_EQ(set.lastInputCount(), c.afterFirstByte);
        EXPECT_EQ(set.wordModel() != nullptr, c.level >= 4);
    }
}

// orderHash[k] as the sum of the last k bytes of `effective` times powers of
// 257, newest byte at power 0.
uint32_t expectedOrderHash(const Bytes& effective, int k) {
    uint32_t h = 0;
    const size_t n = effective.size();
    const size_t from = n > size_t(k) ? n - size_t(k) : 0;
    for (size_t i = from; i < n; ++i) h = h * 257u + effective[i];
    return h;
}

// After a single '.' or '?' and one more byte, every order hash is shifted
// as if a 0 byte stood before that byte; doubled marks do not fire.
TEST_F(ModelSetTest, SentenceRuleInsertsAZeroAfterASingleMark) {
    struct Case {
        const char* coded;
        Bytes effective;
    };
    const Case cases[] = {
        {"end. T", {'e', 'n', 'd', '.', 0, ' ', 'T'}},
        {"end.", {'e', 'n', 'd', '.'}},
        {"why? no", {'w', 'h', 'y', '?', 0, ' ', 'n', 'o'}},
        {"a... b", {'a', '.', '.', '.', ' ', 'b'}},
        {"x..a", {'x', '.', '.', 'a'}},
        {"x??a", {'x', '?', '?', 'a'}},
        {"x.?y", {'x', '.', 0, '?', 0, 'y'}},
        {".a", {'.', 0, 'a'}},
        {"plain words", {'p', 'l', 'a', 'i', 'n', ' ', 'w', 'o', 'r', 'd', 's'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coded);
        BitPredictor predictor(1);
        feedBytes(predictor, std::string(c.coded));
        const uint32_t* h = predictor.modelSet()->orderHash();
        EXPECT_EQ(h[0], 0u);
        for (int k = 1; k <= 13; ++k) EXPECT_EQ(h[k], expectedOrderHash(c.effective, k)) << "order " << k;
    }
}

// A 3000-byte block of noise coded twice: in the repetition the match grows
// by one a byte up to 2047 (reported at a byte start after its extension,
// so as 2048 once the cap is reached); bytes whose reported length exceeds 1024 go
// through the match model alone (3 inputs) and leave the order hashes alone.
TEST_F(ModelSetTest, RepeatedBlockSwitchesToTheLongMatchPathAbove1024) {
    for (int level : {1, 4}) {
        SCOPED_TRACE(level);
        BitPredictor predictor(level);
        const Bytes block = noiseBytes(3000, 7);
        feedBytes(predictor, block);
        ModelSet& set = *predictor.modelSet();
        const int normalInputs = level >= 4 ? 412 : 48;

        int32_t previous = 0;
        int found = -1, longPathBytes = 0;
        uint32_t hashesAtSwitch[14] = {};
        for (size_t i = 0; i < block.size(); ++i) {
            feedByte(predictor, block[i]);  // ends at bitPosition 0 of the next byte
            const int32_t length = set.longMatch().reportedLength();
            if (found < 0 && length > 0) found = int(i);
            if (found >= 0 && previous <= LongMatchModel::maxLength) {
                EXPECT_EQ(length, previous == 0 ? length : previous + 1) << "byte " << i;
            }
            if (length == ModelSet::longMatchThreshold) {
                EXPECT_FALSE(set.lastBitOnLongMatchPath());
                EXPECT_EQ(set.lastInputCount(), normalInputs);
                std::copy(set.orderHash(), set.orderHash() + 14, hashesAtSwitch);
            }
            if (length > ModelSet::longMatchThreshold) {
                ++longPathBytes;
                EXPECT_TRUE(set.lastBitOnLongMatchPath()) << "byte " << i;
                EXPECT_EQ(set.lastInputCount(), 3) << "byte " << i;
            }
            EXPECT_LE(length, LongMatchModel::maxLength + 1);
            EXPECT_LE(set.longMatch().matchLength(), LongMatchModel::maxLength);
            EXPECT_GE(predictor.probability, 0);
            EXPECT_LE(predictor.probability, 4095);
            previous = length;
        }
        ASSERT_GE(found, 0);
        EXPECT_LT(found, 12) << "the repetition is found after a few bytes";
        EXPECT_EQ(previous, LongMatchModel::maxLength + 1);
        EXPECT_EQ(set.longMatch().matchLength(), LongMatchModel::maxLength);
        EXPECT_GT(longPathBytes, 1900);
        // No order hash moved while the bytes went through the long path.
        for (int k = 0; k < 14; ++k) EXPECT_EQ(set.orderHash()[k], hashesAtSwitch[k]) << "order " << k;

        // A byte that differs from the predicted one ends the match at its
        // first wrong bit, while the reported length stays for that byte.
        const int predicted = predictor.codingState().historyByte(uint32_t(set.longMatch().matchPointer()));
        const int wrong = predicted ^ 0x80;
        predictor.update((wrong >> 7) & 1);
        EXPECT_EQ(set.longMatch().matchLength(), 0);
        EXPECT_EQ(set.longMatch().reportedLength(), LongMatchModel::maxLength + 1);
        EXPECT_TRUE(set.lastBitOnLongMatchPath());
        for (int i = 6; i >= 0; --i) {
            predictor.update((wrong >> i) & 1);
        }
        EXPECT_EQ(set.longMatch().reportedLength(), 0);
        EXPECT_FALSE(set.lastBitOnLongMatchPath());
        EXPECT_EQ(set.lastInputCount(), normalInputs);
    }
}

}  // namespace
}  // namespace zerva
