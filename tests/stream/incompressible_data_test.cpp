// The incompressibility test: which samples look incompressible, which
// first bytes name a compressed format, which blocks of a file are judged
// incompressible, and that no file of the corpus is.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream/incompressible_data.h"

namespace zerva {
namespace {

// Bytes of a xorshift generator: as even as random data.
std::string randomBytes(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    // The seed must not be zero, since the shifts and xors would then give zero forever. A fixed
    // seed gives the same bytes in every run, so the verdicts below are repeatable.
    uint32_t x = seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return bytes;
}

std::string englishBytes(size_t length) {
    const std::string line = "In the beginning God created the heaven and the earth. And the earth was without form.\n";
    std::string bytes;
    while (bytes.size() < length) bytes += line;
    // The loop adds whole lines and may overshoot; the cut gives the exact length, often in the
    // middle of a line.
    bytes.resize(length);
    return bytes;
}

std::string countingBytes(size_t length) {
    std::string bytes(length, '\0');
    // The value wraps after 255, so each run of 256 bytes holds every value once and every step is
    // 1 modulo 256.
    for (size_t i = 0; i < length; ++i) bytes[i] = char(i);
    return bytes;
}

// Random bytes with every fourth byte zero: spread unevenly, though much
// of it is random.
std::string sparselyZeroed(size_t length) {
    std::string bytes = randomBytes(length, 7);
    for (size_t i = 0; i < length; i += 4) bytes[i] = 0;
    return bytes;
}

// Random bytes of which one in `every` is 0xFF: slightly uneven, as the
// entropy-coded data of a JPEG or an MP3 is.
std::string slightlyUneven(size_t length, size_t every) {
    std::string bytes = randomBytes(length, 9);
    // The first byte is set too, and the bytes that were 0xFF by chance stay so.
    for (size_t i = 0; i < length; i += every) bytes[i] = char(0xFF);
    return bytes;
}

// The pointer is good only while the string lives. A temporary passed here lasts until the end of
// the full expression, which is enough for the calls below.
const uint8_t* data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// Each sample is judged at three divisors, and a smaller one tolerates more unevenness: one byte
// in 200 set fails at plainDivisor but passes at 64 and 16, one in 100 passes at 16 alone. The
// counting sequence shows that even byte counts are not enough, as the steps between bytes must be
// spread too.
TEST(IncompressibleSample, OnlyEvenlySpreadSamplesOfEnoughBytes) {
    const size_t n = incompressibleSampleSize;
    // clang-format off
    const struct { const char* what; std::string sample; bool plain, asMedia, asRangeCoded; } cases[] = {
        {"random bytes", randomBytes(n, 1), true, true, true},
        {"random bytes, the smallest sample judged", randomBytes(smallestJudgedSample, 2), true, true, true},
        {"random bytes, too few to judge", randomBytes(smallestJudgedSample - 1, 3), false, false, false},
        {"English text", englishBytes(n), false, false, false},
        {"zeros", std::string(n, '\0'), false, false, false},
        {"a counting sequence (even bytes, uneven steps)", countingBytes(n), false, false, false},
        {"random with every fourth byte zero", sparselyZeroed(n), false, false, false},
        {"random with one byte in 100 set", slightlyUneven(n, 100), false, false, true},
        {"random with one byte in 200 set", slightlyUneven(n, 200), false, true, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(sampleLooksIncompressible(data(c.sample), c.sample.size(), plainDivisor), c.plain) << c.what;
        EXPECT_EQ(sampleLooksIncompressible(data(c.sample), c.sample.size(), 64), c.asMedia) << c.what;
        EXPECT_EQ(sampleLooksIncompressible(data(c.sample), c.sample.size(), 16), c.asRangeCoded) << c.what;
    }
}

// Multiplied by the length n, the chi-square over 256 values is 256 times the sum of the squared
// counts, less n squared, which stays in whole numbers. Ten equal bytes give 256 * 100 - 100 =
// 25500. In the last case 257 bytes make 256 steps, all in one bin.
TEST(IncompressibleSample, DeviationIsTheChiSquareTimesTheLength) {
    EXPECT_EQ(spreadDeviation(data(countingBytes(512)), 512), 0u) << "every value twice";
    EXPECT_EQ(spreadDeviation(data(std::string(10, 'a')), 10), 256u * 100 - 100);
    EXPECT_EQ(stepDeviation(data(countingBytes(257)), 257), 256u * 256 * 256 - 256 * 256) << "every step is 1";
}

// Heads that need their zero bytes are built with an explicit length, because a plain literal ends
// at its first zero when it becomes a string. WebP and WAVE share their first eight bytes, so the
// name at offset 8 has to decide.
TEST(FormatLeniency, ByTheFirstBytes) {
    // clang-format off
    const struct { const char* what; std::string head; uint64_t divisor; } cases[] = {
        {"xz", std::string("\xFD" "7zXZ\x00\x00\x04", 8), 16},
        {"zstd", "\x28\xB5\x2F\xFD\x24", 16},
        {"7z", "7z\xBC\xAF\x27\x1C\x00\x04", 16},
        {"RAR", "Rar!\x1A\x07\x01\x00", 16},
        {"MP4", std::string("\x00\x00\x00\x20" "ftypisom", 12), 16},
        {"WebP", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), 16},
        {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF", 64},
        {"MP3 with a tag", "ID3\x04\x00", 64},
        {"bzip2, judged as plain data", "BZh91AY&SY", plainDivisor},
        {"gzip, judged as plain data", "\x1F\x8B\x08\x00", plainDivisor},
        {"PNG, judged as plain data", "\x89PNG\r\n\x1A\n\x00\x00", plainDivisor},
        {"a RIFF WAVE file", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), plainDivisor},
        {"text", "The quick brown fox", plainDivisor},
        {"too short for its magic", "\xFF\xD8", plainDivisor},
        {"nothing", "", plainDivisor},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(spreadDivisorOf(data(c.head), c.head.size()), c.divisor) << c.what;
}

// Owns a descriptor of a temporary file that holds the given bytes. A failed creation or a short
// write leaves fd() at -1, which the tests assert against before they use it.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& bytes) {
        // An array, not a pointer to a literal, because mkstemp writes the chosen name into it.
        char name[] = "/tmp/zerva-incompressible-XXXXXX";
        fd_ = mkstemp(name);
        // With the name gone at once, the file lasts only as long as its descriptor and nothing
        // stays in /tmp, even if the test dies.
        unlink(name);
        if (fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fd_ = -1;
    }
    ~ScratchFile() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The parts add up to four and a half blocks and 100 bytes, so five verdicts are due, the last for
// a block that is not full. A file of size 0 has no blocks and gives an empty list.
TEST(IncompressibleBlocks, EachBlockOfAFileIsJudgedByItsOwnSamples) {
    const size_t B = size_t(classifiedBlockSize);
    // A tar-like file: text, random data, text, a short random tail.
    const std::string file = englishBytes(B) + randomBytes(2 * B, 4) + englishBytes(B / 2) + randomBytes(B / 2, 5) +
                             randomBytes(B / 2 + 100, 6);
    ScratchFile scratch(file);
    ASSERT_GE(scratch.fd(), 0) << "scratch file in /tmp";
    const std::vector<bool> blocks = incompressibleBlocks(scratch.fd(), file.size());
    EXPECT_EQ(blocks, (std::vector<bool>{false, true, true, false, true})) << "the fourth block is half text";
    EXPECT_TRUE(incompressibleBlocks(scratch.fd(), 0).empty());
}

// Both files have the same length and differ only in their first four bytes. Those select the
// divisor 64 for the second, at which one byte in 200 set still passes, so the verdict flips.
TEST(IncompressibleBlocks, AFileOfACompressedFormatIsJudgedMoreLeniently) {
    const std::string body = slightlyUneven(size_t(classifiedBlockSize), 200);
    ScratchFile plain(body);
    ScratchFile jpeg("\xFF\xD8\xFF\xE0" + body.substr(4));
    ASSERT_GE(plain.fd(), 0) << "scratch file in /tmp";
    ASSERT_GE(jpeg.fd(), 0) << "scratch file in /tmp";
    EXPECT_EQ(incompressibleBlocks(plain.fd(), body.size()), std::vector<bool>{false});
    EXPECT_EQ(incompressibleBlocks(jpeg.fd(), body.size()), std::vector<bool>{true});
}

TEST(IncompressibleBlocks, NoFileOfTheCorpusIsIncompressible) {
    const std::string directory = ZERVA_CORPUS_DIR;
    DIR* listing = opendir(directory.c_str());
    if (!listing) GTEST_SKIP() << "no corpus directory at " << directory;
    std::vector<std::string> names;
    // The names are copied out, since an entry may be overwritten by the next readdir.
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') names.push_back(directory + "/" + entry->d_name);
    closedir(listing);
    size_t judged = 0;
    for (const std::string& name : names) {
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            // The descriptor is open here when the entry is a directory or another special file,
            // so it has to be closed before moving on.
            if (fd >= 0) close(fd);
            continue;
        }
        const std::vector<bool> blocks = incompressibleBlocks(fd, uint64_t(info.st_size));
        close(fd);
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_FALSE(blocks[i]) << name << " block " << i;
        ++judged;
    }
    // Without this count the test would pass on an empty directory, having checked nothing.
    EXPECT_GE(judged, 16u) << "the corpus has 16 files";
}

}  // namespace
}  // namespace zerva
