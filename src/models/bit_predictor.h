// The bit predictor: folds each coded bit into the shared coding position,
// asks the model set for a mixed prediction and refines it through the chain
// of six SSE maps into the probability of the next bit.
#pragma once

#include <memory>

namespace zerva {

class ModelSet;
class SseChain;

class BitPredictor {
public:
    BitPredictor();
    ~BitPredictor();
    BitPredictor(const BitPredictor&) = delete;
    BitPredictor& operator=(const BitPredictor&) = delete;

    // Chance (1/4096) that the next bit is 1; 2048 before the first bit.
    int probability = 2048;

    // Called by the coder after each bit, with coding.lastBit set.
    void update();

    // The models, for inspection; nullptr before the first update.
    ModelSet* modelSet();
    SseChain* sseChain();

private:
    struct Models;  // model set and SSE chain, created on the first update
    std::unique_ptr<Models> models_;
};

}  // namespace zerva
