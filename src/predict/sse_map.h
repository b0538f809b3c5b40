// Secondary estimation map: refines a probability in a small context by
// interpolating between 33 learned knots on the stretched axis.
#pragma once

#include <cstdint>

#include "platform/compiler.h"
#include "predict/probability.h"

namespace zerva {

class SseMap {
public:
    static constexpr int knotsPerContext = 33;

    explicit SseMap(int contexts);
    ~SseMap();
    SseMap(const SseMap&) = delete;
    SseMap& operator=(const SseMap&) = delete;

    // Trains the two knots of the previous call with `bit`, the bit just
    // coded, then returns the interpolated probability (0..4095) for pr in
    // context cx.
    int refine(int pr, uint32_t cx, int rate, int bit) { return refineStretched(logit(pr), cx, rate, bit); }
    // The same for pr given as its stretched value s = logit(pr), so that
    // maps fed the same probability stretch it once.
    int refineStretched(int32_t s, uint32_t cx, int rate, int bit) {
        train(rate, bit);
        const int32_t w = s & 127;
        current_ = int32_t(uint32_t(s + 2048) >> 7) + knotsPerContext * int32_t(cx);
        const uint16_t* knot = table_ + current_;
        return (knot[0] * (128 - w) + knot[1] * w) >> 11;
    }
    // Starts loading the knots of context cx (the two cache lines they lie in).
    void prefetch(uint32_t cx) const {
        const char* row = reinterpret_cast<const char*>(table_ + knotsPerContext * cx);
        zerva::prefetch(row);
        zerva::prefetch(row + 65);
    }

    uint16_t* table() { return table_; }
    int32_t current() const { return current_; }

private:
    // Both knots of the previous call move towards the bit just coded.
    void train(int rate, int bit) {
        const int32_t y = bit;
        const int32_t g = (y << 16) + (y << rate) - 2 * y;
        uint16_t* knot = table_ + current_;
        knot[0] = uint16_t(knot[0] + ((g - knot[0]) >> rate));
        knot[1] = uint16_t(knot[1] + ((g - knot[1]) >> rate));
    }

    int32_t current_ = 0;
    uint16_t* table_;
};

}  // namespace zerva
