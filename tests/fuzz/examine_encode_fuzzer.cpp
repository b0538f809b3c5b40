// Fuzz target: the input is a file to store.  It goes through what a
// creating run does with it (the content examination, then compressFile:
// the chosen filter's encoder and the read-back check, falling back to
// storing it plainly), and is then extracted from the level-0 archive bytes;
// that must give the file back exactly.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    zerva::fuzz::enterScratchDirectory("encode");
    zerva::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerva;
    const char* name = "input.txt";
    fuzz::clearScratchDirectory();
    fuzz::writeWholeFile(name, data, size);
    fuzz::requireLevelZeroRoundTrip(name);
    return 0;
}
