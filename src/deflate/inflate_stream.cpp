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

// Inflates raw deflate data into a growing vector under a size limit, either from memory or from a
// FILE. Both entry points clear the result, set up a zlib stream that frees itself, run their own
// inflate loop and clear the result again unless the stream ended properly. The memory loop gets a
// fixed limit from the whole input size, while the file loop works the limit out again from the
// bytes read so far. Allocation failures are caught and come back as a status.
constexpr int kRawDeflateWindowBits = -15;
constexpr size_t kFirstOutputSize = 1u << 16;
// zlib counts available bytes in uInt, so larger buffers are passed in pieces of at most this
// size.
constexpr size_t kLargestCall = std::numeric_limits<uInt>::max();

struct ZlibInflater {
    z_stream stream;
    bool started = false;
    ZlibInflater() {
        // Zeroed allocator fields make zlib use its default allocation functions, so this must
        // come before inflateInit2.
        std::memset(&stream, 0, sizeof stream);
        started = inflateInit2(&stream, kRawDeflateWindowBits) == Z_OK;
    }
    ~ZlibInflater() {
        if (started) inflateEnd(&stream);
    }
    // A copy would end the same zlib state twice, and that state also points back to its own
    // z_stream.
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
};

InflateStatus runInflate(ZlibInflater& inflater, const uint8_t* data, size_t size, uint64_t allowed,
                         std::vector<uint8_t>& out, size_t& consumed) {
    z_stream& stream = inflater.stream;
    size_t inputOffset = 0;
    size_t produced = 0;
    // One byte more than allowed is enough to prove an excess. With 100000 allowed, the buffer
    // goes from 65536 to 100001, and filling it means the stream is too large.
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
        // avail_in is what zlib left unread, so the difference is what this call consumed.
        inputOffset += inputChunk - stream.avail_in;
        produced += outputChunk - stream.avail_out;
        if (status == Z_STREAM_END) {
            if (produced > allowed) return InflateStatus::TooLarge;
            out.resize(produced);
            consumed = inputOffset;
            return InflateStatus::Inflated;
        }
        if (status == Z_MEM_ERROR) return InflateStatus::OutOfMemory;
        // Z_BUF_ERROR only means that no progress was possible; the next round gives more room or
        // input, or the check below ends the loop.
        if (status != Z_OK && status != Z_BUF_ERROR) return InflateStatus::Corrupt;
        // Room left in the output shows that zlib has nothing more to write, so with all input
        // used the stream is cut short.
        if (stream.avail_out != 0 && inputOffset == size) return InflateStatus::Truncated;
    }
}

// One byte of input at a time; output space grows by doubling.
InflateStatus runInflateFromFile(ZlibInflater& inflater, std::FILE* file, const InflateLimits& limits,
                                 std::vector<uint8_t>& out, std::vector<uint8_t>& read, size_t& consumed) {
    z_stream& stream = inflater.stream;
    size_t produced = 0;
    // The caller's vector may already hold bytes; only those added from here on count towards the
    // limit and the consumed size.
    const size_t readBefore = read.size();
    out.resize(kFirstOutputSize);
    // Reading single bytes leaves the file positioned right after the stream, with nothing read
    // ahead to give back.
    for (int c; (c = getc_unlocked(file)) != EOF;) {
        read.push_back(static_cast<uint8_t>(c));
        Bytef byte = static_cast<Bytef>(c);
        stream.next_in = &byte;
        stream.avail_in = 1;
        // Full output may hide more: one input byte can complete a match of up to 258 bytes, so
        // inflate is called again even when the byte has been taken.
        while (stream.avail_in != 0 || stream.avail_out == 0) {
            if (produced == out.size()) {
                // The limit is checked here only when the buffer is full, so a small excess is
                // caught by the check at the stream's end.
                if (produced > inflatedSizeAllowed(limits, read.size() - readBefore)) return InflateStatus::TooLarge;
                out.resize(out.size() * 2);
            }
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kLargestCall));
            const uInt room = stream.avail_out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            produced += room - stream.avail_out;
            if (status == Z_STREAM_END) {
                if (stream.avail_in != 0) {  // the stream ended before this byte
                    ungetc(c, file);
                    read.pop_back();
                }
                if (produced > inflatedSizeAllowed(limits, read.size() - readBefore)) return InflateStatus::TooLarge;
                out.resize(produced);
                consumed = read.size() - readBefore;
                return InflateStatus::Inflated;
            }
            if (status == Z_MEM_ERROR) return InflateStatus::OutOfMemory;
            if (status != Z_OK && status != Z_BUF_ERROR) return InflateStatus::Corrupt;
            if (stream.avail_out != 0) break;  // the byte is taken and all its output given
        }
    }
    return InflateStatus::Truncated;
}

}  // namespace

uint64_t inflatedSizeAllowed(const InflateLimits& limits, size_t available) {
    // Comparing by division avoids overflow in the product, and a ratio of 0 is divided as 1. With
    // maxInflated 1000, maxRatio 10 and minAllowance 200, 5 bytes allow 200, 50 allow 500 and 101
    // allow 1000.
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
    // Partial output is dropped, so bytes are present only with the status Inflated.
    if (result.status != InflateStatus::Inflated) {
        result.bytes.clear();
        result.compressedSize = 0;
    }
}

// read is not cleared here, and it keeps the bytes taken from the file even on failure, so the
// caller still has them.
void inflateRawFromFile(std::FILE* file, const InflateLimits& limits, InflatedStream& result, std::vector<uint8_t>& read) {
    result.bytes.clear();
    result.compressedSize = 0;
    try {
        ZlibInflater inflater;
        result.status = inflater.started
                            ? runInflateFromFile(inflater, file, limits, result.bytes, read, result.compressedSize)
                            : InflateStatus::OutOfMemory;
    } catch (const std::bad_alloc&) {
        result.status = InflateStatus::OutOfMemory;
    }
    if (result.status != InflateStatus::Inflated) {
        result.bytes.clear();
        result.compressedSize = 0;
    }
}

}  // namespace zerva
