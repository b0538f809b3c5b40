// The bit-history table's structure, advanceState's random hold-back, and
// the training rules of the HistoryMap and the DirectProbabilityMap.
#include <gtest/gtest.h>

#include <algorithm>

#include "predict/bit_history.h"
#include "predict/coding_state.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {
namespace {

struct Counts {
    int zeros, ones;
};
Counts countsOf(int state) { return {bitHistoryTable[state].zeroCount, bitHistoryTable[state].oneCount}; }

TEST(BitHistoryTableTest, SpotEntries) {
    const struct {
        int state, after0, after1, zeros, ones;
    } cases[] = {
        {0, 1, 2, 0, 0},        {1, 3, 5, 1, 0},        {30, 38, 40, 0, 4},     {41, 53, 43, 6, 0},
        {72, 44, 59, 5, 3},     {145, 150, 107, 14, 1}, {204, 120, 208, 0, 29}, {246, 250, 69, 39, 1},
        {249, 249, 135, 41, 0}, {252, 140, 252, 0, 41}, {253, 0, 0, 0, 0},      {255, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const BitHistoryEntry& e = bitHistoryTable[c.state];
        EXPECT_EQ(e.nextState[0], c.after0) << "state " << c.state;
        EXPECT_EQ(e.nextState[1], c.after1) << "state " << c.state;
        EXPECT_EQ(e.zeroCount, c.zeros) << "state " << c.state;
        EXPECT_EQ(e.oneCount, c.ones) << "state " << c.state;
    }
}

// Structural rules every entry obeys; a mistyped number breaks one of them.
TEST(BitHistoryTableTest, TransitionsAgreeWithTheCounts) {
    for (int s = 0; s < 253; ++s) {
        const Counts c = countsOf(s);
        for (int bit = 0; bit < 2; ++bit) {
            const int n = bitHistoryTable[s].nextState[bit];
            ASSERT_LT(n, 253) << "state " << s << " bit " << bit;
            ASSERT_NE(n, 0) << "state " << s << " bit " << bit;
            const Counts next = countsOf(n);
            const int seen = bit ? next.ones : next.zeros;
            const int other = bit ? next.zeros : next.ones;
            const int otherBefore = bit ? c.zeros : c.ones;
            // The bit just seen is counted; the opposite count never grows.
            EXPECT_GE(seen, 1) << "state " << s << " bit " << bit;
            EXPECT_LE(other, otherBefore) << "state " << s << " bit " << bit;
            // A one-sided history extended by its own bit gains exactly one.
            const int seenBefore = bit ? c.ones : c.zeros;
            if (otherBefore == 0) {
                EXPECT_EQ(other, 0) << "state " << s << " bit " << bit;
                EXPECT_EQ(seen, std::min(seenBefore + 1, 41)) << "state " << s << " bit " << bit;
            }
        }
    }
    for (int s = 253; s < 256; ++s) {
        const BitHistoryEntry& e = bitHistoryTable[s];
        EXPECT_EQ(e.nextState[0] | e.nextState[1] | e.zeroCount | e.oneCount, 0) << "state " << s;
    }
}

// The hold-back moves from n to n - 4, which must be the same history with
// one count fewer.
TEST(BitHistoryTableTest, HoldBackStatesAreOneCountBelow) {
    for (int n = 204; n < 253; ++n) {
        const Counts c = countsOf(n);
        const Counts b = countsOf(n - 4);
        const bool oneFewerZero = b.zeros == c.zeros - 1 && b.ones == c.ones;
        const bool oneFewerOne = b.ones == c.ones - 1 && b.zeros == c.zeros;
        EXPECT_TRUE(oneFewerZero || oneFewerOne) << "state " << n;
    }
}

class AdvanceStateTest : public ::testing::Test {
protected:
    LaggedRandom laggedRandom;  // a stream's sequence, fresh
    uint8_t advanceState(uint8_t state, int bit) { return zerva::advanceState(state, bit, laggedRandom); }
};

// A random word is drawn exactly when the table's next state is 204 or more,
// and the result is either that state or the one four below.
TEST_F(AdvanceStateTest, DrawsExactlyForHighTargets) {
    for (int s = 0; s < 253; ++s) {
        for (int bit = 0; bit < 2; ++bit) {
            const int n = bitHistoryTable[s].nextState[bit];
            const int32_t before = laggedRandom.k;
            const int result = advanceState(uint8_t(s), bit);
            const int draws = laggedRandom.k - before;
            if (n < 204) {
                EXPECT_EQ(draws, 0) << "state " << s << " bit " << bit;
                EXPECT_EQ(result, n);
            } else {
                EXPECT_EQ(draws, 1) << "state " << s << " bit " << bit;
                EXPECT_TRUE(result == n || result == n - 4) << "state " << s << " bit " << bit;
            }
        }
    }
}

TEST_F(AdvanceStateTest, ReferenceSteps) {
    EXPECT_EQ(advanceState(0, 0), 1);
    EXPECT_EQ(advanceState(0, 1), 2);
    EXPECT_EQ(advanceState(199, 1), 203);
    EXPECT_EQ(laggedRandom.k, 0);
}

// The kept step to 204 happens exactly when the low bit of the draw is 0;
// at 245..252 only when the low 7 bits are all 0.
TEST_F(AdvanceStateTest, HoldBackFollowsTheRandomWord) {
    LaggedRandom shadow;
    for (int i = 0; i < 300; ++i) {
        const uint32_t r = shadow.next();
        EXPECT_EQ(advanceState(200, 1), (r & 1) == 0 ? 204 : 200) << "draw " << i;
    }
    for (int i = 0; i < 300; ++i) {
        const uint32_t r = shadow.next();
        EXPECT_EQ(advanceState(249, 0), (r & 127) == 0 ? 249 : 245) << "draw " << i;
    }
    for (int i = 0; i < 300; ++i) {
        const uint32_t r = shadow.next();
        EXPECT_EQ(advanceState(201, 0), (r & 3) == 0 ? 205 : 201) << "draw " << i;  // k = 30
    }
}

TEST(HistoryMapTest, InitialEntries) {
    const HistoryMap map;
    const struct {
        int state, entry;
    } cases[] = {
        {0, 32768},  {1, 504},     {2, 65031},   {3, 254},     {4, 32768},
        {30, 65408}, {252, 65523}, {253, 32768}, {254, 32768}, {255, 32768},
    };
    for (const auto& c : cases) EXPECT_EQ(map.entry[c.state], c.entry) << "state " << c.state;
    EXPECT_EQ(map.lastState, 0);
}

TEST(HistoryMapTest, TrainingRule) {
    const struct {
        int start, bit, trained;
    } cases[] = {
        {32768, 1, 32896}, {32768, 0, 32640}, {65535, 1, 65535}, {0, 0, 0},
        {65534, 1, 65535}, {1, 0, 0},         {255, 0, 254},     {256, 0, 255},
    };
    for (const auto& c : cases) {
        HistoryMap map;
        map.entry[7] = uint16_t(c.start);
        map.lastState = 7;
        map.predict(9, HistoryMap::trainingTarget(c.bit));
        EXPECT_EQ(map.entry[7], c.trained) << c.start << " after " << c.bit;
    }
}

// The entry used by one call is trained by the next, with the bit coded in
// between, even when both calls name the same state.
TEST(HistoryMapTest, PredictTrainsThePreviousState) {
    HistoryMap map;
    EXPECT_EQ(map.predict(5, HistoryMap::trainingTarget(1)), 32768 >> 4);  // trains entry 0 first
    EXPECT_EQ(map.entry[0], 32896);
    EXPECT_EQ(map.predict(5, HistoryMap::trainingTarget(0)), 32640 >> 4);
    EXPECT_EQ(map.lastState, 5);
}

TEST(DirectProbabilityMapTest, TrainsCurrentAndMixesTheNewEntry) {
    CodingState coding(0);
    DirectProbabilityMap map;
    WeightMixer mixer(8, 1, 1, 0);
    map.selectRow(0x141);  // row 0x41
    EXPECT_EQ(map.rowBase, 0x4100u);
    coding.lastBit = 1;
    coding.partialByte = 3;
    map.mix(mixer, coding);
    EXPECT_EQ(map.entry[0], 32832);  // entry 0 trained with the 1
    EXPECT_EQ(map.current, 0x4103u);
    EXPECT_EQ(mixer.inputs()[0], logit(2048));
    EXPECT_EQ(mixer.inputs()[0], 1);
    coding.lastBit = 0;
    map.mix(mixer, coding);
    EXPECT_EQ(map.entry[0x4103], 32704);
}

TEST(DirectProbabilityMapTest, TrainingLimits) {
    const struct {
        int start, bit, trained;
    } cases[] = {
        {32768, 1, 32832}, {32768, 0, 32704}, {65280, 1, 65281}, {65281, 1, 65281}, {65279, 1, 65280},
        {256, 0, 256},     {257, 0, 256},     {0, 0, 0},         {100, 0, 100},
    };
    CodingState coding(0);
    for (const auto& c : cases) {
        DirectProbabilityMap map;
        WeightMixer mixer(8, 1, 1, 0);
        map.entry[0] = uint16_t(c.start);
        coding.lastBit = c.bit;
        map.mix(mixer, coding);
        EXPECT_EQ(map.entry[0], c.trained) << c.start << " after " << c.bit;
    }
}

}  // namespace
}  // namespace zerva
