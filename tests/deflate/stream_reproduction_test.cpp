// The reproduction search: streams zlib made with many parameter sets are
// made again, with the sets found; streams no parameter set makes (stored
// or hand-made blocks, flushes, a preset dictionary, cut short or followed
// by other bytes) are reported as not reproduced, never as a wrong match.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "deflate/bit_writer.h"
#include "deflate/stream_reproduction.h"
#include "deflate_test_inputs.h"
#include "reference_zlib.h"

namespace zerva::deflate_test {
namespace {

// Tests the search that takes inflated bytes and a raw deflate stream and looks for encoder
// parameters that make the stream again. Generated data is deflated by the system's zlib, the
// project's encoder or small hand-written block writers, and the search runs on the result. A set
// that is found is checked by deflating the data again and comparing bytes. The listing of
// candidates is also tested directly, with hand-filled descriptions of a stream's first block.
std::string describe(const DeflateParameters& p) {
    return std::string(p.flavour == DeflateFlavour::Gzip ? "gzip " : "") + "level " + std::to_string(p.level) +
           " window " + std::to_string(p.windowBits) + " memory " + std::to_string(p.memoryLevel) + " strategy " +
           std::to_string(static_cast<int>(p.strategy));
}

std::optional<DeflateParameters> search(const std::vector<uint8_t>& inflated, const std::vector<uint8_t>& stream) {
    ReproductionSearch state;
    return findReproducingParameters(state, inflated.data(), inflated.size(), stream.data(), stream.size(),
                                     ReproductionLimits{});
}

// The encoder is new on each call, so nothing kept from one stream can shape the next one.
std::vector<uint8_t> ourDeflate(const std::vector<uint8_t>& data, const DeflateParameters& p) {
    DeflateEncoder encoder;
    std::vector<uint8_t> out;
    deflateRaw(encoder, data.data(), data.size(), p, out);
    return out;
}

// Tests that expect a zlib stream to be found need this guard, as another implementation may
// choose matches that no parameter set here makes. The skip in SetUp keeps the test body from
// running.
class ReproductionOfZlibStreams : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = whyZlibIsNotReference();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ReproductionOfZlibStreams, FindsTheParametersZlibUsed) {
    const std::vector<uint8_t> text = makeText(150000, 41);
    const std::vector<uint8_t> mixed = makeMixed(200000, 42);
    const DeflateParameters sets[] = {
        {9, 15, 8, DeflateStrategy::Default}, {6, 15, 8, DeflateStrategy::Default},
        {1, 15, 8, DeflateStrategy::Default}, {4, 15, 8, DeflateStrategy::Default},
        {9, 15, 9, DeflateStrategy::Default}, {6, 12, 8, DeflateStrategy::Default},
        {5, 10, 4, DeflateStrategy::Default}, {7, 15, 8, DeflateStrategy::Filtered},
        {6, 15, 8, DeflateStrategy::Rle},     {6, 15, 8, DeflateStrategy::HuffmanOnly},
        {3, 14, 7, DeflateStrategy::Fixed},
    };
    for (const std::vector<uint8_t>* input : {&text, &mixed}) {
        for (const DeflateParameters& p : sets) {
            const std::vector<uint8_t> stream = zlibDeflateRaw(*input, p);
            const std::optional<DeflateParameters> found = search(*input, stream);
            ASSERT_TRUE(found.has_value()) << describe(p);
            // Different parameters can make the same bytes, so the found set has to make the
            // stream again but need not equal p.
            EXPECT_TRUE(ourDeflate(*input, *found) == stream) << describe(p) << " found as " << describe(*found);
        }
    }
    // The most common sets come back as themselves.
    for (const DeflateParameters& p : {sets[0], sets[1], sets[2]}) {
        const std::optional<DeflateParameters> found = search(text, zlibDeflateRaw(text, p));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, p) << describe(*found);
    }
}

TEST_F(ReproductionOfZlibStreams, SmallInputsAreFoundWithTheLargestEquivalentWindow) {
    const std::vector<uint8_t> text = makeText(3000, 43);
    for (int window = 9; window <= 15; ++window) {
        const DeflateParameters p = {6, window, 8, DeflateStrategy::Default};
        const std::vector<uint8_t> stream = zlibDeflateRaw(text, p);
        const std::optional<DeflateParameters> found = search(text, stream);
        ASSERT_TRUE(found.has_value()) << window;
        EXPECT_TRUE(ourDeflate(text, *found) == stream) << window;
        // zlib keeps distances within the window size less 262. For 12 bits that is 4096 - 262 =
        // 3834, more than the 3000 bytes of input, so windows 12 to 15 give one stream and 15 is
        // reported. For 11 bits it is 1786, which can cut matches off.
        EXPECT_EQ(found->windowBits, window >= 12 ? 15 : window);
    }
}

