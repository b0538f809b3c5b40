// The two-layer gated weight mixer: per bit, each chosen weight set gives a
// dot product of the inputs, a second small layer mixes those outputs, and
// after the bit every chosen set is trained towards it.
#include "predict/weight_mixer.h"

#include <cstring>

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

namespace {

template <typename T>
T* allocateVector(uint64_t count, uint64_t alignment) {
    return static_cast<T*>(allocateTable(count * sizeof(T), alignment));
}

}  // namespace

WeightMixer::WeightMixer(int n, int m, int s, int w) : N_((n + 7) & ~7), M_(m), S_(s) {
    chooseMixerKernels();
    inputs_ = allocateVector<int16_t>(uint64_t(N_) + inputSlack, 32);
    const uint64_t weightCount = uint64_t(N_) * uint64_t(M_);
    weights_ = allocateVector<int16_t>(weightCount, 32);
    for (uint64_t i = 0; i < weightCount; ++i) weights_[i] = int16_t(w);
    selected_ = allocateVector<int32_t>(uint64_t(S_), 32);
    outputs_ = allocateVector<int32_t>(uint64_t(S_), 32);
    errors_ = allocateVector<int32_t>(uint64_t(S_), 32);
    for (int i = 0; i < S_; ++i) outputs_[i] = 2048;
    if (s > 1) nextLayer_ = new WeightMixer(s, 1, 1, 32767);
}

WeightMixer::~WeightMixer() {
    delete nextLayer_;
    freeTable(errors_);
    freeTable(outputs_);
    freeTable(selected_);
    freeTable(weights_);
    freeTable(inputs_);
}

int WeightMixer::predict() {
    // Zeros up to a multiple of 8: a whole block of 8 from the last input
    // on (inputSlack keeps room for it), then the count rounded up.
    std::memset(inputs_ + inputCount_, 0, inputSlack * sizeof(int16_t));
    inputCount_ = (inputCount_ + 7) & ~7;
    if (!nextLayer_) {
        // The output layer has exactly one weight set.
        outputs_[0] = logistic(dotProduct(inputs_, weights_, inputCount_) >> 8);
        return outputs_[0];
    }
    // The second layer learns from the bit just coded before it mixes again.
    nextLayer_->train(lastBit_);
    dotProducts(inputs_, weights_, N_, selected_, selectedCount_, inputCount_, outputs_);
    for (int i = 0; i < selectedCount_; ++i) {
        outputs_[i] = logistic(outputs_[i] >> 5);
        nextLayer_->add(logit(outputs_[i]));
    }
    nextLayer_->select(0, 1);
    return nextLayer_->predict();
}

void WeightMixer::train(int bit) {
    lastBit_ = bit;
    const int target = bit << 12;
    for (int i = 0; i < selectedCount_; ++i) errors_[i] = (target - outputs_[i]) * 7;
    adjustWeightSets(inputs_, weights_, N_, selected_, errors_, selectedCount_, inputCount_);
    selectedCount_ = 0;
    selectorBase_ = 0;
    inputCount_ = 0;
}

}  // namespace zerva
