// Whether bytes of a file are incompressible, judged cheaply before any
// modelling: samples of each block of a file are tested for bytes, and
// differences of neighbours, spread evenly over all 256 values (a
// chi-square statistic in integers, so that the verdict is the same on
// every machine), more leniently in a file whose first bytes name a format
// whose data the models gain next to nothing on (xz, zstd, video; less so
// JPEG and MP3).  Segmented archives put such blocks into members of
// level 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/segment_plan.h"

namespace zerva {

// One sample of a block is this many bytes (fewer at the end of the file).
constexpr size_t incompressibleSampleSize = size_t(1) << 16;
// A sample shorter than this is never called incompressible.
constexpr size_t smallestJudgedSample = 4096;

// How evenly the samples of a file must spread their bytes, by the format
// its first bytes name: a sample is incompressible when its chi-square is
// below 384 + length / divisor.  16 for range-coded and video formats (xz,
// zstd, 7z, RAR, MP4/MOV, Matroska, WebP, Ogg, FLAC), 64 for JPEG and MP3,
// plainDivisor for anything else: the Huffman-coded general formats (gzip,
// ZIP, PNG, GIF, bzip2) leave the models a few percent and are judged as
// plain data.
constexpr uint64_t plainDivisor = 512;
uint64_t spreadDivisorOf(const uint8_t* head, size_t length);

// The chi-square statistic of the byte values of a sample against the
// even spread, times the sample's length: 256 * sum(count^2) - length^2.
uint64_t spreadDeviation(const uint8_t* sample, size_t length);

// The same statistic of the differences between neighbouring bytes (mod
// 256) over the length - 1 of them: a counting sequence spreads its bytes
// evenly, but not its differences.
uint64_t stepDeviation(const uint8_t* sample, size_t length);

// True when a sample's bytes, and the differences between neighbours, are
// spread so evenly that modelling gains next to nothing: chi-square below
// 384 + length / divisor (random bytes give 255 on average; for 64 KiB and
// plainDivisor about 7.997 bits a byte of order-2 Renyi entropy, for 16
// about 7.91); never for a sample under smallestJudgedSample bytes.
bool sampleLooksIncompressible(const uint8_t* sample, size_t length, uint64_t divisor);

// Each block of classifiedBlockSize bytes (segment_plan.h) of `size` bytes
// of the file open as `fd`: true for a block whose samples (at its start
// and at its middle) all look incompressible.  Blocks that cannot be read
// are judged compressible.
std::vector<bool> incompressibleBlocks(int fd, uint64_t size);

}  // namespace zerva
