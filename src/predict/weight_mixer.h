// The gated two-layer weight mixer: 16-bit inputs, many 16-bit weight sets of
// which a few selectors choose some per bit, a second small layer that mixes
// the chosen sets' outputs, and the exact fixed-point training rule.
#pragma once

#include <cstdint>

#include "platform/compiler.h"
#include "platform/debug_check.h"
#include "predict/mixer_kernels.h"

namespace zerva {

class WeightMixer {
public:
    // Inputs a model may write past its last one (a whole 8-lane vector from
    // its last input on), overwritten by the next model or ignored.
    static constexpr int inputSlack = 8;

    // n inputs (rounded up to a multiple of 8), m weight sets, at most s
    // chosen per bit, every weight starting at w.  s > 1 creates the second
    // layer WeightMixer(s, 1, 1, 32767).
    WeightMixer(int n, int m, int s, int w);
    ~WeightMixer();
    WeightMixer(const WeightMixer&) = delete;
    WeightMixer& operator=(const WeightMixer&) = delete;

    void add(int x) {
        ZERVA_DEBUG_CHECK(inputCount_ < N_, "more mixer inputs than the mixer was made for");
        inputs_[inputCount_++] = static_cast<int16_t>(x);
    }
    // Room for the next n inputs, which the caller fills in order (as n
    // calls of add would).
    int16_t* appendInputs(int n) {
        ZERVA_DEBUG_CHECK(n >= 0 && inputCount_ + n <= N_, "more mixer inputs than the mixer was made for");
        int16_t* next = inputs_ + inputCount_;
        inputCount_ += n;
        return next;
    }
    void select(int cx, int range) {
        ZERVA_DEBUG_CHECK(selectedCount_ < S_, "more weight sets chosen than the mixer was made for");
        ZERVA_DEBUG_CHECK(cx >= 0 && cx < range && selectorBase_ + range <= M_,
                          "a weight-set selector outside its range");
        selected_[selectedCount_++] = selectorBase_ + cx;
        selectorBase_ += range;
    }
    int predict();
    // Trains the chosen sets towards `bit`, the bit just coded (and the
    // second layer too, in the next predict), and clears the inputs.
    void train(int bit);
    // Starts loading the weights of set j that the first `inputs` inputs use.
    void prefetchWeightSet(int j, int inputs) const {
        const char* w = reinterpret_cast<const char*>(weightSet(j));
        const int bytes = int(sizeof(int16_t)) * (inputs < N_ ? inputs : N_);
        for (int i = 0; i < bytes; i += 64) prefetch(w + i);
    }

    int inputCount() const { return inputCount_; }
    int16_t* inputs() { return inputs_; }
    const int16_t* weightSet(int j) const { return weights_ + static_cast<int64_t>(j) * N_; }
    int16_t* weightSet(int j) { return weights_ + static_cast<int64_t>(j) * N_; }
    int selectedCount() const { return selectedCount_; }
    int size() const { return N_; }
    WeightMixer* nextLayer() { return nextLayer_; }

private:
    int N_, M_, S_;
    int16_t* inputs_;   // N + inputSlack, 32-byte aligned
    int16_t* weights_;  // N * M, 32-byte aligned
    int32_t* selected_;
    int selectedCount_ = 0;
    int selectorBase_ = 0;
    int lastBit_ = 0;  // given to the last train
    int32_t* outputs_;
    int32_t* errors_;  // the training error of each chosen set (scratch)
    WeightMixer* nextLayer_ = nullptr;
    int inputCount_ = 0;
};

}  // namespace zerva
