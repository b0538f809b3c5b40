// Bit-history states: the fixed table of 253 states with their transitions
// and counts, advanceState (table step plus random hold-back of long runs),
// the HistoryMap from state to probability and the DirectProbabilityMap
// addressed by a byte and the partial byte.
#pragma once

#include <cstdint>

namespace zerva {

class WeightMixer;

struct BitHistoryEntry {
    uint8_t nextState[2];  // after a 0, after a 1
    uint8_t zeroCount;
    uint8_t oneCount;
};
extern const BitHistoryEntry bitHistoryTable[256];

// The state that replaces `state` after bit `bit`; may draw laggedRandom.
uint8_t advanceState(uint8_t state, int bit);

// 256 probabilities (1/65536) indexed by state; predict() trains the entry
// used last time with coding.lastBit, then returns the new state's entry >> 4.
struct HistoryMap {
    uint16_t entry[256];
    uint8_t lastState = 0;
    HistoryMap();
    int predict(int state);
};

// 65536 probabilities (1/65536), all 32768 at first, rows chosen per byte.
struct DirectProbabilityMap {
    uint16_t entry[65536];
    uint32_t rowBase = 0;
    uint32_t current = 0;
    DirectProbabilityMap();
    void selectRow(int byte) { rowBase = (uint32_t(byte) * 256) & 65280; }
    // Trains `current` with coding.lastBit, moves to rowBase + partialByte and
    // adds logit(entry >> 4) to the mixer.
    void mix(WeightMixer& mixer);
};

}  // namespace zerva
