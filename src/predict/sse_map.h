// Secondary estimation map: refines a probability in a small context by
// interpolating between 33 learned knots on the stretched axis.
#pragma once

#include <cstdint>

#include "platform/compiler.h"

namespace zerva {

class SseMap {
public:
    explicit SseMap(int contexts);
    ~SseMap();
    SseMap(const SseMap&) = delete;
    SseMap& operator=(const SseMap&) = delete;

    // Trains the two knots of the previous call with coding.lastBit, then
    // returns the interpolated probability (0..4095) for pr in context cx.
    int refine(int pr, uint32_t cx, int rate);
    // Starts loading the knots of context cx (the two cache lines they lie in).
    void prefetch(uint32_t cx) const {
        const char* row = reinterpret_cast<const char*>(table_ + 33 * cx);
        zerva::prefetch(row);
        zerva::prefetch(row + 65);
    }

    uint16_t* table() { return table_; }
    int32_t current() const { return current_; }

private:
    int32_t current_ = 0;
    int32_t contexts_;
    uint16_t* table_;
};

}  // namespace zerva
