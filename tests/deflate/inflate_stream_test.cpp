// Bounded inflating: the bytes and the exact compressed length of a stream
// followed by other bytes, and truncated, corrupt and oversized streams
// reported as such.
#include <gtest/gtest.h>

#include <vector>

#include "deflate/inflate_stream.h"
#include "deflate_test_inputs.h"
#include "reference_zlib.h"

namespace zerva::deflate_test {
namespace {

// Inflates raw streams made by zlib, and some made by hand, and checks the status, bytes and
// compressed size that inflateRawStream reports. A whole stream must give its exact length even
// with other bytes behind it; a bad one must give neither bytes nor a length. The size limits are
// tested through a highly compressible stream and directly through inflatedSizeAllowed.
TEST(InflateStream, GivesTheBytesAndWhereTheStreamEnds) {
    for (const NamedInput& input : deflateTestInputs()) {
        const std::vector<uint8_t> stream = zlibDeflateRaw(input.bytes, {6, 15, 8, DeflateStrategy::Default});
        std::vector<uint8_t> file = stream;
        const std::vector<uint8_t> trailing = {0x12, 0x34, 0x56, 0x78, 0x00, 0xFF};
        file.insert(file.end(), trailing.begin(), trailing.end());
        InflatedStream result;
        inflateRawStream(file.data(), file.size(), InflateLimits{}, result);
        ASSERT_EQ(result.status, InflateStatus::Inflated) << input.name;
        EXPECT_TRUE(result.bytes == input.bytes) << input.name;
        // The six trailing bytes must not count, even if the inflater has read ahead into them.
        EXPECT_EQ(result.compressedSize, stream.size()) << input.name;
    }
}

struct BadStream {
    const char* name;
    std::vector<uint8_t> bytes;
    InflateStatus expected;
};

// Builds both kinds of failure: input that ends too early, and input that breaks the format
// whatever might follow.
std::vector<BadStream> badStreams() {
    const std::vector<uint8_t> text = makeText(200000, 21);
    std::vector<uint8_t> cut = zlibDeflateRaw(text, {9, 15, 8, DeflateStrategy::Default});
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> lastByteMissing = zlibDeflateRaw(text, {1, 15, 8, DeflateStrategy::Default});
    // The last byte holds at least one bit of the final block, so without it the end-of-block code
    // is incomplete.
    lastByteMissing.pop_back();
    // The stored block has its five data bytes, so only the length check can fail: the complement
    // of 5 is 0xFFFA, not 0.
    return {
        {"Empty", {}, InflateStatus::Truncated},
        {"CutInHalf", cut, InflateStatus::Truncated},
        {"LastByteMissing", lastByteMissing, InflateStatus::Truncated},
        {"ReservedBlockType", {0x07, 0x00, 0x00}, InflateStatus::Corrupt},
        {"StoredLengthsDisagree", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}, InflateStatus::Corrupt},
        {"DistanceTooFarBack", {0x03, 0x02, 0x00, 0x00}, InflateStatus::Corrupt},
    };
}

TEST(InflateStream, ReportsStreamsThatAreNotWhole) {
    for (const BadStream& bad : badStreams()) {
        InflatedStream result;
        inflateRawStream(bad.bytes.data(), bad.bytes.size(), InflateLimits{}, result);
        EXPECT_EQ(result.status, bad.expected) << bad.name;
        // Half a stream inflates to plenty of bytes before the input runs out, yet none of them
        // may be handed over.
        EXPECT_TRUE(result.bytes.empty()) << bad.name;
        EXPECT_EQ(result.compressedSize, 0u) << bad.name;
    }
}

TEST(InflateStream, RefusesAStreamThatInflatesBeyondTheLimit) {
    // 31457280 zeros shrink about a thousandfold, near the most that deflate can reach.
    const std::vector<uint8_t> zeros(30u << 20, 0);
    const std::vector<uint8_t> bomb = zlibDeflateRaw(zeros, {9, 15, 8, DeflateStrategy::Default});
    InflatedStream result;
    inflateRawStream(bomb.data(), bomb.size(), InflateLimits{}, result);
    EXPECT_EQ(result.status, InflateStatus::TooLarge);
    EXPECT_TRUE(result.bytes.empty());

    InflateLimits generous;
    // Above deflate's highest ratio of about 1032 to 1, so the ratio no longer refuses the stream.
    generous.maxRatio = 2000;
    inflateRawStream(bomb.data(), bomb.size(), generous, result);
    EXPECT_EQ(result.status, InflateStatus::Inflated);
    EXPECT_EQ(result.bytes.size(), zeros.size());

    InflateLimits capped = generous;
    // One byte short of the real size, so the cap must win although the ratio would allow the
    // output.
    capped.maxInflated = zeros.size() - 1;
    inflateRawStream(bomb.data(), bomb.size(), capped, result);
    EXPECT_EQ(result.status, InflateStatus::TooLarge);
}

TEST(InflateStream, AllowsTheRatioOrTheAllowanceWithinTheCap) {
    InflateLimits limits;
    limits.maxRatio = 64;
    limits.minAllowance = 1000;
    limits.maxInflated = 1'000'000;
    // The larger of size times 64 and 1000 counts, then the cap: 10 bytes give 640 and so 1000,
    // 100 give 6400, and 100000 give 6400000, cut to 1000000.
    EXPECT_EQ(inflatedSizeAllowed(limits, 0), 1000u);
    EXPECT_EQ(inflatedSizeAllowed(limits, 10), 1000u);
    EXPECT_EQ(inflatedSizeAllowed(limits, 100), 6400u);
    EXPECT_EQ(inflatedSizeAllowed(limits, 100000), 1'000'000u);
    // Here the product does not fit in size_t, and the answer must still be the cap.
    EXPECT_EQ(inflatedSizeAllowed(limits, SIZE_MAX), 1'000'000u);
}

}  // namespace
}  // namespace zerva::deflate_test
