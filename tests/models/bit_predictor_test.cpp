// The bit predictor's update of its coding position: the first call,
// byte completion, the '.'/'?' rule, the miss-history threshold and the SSE
// rate switches at 4 MiB and 8 MiB of coded bytes.
#include <gtest/gtest.h>

#include "models/sse_chain.h"
#include "predict/probability.h"
#include "predictor_harness.h"

namespace zerva {
namespace {

using modeltest::feedByte;
using modeltest::feedBytes;

// Each test drives a predictor or an SSE chain by hand and then reads the state it left behind.
// Coding state is held by reference, so one variable shows the effect of every later update. Bits
// go in most significant first, and byte-level fields are compared only after whole bytes. Where a
// case depends on a starting value, such as a knot or an empty history, it builds fresh objects.
// Two tests write a stream position directly instead of feeding megabytes.
class BitPredictorTest : public ::testing::Test {};

TEST_F(BitPredictorTest, FirstUpdateAdvancesOneBitAndTrainsKnotsZeroAndOneOfContextZero) {
    const int initialKnot1 = logistic(-15 * 128) * 16;  // 32
    for (int bit : {0, 1}) {
        SCOPED_TRACE(bit);
        BitPredictor predictor(1);
        const CodingState& coding = predictor.codingState();
        ASSERT_NE(predictor.modelSet(), nullptr);  // made with the predictor
        predictor.update(bit);
        EXPECT_EQ(coding.bitPosition, 1);
        // A leading 1 marks how many bits have arrived, so the first bit gives 1 * 2 + bit: 2 or
        // 3.
        EXPECT_EQ(coding.partialByte, 2 + bit);
        EXPECT_EQ(coding.streamPosition, 0);
        ASSERT_NE(predictor.sseChain(), nullptr);
        for (int m = 0; m < 6; ++m) {
            const uint16_t* knots = predictor.sseChain()->map(m).table();
            if (bit == 0) {
                EXPECT_EQ(knots[0], 0) << "map " << m;
                // The step toward 0 rounds down: -32 shifted right by the rate is -1, not 0, so 32
                // becomes 31.
                EXPECT_EQ(knots[1], initialKnot1 - 1) << "map " << m;
            } else {
                EXPECT_GT(knots[0], 0) << "map " << m;
                EXPECT_GT(knots[1], initialKnot1) << "map " << m;
            }
            // Knot 2 still has its starting value, which shows that training touches only the two
            // knots around the input.
            EXPECT_EQ(knots[2], logistic(-14 * 128) * 16) << "map " << m;
        }
        EXPECT_GE(predictor.probability, 0);
        EXPECT_LE(predictor.probability, 4095);
    }
}

TEST_F(BitPredictorTest, EightUpdatesCompleteTheFirstByte) {
    BitPredictor predictor(1);
    CodingState& coding = predictor.codingState();
    feedByte(predictor, 0xA7);
    EXPECT_EQ(coding.history[0], 0xA7);
    EXPECT_EQ(coding.streamPosition, 1);
    EXPECT_EQ(coding.partialByte, 1);
    EXPECT_EQ(coding.bitPosition, 0);
    EXPECT_EQ(coding.recentByte[1], 0xA7);
    EXPECT_EQ(coding.lastFourBytes, 0xA7u);
    EXPECT_EQ(coding.charClassHistory, 1u);  // high nibble 10: class 1
}

// The '.' rule: after '.' or '?' the byte before reads as 46 in recentByte[2]
// and normFourBytes (class 3 in charClassHistory), and that 46 moves on with
// the later shifts.  The history buffer and lastFourBytes keep the truth.
TEST_F(BitPredictorTest, PeriodAndQuestionMarkRewriteThePreviousByte) {
    struct Case {
        const char* bytes;
        uint8_t recent[5];  // recentByte[1..4]
        uint32_t norm, last, classes;
    };
    // Classes take two bits per byte, newest lowest. In "ab.c" the '.' turns 'b' into 46 while 'a'
    // stays, so the classes are 2, 3, 3, 2, or binary 10111110 = 0xBE.
    const Case cases[] = {
        {"a.", {'.', '.', 0, 0}, 0x2E2E, 0x612E, 0x0F},
        {"a?", {'?', '.', 0, 0}, 0x2E3F, 0x613F, 0x0E},
        {"a.b", {'b', '.', '.', 0}, 0x2E2E62, 0x612E62, 0x3E},
        {"ab.c", {'c', '.', '.', 'a'}, 0x612E2E63, 0x61622E63, 0xBE},
        {"a..", {'.', '.', '.', 0}, 0x2E2E2E, 0x612E2E, 0x3F},
        {"A1b", {'b', '1', 'A', 0}, 0x413162, 0x413162, 0x2A},
        {"\xE9\x80 ", {' ', 0x80, 0xE9, 0}, 0xE98020, 0xE98020, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        BitPredictor predictor(1);
        CodingState& coding = predictor.codingState();
        feedBytes(predictor, std::string(c.bytes));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(coding.recentByte[i + 1], c.recent[i]) << "recentByte " << i + 1;
        EXPECT_EQ(coding.normFourBytes, c.norm);
        EXPECT_EQ(coding.lastFourBytes, c.last);
        EXPECT_EQ(coding.charClassHistory, c.classes);
        // The loop stops at the terminating zero, so no case may contain a 0 byte. The cast keeps
        // 0xE9 from comparing as a negative number where char is signed.
        for (size_t i = 0; c.bytes[i]; ++i) EXPECT_EQ(coding.history[i], uint8_t(c.bytes[i]));
    }
}

TEST_F(BitPredictorTest, MissHistoryMarksBitsGivenLessThanAboutSeventyPercent) {
    struct Case {
        int probability, bit, missed;
    };
    // The pairs sit on both sides of the limit of 2880. For a 0 bit the share is 4095 -
    // probability: 1216 leaves 2879, a miss, and 1215 leaves 2880, no miss.
    const Case cases[] = {
        {2048, 1, 1}, {3000, 1, 0}, {2879, 1, 1}, {2880, 1, 0}, {1216, 0, 1}, {1215, 0, 0}, {4095, 0, 1}, {0, 0, 0},
    };
    // One predictor serves all cases because the history accumulates; after the eighth it is
    // binary 10101010.
    BitPredictor predictor(1);
    CodingState& coding = predictor.codingState();
    uint32_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probability);
        // update() judges the bit against the probability stored here and then replaces it, so it
        // must be set before every call.
        predictor.probability = c.probability;
        predictor.update(c.bit);
        expected = expected * 2 + uint32_t(c.missed);
        EXPECT_EQ(coding.missHistory, expected);
    }
}

// The first refine of a fresh chain trains knot 0 of context 0 from 0 with
// bit 1, so the knot shows the rate: (65536 + 2^r - 2) >> r.
TEST_F(BitPredictorTest, SseRatesStepUpAfterFourAndEightMebibytes) {
    struct Case {
        int32_t streamPosition;
        int rate;
    };
    // Both limits are exclusive: the rate changes one byte after 4194304 and 8388608.
    const Case cases[] = {{0, 6}, {4194304, 6}, {4194305, 7}, {8388608, 7}, {8388609, 8}};
    // Rates 6, 7, 8 and 9 give 1024, 512, 256 and 128, so a wrong rate cannot pass unnoticed.
    auto knotAfterOneStep = [](int rate) { return ((65536 + (1 << rate) - 2) >> rate); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamPosition);
        SseChain chain;
        CodingState coding(1);
        coding.streamPosition = c.streamPosition;
        coding.lastBit = 1;
        chain.refine(2048, coding);
        EXPECT_EQ(chain.map(0).table()[0], knotAfterOneStep(8)) << "A1 keeps rate 8";
        EXPECT_EQ(chain.map(1).table()[0], knotAfterOneStep(c.rate)) << "A2";
        EXPECT_EQ(chain.map(2).table()[0], knotAfterOneStep(c.rate)) << "A3";
        EXPECT_EQ(chain.map(3).table()[0], knotAfterOneStep(c.rate + 1)) << "A4";
        EXPECT_EQ(chain.map(4).table()[0], knotAfterOneStep(c.rate)) << "A5";
        EXPECT_EQ(chain.map(5).table()[0], knotAfterOneStep(c.rate + 1)) << "A6";
    }
}

// A long stream position must reach the SSE maps through update() too.
TEST_F(BitPredictorTest, StreamPositionPastEightMebibytesKeepsCoding) {
    BitPredictor predictor(1);
    CodingState& coding = predictor.codingState();
    feedBytes(predictor, std::string("ab"));
    // The jump comes between whole bytes. 'c' is coded at the limit itself and 'd' one past it,
    // where the last rate applies.
    coding.streamPosition = 8388608;
    feedBytes(predictor, std::string("cd"));
    EXPECT_EQ(coding.streamPosition, 8388610);
    EXPECT_EQ(coding.history[8388608 & coding.historyMask], 'c');
    EXPECT_GE(predictor.probability, 0);
    EXPECT_LE(predictor.probability, 4095);
}

}  // namespace
}  // namespace zerva
