// Finding the deflate streams a file may hold: gzip members, zlib streams
// and ZIP entries of method 8, by their headers; and checking, once a
// stream is inflated, the checksum its container keeps after or before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerva {

enum class DeflateContainer : uint8_t { Gzip, Zlib, ZipEntry };

struct DeflateCandidate {
    uint64_t offset = 0;        // where the container's header starts
    uint32_t headerLength = 0;  // its bytes up to the raw stream
    uint64_t streamOffset = 0;  // where the raw deflate stream starts
    DeflateContainer kind = DeflateContainer::Gzip;
};

struct CandidateScanLimits {
    size_t maxCandidates = 1u << 16;   // the scan stops after this many
    size_t maxTextFieldLength = 4096;  // a gzip name or comment longer is taken as no header
};

// Appends the candidates of data[0..size) to `out` in order of offset.  The
// headers are checked as far as they can be without inflating, and the
// stream after each must start with a valid block header and symbols.
void findDeflateCandidates(const uint8_t* data, size_t size, const CandidateScanLimits& limits,
                           std::vector<DeflateCandidate>& out);

// Whether the container's checksum and size fields agree with the stream
// inflated from the candidate, which took compressedSize bytes: gzip's
// CRC-32 and size after the stream, zlib's Adler-32 after it, a ZIP entry's
// CRC-32 and sizes in its header or in the data descriptor after it.
bool containerCheckMatches(const uint8_t* data, size_t size, const DeflateCandidate& candidate, const uint8_t* inflated,
                           size_t inflatedSize, size_t compressedSize);

}  // namespace zerva
