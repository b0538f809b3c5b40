// Bounded raw inflate through zlib: output grows by doubling up to the size
// allowed, and the input the stream took is what zlib reports consumed at
// its end (it hands back whole bytes it read ahead).
#include "deflate/inflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zerva {
namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr size_t kFirstOutputSize = 1u << 16;
constexpr size_t kLargestCall = std::numeric_limits<uInt>::max();

struct ZlibInflater {
    z_stream stream;
    bool started = false;
    ZlibInflater() {
        std::memset(&stream, 0, sizeof stream);
        started = inflateInit2(&stream, kRawDeflateWindowBits) == Z_OK;
    }
    ~ZlibInflater() {
        if (started) inflateEnd(&stream);
    }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
};

InflateStatus runInflate(ZlibInflater& inflater, const uint8_t* data, size_t size, uint64_t allowed,
                         std::vector<uint8_t>& out, size_t& consumed) {
    z_stream& stream = inflater.stream;
    size_t inputOffset = 0;
    size_t produced = 0;
    out.resize(static_cast<size_t>(std::min<uint64_t>(kFirstOutputSize, allowed + 1)));
    for (;;) {
        if (produced == out.size()) {
            if (produced > allowed) return InflateStatus::TooLarge;
            out.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t{out.size()} * 2, allowed + 1)));
        }
        const size_t inputChunk = std::min(size - inputOffset, kLargestCall);
        const size_t outputChunk = std::min(out.size() - produced, kLargestCall);
        stream.next_in = const_cast<Bytef*>(data + inputOffset);
        stream.avail_in = static_cast<uInt>(inputChunk);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(outputChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        inputOffset += inputChunk - stream.avail_in;
        produced += outputChunk - stream.avail_out;
        if (status == Z_STREAM_END) {
            if (produced > allowed) return InflateStatus::TooLarge;
            out.resize(produced);
            consumed = inputOffset;
            return InflateStatus::Inflated;
        }
        if (status == Z_MEM_ERROR) return InflateStatus::OutOfMemory;
        if (status != Z_OK && status != Z_BUF_ERROR) return InflateStatus::Corrupt;
        if (stream.avail_out != 0 && inputOffset == size) return InflateStatus::Truncated;
    }
}

}  // namespace

uint64_t inflatedSizeAllowed(const InflateLimits& limits, size_t available) {
    const uint64_t byRatio = available > limits.maxInflated / std::max<uint64_t>(limits.maxRatio, 1)
                                 ? limits.maxInflated
                                 : available * limits.maxRatio;
    return std::min(limits.maxInflated, std::max(byRatio, limits.minAllowance));
}

void inflateRawStream(const uint8_t* data, size_t size, const InflateLimits& limits, InflatedStream& result) {
    result.bytes.clear();
    result.compressedSize = 0;
    try {
        ZlibInflater inflater;
        if (!inflater.started) {
            result.status = InflateStatus::OutOfMemory;
            return;
        }
        result.status =
            runInflate(inflater, data, size, inflatedSizeAllowed(limits, size), result.bytes, result.compressedSize);
    } catch (const std::bad_alloc&) {
        result.status = InflateStatus::OutOfMemory;
    }
    if (result.status != InflateStatus::Inflated) {
        result.bytes.clear();
        result.compressedSize = 0;
    }
}

}  // namespace zerva
