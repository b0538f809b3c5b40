// Fuzz target: the inflate filter's decoder.  The input is decoded as a
// type-5 stream pulled through a level-0 coder from an archive body, as
// many times as its head declares (within the filter's bounds) and a few
// more; every value must be a byte or -1, and a stream that is not an
// encoder's must leave the filter failed or give at most the declared
// length.  The input is also taken as a file: when the filter takes it, its
// stream must decode back to the file and pull exactly its own bytes.
#include <cstdint>
#include <cstdio>

#include "filters/inflate_filter.h"
#include "fuzz_support.h"
#include "models/archive_coder.h"

namespace {

using namespace zerva;

uint32_t declaredLength(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t length = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    return length < (1u << 20) ? length : (1u << 20);
}

void decodeArbitraryStream(const uint8_t* data, size_t size) {
    std::FILE* body = fuzz::memoryFile(data, size);
    {
        ArithmeticCoder coder(CoderMode::decompress, body, 0, int64_t(size));
        InflateFilter filter(coder);
        const uint32_t calls = declaredLength(data, size) + 16;
        uint32_t given = 0;
        for (uint32_t i = 0; i < calls && !coder.bodyExhausted(); ++i) {
            const int c = filter.decode();
            fuzz::require(c >= -1 && c <= 255, "decode returned a value outside -1..255");
            if (c >= 0) ++given;
        }
        fuzz::require(given <= declaredLength(data, size) || filter.restoreFailed(),
                      "the decoder gave more bytes than its stream declares");
    }
    std::fclose(body);
}

void roundTrip(const uint8_t* data, size_t size) {
    std::FILE* input = fuzz::memoryFile(data, size);
    std::FILE* scratch = fuzz::memoryFile(nullptr, 0);
    std::FILE* sink = fuzz::memoryFile(nullptr, 0);
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        InflateFilter filter(coder);
        filter.setScratchFile(scratch);
        filter.encode(input, int32_t(size));
        if (!filter.encodeDeclined()) {
            const long streamSize = std::ftell(scratch);
            std::rewind(scratch);
            for (size_t i = 0; i < size; ++i)
                fuzz::require(filter.decode() == data[i], "the inflate stream does not decode to the file");
            fuzz::require(!filter.restoreFailed(), "the inflate stream of a file failed to decode");
            fuzz::require(filter.bytesPulled() == streamSize, "the inflate decoder did not pull its whole stream");
        }
    }
    std::fclose(sink);
    std::fclose(scratch);
    std::fclose(input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeArbitraryStream(data, size);
    if (size > 0) roundTrip(data, size);
    return 0;
}
