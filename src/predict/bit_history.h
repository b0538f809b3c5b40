// Bit-history states: the fixed table of 253 states with their transitions
// and counts, advanceState (table step plus random hold-back of long runs),
// the HistoryMap from state to probability and the DirectProbabilityMap
// addressed by a byte and the partial byte.
#pragma once

#include <cstdint>

#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

class WeightMixer;

struct BitHistoryEntry {
    uint8_t nextState[2];  // after a 0, after a 1
    uint8_t zeroCount;
    uint8_t oneCount;
};
extern const BitHistoryEntry bitHistoryTable[256];

// The step to a state of 204 or more is held back by a random draw: it goes
// to the state four below (one count fewer) unless the low 32 - k bits of a
// random word are all zero.
inline uint8_t advanceStateHeldBack(int next, LaggedRandom& random) {
    const uint32_t r = random.next();
    const int k = (452 - next) >> 3;
    return uint8_t(uint32_t(r << k) != 0 ? next - 4 : next);
}

// The state that replaces `state` after bit `bit`; may draw the stream's
// `random`.  Inline with the draw, since it runs for every context and bit.
inline uint8_t advanceState(uint8_t state, int bit, LaggedRandom& random) {
    const int next = bitHistoryTable[state].nextState[bit];
    if (__builtin_expect(next < 204, 1)) return uint8_t(next);
    return advanceStateHeldBack(next, random);
}

// 256 probabilities (1/65536) indexed by state; predict() trains the entry
// used last time with the bit just coded, then returns the new state's
// entry >> 4.
struct HistoryMap {
    uint16_t entry[256];
    uint8_t lastState = 0;
    HistoryMap();
    // `target`: trainingTarget of the bit just coded, worked out once for
    // many maps.
    int predict(int state, int32_t target) {
        // Rate 1/256: towards 65535 (+255 so that it is reached) or 0.
        const int32_t e = entry[lastState];
        entry[lastState] = uint16_t(e + ((target - e) >> 8));
        lastState = uint8_t(state);
        return entry[state] >> 4;
    }
    static int32_t trainingTarget(int bit) { return bit ? 65790 : 0; }
};

// 65536 probabilities (1/65536), all 32768 at first, rows chosen per byte.
struct DirectProbabilityMap {
    uint16_t entry[65536];
    uint32_t rowBase = 0;
    uint32_t current = 0;
    DirectProbabilityMap();
    void selectRow(int byte) { rowBase = (uint32_t(byte) * 256) & 65280; }
    // Trains `current` with the bit just coded, moves to rowBase +
    // partialByte and adds logit(entry >> 4) to the mixer.
    void mix(WeightMixer& mixer, const CodingState& cs);
};

}  // namespace zerva