// zlib deflate with a flush in the middle: a stream no parameters make.
std::vector<uint8_t> zlibWithFlush(const std::vector<uint8_t>& data, int flush) {
    // Zeroing leaves the allocator fields null, which tells deflateInit2 to use zlib's own
    // allocator, so it has to come first.
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The flush adds bytes beyond a plain one-call stream, hence the extra 1000. No loop supplies
    // more output, so the buffer must hold everything.
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 1000);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size() / 2);
    deflate(&z, flush);
    // zlib has moved next_in past the first half, so only the count is set. Subtracting the half
    // keeps the last byte of an odd size: 5 bytes go in as 2 and 3.
    z.avail_in = static_cast<uInt>(data.size() - data.size() / 2);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> zlibWithDictionary(const std::vector<uint8_t>& data, const std::vector<uint8_t>& dictionary) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // This has to come after the init and before the first deflate call. Matches can then reach
    // back before the first byte of data, and a raw stream carries no dictionary id to tell of it.
    deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 1000);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One final fixed-code block of literals only, as a simple encoder might
// write it.
std::vector<uint8_t> literalsInAFixedBlock(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    BitWriter writer;
    startBitWriter(writer, out);
    // The value 3 is binary 011, written low bit first: the final-block bit is 1 and the type bits
    // are 01, fixed codes.
    writeBits(writer, 3, 3);
    auto writeFixed = [&writer](unsigned symbol) {
        unsigned code;
        unsigned bits;
        if (symbol < 144) {
            // For example 'A' is 65 and gets 0x30 + 0x41 = 0x71 in 8 bits; byte 200 takes the next
            // branch and gets 0x190 + 56 = 0x1C8 in 9 bits.
            code = 0x30 + symbol, bits = 8;
        } else if (symbol < 256) {
            code = 0x190 + symbol - 144, bits = 9;
        } else {
            // Reached only for 256, the end of the block, whose code is seven zero bits.
            code = symbol - 256, bits = 7;
        }
        // Deflate packs Huffman codes from their highest bit, but the writer puts out low bits
        // first, so the code is reversed: 0x71 becomes 0x8E.
        writeBits(writer, reverseBits(code, bits), bits);
    };
    for (uint8_t byte : data) writeFixed(byte);
    writeFixed(256);
    alignToByte(writer);
    return out;
}

// A stored block per 1000 bytes, as level 0 would write but smaller.
std::vector<uint8_t> storedBlocks(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < data.size(); at += 1000) {
        const size_t length = std::min<size_t>(1000, data.size() - at);
        // Bit 0 marks the last block, the two type bits are 0 for stored, and the rest is padding.
        // Stored blocks end on whole bytes, so each header starts a new byte.
        out.push_back(at + length == data.size() ? 1 : 0);
        // The length and then its complement, low byte first: 1000 is 0x03E8, which gives E8 03 17
        // FC.
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                   data.begin() + static_cast<ptrdiff_t>(at + length));
    }
    return out;
}

struct Unreproducible {
    const char* name;
    std::vector<uint8_t> stream;
};

TEST(ReproductionSearch, ReportsStreamsNoParametersMake) {
    const std::vector<uint8_t> text = makeText(60000, 44);
    std::vector<uint8_t> cut = ourDeflate(text, {9, 15, 8, DeflateStrategy::Default});
    // What is left is only a prefix of what the encoder makes, and a prefix must not count as a
    // match.
    cut.resize(cut.size() - 3);
    std::vector<uint8_t> trailing = ourDeflate(text, {9, 15, 8, DeflateStrategy::Default});
    trailing.insert(trailing.end(), {0x00, 0x00, 0xFF, 0xFF});
    const std::vector<Unreproducible> streams = {
        {"stored blocks", storedBlocks(text)},
        {"literals in a fixed block", literalsInAFixedBlock(text)},
        {"sync flush in the middle", zlibWithFlush(text, Z_SYNC_FLUSH)},
        {"full flush in the middle", zlibWithFlush(text, Z_FULL_FLUSH)},
        {"preset dictionary", zlibWithDictionary(text, makeText(20000, 44))},
        {"cut short", cut},
        {"followed by other bytes", trailing},
        {"empty", {}},
    };
    for (const Unreproducible& u : streams) {
        ReproductionSearch state;
        const std::optional<DeflateParameters> found = findReproducingParameters(
            state, text.data(), text.size(), u.stream.data(), u.stream.size(), ReproductionLimits{});
        // The streamed message is evaluated only when the check fails, that is when found holds a
        // value, so an empty optional is not dereferenced.
        EXPECT_FALSE(found.has_value()) << u.name << ": found " << describe(*found);
    }
}

