// The low-order model: the last byte and byte pair, alone, partly masked and
// combined with how long ago they last occurred, in four small hashed models
// of fixed size whose checksums use the whole top half of each hash.
#pragma once

#include <cstdint>

#include "predict/context_hash_model.h"

namespace zerva {

class WeightMixer;

class LowOrderModel {
public:
    static constexpr int contextCount = 12;  // 2 + 4 + 3 + 3

    explicit LowOrderModel(LaggedRandom& random);
    ~LowOrderModel();
    LowOrderModel(const LowOrderModel&) = delete;
    LowOrderModel& operator=(const LowOrderModel&) = delete;

    // At a byte start on the normal path: sets the twelve contexts and
    // records the byte and pair positions.
    void startByte(const CodingState& cs);
    // Once per bit on the normal path, after startByte at bit 0: mixes the
    // four models.
    void mix(WeightMixer& mixer, const CodingState& cs);

    // The context values set at the last byte start: A0 A1 B0..B3 C0..C2 D0..D2.
    const uint32_t* contexts() const { return contexts_; }

private:
    ContextHashModel a_, b_, c_, d_;
    int32_t lastSeenByte_[256] = {};
    int32_t* lastSeenPair_;  // 65536 entries, older byte * 256 + newer byte
    uint32_t contexts_[contextCount] = {};
};

}  // namespace zerva
