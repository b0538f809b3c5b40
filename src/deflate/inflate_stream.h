// Inflating one raw deflate stream with the system's zlib, bounded: the
// inflated size is capped, so that a stream that inflates to far more than
// its bytes (a deflate bomb) costs a refused stream, not memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zerva {

struct InflateLimits {
    uint64_t maxRatio = 64;                    // inflated bytes per available input byte
    uint64_t minAllowance = 1u << 20;          // allowed whatever the input's size
    uint64_t maxInflated = uint64_t{1} << 28;  // never more than this
};

enum class InflateStatus : uint8_t {
    Inflated,
    Corrupt,    // not a valid deflate stream
    Truncated,  // the bytes end before the stream's last block does
    TooLarge,   // it inflates to more than the limits allow
    OutOfMemory,
};

struct InflatedStream {
    InflateStatus status = InflateStatus::Corrupt;
    std::vector<uint8_t> bytes;  // the inflated bytes (Inflated only)
    size_t compressedSize = 0;   // bytes of input the stream took, up to its last block's end
};

// The inflated size allowed for a stream found in `available` bytes.
uint64_t inflatedSizeAllowed(const InflateLimits& limits, size_t available);

// Inflates the raw deflate stream at data[0..); the stream may be followed
// by other bytes, which are left alone.
void inflateRawStream(const uint8_t* data, size_t size, const InflateLimits& limits, InflatedStream& result);

// Inflates the raw deflate stream that begins at the file's position,
// reading it a byte at a time so that the file is left just after the
// stream's last byte (it may be a pipe).  The bytes read are appended to
// `read`; the inflated size allowed grows with them as inflatedSizeAllowed
// says.
void inflateRawFromFile(std::FILE* file, const InflateLimits& limits, InflatedStream& result, std::vector<uint8_t>& read);

}  // namespace zerva
