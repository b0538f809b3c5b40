// The arithmetic coder driven by test-only predictors: a scripted one whose
// probability follows a fixed schedule, and a small adaptive one.  The
// coded stream is the archive format, so these tests hold exact intervals
// and bytes where they are known, and round trips everywhere else.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "coder/arithmetic_coder.h"

namespace zerva {
namespace {

// After the k-th update the probability is schedule(k); the coder itself
// starts every predictor at 2048.
int (*schedule)(int64_t) = nullptr;

struct ScriptedPredictor {
    int probability = 2048;
    int64_t updates = 0;
    int lastBit = -1;
    void update(int bit) {
        lastBit = bit;
        probability = schedule(++updates);
    }
};

// Order-0 bitwise model: one probability per partial byte, moved an eighth
// of the way towards each bit.
struct AdaptivePredictor {
    int probability = 2048;
    int partial = 1;
    int table[256];
    AdaptivePredictor() {
        for (int& p : table) p = 2048;
    }
    void update(int bit) {
        int& p = table[partial];
        p += ((bit << 12) - bit - p) >> 3;
        partial = (partial << 1) | bit;
        if (partial >= 256) partial = 1;
        probability = table[partial];
    }
};

using ScriptedCoder = BasicArithmeticCoder<ScriptedPredictor>;
using AdaptiveCoder = BasicArithmeticCoder<AdaptivePredictor>;

class CoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        if (file_) std::fclose(file_);
        schedule = nullptr;
    }
    std::vector<uint8_t> fileBytes() {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<uint8_t> bytes;
        int c;
        while ((c = std::getc(file_)) != EOF) bytes.push_back(uint8_t(c));
        std::rewind(file_);
        return bytes;
    }
    void replaceFile(const std::vector<uint8_t>& bytes) {
        std::fclose(file_);
        file_ = std::tmpfile();
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::rewind(file_);
    }

    std::FILE* file_ = nullptr;
    int level_ = 4;  // the level every coder of a test is made with
};

uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
}

// Every probability 0..4095 in turn, eight bits each, with bits drawn at
// random so that each probability meets both likely and unlikely bits.
TEST_F(CoderTest, EveryProbabilityRoundTrips) {
    schedule = [](int64_t k) { return int((k / 8) % 4096); };
    const int bits = 4096 * 8 * 2;
    std::vector<int> coded(bits);
    uint32_t state = 12345;
    {
        ScriptedCoder coder(CoderMode::compress, file_, level_);
        for (int i = 0; i < bits; ++i) {
            coded[i] = int(nextRandom(state) & 1);
            coder.codeBit(coded[i]);
            ASSERT_LE(coder.low(), coder.high());
            ASSERT_NE((coder.low() ^ coder.high()) & 0xFF000000u, 0u) << "after bit " << i;
        }
        coder.flush();
    }
    std::rewind(file_);
    ScriptedCoder decoder(CoderMode::decompress, file_, level_);
    for (int i = 0; i < bits; ++i) ASSERT_EQ(decoder.codeBit(0), coded[i]) << "bit " << i;
    EXPECT_EQ(decoder.bytesPastEnd(), 3) << "only the flushed byte ends the body; the rest reads as 255";
}

// The interval after one bit from the initial [0, 0xFFFFFFFF], worked out by
// hand: p is pr + 1 below 2048 and pr from there on; the value 1 owns the
// lower part; equal top bytes go out at once.
TEST_F(CoderTest, FirstBitIntervalsAtEdgeProbabilities) {
    struct Case {
        int probability;
        int bit;
        uint32_t low, high;
        std::vector<uint8_t> written;
    };
    const Case cases[] = {
        {2048, 1, 0x00000000u, 0x7FFFFFFFu, {}},     {2048, 0, 0x80000000u, 0xFFFFFFFFu, {}},
        {2047, 1, 0x00000000u, 0x7FFFFFFFu, {}},   // same p as 2048
        {0, 1, 0x00000000u, 0x0FFFFFFFu, {0x00}},  // p = 1: high = 0x000FFFFF, shifted out
        {0, 0, 0x00100000u, 0xFFFFFFFFu, {}},        {4095, 1, 0x00000000u, 0xFFEFFFFFu, {}},
        {4095, 0, 0xF0000000u, 0xFFFFFFFFu, {0xFF}},  // low = 0xFFF00000, shifted out
    };
    for (const Case& c : cases) {
        static int fixed;
        fixed = c.probability;
        schedule = [](int64_t) { return fixed; };
        replaceFile({});
        ScriptedCoder coder(CoderMode::compress, file_, level_);
        coder.predictor().probability = c.probability;
        coder.codeBit(c.bit);
        EXPECT_EQ(coder.low(), c.low) << "pr " << c.probability << " bit " << c.bit;
        EXPECT_EQ(coder.high(), c.high) << "pr " << c.probability << " bit " << c.bit;
        EXPECT_EQ(fileBytes(), c.written) << "pr " << c.probability << " bit " << c.bit;
    }
}

