// The weight mixer: sizes, the fixed-point dot product and weight update
// (reference cases, and the packed versions held against the scalar one on
// random and saturating data), and one hand-computed two-layer bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/debug_check.h"
#include "predict/mixer_kernels.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {
namespace {

TEST(WeightMixerTest, InputCountRoundsUpToEight) {
    const struct { int n, size; } cases[] = {{1, 8}, {6, 8}, {8, 8}, {9, 16}, {412, 416}};
    for (const auto& c : cases) EXPECT_EQ(WeightMixer(c.n, 2, 1, 0).size(), c.size) << c.n;
    WeightMixer layered(12, 3, 6, 192);
    ASSERT_NE(layered.nextLayer(), nullptr);
    EXPECT_EQ(layered.nextLayer()->size(), 8);
    EXPECT_EQ(layered.nextLayer()->weightSet(0)[5], 32767);
    EXPECT_EQ(layered.weightSet(2)[15], 192);
    EXPECT_EQ(WeightMixer(12, 3, 1, 192).nextLayer(), nullptr);
}

TEST(WeightMixerTest, DotProductReferenceCases) {
    alignas(32) int16_t x[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    alignas(32) int16_t w[8] = {192, 192, 192, 192, 192, 192, 192, 192};
    EXPECT_EQ(dotProductScalar(x, w, 8), 75);
    // The shift applies to each pair: 1 * 255 twice gives 0 per pair, not 1.
    const int16_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const int16_t w255[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(dotProductScalar(ones, w255, 8), 4);  // each pair 510 >> 8 = 1
    const int16_t negative[8] = {-1, 0, -1, 0, -1, 0, -1, 0};
    EXPECT_EQ(dotProductScalar(negative, w255, 8), -4);  // -255 >> 8 = -1 per pair
    // A pair of two (-32768)^2 products wraps to -2^31 before the shift.
    const int16_t extreme[8] = {-32768, -32768, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dotProductScalar(extreme, extreme, 8), -8388608);
}

TEST(WeightMixerTest, AdjustWeightsReferenceCases) {
    const struct {
        int x, err, w, after;
    } cases[] = {
        {20000, 28672, 32760, 32767},     // t saturates to 32767, d = 7168, w saturates
        {-20000, 28672, -32760, -32768},  // t saturates to -32768, d = -7168
        {1, 7, 100, 100},                 // d rounds to 0
        {1, -7, 100, 100},
        {0, 28672, 555, 555},
        {1000, 0, -555, -555},
        {512, -14770, 256, 141},  // t = 1024, d = -231 -> -115
        {512, 13902, 256, 365},   // t = 1024, d = 217 -> 109
    };
    for (const auto& c : cases) {
        alignas(32) int16_t x[8] = {int16_t(c.x)};
        alignas(32) int16_t w[8] = {int16_t(c.w)};
        adjustWeightsScalar(x, w, 8, c.err);
        EXPECT_EQ(w[0], c.after) << "x " << c.x << " err " << c.err << " w " << c.w;
        for (int j = 1; j < 8; ++j) EXPECT_EQ(w[j], 0);
    }
}

// Random values drawn from one of three shapes per vector: anywhere in the
// 16-bit range, clustered at the saturation limits, or small.
int16_t drawValue(std::mt19937& rng, int shape) {
    switch (shape) {
    case 0: return int16_t(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    case 1:
        return int16_t(std::uniform_int_distribution<int>(0, 1)(rng) ? 32767 - int(rng() % 4)
                                                                     : -32768 + int(rng() % 4));
    default: return int16_t(std::uniform_int_distribution<int>(-2048, 2048)(rng));
    }
}

struct KernelPair {
    const char* name;
    int32_t (*dot)(const int16_t*, const int16_t*, int);
    void (*adjust)(const int16_t*, int16_t*, int, int);
    bool available;
};

TEST(MixerKernelTest, PackedVersionsMatchScalar) {
    const KernelPair packed[] = {
        {"SSE2", dotProductSse2, adjustWeightsSse2, haveSse2()},
        {"AVX2", dotProductAvx2, adjustWeightsAvx2, haveAvx2()},
        {"dispatch", dotProduct, adjustWeights, true},
    };
    const int errors[] = {28672, -28672, -28665, 7, -7, 0, 1, -1, 12345, -32768};
    std::mt19937 rng(12345);
    int compared = 0;
    for (int n = 8; n <= 416; n += 8) {
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<int16_t> x(size_t(n) + 8), w(size_t(n) + 8);
            const int xShape = trial % 3, wShape = (trial / 3 + trial) % 3;
            for (auto& v : x) v = drawValue(rng, xShape);
            for (auto& v : w) v = drawValue(rng, wShape);
            const int err = (trial & 1) ? errors[rng() % 10] : std::uniform_int_distribution<int>(-28665, 28672)(rng);
            // Offset 1 (2 bytes) puts the vectors off every 16-byte boundary.
            const int offset = trial == 5 ? 1 : 0;
            const int16_t* xs = x.data() + offset;
            const int32_t expectedDot = dotProductScalar(xs, w.data() + offset, n);
            std::vector<int16_t> expectedW = w;
            adjustWeightsScalar(xs, expectedW.data() + offset, n, err);
            for (const KernelPair& k : packed) {
                if (!k.available) continue;
                ASSERT_EQ(k.dot(xs, w.data() + offset, n), expectedDot) << k.name << " n " << n;
                std::vector<int16_t> got = w;
                k.adjust(xs, got.data() + offset, n, err);
                ASSERT_EQ(got, expectedW) << k.name << " n " << n << " err " << err;
                ++compared;
            }
        }
    }
    if (!haveAvx2()) std::printf("AVX2 not available here: compared SSE2 and the dispatcher only\n");
    EXPECT_GT(compared, 0);
}

// The versions that take several weight sets at once (six in one pass, the
// rest one by one) against the single-set scalar loops: counts around six,
// sets anywhere in a table, and a set chosen twice, which must be trained
// twice in order.
TEST(MixerKernelTest, SeveralSetsAtOnceMatchOneAtATime) {
    struct Version {
        const char* name;
        DotProductsKernel dots;
        AdjustWeightSetsKernel adjust;
        bool available;
    };
    const Version versions[] = {
        {"scalar", dotProductsScalar, adjustWeightSetsScalar, true},
        {"SSE2", dotProductsSse2, adjustWeightSetsSse2, haveSse2()},
        {"AVX2", dotProductsAvx2, adjustWeightSetsAvx2, haveAvx2()},
        {"dispatch", dotProducts, adjustWeightSets, true},
    };
    std::mt19937 rng(777);
    const int64_t setCount = 20;
    for (int n : {8, 24, 416}) {
        for (int count : {1, 2, 5, 6, 7, 13}) {
            const int64_t stride = n + 8;  // sets start off the 16-byte boundaries
            std::vector<int16_t> x(static_cast<size_t>(n)), table(static_cast<size_t>(stride * setCount));
            for (auto& v : x) v = drawValue(rng, int(rng() % 3));
            for (auto& v : table) v = drawValue(rng, int(rng() % 3));
            const size_t sets = static_cast<size_t>(count);
            std::vector<int32_t> selected(sets), err(sets);
            for (int i = 0; i < count; ++i) {
                selected[size_t(i)] = int32_t(rng() % uint32_t(setCount));
                err[size_t(i)] = std::uniform_int_distribution<int>(-28665, 28672)(rng);
            }
            if (count > 2) selected[1] = selected[0];
            std::vector<int32_t> expectedDots(sets);
            std::vector<int16_t> expectedTable = table;
            for (int i = 0; i < count; ++i) {
                expectedDots[size_t(i)] = dotProductScalar(x.data(), table.data() + selected[size_t(i)] * stride, n);
                adjustWeightsScalar(x.data(), expectedTable.data() + selected[size_t(i)] * stride, n, err[size_t(i)]);
            }
            for (const Version& v : versions) {
                if (!v.available) continue;
                std::vector<int32_t> dots(sets);
                v.dots(x.data(), table.data(), stride, selected.data(), count, n, dots.data());
                EXPECT_EQ(dots, expectedDots) << v.name << " n " << n << " count " << count;
                std::vector<int16_t> got = table;
                v.adjust(x.data(), got.data(), stride, selected.data(), err.data(), count, n);
                EXPECT_EQ(got, expectedTable) << v.name << " n " << n << " count " << count;
            }
        }
    }
}

class WeightMixerBitTest : public ::testing::Test {};

TEST_F(WeightMixerBitTest, ZeroInputsGiveAnEvenOutput) {
    WeightMixer m(20, 12, 6, 192);
    for (int i = 0; i < 20; ++i) m.add(0);
    for (int j = 0; j < 6; ++j) m.select(j & 1, 2);  // sets 0, 3, 4, 7, 8, 11
    EXPECT_EQ(m.predict(), 2047);
    EXPECT_EQ(m.inputCount(), 24);  // filled up to a multiple of 8
    EXPECT_EQ(m.nextLayer()->inputCount(), 8);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.nextLayer()->inputs()[i], 0);
}

// One bit through both layers, by hand: input 512 with weight 256 gives a
// dot product of 512, logistic(16) = 2110 per chosen set, logit(2110) = 16
// into the second layer, whose dot (16*32767*2) >> 8 = 4095 >> 8 = 15 gives
// logistic(15) = 2106.  With a 0 coded, err = -2110*7 moves the chosen
// first-layer weights to 141, and the second layer (trained lazily at the
// next predict) by err = -2106*7 to 32763.
TEST_F(WeightMixerBitTest, TwoLayerBitByHand) {
    WeightMixer m(8, 4, 2, 256);
    m.add(512);
    m.select(1, 2);
    m.select(1, 2);  // set 2 + 1 = 3
    EXPECT_EQ(m.predict(), 2106);

    m.train(0);
    EXPECT_EQ(m.inputCount(), 0);
    EXPECT_EQ(m.selectedCount(), 0);
    EXPECT_EQ(m.weightSet(1)[0], 141);
    EXPECT_EQ(m.weightSet(3)[0], 141);
    EXPECT_EQ(m.weightSet(1)[1], 256);  // zero input: weight unchanged
    EXPECT_EQ(m.weightSet(0)[0], 256);  // not chosen
    EXPECT_EQ(m.weightSet(2)[0], 256);
    EXPECT_EQ(m.nextLayer()->weightSet(0)[0], 32767);  // not yet

    m.add(0);
    m.select(0, 1);
    EXPECT_EQ(m.predict(), 2047);
    const int16_t* second = m.nextLayer()->weightSet(0);
    EXPECT_EQ(second[0], 32763);
    EXPECT_EQ(second[1], 32763);
    EXPECT_EQ(second[2], 32767);
}

// With the debug checks on, the mixer stops a model set that adds more
// inputs than it was made for, chooses more sets, or picks a set outside its
// selector's range, before any of it can write past a table.
TEST(MixerDeathTest, OutOfBoundsUseIsCaughtByTheDebugChecks) {
#if ZERVA_DEBUG_CHECKS
    const char* inputs = "check failed: more mixer inputs than the mixer was made for";
    EXPECT_DEATH(
        {
            WeightMixer m(8, 4, 2, 0);
            for (int i = 0; i < 9; ++i) m.add(1);
        },
        inputs);
    EXPECT_DEATH(
        {
            WeightMixer m(8, 4, 2, 0);
            m.appendInputs(9);
        },
        inputs);
    EXPECT_DEATH(
        {
            WeightMixer m(8, 4, 2, 0);
            m.select(0, 1);
            m.select(0, 1);
            m.select(0, 1);
        },
        "check failed: more weight sets chosen than the mixer was made for");
    EXPECT_DEATH(
        {
            WeightMixer m(8, 4, 2, 0);
            m.select(2, 2);
        },
        "check failed: a weight-set selector outside its range");
    EXPECT_DEATH(
        {
            WeightMixer m(8, 4, 2, 0);
            m.select(1, 2);
            m.select(0, 3);
        },
        "check failed: a weight-set selector outside its range");
#else
    GTEST_SKIP() << "built without ZERVA_DEBUG_CHECKS";
#endif
}

}  // namespace
}  // namespace zerva
