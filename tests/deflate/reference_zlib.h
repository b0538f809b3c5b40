// The system's zlib as the reference the encoder is compared with: raw
// deflate in one call or in chunks, and whether the zlib at hand is the
// reference zlib at all (forks such as zlib-ng deflate differently).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate/deflate_parameters.h"

namespace zerva::deflate_test {

// Raw deflate of data by the system's zlib, the input given in chunks of
// chunkSize bytes (0: all at once) with Z_NO_FLUSH, then Z_FINISH.  Empty
// when zlib refuses the parameters.
inline std::vector<uint8_t> zlibDeflateRaw(const std::vector<uint8_t>& data, const DeflateParameters& p,
                                           size_t chunkSize = 0) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, p.level, Z_DEFLATED, -p.windowBits, p.memoryLevel, static_cast<int>(p.strategy)) !=
        Z_OK) {
        return {};
    }
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    size_t offset = 0;
    if (chunkSize != 0) {
        while (data.size() - offset > chunkSize) {
            stream.next_in = const_cast<Bytef*>(data.data() + offset);
            stream.avail_in = static_cast<uInt>(chunkSize);
            deflate(&stream, Z_NO_FLUSH);
            offset += chunkSize;
        }
    }
    stream.next_in = const_cast<Bytef*>(data.data() + offset);
    stream.avail_in = static_cast<uInt>(data.size() - offset);
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    return out;
}

// Empty when the system's zlib is the reference zlib; otherwise why not.
inline std::string whyZlibIsNotReference() {
    const std::string version = zlibVersion();
    if (version.compare(0, 2, "1.") != 0 || version.find("ng") != std::string::npos) {
        return "the system's zlib is " + version + ", not the reference zlib";
    }
    const std::string text = "Hello, hello, hello world! The world says hello.";
    const std::vector<uint8_t> expected = {0xF3, 0x48, 0xCD, 0xC9, 0xC9, 0xD7, 0x51, 0xC8, 0x40, 0xA2, 0x14,
                                           0xCA, 0xF3, 0x8B, 0x72, 0x52, 0x14, 0x15, 0x42, 0x32, 0x52, 0x21,
                                           0x4C, 0x85, 0xE2, 0xC4, 0xCA, 0x62, 0x88, 0x9C, 0x1E, 0x00};
    if (zlibDeflateRaw({text.begin(), text.end()}, DeflateParameters{}) != expected) {
        return "the system's zlib (" + version + ") deflates a known text differently from the reference zlib";
    }
    return {};
}

}  // namespace zerva::deflate_test