TEST_F(CoderTest, PredictorLearnsEachBitBeforeTheNext) {
    // The probability used for bit k must be the one the k-th update left.
    schedule = [](int64_t k) { return int((k * 37) % 4096); };
    ScriptedCoder coder(CoderMode::compress, file_, level_);
    for (int i = 0; i < 100; ++i) {
        coder.codeBit(i & 1);
        EXPECT_EQ(coder.predictor().updates, i + 1);
        EXPECT_EQ(coder.predictor().lastBit, i & 1);
    }
}

TEST_F(CoderTest, EmptyBodyIsTheOneFlushByte) {
    {
        ScriptedCoder coder(CoderMode::compress, file_, level_);
        coder.flush();
    }
    EXPECT_EQ(fileBytes(), std::vector<uint8_t>{0x00});
}

TEST_F(CoderTest, DecoderReadsFourBytesAboveLevelZeroAndNoneAtLevelZero) {
    replaceFile({1, 2, 3, 4, 5, 6});
    {
        ScriptedCoder decoder(CoderMode::decompress, file_, level_);
        EXPECT_EQ(std::ftell(file_), 4);
        EXPECT_EQ(decoder.bytesPastEnd(), 0);
    }
    replaceFile({1, 2});
    {
        ScriptedCoder decoder(CoderMode::decompress, file_, level_);
        EXPECT_EQ(decoder.bytesPastEnd(), 2) << "missing bytes count as 255";
    }
    level_ = 0;
    replaceFile({1, 2, 3, 4, 5, 6});
    ScriptedCoder decoder(CoderMode::decompress, file_, level_);
    EXPECT_EQ(std::ftell(file_), 0);
}

TEST_F(CoderTest, LevelZeroPassesBytesThroughWithoutThePredictor) {
    level_ = 0;
    schedule = [](int64_t) -> int {
        ADD_FAILURE() << "predictor asked at level 0";
        return 2048;
    };
    {
        ScriptedCoder coder(CoderMode::compress, file_, level_);
        for (int v : {0, 1, 127, 128, 255, -1, 0x1A, 0x30A}) coder.compressByte(v);
        coder.flush();  // writes nothing at level 0
    }
    const std::vector<uint8_t> expected = {0, 1, 127, 128, 255, 255, 0x1A, 0x0A};
    EXPECT_EQ(fileBytes(), expected);

    ScriptedCoder decoder(CoderMode::decompress, file_, level_);
    for (uint8_t b : expected) EXPECT_EQ(decoder.decompressByte(), b);
    EXPECT_EQ(decoder.decompressByte(), -1);
    EXPECT_EQ(decoder.predictor().updates, 0);
}

TEST_F(CoderTest, MinusOneIsCodedAsByte255) {
    AdaptiveCoder a(CoderMode::compress, file_, level_);
    for (int i = 0; i < 50; ++i) a.compressByte(i % 3 ? -1 : 'x');
    a.flush();
    const std::vector<uint8_t> withMinusOne = fileBytes();
    replaceFile({});
    AdaptiveCoder b(CoderMode::compress, file_, level_);
    for (int i = 0; i < 50; ++i) b.compressByte(i % 3 ? 255 : 'x');
    b.flush();
    EXPECT_EQ(fileBytes(), withMinusOne);
}

std::vector<uint8_t> sampleText() {
    std::ifstream in(std::string(ZERVA_SOURCE_DIR) + "/src/coder/arithmetic_coder_impl.h", std::ios::binary);
    std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream corpus(std::string(ZERVA_CORPUS_DIR) + "/text-devils-dictionary.txt", std::ios::binary);
    std::vector<char> chunk(200000);
    corpus.read(chunk.data(), std::streamsize(chunk.size()));
    text.insert(text.end(), chunk.begin(), chunk.begin() + corpus.gcount());
    return text;
}

TEST_F(CoderTest, AdaptiveRoundTripOfTextCompresses) {
    const std::vector<uint8_t> text = sampleText();
    ASSERT_GT(text.size(), 1000u);
    {
        AdaptiveCoder coder(CoderMode::compress, file_, level_);
        for (uint8_t b : text) coder.compressByte(b);
        coder.flush();
    }
    const std::vector<uint8_t> body = fileBytes();
    // An order-0 model on English text codes well under 6 bits a byte.
    EXPECT_LT(body.size() * 8, text.size() * 6);
    AdaptiveCoder decoder(CoderMode::decompress, file_, level_);
    for (size_t i = 0; i < text.size(); ++i) ASSERT_EQ(decoder.decompressByte(), text[i]) << "byte " << i;
}