TEST(ReproductionSearch, GivesUpWhenTheBudgetIsSpent) {
    const std::vector<uint8_t> text = makeText(60000, 45);
    const std::vector<uint8_t> stream = storedBlocks(text);
    ReproductionSearch state;
    ReproductionLimits limits;
    // The budget is 2 * 60000 = 120000 with no allowance on top, and the stored blocks match no
    // candidate that could end the search sooner.
    limits.workPerInflatedByte = 2;
    limits.workAllowance = 0;
    EXPECT_FALSE(findReproducingParameters(state, text.data(), text.size(), stream.data(), stream.size(), limits));
    // The budget may be overrun, but by no more than the input size plus 256: 180256 in all here.
    EXPECT_LE(state.workDone, 2 * text.size() + text.size() + 256);
    EXPECT_LT(state.candidatesTried, state.candidates.size());
}

TEST(ReproductionSearch, ListsEachCandidateOnceWithTheCommonOnesFirst) {
    std::vector<DeflateParameters> candidates;
    FirstBlockShape dynamicBlock;
    dynamicBlock.decoded = true;
    // Type 2 means dynamic Huffman codes. A last block of 100 symbols fits even the smallest
    // symbol buffer, 2^7 - 1 = 127, so it rules out no memory level.
    dynamicBlock.type = 2;
    dynamicBlock.last = true;
    dynamicBlock.symbols = 100;
    listReproductionCandidates(1 << 20, dynamicBlock, DeflateFlavour::Zlib, candidates);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], (DeflateParameters{9, 15, 8, DeflateStrategy::Default}));
    EXPECT_EQ(candidates[1], (DeflateParameters{6, 15, 8, DeflateStrategy::Default}));
    for (size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_TRUE(deflateParametersAreValid(candidates[i]));
        EXPECT_NE(candidates[i].strategy, DeflateStrategy::Fixed) << "a dynamic first block cannot come from Fixed";
        for (size_t j = i + 1; j < candidates.size(); ++j)
            ASSERT_NE(candidates[i], candidates[j]) << describe(candidates[i]);
    }
    // Even a 9-bit window allows distances up to 512 - 262 = 250. Each call replaces the list
    // instead of adding to it, which the check for an empty list further down relies on.
    listReproductionCandidates(100, dynamicBlock, DeflateFlavour::Zlib, candidates);
    for (const DeflateParameters& p : candidates)
        EXPECT_EQ(p.windowBits, 15) << "every window gives the same for 100 bytes";

    // A block that is not the last ends where the symbol buffer fills up:
    // 2^(memory level + 6) - 1 symbols.
    FirstBlockShape fullBlock = dynamicBlock;
    fullBlock.last = false;
    fullBlock.symbols = (1u << 11) - 1;
    listReproductionCandidates(1 << 20, fullBlock, DeflateFlavour::Zlib, candidates);
    ASSERT_FALSE(candidates.empty());
    for (const DeflateParameters& p : candidates) EXPECT_EQ(p.memoryLevel, 5);
    // This lies between the full buffers of memory levels 5 and 6, 2047 and 4095.
    fullBlock.symbols = 3000;
    listReproductionCandidates(1 << 20, fullBlock, DeflateFlavour::Zlib, candidates);
    EXPECT_TRUE(candidates.empty()) << "no memory level ends a block after 3000 symbols";

    // A distance of 2000 rules out the windows whose limit is below it.
    FirstBlockShape farBlock = dynamicBlock;
    // With 11 window bits the limit is 2048 - 262 = 1786, too short; with 12 it is 3834.
    farBlock.maxDistance = 2000;
    listReproductionCandidates(1 << 20, farBlock, DeflateFlavour::Zlib, candidates);
    for (const DeflateParameters& p : candidates) EXPECT_GE(p.windowBits, 12);
}

