// Hashed context storage: the slot replacement rule of the bucket table, and
// ContextHashModel::mix driven bit by bit over small hand-made byte
// sequences (six inputs per context, pre-filled slots, run counts,
// checksums under both checksumShift values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "predict/coding_state.h"
#include "predict/context_hash_model.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {
namespace {

// The coding position the models of these tests read: one stream's,
// started afresh by each test.
CodingState coding(0);

// ---- BucketTable::findSlot ----

TEST(BucketTableTest, FindSlotHitsAndReplacement) {
    const struct {
        const char* what;
        uint8_t recent;
        uint8_t priority[7];  // byte 0 of each slot
        uint16_t key;         // slot j holds checksum 10 + j
        int slot;
        uint8_t recentAfter;
    } cases[] = {
        {"hit on the newest slot", 0x23, {9, 9, 9, 9, 9, 9, 9}, 13, 3, 0x23},
        {"hit elsewhere moves it to newest", 0x23, {9, 9, 9, 9, 9, 9, 9}, 15, 5, 0x35},
        {"miss: smallest priority, lower slot on ties", 0x21, {5, 0, 0, 3, 9, 3, 7}, 99, 3, 243},
        {"miss: the last two used are kept", 0x10, {0, 0, 4, 4, 4, 4, 4}, 99, 2, 242},
        {"miss after a miss: only one slot kept", 244, {5, 5, 5, 5, 0, 5, 5}, 99, 0, 240},
        {"miss after a miss: 15 names no slot", 246, {7, 7, 7, 7, 7, 7, 1}, 99, 0, 240},
    };
    for (const auto& c : cases) {
        alignas(64) Bucket buckets[2] = {};
        BucketTable table{buckets, 2};
        Bucket& b = buckets[1];
        b.recent = c.recent;
        for (int j = 0; j < 7; ++j) {
            b.checksum[j] = uint16_t(10 + j);
            std::memset(b.slot[j], 0x5A, 7);
            b.slot[j][0] = c.priority[j];
        }
        uint8_t* found = table.findSlot(1, c.key);
        EXPECT_EQ(found, b.slot[c.slot]) << c.what;
        EXPECT_EQ(b.recent, c.recentAfter) << c.what;
        EXPECT_EQ(b.checksum[c.slot], c.key) << c.what;
        const bool claimed = c.key == 99;
        for (int i = 0; i < 7; ++i) {
            const int expected = claimed ? 0 : (i == 0 ? c.priority[c.slot] : 0x5A);
            EXPECT_EQ(found[i], expected) << c.what << ", byte " << i;
        }
        for (int j = 0; j < 7; ++j) {
            if (j != c.slot) {
                EXPECT_EQ(b.checksum[j], 10 + j) << c.what;
            }
        }
    }
}

// The packed findSlot (one compare of all seven checksums, a branch-free
// choice of the slot to replace) against the slot-by-slot rule, on buckets
// drawn at random from few checksums and states, so that repeated checksums,
// ties of priority and every recent value occur: the same slot and the same
// 64 bytes afterwards.
TEST(BucketTableTest, FindSlotAgreesWithTheScalarRule) {
    uint32_t seed = 12345;
    auto draw = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    alignas(64) Bucket packed[1];
    alignas(64) Bucket scalar[1];
    BucketTable packedTable{packed, 1};
    BucketTable scalarTable{scalar, 1};
    int hits = 0, claims = 0;
    for (int round = 0; round < 20000; ++round) {
        Bucket b;
        for (int j = 0; j < 7; ++j) {
            b.checksum[j] = uint16_t(draw(6));
            for (int i = 0; i < 7; ++i) b.slot[j][i] = uint8_t(draw(4) * 60);
        }
        const uint32_t previous = draw(8);
        // A table only ever holds buckets whose newest slot is the first
        // with its checksum (a hit makes the first hit the newest, a claim
        // takes a checksum no other slot has), and the packed rule counts
        // on it: draw only such buckets.
        const uint32_t drawn = draw(7);
        const uint32_t newest = uint32_t(std::find(b.checksum, b.checksum + 7, b.checksum[drawn]) - b.checksum);
        b.recent = uint8_t(((previous == 7 ? 15 : previous) << 4) + newest);
        const uint16_t key = uint16_t(draw(8));
        packed[0] = b;
        scalar[0] = b;
        const uint8_t* found = packedTable.findSlot(0, key);
        const uint8_t* expected = scalarTable.findSlotScalar(0, key);
        ASSERT_EQ(found - packed[0].slot[0], expected - scalar[0].slot[0]) << "round " << round;
        ASSERT_EQ(std::memcmp(&packed[0], &scalar[0], sizeof(Bucket)), 0) << "round " << round;
        const bool present = std::find(b.checksum, b.checksum + 7, key) != b.checksum + 7;
        (present ? hits : claims) += 1;
    }
    EXPECT_GT(hits, 1000);
    EXPECT_GT(claims, 1000);
}

// ---- ContextHashModel::mix ----

// What one mix call gave: where it ran, its return value, the inputs added.
struct MixRecord {
    int byteIndex;  // bytes completed before this one
    int bitPosition;
    int known;
    std::vector<int> inputs;
};

// Plays the bit predictor's part: codes bytes bit by bit, keeps the coding
// position, calls setContexts at each byte start and mix after every bit.
class ModelDriver {
public:
    ModelDriver(ContextHashModel& model, int contexts, std::function<void(ContextHashModel&)> setContexts)
        : model_(model), mixer_(6 * contexts, 1, 1, 0), setContexts_(std::move(setContexts)) {}

