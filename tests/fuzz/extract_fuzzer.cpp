// Fuzz target: a whole extracting run on arbitrary archive bytes, in-process,
// in a scratch directory that is emptied before every input; afterwards no
// existing file may have changed, nothing may have been written through a
// symbolic link or beside the working directory.  Built twice:
// for levels 0 and 1 (cheap tables, many runs), and for level 4 (the
// default, seeded with archives the program made).  Inputs at other levels,
// and inputs that a run refuses before its coding pass ("not a zerva file",
// "incomplete"), are passed over: those runs end with exit() by design.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/archive_header.h"
#include "driver/run_driver.h"
#include "fuzz_support.h"

#ifndef ZERVA_FUZZ_LEVEL_MASK
#define ZERVA_FUZZ_LEVEL_MASK 0x3  // bit k set: level k is fuzzed
#endif

namespace {

using namespace zerva;

// Header lines may declare at most this many bytes in all, so that one
// input cannot ask for minutes of legitimate decoding (the modelling levels
// decode a few kilobytes a second under the sanitizers).
constexpr int64_t maxDeclaredBytes[2] = {1 << 20, 16 << 10};  // level 0, levels 1 to 9

// The checks the run makes before its coding pass, done here without
// exit(): a first line beginning with "zerva -" at an allowed level, an end
// byte after it, and declared sizes within bounds.
bool runReachesCodingPass(const uint8_t* data, size_t size) {
    std::FILE* f = fuzz::memoryFile(data, size);
    LineBuffer line;
    bool ok = readLine(f, line) && isArchiveFirstLine(line) &&
              ((ZERVA_FUZZ_LEVEL_MASK >> levelOfFirstLine(line)) & 1);
    const int64_t maxDeclared = ok ? maxDeclaredBytes[levelOfFirstLine(line) > 0] : 0;
    if (ok) {
        int c;
        while ((c = getc_unlocked(f)) != EOF && c != headerEndByte) {
        }
        ok = c == headerEndByte;
    }
    if (ok) {
        // The header lines, as the pass will read them (it stops at the
        // first negative size or total).
        std::fseek(f, 0, SEEK_SET);
        readLine(f, line);
        int64_t declared = 0;
        while (readLine(f, line)) {
            const FileLine entry = parseFileLine(line);
            if (entry.size < 0) break;
            declared += entry.size;
            if (declared > maxDeclared) {
                ok = false;
                break;
            }
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    fuzz::enterScratchDirectory("extract");
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!runReachesCodingPass(data, size)) return -1;  // -1: not kept in the corpus
    fuzz::placeSentinels();
    const char* archiveName = "fuzz.zrv";
    fuzz::writeWholeFile(archiveName, data, size);
    fuzz::resetProcessState();
    std::FILE* archive = std::fopen(archiveName, "rb");
    if (!archive) return 0;
    {
        fuzz::RunGuard guard;
        runCodingPass(archiveName, archive, CoderMode::decompress, false);
    }
    std::fflush(stdout);
    fuzz::checkSentinels();
    return 0;
}
