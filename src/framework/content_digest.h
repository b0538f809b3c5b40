// The checksum of a stored file: XXH64 (seed 0) of the bytes that
// extracting the file gives back, computed while those bytes pass.  Bytes
// are gathered in a small buffer, so adding one costs a store.
#pragma once

#include <cstdint>

#define XXH_STATIC_LINKING_ONLY  // XXH64_state_t as a plain value
#include <xxhash.h>

namespace zerva {

class ContentDigest {
public:
    ContentDigest() { reset(); }

    void reset() {
        XXH64_reset(&state_, 0);
        pendingCount_ = 0;
    }
    void add(int byte) {
        pending_[pendingCount_++] = uint8_t(byte);
        if (pendingCount_ == pendingCapacity) drain();
    }
    void add(const uint8_t* bytes, size_t count) {
        drain();
        XXH64_update(&state_, bytes, count);
    }
    // The checksum of everything added so far; adding may go on.
    uint64_t value() {
        drain();
        return XXH64_digest(&state_);
    }

private:
    static constexpr uint32_t pendingCapacity = 4096;

    void drain() {
        if (pendingCount_ == 0) return;
        XXH64_update(&state_, pending_, pendingCount_);
        pendingCount_ = 0;
    }

    XXH64_state_t state_;
    uint32_t pendingCount_;
    uint8_t pending_[pendingCapacity];
};

}  // namespace zerva
