// The repeat map: element lookup with move-to-front and its drop rule, the
// per-byte run record, and the mixer input while the bits agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "predict/coding_state.h"
#include "predict/probability.h"
#include "predict/repeat_map.h"

namespace zerva {
namespace {

constexpr uint32_t kElements = 64;

uint32_t homeOf(uint32_t h) { return (h * 7u) & (kElements - 1); }
uint16_t checksumOf(uint32_t h) { return uint16_t((h >> 16) ^ h); }

// Context hashes with the given home index and distinct non-zero checksums.
std::vector<uint32_t> hashesWithHome(uint32_t home, int count) {
    std::vector<uint32_t> found;
    for (uint32_t i = 1; int(found.size()) < count; ++i) {
        const uint32_t h = i * 2654435761u;
        if (homeOf(h) != home || checksumOf(h) == 0) continue;
        bool repeated = false;
        for (uint32_t f : found) repeated |= checksumOf(f) == checksumOf(h);
        if (!repeated) found.push_back(h);
    }
    return found;
}

class RepeatMapTest : public ::testing::Test {
protected:
    // The coding position the map reads.
    CodingState coding{0};

    // Completes byte c: it becomes recentByte[1], and the next context is h.
    void nextByte(RepeatMap& map, uint8_t c, uint32_t h) {
        coding.recentByte[1] = c;
        coding.bitPosition = 0;
        coding.partialByte = 1;
        map.selectContext(h, c);
    }
};

TEST_F(RepeatMapTest, StartsAtElementZero) {
    RepeatMap map(kElements);
    EXPECT_EQ(map.current(), map.table());
    EXPECT_EQ(map.current()->checksum, 0);
    EXPECT_EQ(map.predict(coding), 0);
}

TEST_F(RepeatMapTest, RunRecordPerByte) {
    RepeatMap map(kElements);
    const uint32_t h = 0x12345678, other = 0x9abcdef1;
    nextByte(map, 'x', h);
    EXPECT_EQ(map.current()->count, 0);  // a new context
    EXPECT_EQ(map.current()->checksum, checksumOf(h));
    EXPECT_EQ(map.predict(coding), 0);
    nextByte(map, 'a', other);  // 'a' followed h
    RepeatElement* e = map.findElement(h);
    EXPECT_EQ(e->count, 1);
    EXPECT_EQ(e->byte, 'a');

    // 'a' after h again and again: +1 per byte up to 255.
    int expected = 1;
    for (int i = 0; i < 300; ++i) {
        nextByte(map, 'q', h);
        nextByte(map, 'a', other);
        expected = std::min(expected + 1, 255);
        ASSERT_EQ(map.findElement(h)->count, expected) << "repeat " << i;
    }
    nextByte(map, 'q', h);
    nextByte(map, 'b', other);
    EXPECT_EQ(map.findElement(h)->count, 1);
    EXPECT_EQ(map.findElement(h)->byte, 'b');
}

// The input predicts the remembered byte's next bit while the bits so far
// agree with it: +-scaledLog(count + 1) * 16.
TEST_F(RepeatMapTest, PredictFollowsTheRememberedByte) {
    RepeatMap map(kElements);
    RepeatElement* e = map.current();
    const struct {
        int count, byte, bitPosition, partialByte, input;
    } cases[] = {
        {1, 0x80, 0, 1, 256},        {1, 0x00, 0, 1, -256},        {255, 0x41, 0, 1, -2048},
        {255, 0x41, 1, 2, 2048},     {255, 0x41, 1, 3, 0},         {3, 0x41, 7, 0xA1, 0},
        {3, 0x41, 7, 0xA0, 32 * 16}, {3, 0x40, 7, 0xA0, -32 * 16}, {0, 0x41, 0, 1, 0},
    };
    for (const auto& c : cases) {
        e->count = uint8_t(c.count);
        e->byte = uint8_t(c.byte);
        coding.bitPosition = c.bitPosition;
        coding.partialByte = c.partialByte;
        EXPECT_EQ(map.predict(coding), c.input)
            << "count " << c.count << " byte " << c.byte << " b " << c.bitPosition << " p " << c.partialByte;
    }
}

TEST_F(RepeatMapTest, FoundElementMovesToFront) {
    RepeatMap map(kElements);
    const std::vector<uint32_t> h = hashesWithHome(9, 4);
    RepeatElement* home = map.table() + 9;
    for (int j = 0; j < 4; ++j) home[j] = RepeatElement{checksumOf(h[3 - j]), uint8_t(10 + j), uint8_t(j)};
    // Home now holds h3, h2, h1, h0.
    EXPECT_EQ(map.findElement(h[1]), home);
    EXPECT_EQ(home[0].checksum, checksumOf(h[1]));
    EXPECT_EQ(home[0].count, 12);
    EXPECT_EQ(home[1].checksum, checksumOf(h[3]));
    EXPECT_EQ(home[2].checksum, checksumOf(h[2]));
    EXPECT_EQ(home[3].checksum, checksumOf(h[0]));
    EXPECT_EQ(map.findElement(h[1]), home);  // at home: nothing moves
    EXPECT_EQ(home[1].checksum, checksumOf(h[3]));
}

// A probe sequence full of other contexts drops the one of its last two
// elements with the smaller count (the last on a tie).
TEST_F(RepeatMapTest, FullProbeDropsTheWeakerOfTheLastTwo) {
    const struct { int sixth, seventh, dropped; } cases[] = {{9, 3, 6}, {3, 9, 5}, {4, 4, 6}};
    for (const auto& c : cases) {
        RepeatMap map(kElements);
        const std::vector<uint32_t> h = hashesWithHome(kElements - 1, 8);  // probes reach E + 5
        RepeatElement* home = map.table() + (kElements - 1);
        for (int j = 0; j < 7; ++j) home[j] = RepeatElement{checksumOf(h[j]), uint8_t(20 + j), uint8_t(j)};
        home[5].count = uint8_t(c.sixth);
        home[6].count = uint8_t(c.seventh);
        EXPECT_EQ(map.findElement(h[7]), home);
        EXPECT_EQ(home[0].checksum, checksumOf(h[7]));
        EXPECT_EQ(home[0].count, 0);
        EXPECT_EQ(home[0].byte, 0);
        std::vector<int> kept;
        for (int j = 1; j < 7; ++j) kept.push_back(home[j].byte);
        std::vector<int> expected;
        for (int j = 0; j < 7; ++j)
            if (j != c.dropped) expected.push_back(j);
        EXPECT_EQ(kept, expected) << "counts " << c.sixth << ", " << c.seventh;
    }
}

TEST_F(RepeatMapTest, EmptyElementInTheProbeIsClaimed) {
    RepeatMap map(kElements);
    const std::vector<uint32_t> h = hashesWithHome(20, 3);
    RepeatElement* home = map.table() + 20;
    home[0] = RepeatElement{checksumOf(h[0]), 5, 'a'};
    home[1] = RepeatElement{checksumOf(h[1]), 6, 'b'};
    EXPECT_EQ(map.findElement(h[2]), home);
    EXPECT_EQ(home[0].checksum, checksumOf(h[2]));
    EXPECT_EQ(home[0].count, 0);
    EXPECT_EQ(home[1].byte, 'a');
    EXPECT_EQ(home[2].byte, 'b');
}

}  // namespace
}  // namespace zerva
