// Reference values and properties of the probability domains: logistic,
// logit, scaledLog, the lagged random generator and the context hash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "predict/probability.h"

namespace zerva {
namespace {

class ProbabilityTest : public ::testing::Test {};

TEST_F(ProbabilityTest, LogisticReferenceValues) {
    const struct {
        int x, p;
    } cases[] = {
        {0, 2047},    {-1, 2043},      {1, 2051},       {127, 2545},       {128, 2549},
        {2047, 4094}, {-2047, 1},      {2048, 4095},    {-2048, 0},        {-128, 1546},
        {-2040, 1},   {1 << 30, 4095}, {-(1 << 30), 0}, {INT32_MAX, 4095}, {INT32_MIN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(logistic(c.x), c.p) << "x = " << c.x;
}

TEST_F(ProbabilityTest, LogisticPassesThroughEveryKnot) {
    for (int k = 0; k <= 32; ++k) {
        const int x = (k - 16) * 128;
        if (x < -2047 || x > 2047) continue;
        EXPECT_EQ(logistic(x), logisticKnot[k]) << "knot " << k;
    }
}

TEST_F(ProbabilityTest, LogitReferenceValues) {
    const struct {
        int p, x;
    } cases[] = {
        {0, -2047}, {1, -2047}, {2, -1984}, {2047, 0}, {2048, 1}, {4094, 1984}, {4095, 2047},
    };
    for (const auto& c : cases) EXPECT_EQ(logit(c.p), c.x) << "p = " << c.p;
}

// logit is the smallest x reaching p, so it never lands beyond x, and both
// directions are monotone.
TEST_F(ProbabilityTest, LogitInvertsLogisticFromBelow) {
    for (int x = -2047; x <= 2047; ++x) {
        ASSERT_LE(logit(logistic(x)), x) << "x = " << x;
        if (x > -2047) {
            ASSERT_LE(logistic(x - 1), logistic(x)) << "x = " << x;
        }
    }
    for (int p = 1; p < 4096; ++p) ASSERT_LE(logit(p - 1), logit(p)) << "p = " << p;
    for (int p = 0; p < 4095; ++p) {
        const int x = logit(p);
        ASSERT_GE(logistic(x), p) << "p = " << p;
        if (x > -2047) {
            ASSERT_LT(logistic(x - 1), p) << "p = " << p;
        }
    }
}

TEST_F(ProbabilityTest, ScaledLogReferenceValues) {
    const struct {
        int n, v;
    } cases[] = {
        {0, 0},     {1, 0},     {2, 16},     {3, 25},     {4, 32},     {8, 48},      {100, 106},
        {255, 127}, {256, 128}, {1000, 159}, {2047, 175}, {4096, 192}, {65535, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(scaledLog(c.n), c.v) << "n = " << c.n;
    for (int n = 2; n < 65536; ++n) {
        ASSERT_LE(scaledLog(n - 1), scaledLog(n)) << "n = " << n;
        ASSERT_NEAR(scaledLog(n), 16 * std::log2(double(n)), 1.5) << "n = " << n;
    }
}

TEST_F(ProbabilityTest, TablesSurviveRepeatedInitialisation) {
    const int before = logit(2);
    EXPECT_EQ(logit(2), before);
    EXPECT_EQ(scaledLog(1000), 159);
}

// The start state is a constant expression, so the process-wide generator
// is ready before any static initialiser could use it.
constexpr LaggedRandom startState;
static_assert(startState.r[2] == 2451732073u && startState.r[63] == 3913802403u, "start state");

TEST(LaggedRandomTest, StartStateAndFirstOutputs) {
    LaggedRandom g;
    EXPECT_EQ(g.r[0], 123456789u);
    EXPECT_EQ(g.r[1], 987654321u);
    EXPECT_EQ(g.r[2], 2451732073u);
    EXPECT_EQ(g.r[63], 3913802403u);
    const uint32_t expectedFirst = g.r[41] ^ g.r[10];
    EXPECT_EQ(g.next(), 2423102128u);
    EXPECT_EQ(g.r[1], expectedFirst);
    EXPECT_EQ(g.next(), 4176306563u);
    EXPECT_EQ(g.next(), 2472776840u);
}

// The counter's low 6 bits select the words; a counter about to pass the
// largest int must go on with the same sequence as a small one.
TEST(LaggedRandomTest, CounterWrapKeepsTheSequence) {
    LaggedRandom a, b;
    b.k = 0x7fffffc0;  // same low 6 bits as 0
    for (int i = 0; i < 200; ++i) ASSERT_EQ(a.next(), b.next()) << "call " << i;
    EXPECT_GE(b.k, 0);
}

TEST(ContextHashTest, ReferenceValues) {
    const struct {
        uint32_t x, i, h;
    } cases[] = {
        {0, 0, 0},
        {0, 1, 1756561409u},
        {1, 0, 3238075553u},
        {97, 5, 275404509u},
    };
    for (const auto& c : cases) EXPECT_EQ(contextHash(c.x, c.i), c.h) << c.x << ", " << c.i;
}

}  // namespace
}  // namespace zerva
