// The incompressibility test: magic numbers of compressed formats, and the
// spread of byte values in samples read with pread.
#include "stream/incompressible_data.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zerva {

namespace {

// A sample is incompressible when its chi-square (255 on average for
// random bytes, whatever the length) is below randomSlack + length /
// divisor.  Deflate streams come to about 250 + length / 100, and bzip2's
// to about 250 + length / 40 (on which level 4 gains 4%): modelled.
constexpr uint64_t randomSlack = 384;
constexpr uint64_t rangeCodedDivisor = 16;
constexpr uint64_t mediaDivisor = 64;
constexpr size_t magicLength = 16;

struct Magic {
    size_t offset;
    const char* bytes;
    size_t length;
    uint64_t divisor;
};

constexpr std::array<Magic, 15> formatMagics{{
    {0, "\xFD" "7zXZ\x00", 6, rangeCodedDivisor},     // xz
    {0, "\x28\xB5\x2F\xFD", 4, rangeCodedDivisor},    // zstd
    {0, "7z\xBC\xAF\x27\x1C", 6, rangeCodedDivisor},  // 7z
    {0, "Rar!\x1A\x07", 6, rangeCodedDivisor},        // RAR
    {4, "ftyp", 4, rangeCodedDivisor},                // MP4, MOV
    {4, "moov", 4, rangeCodedDivisor},
    {4, "mdat", 4, rangeCodedDivisor},
    {0, "\x1A\x45\xDF\xA3", 4, rangeCodedDivisor},    // Matroska, WebM
    {8, "WEBP", 4, rangeCodedDivisor},                // WebP (RIFF)
    {0, "OggS", 4, rangeCodedDivisor},                // Ogg
    {0, "fLaC", 4, rangeCodedDivisor},                // FLAC
    {0, "\xFF\xD8\xFF", 3, mediaDivisor},             // JPEG
    {0, "ID3", 3, mediaDivisor},                      // MP3 with a tag
    {0, "\xFF\xFB", 2, mediaDivisor},                 // MP3 frames
    {0, "\xFF\xF3", 2, mediaDivisor},
}};

uint64_t deviationOfCounts(const std::array<uint64_t, 256>& counts, uint64_t n) {
    uint64_t squares = 0;
    for (uint64_t count : counts) squares += count * count;
    return 256 * squares - n * n;
}

bool sampleAt(int fd, uint64_t offset, size_t wanted, std::vector<uint8_t>& buffer, size_t& got) {
    got = 0;
    while (got < wanted) {
        const ssize_t n = pread(fd, buffer.data() + got, wanted - got, off_t(offset + got));
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    return got == wanted;
}

}  // namespace

uint64_t spreadDivisorOf(const uint8_t* head, size_t length) {
    for (const Magic& magic : formatMagics) {
        if (length >= magic.offset + magic.length && std::memcmp(head + magic.offset, magic.bytes, magic.length) == 0)
            return magic.divisor;
    }
    return plainDivisor;
}

uint64_t spreadDeviation(const uint8_t* sample, size_t length) {
    std::array<uint64_t, 256> counts{};
    for (size_t i = 0; i < length; ++i) ++counts[sample[i]];
    return deviationOfCounts(counts, length);
}

uint64_t stepDeviation(const uint8_t* sample, size_t length) {
    std::array<uint64_t, 256> counts{};
    for (size_t i = 1; i < length; ++i) ++counts[uint8_t(sample[i] - sample[i - 1])];
    return length < 2 ? 0 : deviationOfCounts(counts, length - 1);
}


bool sampleLooksIncompressible(const uint8_t* sample, size_t length, uint64_t divisor) {
    if (length < smallestJudgedSample) return false;
    // chi-square = deviation / n, below randomSlack + n / divisor.
    const auto even = [&](uint64_t deviation, uint64_t n) { return deviation * divisor < n * (randomSlack * divisor + n); };
    return even(spreadDeviation(sample, length), length) && even(stepDeviation(sample, length), length - 1);
}

std::vector<bool> incompressibleBlocks(int fd, uint64_t size) {
    const uint64_t blocks = (size + classifiedBlockSize - 1) / classifiedBlockSize;
    std::vector<bool> verdicts(size_t(blocks), false);
    std::vector<uint8_t> buffer(incompressibleSampleSize);
    size_t got = 0;
    const uint64_t divisor = sampleAt(fd, 0, size_t(std::min<uint64_t>(magicLength, size)), buffer, got)
                                 ? spreadDivisorOf(buffer.data(), got)
                                 : plainDivisor;
    for (uint64_t block = 0; block < blocks; ++block) {
        const uint64_t start = block * classifiedBlockSize;
        const uint64_t length = std::min(classifiedBlockSize, size - start);
        bool incompressible = true;
        for (uint64_t at : {start, start + length / 2}) {
            const size_t wanted = size_t(std::min<uint64_t>(incompressibleSampleSize, start + length - at));
            if (!sampleAt(fd, at, wanted, buffer, got) ||
                !sampleLooksIncompressible(buffer.data(), got, divisor)) {
                incompressible = false;
                break;
            }
        }
        verdicts[size_t(block)] = incompressible;
    }
    return verdicts;
}

}  // namespace zerva
