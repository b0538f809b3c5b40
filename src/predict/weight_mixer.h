// The gated two-layer weight mixer: 16-bit inputs, many 16-bit weight sets of
// which a few selectors choose some per bit, a second small layer that mixes
// the chosen sets' outputs, and the exact fixed-point training rule.
#pragma once

#include <cstdint>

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

    void add(int x) { inputs_[inputCount_++] = static_cast<int16_t>(x); }
    // Room for the next n inputs, which the caller fills in order (as n
    // calls of add would).
    int16_t* appendInputs(int n) {
        int16_t* next = inputs_ + inputCount_;
        inputCount_ += n;
        return next;
    }
    void select(int cx, int range) {
        selected_[selectedCount_++] = selectorBase_ + cx;
        selectorBase_ += range;
    }
    int predict();
    void train();
    // Starts loading weight set j.
    void prefetchWeightSet(int j) const {
        const char* w = reinterpret_cast<const char*>(weightSet(j));
        for (int i = 0; i < N_ * 2; i += 64) __builtin_prefetch(w + i);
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
    int32_t* outputs_;
    int32_t* errors_;  // the training error of each chosen set (scratch)
    WeightMixer* nextLayer_ = nullptr;
    int inputCount_ = 0;
};

// The two inner loops, exactly as the format defines them; n is a multiple
// of 8.  The dispatching versions pick AVX2, SSE2 or scalar once at start-up;
// the named versions exist so that tests can hold them against each other.
int32_t dotProduct(const int16_t* x, const int16_t* w, int n);
void adjustWeights(const int16_t* x, int16_t* w, int n, int err);

// The same for several weight sets against one input vector, which is read
// once per block: weight set j of a table starts at weights + j * stride;
// out[i] (dot) or err[i] (adjust) belongs to set selected[i].  The sets are
// trained in the order given, so that a set chosen twice is trained twice.
void dotProducts(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                 int count, int n, int32_t* out);
void adjustWeightSets(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                      const int32_t* err, int count, int n);

int32_t dotProductScalar(const int16_t* x, const int16_t* w, int n);
void adjustWeightsScalar(const int16_t* x, int16_t* w, int n, int err);
int32_t dotProductSse2(const int16_t* x, const int16_t* w, int n);
void adjustWeightsSse2(const int16_t* x, int16_t* w, int n, int err);
int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int n);
void adjustWeightsAvx2(const int16_t* x, int16_t* w, int n, int err);
using DotProductsKernel = void (*)(const int16_t*, const int16_t*, int64_t, const int32_t*, int, int, int32_t*);
using AdjustWeightSetsKernel = void (*)(const int16_t*, int16_t*, int64_t, const int32_t*, const int32_t*, int,
                                        int);
void dotProductsScalar(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                       int count, int n, int32_t* out);
void adjustWeightSetsScalar(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                            const int32_t* err, int count, int n);
void dotProductsSse2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out);
void adjustWeightSetsSse2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n);
void dotProductsAvx2(const int16_t* x, const int16_t* weights, int64_t stride, const int32_t* selected,
                     int count, int n, int32_t* out);
void adjustWeightSetsAvx2(const int16_t* x, int16_t* weights, int64_t stride, const int32_t* selected,
                          const int32_t* err, int count, int n);
// Which packed versions this build and processor can run.
bool haveSse2();
bool haveAvx2();

}  // namespace zerva
