// Repeat map: for each hashed context, the byte that followed it last time
// and how often in a row; predicts that byte's bits while they agree.
#pragma once

#include <cstdint>

#include "platform/compiler.h"
#include "predict/coding_state.h"

namespace zerva {

struct RepeatElement {
    uint16_t checksum;
    uint8_t count;
    uint8_t byte;
};

class RepeatMap {
public:
    explicit RepeatMap(uint32_t elements);  // a power of two
    ~RepeatMap();
    RepeatMap(const RepeatMap&) = delete;
    RepeatMap& operator=(const RepeatMap&) = delete;

    // Once per byte: records `byte` (the newest whole byte) in the current
    // element, then moves to the element of h.
    void selectContext(uint32_t h, uint8_t byte);
    // Once per bit: mixer input -2048..2048 at the coding position.
    int predict(const CodingState& cs) const;
    RepeatElement* findElement(uint32_t h);
    // Starts loading the probe sequence of h (up to two cache lines).
    void prefetch(uint32_t h) const {
        const RepeatElement* home = table_ + ((h * 7u) & mask_);
        zerva::prefetch(home);
        zerva::prefetch(home + 6);
    }

    RepeatElement* table() { return table_; }
    RepeatElement* current() { return current_; }

private:
    uint32_t mask_;
    RepeatElement* table_;  // elements + 6, 64-byte aligned
    RepeatElement* current_;
};

}  // namespace zerva
