// Fuzz target: the x86 filter.  The input is decoded as an x86 stream pulled
// through a level-0 coder from an archive body, with a call count that need
// not match the stream's own length (a damaged header line), and it is also
// taken as a file: encoded, then decoded back from the scratch file, which
// must give the file exactly and pull exactly the bytes written.
#include <cstdint>
#include <cstdio>
#include <string>

#include "filters/x86_filter.h"
#include "fuzz_support.h"
#include "models/archive_coder.h"
#include "predict/coding_state.h"

namespace {

using namespace zerva;

void decodeArbitraryStream(const uint8_t* data, size_t size) {
    // The first byte shifts the call count around the length the stream
    // could hold, so that runs both fall short of it and overrun it.
    const int64_t shift = size > 0 ? int64_t(data[0] % 32) - 16 : 0;
    const int64_t calls = int64_t(size) - 8 + shift;
    std::FILE* body = fuzz::memoryFile(data, size);
    {
        ArithmeticCoder coder(CoderMode::decompress, body, 0);
        X86Filter filter(coder);
        for (int64_t i = 0; i < calls; ++i) {
            const int c = filter.decode();
            fuzz::require(c >= -1 && c <= 255, "decode returned a value outside -1..255");
        }
    }
    std::fclose(body);
}

void roundTrip(const uint8_t* data, size_t size) {
    std::FILE* input = fuzz::memoryFile(data, size);
    std::FILE* scratch = fuzz::memoryFile(nullptr, 0);
    std::FILE* sink = fuzz::memoryFile(nullptr, 0);
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        X86Filter filter(coder);
        filter.setScratchFile(scratch);
        filter.encode(input, int32_t(size));
        const long streamSize = std::ftell(scratch);
        fuzz::require(streamSize == long(size) + 8, "the x86 stream is not 8 bytes longer than the file");
        std::rewind(scratch);
        for (size_t i = 0; i < size; ++i)
            fuzz::require(filter.decode() == data[i], "the x86 stream does not decode to the file");
        fuzz::require(filter.bytesPulled() == streamSize, "the x86 decoder did not pull its whole stream");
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
    if (size > 0) roundTrip(data, size);  // an empty file is never given to a filter's decode
    return 0;
}
