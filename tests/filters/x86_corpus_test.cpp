// The x86 filter on real files: 32-bit Windows programs and libraries (what
// it is made for) and other binaries, which must come back exactly too.
#include <algorithm>
#include <cstring>

#include "x86_harness.h"

namespace zerva {
namespace {

using namespace x86test;

bool readCorpusFile(const char* name, Bytes& bytes) {
    std::string path = std::string(ZERVA_CORPUS_DIR) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes = readAll(file);
    std::fclose(file);
    return true;
}

// Operands rewritten in the stream body (counted by their changed opcode
// successors: any byte after an E8/E9 that differs).
size_t rewrittenCandidates(const Bytes& input, const Bytes& stream) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < input.size(); ++i)
        if ((input[i] == 0xE8 || input[i] == 0xE9) &&
            std::memcmp(&input[i + 1], &stream[i + 9], input.size() - i - 1 < 4 ? input.size() - i - 1 : 4) != 0)
            ++count;
    return count;
}

TEST(X86FilterCorpus, WindowsExecutablesRoundTripWithManyRewrites) {
    for (const char* name : {"exe-7za.exe", "exe-sqlite3.dll"}) {
        SCOPED_TRACE(name);
        Bytes input;
        if (!readCorpusFile(name, input)) GTEST_SKIP() << "corpus file " << name << " not found";
        ASSERT_TRUE(input.size() > 2 && input[0] == 'M' && input[1] == 'Z');
        Bytes stream = encodeX86(input);
        ASSERT_EQ(stream.size(), input.size() + 8);
        // Real code holds thousands of near calls and jumps.
        EXPECT_GT(rewrittenCandidates(input, stream), input.size() / 200);
        expectRoundTrip(input, name);
    }
}

TEST(X86FilterCorpus, OtherBinariesRoundTrip) {
    for (const char* name : {"bin-tar.elf", "bin-bash.pdf", "bin-subtlex-words.sqlite"}) {
        Bytes input;
        if (!readCorpusFile(name, input)) GTEST_SKIP() << "corpus file " << name << " not found";
        expectRoundTrip(input, name);
    }
}

TEST(X86FilterCorpus, ExecutableWithEmbeddedJpegIsRewrittenOnlyBeforeIt) {
    Bytes input;
    if (!readCorpusFile("exe-7za.exe", input)) GTEST_SKIP() << "corpus file exe-7za.exe not found";
    const size_t at = 300000;
    const uint8_t jpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    std::memcpy(input.data() + at, jpegStart, sizeof jpegStart);

    Bytes stream = encodeX86(input);
    ASSERT_EQ(stream.size(), input.size() + 8);
    EXPECT_EQ(Bytes(stream.begin() + 4, stream.begin() + 8), bigEndian32(uint32_t(at + 1)));
    EXPECT_TRUE(std::equal(input.begin() + at, input.end(), stream.begin() + 8 + at));
    EXPECT_GT(rewrittenCandidates(Bytes(input.begin(), input.begin() + at), stream), at / 200);
    expectRoundTrip(input, "7za.exe with a JPEG inside");
}

}  // namespace
}  // namespace zerva