    void codeByte(uint8_t c) {
        for (int j = 7; j >= 0; --j) {
            coding.lastBit = (c >> j) & 1;
            coding.partialByte = coding.partialByte * 2 + coding.lastBit;
            if (coding.partialByte >= 256) {
                for (int k = 8; k > 1; --k) coding.recentByte[k] = coding.recentByte[k - 1];
                coding.recentByte[1] = uint8_t(coding.partialByte - 256);
                coding.partialByte = 1;
                ++bytesDone_;
            }
            coding.bitPosition = (coding.bitPosition + 1) & 7;
            if (coding.bitPosition == 0) setContexts_(model_);
            MixRecord r{bytesDone_, coding.bitPosition, model_.mix(mixer_, coding), {}};
            r.inputs.assign(mixer_.inputs(), mixer_.inputs() + mixer_.inputCount());
            mixer_.train(0);  // nothing selected: this only clears the inputs
            records.push_back(r);
            if (afterMix) afterMix(records.back());
        }
    }
    void codeBytes(const std::string& bytes) {
        for (char c : bytes) codeByte(uint8_t(c));
    }
    // The mix at bit position b of byte number n (n >= 1, or b >= 1).
    const MixRecord& at(int n, int b) const { return records.at(size_t(8 * n + b - 1)); }

