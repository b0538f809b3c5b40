// The masked context model: coarse views of the last three or four bytes
// (selected high bits only) in one hashed context model, and each of the
// four previous bytes alone in a direct probability map.  34 inputs per bit.
#pragma once

#include <cstdint>

#include "predict/bit_history.h"
#include "predict/context_hash_model.h"

namespace zerva {

class WeightMixer;

class MaskedContextModel {
public:
    static constexpr int contextCount = 5;
    static constexpr int directMapCount = 4;
    // Mixer inputs per bit.
    static constexpr int inputCount = contextCount * ContextHashModel::inputsPerContext + directMapCount;

    MaskedContextModel(int level, LaggedRandom& random);  // the hashed table is sized for the level
    ~MaskedContextModel();
    MaskedContextModel(const MaskedContextModel&) = delete;
    MaskedContextModel& operator=(const MaskedContextModel&) = delete;

    // At a byte start on the normal path: sets the five masked contexts and
    // the rows of the direct maps.
    void startByte(const CodingState& cs);
    // Once per bit on the normal path, after startByte at bit 0.
    void mix(WeightMixer& mixer, const CodingState& cs);

    const uint32_t* contexts() const { return contexts_; }
    const DirectProbabilityMap& directMap(int i) const { return *direct_[i]; }

private:
    ContextHashModel model_;
    DirectProbabilityMap* direct_[directMapCount];  // rows by recentByte[1..4]
    uint32_t contexts_[contextCount] = {};
};

}  // namespace zerva
