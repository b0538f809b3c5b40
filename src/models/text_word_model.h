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

    TextWordModel();  // the table is sized for coding.level
    ~TextWordModel();
    TextWordModel(const TextWordModel&) = delete;
    TextWordModel& operator=(const TextWordModel&) = delete;

    // At a byte start on the normal path, before any model mixes: updates
    // the word state and sets the 43 contexts (their buckets start loading).
    void startByte();
    // Once per bit on the normal path, after startByte at bit 0.
    void mix(WeightMixer& mixer);

    // The context values set at the last byte start, in order.
    const uint32_t* contexts() const { return contexts_; }
    uint32_t word0() const { return word_[0]; }
    uint32_t spaceMask() const { return spaceMask_; }
    const ContextHashModel& hashModel() const { return model_; }

private:
    void updateWordState(uint32_t c1);
    void updateSuccessors(uint32_t c1);
    void computeContexts();

    ContextHashModel model_;
    uint32_t word_[5] = {};  // word0 (current) to word4
    uint32_t spaceMask_ = 0;
    int32_t lastNewline_ = -2;
    int32_t prevNewline_ = -3;
    uint32_t byteSuccessors_[256] = {};
    uint16_t* pairSuccessors_;  // 65536 entries
    uint32_t contexts_[contextCount] = {};
};

}  // namespace zerva
