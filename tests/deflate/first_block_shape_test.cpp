// Reading a stream's first block: zlib ends a block that is not the last
// when 2^(memory level + 6) - 1 symbols fill its buffer, which the reader
// must count exactly; and the farthest distance, the type and the end flag.
#include <gtest/gtest.h>

#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate/first_block_shape.h"
#include "deflate_test_inputs.h"

namespace zerva::deflate_test {
namespace {

// Feeds encoder streams and hand-made bytes to the two readers of a first block.
// readFirstBlockShape has to decode the block and report its shape under a cap on symbols, while
// firstBlockCanStart only says whether the bytes could open a stream. For good streams the
// expected values follow from the parameters and input given to the encoder.
TEST(FirstBlockShape, CountsTheSymbolsThatFillTheBuffer) {
    const std::vector<uint8_t> text = makeText(400000, 51);
    DeflateEncoder encoder;
    std::vector<uint8_t> stream;
    for (int memory = kMinMemoryLevel; memory <= kMaxMemoryLevel; ++memory) {
        for (DeflateStrategy strategy : {DeflateStrategy::Default, DeflateStrategy::Fixed, DeflateStrategy::Rle}) {
            deflateRaw(encoder, text.data(), text.size(), {6, 15, memory, strategy}, stream);
            // The cap of 65536 symbols lies above the fullest buffer tried, so it does not cut a
            // count short.
            const FirstBlockShape shape = readFirstBlockShape(stream.data(), stream.size(), 1u << 16);
            ASSERT_TRUE(shape.decoded) << memory;
            EXPECT_FALSE(shape.last) << memory;
            // Type 1 is a block with fixed codes, type 2 one with dynamic codes.
            EXPECT_EQ(shape.type, strategy == DeflateStrategy::Fixed ? 1u : 2u) << memory;
            // Memory level 1 gives 127 symbols, level 9 gives 32767.
            EXPECT_EQ(shape.symbols, (1u << (memory + 6)) - 1) << memory;
            if (strategy == DeflateStrategy::Rle) {
                // Run matches reach back one byte only; the bound also admits a block without
                // matches.
                EXPECT_LE(shape.maxDistance, 1u);
            }
        }
    }
}

TEST(FirstBlockShape, ReadsALastBlockAndItsFarthestDistance) {
    std::vector<uint8_t> data = makeRandom(3000, 52);
    // Sixteen letters carry about four bits each, so dynamic codes pay off and the block is not
    // stored.
    for (uint8_t& byte : data) byte = static_cast<uint8_t>('a' + (byte & 15));
    data.insert(data.end(), data.begin() + 10, data.begin() + 40);  // a match 2990 back
    DeflateEncoder encoder;
    std::vector<uint8_t> stream;
    deflateRaw(encoder, data.data(), data.size(), {9, 15, 8, DeflateStrategy::Default}, stream);
    const FirstBlockShape shape = readFirstBlockShape(stream.data(), stream.size(), 1u << 16);
    ASSERT_TRUE(shape.decoded);
    EXPECT_TRUE(shape.last);
    EXPECT_EQ(shape.type, 2u);
    // A lower bound, as a chance match may reach farther back than the planted one.
    EXPECT_GE(shape.maxDistance, 2990u);
    EXPECT_LT(shape.maxDistance, data.size());
    EXPECT_GT(shape.symbols, 0u);
    // A 30-byte match takes one symbol instead of 30, so the count must fall below 3030 - 20 =
    // 3010.
    EXPECT_LT(shape.symbols, data.size() - 20);
}

TEST(FirstBlockShape, LeavesBadOrCutBlocksUndecoded) {
    const std::vector<uint8_t> text = makeText(50000, 53);
    DeflateEncoder encoder;
    std::vector<uint8_t> stream;
    deflateRaw(encoder, text.data(), text.size(), {6, 15, 8, DeflateStrategy::Default}, stream);
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {0x07}, std::vector<uint8_t>(stream.begin(), stream.begin() + 40), {0xFF, 0xFF, 0xFF, 0xFF}};
    for (const std::vector<uint8_t>& bytes : bad) {
        EXPECT_FALSE(readFirstBlockShape(bytes.data(), bytes.size(), 1u << 16).decoded);
    }
    // The stream is whole, but even at 258 bytes a match 50000 bytes need 194 symbols, so the cap
    // alone causes the refusal.
    EXPECT_FALSE(readFirstBlockShape(stream.data(), stream.size(), 100).decoded) << "more symbols than allowed";
}

TEST(FirstBlockShape, EveryStreamTheEncoderMakesCanStart) {
    DeflateEncoder encoder;
    std::vector<uint8_t> stream;
    // Inputs run from empty to random bytes, so differing kinds of first block have to be
    // accepted.
    for (const NamedInput& input : deflateTestInputs()) {
        for (int level : {1, 4, 9}) {
            for (DeflateStrategy strategy : {DeflateStrategy::Default, DeflateStrategy::Fixed, DeflateStrategy::Rle,
                                             DeflateStrategy::HuffmanOnly}) {
                deflateRaw(encoder, input.bytes.data(), input.bytes.size(), {level, 15, 8, strategy}, stream);
                EXPECT_TRUE(firstBlockCanStart(stream.data(), stream.size(), 32)) << input.name << " " << level;
            }
        }
    }
}

TEST(FirstBlockShape, FalseStartsAreRefused) {
    // In 0x03 0x02 the low three bits give a last block with fixed codes. The next seven, 0000001,
    // are length code 257, a match of 3 bytes, and five zero bits mean distance 1, with no output
    // yet to copy from.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x07, 0x00},                          // reserved block type
        {0x01, 0x05, 0x00, 0x00, 0x00},        // stored lengths that disagree
        {0x03, 0x02, 0x00, 0x00},              // a match before the first byte
        {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // more length codes than there are
        {0x05, 0x00, 0x00, 0x00, 0x00, 0x00},  // one that is incomplete
    };
    for (const std::vector<uint8_t>& bytes : bad) EXPECT_FALSE(firstBlockCanStart(bytes.data(), bytes.size(), 32));
}

}  // namespace
}  // namespace zerva::deflate_test
