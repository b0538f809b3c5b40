// The shared coding position: the one process-wide record of where the coder
// stands (bits of the current byte, history of whole bytes and summaries of
// it).  Only BitPredictor::update writes it (and the coder writes lastBit);
// every model reads it.  Keeping it in one struct makes the shared state of
// the predictor explicit and easy to find.
#pragma once

#include <cstdint>

namespace zerva {

struct CodingState {
    // Level 0..9 of the run, taken from the archive's first line.
    int level = 4;

    // The bit just coded (0 or 1), set by the coder before update().
    int lastBit = 0;
    // Bits of the current byte coded so far behind a leading 1 (1..255).
    int partialByte = 1;
    // Number of bits of the current byte already coded (0..7).
    int bitPosition = 0;
    // Whole bytes coded since the start of the run.
    int32_t streamPosition = 0;

    // Every coded byte; byte k of the run is at history[k & historyMask].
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

    uint8_t historyByte(uint32_t index) const { return history[index & historyMask]; }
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

// The one coding position of the process.
extern CodingState coding;

// Sizes the history buffer to 2^(19 + level) bytes, zero-filled, and records
// the level.  Ends the run with "Out of memory" when it cannot be had.
void resizeHistoryBuffer(int level);

// Puts the whole coding position back to its initial values and frees the
// history buffer.  The program never calls it; tests use it to start afresh.
void resetCodingState();

}  // namespace zerva