    std::vector<MixRecord> records;
    std::function<void(const MixRecord&)> afterMix;

private:
    ContextHashModel& model_;
    WeightMixer mixer_;
    std::function<void(ContextHashModel&)> setContexts_;
    int bytesDone_ = 0;
};

// The five state inputs for probability q of a state with these counts.
std::vector<int> stateInputs(int q, int state) {
    const int s2 = logit(q) >> 2, h = q >> 4;
    const int z = bitHistoryTable[state].zeroCount == 0, o = bitHistoryTable[state].oneCount == 0;
    return {s2, 2 * h - 255, (z - o) * s2, (z ? h : 0) - (o ? 255 - h : 0), (z ? 255 - h : 0) - (o ? h : 0)};
}

// The shape of the state behind one context's six inputs: 0 empty, 1 only
// zeros, 2 only ones, 3 both; -1 if the inputs fit none of the shapes.
int stateShapeOf(const int* in) {
    const int s2 = in[1], h = (in[2] + 255) / 2;
    const int shapes[4][3] = {
        {0, 2 * h - 255, 255 - 2 * h},  // empty: both counts zero
        {-s2, h - 255, -h},             // no ones
        {s2, h, 255 - h},               // no zeros
        {0, 0, 0},
    };
    for (int shape = 0; shape < 4; ++shape)
        if (in[3] == shapes[shape][0] && in[4] == shapes[shape][1] && in[5] == shapes[shape][2]) return shape;
    return -1;
}

uint16_t checksumFor(uint32_t hash, int i, int shift) {
    return uint16_t((((hash >> 16) >> shift) << shift) + (shift ? uint32_t(i) : 0));
}

// The slot of checksum k in bucket (hash + p) & mask, or nullptr.
uint8_t* slotOf(ContextHashModel& model, uint32_t hash, uint32_t p, uint16_t k) {
    Bucket& b = model.table().buckets[(hash + p) & (model.table().count - 1)];
    for (int j = 0; j < 7; ++j)
        if (b.checksum[j] == k) return b.slot[j];
    return nullptr;
}

int streamBit(const std::string& bytes, int index) {
    return (uint8_t(bytes[size_t(index / 8)]) >> (7 - index % 8)) & 1;
}

class ContextHashModelTest : public ::testing::Test {
protected:
    void SetUp() override { coding.restart(); }
};

// Order-1 context over "abab": the context 'a' is new at byte 1 and recurs
// at byte 3, when its bit-2 and bit-5 slots have been pre-filled from the 'b'
// that followed it.  The state each bit must use is known, so a HistoryMap
// fed the same states gives the exact six inputs.
TEST_F(ContextHashModelTest, NewContextThenFirstRecurrence) {
    const std::string bytes = "abab";
    ContextHashModel model(16384, 1, coding.random);
    ModelDriver driver(model, 1, [](ContextHashModel& m) { m.set(coding.recentByte[1]); });
    std::vector<uint8_t> tableAtBit2;
    const auto tableBytes = [&] {
        const uint8_t* t = reinterpret_cast<const uint8_t*>(model.table().buckets);
        return std::vector<uint8_t>(t, t + 16384);
    };
    driver.afterMix = [&](const MixRecord& r) {
        if (r.byteIndex == 1 && r.bitPosition == 2) tableAtBit2 = tableBytes();
        if (r.byteIndex == 1 && r.bitPosition == 7) {
            // A new context keeps no states after bit 2: nothing was looked
            // up or trained since.
            EXPECT_EQ(tableBytes(), tableAtBit2);
        }
    };
    driver.codeBytes(bytes);

    for (int b = 1; b < 8; ++b) {  // no context set during the first byte
        EXPECT_TRUE(driver.at(0, b).inputs.empty()) << "bit " << b;
        EXPECT_EQ(driver.at(0, b).known, 0);
    }
    // Bytes 1 and 2 under new contexts: state 0 throughout, run input 0.
    // Byte 3 under 'a': bits 0-1 from the slot trained by the first 'b',
    // bits 2-7 from the pre-filled slots; the run input (count 2) predicts
    // every bit of 'b' with strength scaledLog(3) << 3 = 200.
    const int expectedState[4][8] = {{}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 2, 1, 1, 1, 2, 1}};
    HistoryMap shadow;
    for (int n = 1; n < 4; ++n) {
        for (int b = 0; b < 8; ++b) {
            const int state = expectedState[n][b];
            coding.lastBit = streamBit(bytes, 8 * n + b - 1);
            std::vector<int> expected =
                stateInputs(shadow.predict(state, HistoryMap::trainingTarget(coding.lastBit)), state);
            const int runInput = n == 3 ? (streamBit(bytes, 8 * n + b) ? 200 : -200) : 0;
            expected.insert(expected.begin(), runInput);
            const MixRecord& r = driver.at(n, b);
            EXPECT_EQ(r.inputs, expected) << "byte " << n << " bit " << b;
            EXPECT_EQ(r.known, state > 0 ? 1 : 0) << "byte " << n << " bit " << b;
        }
    }

    const uint32_t hashA = contextHash('a', 0);
    const uint16_t k = checksumFor(hashA, 0, 3);
    const uint32_t v = 'b' + 256;
    const uint8_t* byteSlot = slotOf(model, hashA, 1, k);
    ASSERT_NE(byteSlot, nullptr);
    EXPECT_EQ(byteSlot[3], 4);  // 'b' followed 'a' twice in a row
    EXPECT_EQ(byteSlot[4], 'b');
    EXPECT_NE(slotOf(model, hashA, v >> 6, k), nullptr);  // the pre-filled slots
    EXPECT_NE(slotOf(model, hashA, v >> 3, k), nullptr);
}

// One context that every byte completes: the run count goes 2, 4, ... 254
// and stays; another byte sets it to 1.  The run input has strength
// scaledLog(r + 1) << 3 for even counts and << 2 for odd ones.
TEST_F(ContextHashModelTest, RunCountSteps) {
    ContextHashModel model(16384, 1, coding.random);
    ModelDriver driver(model, 1, [](ContextHashModel& m) { m.set(777); });
    const uint32_t hash = contextHash(777, 0);
    const uint16_t k = checksumFor(hash, 0, 3);
    driver.codeByte('z');  // the first byte: no context yet
    driver.codeByte('z');  // the context's first byte
    std::vector<int> shapes;
    for (int n = 2; n < 140; ++n) {
        driver.codeByte('z');
        const uint8_t* slot = slotOf(model, hash, 1, k);
        ASSERT_NE(slot, nullptr);
        const int count = std::min(2 * n, 254);
        ASSERT_EQ(slot[3], count) << "after byte " << n;
        ASSERT_EQ(slot[4], 'z');
        // 'z' starts with a 0 bit; the record speaks at bit 0 of the next byte.
        ASSERT_EQ(driver.records.back().inputs[0], -(scaledLog(count + 1) << 3)) << "after byte " << n;
    }
    driver.codeByte('y');
    const uint8_t* slot = slotOf(model, hash, 1, k);
    EXPECT_EQ(slot[3], 1);
    EXPECT_EQ(slot[4], 'y');
    EXPECT_EQ(driver.records.back().inputs[0], -(scaledLog(2) << 2));
    driver.codeBytes("zyzy");

    // Every context's inputs have one of the four state shapes, and all
    // four occur here (after 'z' and 'y' disagree in their last bits).
    int seen[4] = {};
    for (const MixRecord& r : driver.records) {
        if (r.inputs.empty()) continue;
        const int shape = stateShapeOf(r.inputs.data());
        ASSERT_GE(shape, 0) << "byte " << r.byteIndex << " bit " << r.bitPosition;
        ++seen[shape];
    }
    for (int shape = 0; shape < 4; ++shape) EXPECT_GT(seen[shape], 0) << "shape " << shape;
}