// A body that ends early decodes exactly as if it went on with bytes 255.
TEST_F(CoderTest, BodyEndingEarlyReadsAsBytes255) {
    const std::vector<uint8_t> text = sampleText();
    {
        AdaptiveCoder coder(CoderMode::compress, file_, level_);
        for (size_t i = 0; i < 4000; ++i) coder.compressByte(text[i]);
        coder.flush();
    }
    std::vector<uint8_t> body = fileBytes();
    body.resize(body.size() / 2);
    std::vector<uint8_t> padded = body;
    padded.insert(padded.end(), 4000, 0xFF);

    auto decodeAll = [&](const std::vector<uint8_t>& bytes) {
        replaceFile(bytes);
        AdaptiveCoder decoder(CoderMode::decompress, file_, level_);
        std::vector<int> out;
        for (int i = 0; i < 4000; ++i) out.push_back(decoder.decompressByte());
        return out;
    };
    const std::vector<int> fromShort = decodeAll(body);
    EXPECT_EQ(fromShort, decodeAll(padded));
    // The part still covered by the body is decoded correctly.
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(fromShort[i], text[i]);
}

// Bytes after the body (a checksum trailer) are not read as the body's:
// with the body's length given, decoding reads past it as past the end of
// the file, at every level, and counts those reads.
TEST_F(CoderTest, BodyOfGivenLengthEndsBeforeTheBytesAfterIt) {
    const std::vector<uint8_t> text = sampleText();
    for (int level : {0, 4}) {
        level_ = level;
        replaceFile({});
        {
            AdaptiveCoder coder(CoderMode::compress, file_, level_);
            for (size_t i = 0; i < 500; ++i) coder.compressByte(text[i]);
            coder.flush();
        }
        const std::vector<uint8_t> body = fileBytes();
        std::vector<uint8_t> withTail = body;
        const uint8_t tail[] = {0x00, 0x7A, 0x76, 0x63, 0x31, 0x00, 0x00, 0x00};
        withTail.insert(withTail.end(), std::begin(tail), std::end(tail));

        auto decode = [&](const std::vector<uint8_t>& bytes, int64_t bodyLength, int count) {
            replaceFile(bytes);
            AdaptiveCoder decoder(CoderMode::decompress, file_, level_, bodyLength);
            std::vector<int> out;
            for (int i = 0; i < count; ++i) out.push_back(decoder.decompressByte());
            return std::make_pair(out, decoder.bytesPastEnd());
        };
        const auto [whole, pastWhole] = decode(body, AdaptiveCoder::bodyToEndOfFile, 500);
        const auto [limited, pastLimited] = decode(withTail, int64_t(body.size()), 500);
        EXPECT_EQ(limited, whole) << "level " << level;
        EXPECT_EQ(pastLimited, pastWhole) << "level " << level << ": the tail was read as the body's";
        EXPECT_EQ(pastLimited, level == 0 ? 0 : 3) << "level " << level;
        // One byte more than the body holds: at level 0 that is a -1.
        if (level == 0) {
            const auto [beyond, pastBeyond] = decode(withTail, int64_t(body.size()), 501);
            EXPECT_EQ(beyond.back(), -1);
            EXPECT_EQ(pastBeyond, 1);
        }
    }
}

TEST_F(CoderTest, FirstFailedWriteIsRecorded) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    level_ = 0;
    ScriptedCoder coder(CoderMode::compress, full, level_);
    EXPECT_EQ(coder.writeError(), 0);
    for (int i = 0; i < 100000; ++i) coder.compressByte(i);
    EXPECT_EQ(coder.writeError(), ENOSPC);
    std::fclose(full);
}

// With the internal checks on (sanitizer and fuzz builds), a probability
// outside 0..4095 stops the coder before it can wedge its interval.
using CoderDeathTest = CoderTest;

TEST_F(CoderDeathTest, ProbabilityOutOfRangeIsCaughtByTheDebugChecks) {
#if ZERVA_DEBUG_CHECKS
    for (int wrong : {4096, -1, 1 << 20}) {
        static int fixed;
        fixed = wrong;
        schedule = [](int64_t) { return fixed; };
        EXPECT_DEATH(
            {
                ScriptedCoder coder(CoderMode::compress, file_, level_);
                coder.codeBit(1);  // the first bit at 2048, then `wrong`
                coder.codeBit(1);
            },
            "check failed: the predictor's probability is outside 0..4095")
            << wrong;
    }
#else
    GTEST_SKIP() << "built without ZERVA_DEBUG_CHECKS";
#endif
}

}  // namespace
}  // namespace zerva
