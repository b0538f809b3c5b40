// Secondary estimation map: 33 knots per context on the stretched axis; the
// two knots around logit(pr) are interpolated, and trained after the bit.
#include "predict/sse_map.h"

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

SseMap::SseMap(int contexts) : contexts_(contexts) {
    const uint64_t entries = uint64_t(contexts) * 33;
    table_ = static_cast<uint16_t*>(allocateTable(entries * sizeof(uint16_t), 64));
    for (uint64_t i = 0; i < entries; ++i) {
        const int j = int(i % 33);
        table_[i] = uint16_t(logistic((j - 16) * 128) * 16);
    }
}

SseMap::~SseMap() { freeTable(table_); }

int SseMap::refine(int pr, uint32_t cx, int rate) {
    // Both knots of the previous call move towards the bit just coded.
    const int32_t y = coding.lastBit;
    const int32_t g = (y << 16) + (y << rate) - 2 * y;
    uint16_t* knot = table_ + current_;
    knot[0] = uint16_t(knot[0] + ((g - knot[0]) >> rate));
    knot[1] = uint16_t(knot[1] + ((g - knot[1]) >> rate));

    const int32_t s = logit(pr);
    const int32_t w = s & 127;
    current_ = int32_t(uint32_t(s + 2048) >> 7) + 33 * int32_t(cx);
    knot = table_ + current_;
    return (knot[0] * (128 - w) + knot[1] * w) >> 11;
}

}  // namespace zerva
