// The refinement chain after the mixer: six SSE maps in three branches (by
// the partial byte then a hash of three bytes, by the last byte then coarse
// byte classes, by two bytes), one more on recent misses, and a fixed blend.
#pragma once

#include <cstdint>

#include "predict/coding_state.h"
#include "predict/sse_map.h"

namespace zerva {

class SseChain {
public:
    SseChain();

    // Refines the mixer's probability pr (0..4095) for the next bit; every
    // map trains its previous knots with the bit just coded first.
    int refine(int pr, const CodingState& cs);
    // Starts loading the knots that refine will use for the next bit (all
    // its contexts are known once the coding position has moved on) and
    // keeps the contexts for that refine.
    void prefetch(const CodingState& cs);

    // The learning-rate shift of the large maps at stream position s.
    static int rateAt(int32_t streamPosition) { return 6 + (streamPosition > 4194304) + (streamPosition > 8388608); }

    SseMap& map(int i) { return *maps_[i]; }  // 0..5 for A1..A6

private:
    // The contexts of A2 to A6 at the current coding position.
    struct Contexts {
        uint32_t x2, x3, x4, x5, x6;
    };
    static Contexts contexts(const CodingState& cs);
    Contexts prepared_ = {};  // the contexts prefetch worked out
    bool havePrepared_ = false;

    SseMap a1_, a2_, a3_, a4_, a5_, a6_;
    SseMap* maps_[6];
};

}  // namespace zerva
