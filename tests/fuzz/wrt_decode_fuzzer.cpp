// Fuzz target: the WRT decoder on arbitrary streams, read the two ways a run
// reads them: from a scratch file (the read-back check of compression) and
// pulled through a level-0 coder from an archive body (extraction, which
// copies the stream out first).  Streams that name the built-in dictionary
// load it from memory; others name no dictionary or one that is not there.
// Both ways must give the same bytes, and the decoder must stop giving bytes
// once the stream is used up.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "models/archive_coder.h"
#include "predict/coding_state.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"

namespace {

using namespace zerva;

// A body byte yields at most one word of 255 bytes, doubled by UTF-8 pairs,
// and a held space; past that many calls per input byte the decoder is
// giving bytes it does not have.
constexpr size_t maxBytesPerStreamByte = 2 * 255 + 1;

// Decodes until the decoder reports -1 (or a bound is reached) and returns
// the bytes.  `calls` bounds the number of decode calls.
std::string decodeAll(WrtFilter& filter, size_t calls) {
    std::string out;
    for (size_t i = 0; i < calls; ++i) {
        const int c = filter.decode();
        if (c < 0) break;
        fuzz::require(c <= 255, "decode returned a value above 255");
        out.push_back(char(c));
    }
    return out;
}

std::string decodeFromScratchFile(const uint8_t* data, size_t size, size_t calls) {
    std::FILE* sink = fuzz::memoryFile(nullptr, 0);
    std::FILE* stream = fuzz::memoryFile(data, size);
    std::string out;
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        WrtState text;
        WrtFilter filter(coder, text);
        filter.setScratchFile(stream);
        out = decodeAll(filter, calls);
        // Once -1 has come, it keeps coming.
        if (out.size() < calls) fuzz::require(filter.decode() == -1, "decode gave a byte after -1");
    }
    std::fclose(stream);
    std::fclose(sink);
    return out;
}

std::string decodeThroughCoder(const uint8_t* data, size_t size, size_t calls) {
    std::FILE* body = fuzz::memoryFile(data, size);
    std::string out;
    {
        ArithmeticCoder coder(CoderMode::decompress, body, 0);
        WrtState text;
        WrtFilter filter(coder, text);
        out = decodeAll(filter, calls);
    }
    std::fclose(body);
    return out;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    fuzz::enterScratchDirectory("wrt");
    fuzz::silenceStandardOutput();
    return 0;
}

// The stream's own length field, when the input holds the whole stream: an
// archive body then carries exactly those bytes, and the rest of the input
// belongs to later files.
size_t wholeStreamLength(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t length = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    return (length >= 4 && length <= size) ? length : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {

    // The input as a scratch file, the way the read-back check sees it.
    const size_t calls = size * maxBytesPerStreamByte + 16;
    const std::string asScratch = decodeFromScratchFile(data, size, calls);
    fuzz::require(asScratch.size() < calls, "the decoder gave more bytes than its stream can hold");

    // The input as an archive body; extraction decodes a stored length,
    // here that of the scratch-file decode of the stream alone.
    const size_t length = wholeStreamLength(data, size);
    const std::string alone = length ? decodeFromScratchFile(data, length, calls) : std::string();
    const std::string fromCoder = decodeThroughCoder(data, size, length ? alone.size() : asScratch.size());
    if (length) fuzz::require(fromCoder == alone, "the archive and the scratch file decode differently");
    return 0;
}
