// The coding position of one stream: where its coder stands (bits of the
// current byte, history of whole bytes and summaries of it) and the random
// sequence its hashed models draw from.  Only BitPredictor::update writes
// the position (and the coder's bit); every model reads it, and is handed
// it with each call.  Each stream has its own: streams coded at the same
// time share nothing.
#pragma once

#include <cstdint>

#include "predict/probability.h"

namespace zerva {

struct CodingState {
    // Sizes the history buffer to 2^(19 + level) bytes, zero-filled.  Ends
    // the run with "Out of memory" when it cannot be had.
    explicit CodingState(int level);
    ~CodingState();
    CodingState(const CodingState&) = delete;
    CodingState& operator=(const CodingState&) = delete;

    // Level 0..9 of the stream, taken from the archive's first line.
    int level;

    // The bit just coded (0 or 1), set by the coder before update().
    int lastBit = 0;
    // Bits of the current byte coded so far behind a leading 1 (1..255).
    int partialByte = 1;
    // Number of bits of the current byte already coded (0..7).
    int bitPosition = 0;
    // Whole bytes coded since the start of the stream.
    int32_t streamPosition = 0;

    // Every coded byte; byte k of the stream is at history[k & historyMask].
    uint8_t* history = nullptr;
    uint32_t historySize = 0;  // a power of two
    uint32_t historyMask = 0;

    // recentByte[1] is the newest whole byte, [8] the oldest; [0] is unused.
    // recentByte[2] reads 46 after a '.' or '?' (see BitPredictor::update).
    uint8_t recentByte[9] = {};
    uint32_t lastFourBytes = 0;     // the last four bytes, newest in the low 8 bits
    uint32_t normFourBytes = 0;     // the same with the '.' rule applied
    uint32_t charClassHistory = 0;  // 2-bit class of each of the last 16 bytes
    uint32_t missHistory = 0;       // 1 bit per coded bit: badly predicted or not

    // The one lagged random sequence of the stream, shared by its hashed
    // models (advanceState draws it).
    LaggedRandom random;

    uint8_t historyByte(uint32_t index) const { return history[index & historyMask]; }

    // Back to the start of a stream: every value as made, the history
    // zero-filled, the random sequence from its start (for tests that code
    // several streams with one).
    void restart();
};

// 2-bit class of a byte by its high nibble, as charClassHistory keeps it:
// 3 control/space/punctuation, 2 ASCII digits and letters, 1 for 0x80-0xCF,
// 0 for 0xD0-0xFF.
inline uint32_t byteClass(uint32_t c) {
    const uint32_t high = c >> 4;
    if (high <= 2) return 3;
    if (high <= 7) return 2;
    if (high <= 12) return 1;
    return 0;
}

}  // namespace zerva
