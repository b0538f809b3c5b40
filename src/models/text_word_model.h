// The word model for text: hashes of the current and four previous words,
// column and the byte above, masks of spaces and word characters in the
// last 32 bytes, and the bytes that followed each byte and byte pair.  From
// them it sets 43 contexts per byte in one hashed context model.
#pragma once

#include <cstdint>

#include "predict/context_hash_model.h"

namespace zerva {

class WeightMixer;

class TextWordModel {
public:
    static constexpr int contextCount = 43;

    TextWordModel(int level, LaggedRandom& random);  // the table is sized for the level
    ~TextWordModel();
    TextWordModel(const TextWordModel&) = delete;
    TextWordModel& operator=(const TextWordModel&) = delete;

    // At a byte start on the normal path, before any model mixes: updates
    // the word state and sets the 43 contexts (their buckets start loading).
    void startByte(const CodingState& cs);
    // Once per bit on the normal path, after startByte at bit 0.
    void mix(WeightMixer& mixer, const CodingState& cs);

    // The context values set at the last byte start, in order.
    const uint32_t* contexts() const { return contexts_; }
    uint32_t word0() const { return state_.word[0]; }
    uint32_t spaceMask() const { return state_.spaceMask; }
    // Spaces and newlines, and word characters, among the last 32 bytes
    // (the weight-set selectors read them too).
    int32_t spaceCount() const { return state_.spaceCount; }
    int32_t letterCount() const { return state_.letterCount; }
    uint32_t letterMask() const { return state_.letterMask; }
    const ContextHashModel& hashModel() const { return model_; }

private:
    // The word hashes, masks, counters and line starts, stepped once per byte.
    struct WordState {
        uint32_t word[5] = {};  // word0 (current) to word4
        uint32_t spaceMask = 0;
        uint32_t letterMask = 0;
        int32_t spaceCount = 0;
        int32_t letterCount = 0;
        int32_t lastNewline = -2;
        int32_t prevNewline = -3;
        // Steps over byte c1, the one before stream position `position`.
        void advance(uint32_t c1, int32_t position);
    };
    // The byte summaries the contexts are made of, once the byte has been
    // completed.
    struct ByteView {
        uint32_t c1, c2, c3, c4, c5, c6, c8;
        uint32_t position, lastFour, normFour, classes;
        uint32_t successorsOfC1;    // the bytes that followed c1, newest low
        uint32_t successorsOfPair;  // the two that followed c2 c1
    };
    ByteView currentView(const CodingState& cs) const;
    void updateSuccessors(uint32_t c1, uint32_t lastFourBytes);
    void computeContexts(const WordState& w, const ByteView& v, const CodingState& cs, uint32_t* k) const;

    ContextHashModel model_;
    WordState state_;
    uint32_t byteSuccessors_[256] = {};
    uint16_t* pairSuccessors_;  // 65536 entries
    uint32_t contexts_[contextCount] = {};
};

}  // namespace zerva
