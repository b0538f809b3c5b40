// The model set: runs every context model for a bit and mixes their inputs
// in the two-layer weight mixer.  It owns the order-n hashed model, three
// repeat maps, the long match model and, at levels 4 to 9, the word, masked
// and low-order models; six small contexts choose the mixer's weight sets.
#pragma once

#include <cstdint>
#include <memory>

#include "models/long_match_model.h"
#include "predict/context_hash_model.h"
#include "predict/repeat_map.h"
#include "predict/weight_mixer.h"

namespace zerva {

class TextWordModel;
class MaskedContextModel;
class LowOrderModel;

class ModelSet {
public:
    // Above this reported match length a byte is coded by the match model alone.
    static constexpr int32_t longMatchThreshold = 1024;
    // Contexts of the order-n model: orders 3, 4, 5, 6, 8 and 13, and order 0.
    static constexpr int orderNContextCount = 7;
    // Its last two contexts (orders 13 and 0) weigh half as much again.
    static constexpr int boostedOrderNContexts = 2;
    static constexpr int repeatMapCount = 3;
    // The number of values of each of the six weight-set selectors, and of
    // the one selector of the long-match path.
    static constexpr int selectorRange[6] = {1024, 2048, 2048, 1536, 1792, 2048};
    static constexpr int longMatchSelectorRange = 8;

    // Every table sized for `level`; `random`: the stream's random sequence.
    ModelSet(int level, LaggedRandom& random);
    ~ModelSet();
    ModelSet(const ModelSet&) = delete;
    ModelSet& operator=(const ModelSet&) = delete;

    // The mixed probability (0..4095) that the next bit is 1 at the coding
    // position `cs`; trains every model it runs with cs.lastBit first.
    int predict(const CodingState& cs);

    // Inspection for tests.
    const uint32_t* orderHash() const { return orderHash_; }
    // First-layer inputs of the last bit, counted before the mixer pads them.
    int lastInputCount() const { return lastInputCount_; }
    bool lastBitOnLongMatchPath() const { return onLongMatchPath_; }
    const LongMatchModel& longMatch() const { return match_; }
    WeightMixer& mixer() { return mixer_; }
    const TextWordModel* wordModel() const { return word_.get(); }
    const MaskedContextModel* maskedModel() const { return masked_.get(); }
    const LowOrderModel* lowOrderModel() const { return lowOrder_.get(); }

private:
    void startByte(const CodingState& cs);
    void selectRepeatContexts(uint8_t newestByte);
    int mixOrderN(const CodingState& cs);
    void laterSelectors(const CodingState& cs, uint32_t value[5]) const;
    uint32_t firstSelector(const CodingState& cs, int contextsWithState) const;
    void selectWeightSets(uint32_t first, const uint32_t later[5]);
    void prefetchWeightSet(int i, uint32_t value) const;
    // The word model's counters, which steer the selectors (0 at levels 0
    // to 3, which have no word model).
    int32_t spaceCount() const;
    int32_t letterCount() const;
    uint32_t letterMask() const;
    int finish();

    ContextHashModel orderN_;
    RepeatMap r1_, r2_, r3_;
    WeightMixer mixer_;
    LongMatchModel match_;
    std::unique_ptr<TextWordModel> word_;
    std::unique_ptr<MaskedContextModel> masked_;
    std::unique_ptr<LowOrderModel> lowOrder_;
    uint32_t orderHash_[14] = {};
    int lastInputCount_ = 0;
    bool onLongMatchPath_ = false;
};

}  // namespace zerva