DeflateParameters gzipLevel(int level) {
    return {level, kGzipWindowBits, kGzipMemoryLevel, DeflateStrategy::Default, DeflateFlavour::Gzip};
}

// Streams of GNU gzip's flavour (of many blocks, ended by its estimate or
// its full buffer) are found at every level, in gzip members and in other
// containers, with parameters that make them again; the common levels
// first for a gzip member.
TEST(ReproductionOfGzipStreams, FindsEveryLevelWhateverTheContainer) {
    const std::vector<uint8_t> text = makeText(400000, 45);
    const std::vector<uint8_t> mixed = makeMixed(300000, 46);
    for (const std::vector<uint8_t>* input : {&text, &mixed}) {
        for (int level = kMinDeflateLevel; level <= kMaxDeflateLevel; ++level) {
            const std::vector<uint8_t> stream = ourDeflate(*input, gzipLevel(level));
            // The likely flavour is a hint: a wrong one may change the order of trying but must
            // not lose the match.
            for (DeflateFlavour likely : {DeflateFlavour::Gzip, DeflateFlavour::Zlib}) {
                ReproductionSearch state;
                const std::optional<DeflateParameters> found =
                    findReproducingParameters(state, input->data(), input->size(), stream.data(), stream.size(),
                                              ReproductionLimits{}, likely);
                ASSERT_TRUE(found.has_value()) << "gzip level " << level;
                EXPECT_TRUE(ourDeflate(*input, *found) == stream) << "gzip level " << level;
                // Only here must the exact set come back; in the other cases an equivalent set may
                // be found instead.
                if (likely == DeflateFlavour::Gzip && (level == 9 || level == 6) && input == &text) {
                    EXPECT_EQ(*found, gzipLevel(level));
                    EXPECT_LE(state.candidatesTried, 2u) << "gzip level " << level << " is among the first tried";
                }
            }
        }
    }
}

TEST(ReproductionOfGzipStreams, ListsGzipsCommonLevelsFirstOnlyWhereZlibCannotEndTheBlock) {
    std::vector<DeflateParameters> candidates;
    FirstBlockShape estimated;  // ended by gzip's estimate after 8192 symbols
    estimated.decoded = true;
    estimated.type = 2;
    estimated.symbols = 2 * 4096;
    listReproductionCandidates(1 << 20, estimated, DeflateFlavour::Gzip, candidates);
    // zlib's full buffers hold one symbol less than a power of two, 8191 at memory level 7, so
    // 8192 fits none.
    ASSERT_EQ(candidates.size(), 7u) << "gzip's levels 3 to 9 only: no zlib set ends a block there";
    EXPECT_EQ(candidates[0], gzipLevel(9));
    EXPECT_EQ(candidates[1], gzipLevel(6));
    for (const DeflateParameters& p : candidates) EXPECT_GE(p.level, 3) << "levels 1 and 2 make no estimate";

    FirstBlockShape full = estimated;  // gzip's full buffer, zlib's at memory level 9
    full.symbols = 32767;
    // Both flavours can end a block at 32767 symbols, so the hint alone decides which comes first,
    // and the other flavour stays in the list.
    listReproductionCandidates(1 << 20, full, DeflateFlavour::Gzip, candidates);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], gzipLevel(9));
    EXPECT_EQ(candidates[1], gzipLevel(6));
    listReproductionCandidates(1 << 20, full, DeflateFlavour::Zlib, candidates);
    EXPECT_EQ(candidates[0].flavour, DeflateFlavour::Zlib);
    EXPECT_EQ(candidates.back().flavour, DeflateFlavour::Gzip);

    // One block within zlib's memory level 8: both flavours make it alike,
    // so zlib's sets come first and a stream keeps the parameters zlib's
    // flavour finds it with.
    FirstBlockShape single = estimated;
    single.last = true;
    // Memory level 8 holds 2^14 - 1 = 16383 symbols, so 5000 fit without a full buffer.
    single.symbols = 5000;
    listReproductionCandidates(1 << 20, single, DeflateFlavour::Gzip, candidates);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], (DeflateParameters{9, 15, 8, DeflateStrategy::Default}));
    EXPECT_EQ(candidates.back().flavour, DeflateFlavour::Gzip);
}

}  // namespace
}  // namespace zerva::deflate_test
