// The bit predictor of one stream: folds each coded bit into the stream's
// coding position, asks the model set for a mixed prediction and refines it
// through the chain of six SSE maps into the probability of the next bit.
// It owns everything the stream's prediction needs (the coding position,
// its random sequence, the models), so that streams coded at the same time
// share nothing; the coder holds it by value.
#pragma once

#include <optional>

#include "models/model_set.h"
#include "models/sse_chain.h"
#include "predict/coding_state.h"

namespace zerva {

class BitPredictor {
public:
    // Every model is made now, sized for `level` (none at level 0, where
    // the coder never asks for a prediction).
    explicit BitPredictor(int level);
    BitPredictor(const BitPredictor&) = delete;
    BitPredictor& operator=(const BitPredictor&) = delete;

    // Chance (1/4096) that the next bit is 1; 2048 before the first bit.
    int probability = 2048;

    // Called by the coder after each bit.
    void update(int bit);

    CodingState& codingState() { return cs_; }
    const CodingState& codingState() const { return cs_; }
    // The models, for inspection; nullptr at level 0.
    ModelSet* modelSet() { return models_ ? &models_->modelSet : nullptr; }
    SseChain* sseChain() { return models_ ? &models_->sse : nullptr; }

private:
    // The SSE maps are made first, then the model set (whose components are
    // the tables of the first prediction).
    struct Models {
        Models(int level, LaggedRandom& random) : modelSet(level, random) {}
        SseChain sse;
        ModelSet modelSet;
    };

    CodingState cs_;
    std::optional<Models> models_;
};

}  // namespace zerva
