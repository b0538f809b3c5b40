// The secondary estimation map: initial knots, interpolation, the choice of
// knots per context and the training of the previous call's two knots.
#include <gtest/gtest.h>

#include "predict/probability.h"
#include "predict/sse_map.h"

namespace zerva {
namespace {

class SseMapTest : public ::testing::Test {};

TEST_F(SseMapTest, FreshMapOutputs) {
    const struct { int pr, out; } cases[] = {{0, 0}, {2047, 2047}, {2048, 2050}, {4095, 4094}, {1, 0}};
    for (const auto& c : cases) {
        SseMap map(4);
        // Context 2: the first call trains knots 0 and 1 of context 0 only.
        EXPECT_EQ(map.refine(c.pr, 2, 7, 0), c.out) << "pr " << c.pr;
    }
    SseMap map(3);
    const uint16_t* knots = map.table() + 33 * 2;
    EXPECT_EQ(knots[0], 0);
    EXPECT_EQ(knots[16], 32752);
    EXPECT_EQ(knots[17], 40784);
    EXPECT_EQ(knots[31], 65488);
    EXPECT_EQ(knots[32], 65520);
}

TEST_F(SseMapTest, ChoosesTheLowerKnotInItsContext) {
    SseMap map(8);
    const struct {
        int pr;
        uint32_t cx;
        int current;
    } cases[] = {
        {2048, 3, 16 + 99}, {0, 0, 0}, {4095, 7, 31 + 231}, {2047, 1, 16 + 33}, {3000, 5, 18 + 165},
    };
    for (const auto& c : cases) {
        map.refine(c.pr, c.cx, 6, 0);
        EXPECT_EQ(map.current(), c.current) << "pr " << c.pr << " cx " << c.cx;
    }
}

// Both knots of the previous call move by (g - knot) >> rate, with
// g = 65536 + 2^rate - 2 after a 1 and 0 after a 0.
TEST_F(SseMapTest, TrainsBothPreviousKnots) {
    const struct {
        int bit, rate, lower, upper, lowerAfter, upperAfter;
    } cases[] = {
        {1, 8, 65488, 65520, 65489, 65521},
        {1, 6, 65535, 65535, 65535, 65535},
        {1, 9, 65535, 0, 65535, 128},  // (66046 - 0) >> 9 = 128
        {0, 6, 0, 32752, 0, 32240},    // -32752 >> 6 = -512 (rounds down)
        {0, 9, 0, 1, 0, 0},
        {1, 7, 32752, 40784, 33009, 40978},
    };
    for (const auto& c : cases) {
        SseMap map(2);
        map.refine(4095, 1, c.rate, 0);  // lower knot 31 of context 1
        uint16_t* knot = map.table() + map.current();
        knot[0] = uint16_t(c.lower);
        knot[1] = uint16_t(c.upper);
        map.refine(2047, 0, c.rate, c.bit);
        EXPECT_EQ(knot[0], c.lowerAfter) << "case " << c.lower << "/" << c.upper;
        EXPECT_EQ(knot[1], c.upperAfter) << "case " << c.lower << "/" << c.upper;
    }
}

TEST_F(SseMapTest, InterpolatesTrainedKnots) {
    SseMap map(1);
    uint16_t* knots = map.table();
    ASSERT_EQ(logit(3000), 258);  // knots 18 and 19, weight 2 on the upper
    knots[18] = 1000;
    knots[19] = 60000;
    EXPECT_EQ(map.refine(3000, 0, 6, 0), (1000 * 126 + 60000 * 2) >> 11);
}

}  // namespace
}  // namespace zerva