uint32_t inverseOf(uint32_t odd) {
    uint32_t inv = odd;
    for (int i = 0; i < 5; ++i) inv *= 2 - odd * inv;
    return inv;
}

// The context value x that contextHash(x, i) maps to hash.
uint32_t contextValueFor(uint32_t hash, uint32_t i) {
    uint32_t a = (hash - i) * inverseOf(987654323u);
    a = (a >> 16) | (a << 16);
    return (a - i) * inverseOf(123456791u);
}

// Contexts 0 and 8 with the same hash: with checksumShift 3 their
// checksums differ by 8 and they get two slots of the one bucket; with 0
// they share one slot.
TEST_F(ContextHashModelTest, ChecksumShiftSeparatesContextNumbers) {
    const uint32_t hash = 0x12356789;
    ASSERT_EQ(contextHash(contextValueFor(hash, 8), 8), hash);
    for (int shift : {3, 0}) {
        coding.restart();
        ContextHashModel model(16384, 9, coding.random, shift);
        ModelDriver driver(model, 9, [&](ContextHashModel& m) {
            m.set(contextValueFor(hash, 0));
            for (uint32_t i = 1; i < 8; ++i) m.set(contextValueFor(0x00AB0000u * i + 0x3000u * i, i));
            m.set(contextValueFor(hash, 8));
        });
        driver.codeBytes("q");
        ASSERT_EQ(model.setCount(), 9);
        ASSERT_EQ(driver.records.back().inputs.size(), 54u);
        const Bucket& b = model.table().buckets[(hash + 1) & (model.table().count - 1)];
        int slots0 = 0, slots8 = 0;
        for (int j = 0; j < 7; ++j) {
            slots0 += b.checksum[j] == checksumFor(hash, 0, shift);
            slots8 += b.checksum[j] == checksumFor(hash, 8, shift);
        }
        if (shift == 3) {
            EXPECT_EQ(checksumFor(hash, 0, 3), 0x1230);
            EXPECT_EQ(checksumFor(hash, 8, 3), 0x1238);
            EXPECT_EQ(slots0, 1);
            EXPECT_EQ(slots8, 1);
        } else {
            EXPECT_EQ(checksumFor(hash, 8, 0), 0x1235);
            EXPECT_EQ(slots0, 1);  // one slot, found again by context 8
        }
    }
}

// The owner sets its contexts at bit 0; after bit 7 the count starts again.
TEST_F(ContextHashModelTest, SetCountRestartsEveryByte) {
    ContextHashModel model(16384, 3, coding.random);
    ModelDriver driver(model, 3, [](ContextHashModel& m) {
        m.set(1);
        m.set(2);
        m.set(coding.recentByte[1]);
    });
    driver.codeBytes("hello");
    for (const MixRecord& r : driver.records) {
        if (r.byteIndex == 0) continue;
        ASSERT_EQ(r.inputs.size(), 18u) << "byte " << r.byteIndex << " bit " << r.bitPosition;
    }
    EXPECT_EQ(model.setCount(), 3);  // set for byte 5 at its bit 0
}

// With the debug checks on, a model asked for no contexts or for more than
// its slots hold stops before it is built.
TEST(ContextHashModelDeathTest, ContextCountOutOfRangeIsCaughtByTheDebugChecks) {
#if ZERVA_DEBUG_CHECKS
    for (int contexts : {0, ContextHashModel::maxContexts + 1}) {
        EXPECT_DEATH(ContextHashModel(16384, contexts, coding.random), "check failed: ContextHashModel")
            << contexts << " contexts";
    }
#else
    GTEST_SKIP() << "the debug checks are off in this build (ZERVA_DEBUG_CHECKS)";
#endif
}

}  // namespace
}  // namespace zerva
