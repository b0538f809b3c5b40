// Model set: the per-bit sequence train, constant input, match model,
// long-match shortcut, byte-start context updates, order-n and repeat-map
// inputs, the level 4+ models, weight-set selectors, mixer output.
#include "models/model_set.h"

#include "models/low_order_model.h"
#include "models/masked_context_model.h"
#include "models/text_word_model.h"
#include "predict/coding_state.h"

namespace zerva {

namespace {

uint64_t scaled(uint64_t base, int level) { return base << level; }

int spaceAsSixteen(int c) { return (c == 10 || c == 32) ? 16 : c; }

int atMost(int v, int limit) { return v < limit ? v : limit; }

// The first layer's inputs: the constant, the match model's, the order-n
// model's and the repeat maps', and at levels 4 to 9 those of the word,
// masked and low-order models.
constexpr int baseInputCount = 1 + LongMatchModel::inputCount +
                               ModelSet::orderNContextCount * ContextHashModel::inputsPerContext +
                               ModelSet::repeatMapCount;
constexpr int mixerInputCount = baseInputCount + TextWordModel::contextCount * ContextHashModel::inputsPerContext +
                                MaskedContextModel::inputCount +
                                LowOrderModel::contextCount * ContextHashModel::inputsPerContext;

// Every selector has its own range of weight sets, the long-match path too.
constexpr int mixerWeightSetCount() {
    int sets = ModelSet::longMatchSelectorRange;
    for (int range : ModelSet::selectorRange) sets += range;
    return sets;
}

constexpr int chosenWeightSets = int(sizeof ModelSet::selectorRange / sizeof ModelSet::selectorRange[0]);

}  // namespace

ModelSet::ModelSet(int level, LaggedRandom& random)
    : orderN_(scaled(2097152, level), orderNContextCount, random),
      r1_(uint32_t(scaled(4096, level))),
      r2_(uint32_t(scaled(4096, level))),
      r3_(uint32_t(scaled(8192, level))),
      mixer_(mixerInputCount, mixerWeightSetCount(), chosenWeightSets, 192),
      match_(level) {
    if (level >= 4) {
        word_ = std::make_unique<TextWordModel>(level, random);
        masked_ = std::make_unique<MaskedContextModel>(level, random);
        lowOrder_ = std::make_unique<LowOrderModel>(random);
    }
}

ModelSet::~ModelSet() = default;

namespace {

// Steps the order hashes over byte c, with u2 and u3 the two true bytes
// before it.  Once one byte has followed a single '.' or '?', every order
// shifts as if a 0 byte stood before that byte.
void advanceOrderHashes(uint32_t* h, uint32_t c, uint32_t u2, uint32_t u3) {
    if ((c != 46 && u2 == 46 && u3 != 46) || (c != 63 && u2 == 63 && u3 != 63)) {
        for (int k = 13; k >= 1; --k) h[k] = h[k - 1] * 257u;
    }
    for (int k = 13; k >= 1; --k) h[k] = h[k - 1] * 257u + c;
}

// The order-n model's context values from the order hashes.
void orderNContexts(const uint32_t* h, uint32_t* x) {
    const uint32_t values[ModelSet::orderNContextCount] = {h[3], h[4], h[5], h[6], h[8], h[13], 0};
    for (int i = 0; i < ModelSet::orderNContextCount; ++i) x[i] = values[i];
}

}  // namespace

// Byte-start updates of the order hashes and the order-n contexts (normal
// path only).
void ModelSet::startByte(const CodingState& cs) {
    const uint32_t s = uint32_t(cs.streamPosition);
    uint32_t* h = orderHash_;
    advanceOrderHashes(h, cs.recentByte[1], cs.historyByte(s - 2), cs.historyByte(s - 3));
    uint32_t x[orderNContextCount];
    orderNContexts(h, x);
    for (uint32_t value : x) orderN_.set(value);
    // The repeat maps move on later (selectRepeatContexts), once these
    // elements have had time to arrive.
    r1_.prefetch(h[7]);
    r2_.prefetch(h[9]);
    r3_.prefetch(h[11]);
}

int32_t ModelSet::spaceCount() const { return word_ ? word_->spaceCount() : 0; }
int32_t ModelSet::letterCount() const { return word_ ? word_->letterCount() : 0; }
uint32_t ModelSet::letterMask() const { return word_ ? word_->letterMask() : 0; }

void ModelSet::selectRepeatContexts(uint8_t newestByte) {
    r1_.selectContext(orderHash_[7], newestByte);
    r2_.selectContext(orderHash_[9], newestByte);
    r3_.selectContext(orderHash_[11], newestByte);
}

// Mixes the order-n model and boosts the inputs of its last contexts by
// half (none in the first byte, which has no contexts set yet).
int ModelSet::mixOrderN(const CodingState& cs) {
    const int before = mixer_.inputCount();
    const int withState = orderN_.mix(mixer_, cs);
    const int end = mixer_.inputCount();
    const int perContext = (end - before) / orderNContextCount;
    int16_t* in = mixer_.inputs();
    // (3x) / 2, rounded towards 0 as C++ divides, is x + x / 2.
    for (int i = end - boostedOrderNContexts * perContext; i < end; ++i) in[i] = int16_t(in[i] + in[i] / 2);
    return withState;
}

// The values of selectors 2 to 6, which depend only on the coding position
// (and the word model's counters, set at the byte start).
void ModelSet::laterSelectors(const CodingState& cs, uint32_t value[5]) const {
    const int b = cs.bitPosition;
    const uint32_t p = uint32_t(cs.partialByte);
    const uint32_t g = cs.charClassHistory;
    const uint32_t d1 = uint32_t(spaceAsSixteen(cs.recentByte[1]));
    const uint32_t d2 = uint32_t(spaceAsSixteen(cs.recentByte[2]));
    const uint32_t e3 = cs.recentByte[3];
    const uint32_t high = p << (8 - b);  // the bits so far, at the top of a byte

    value[0] = d1 * 8 + (b <= 1 ? (g >> 2) & 3 : p >> (b - 2));
    value[1] = uint32_t(atMost(letterCount() >> 2, 7)) * 256 + (g & 255);
    if (b == 0) {
        value[2] = (d1 & 0xF0) + (d2 >> 6) * 4 + (cs.lastFourBytes >> 31) * 2 + (e3 >> 7);
    } else {
        const uint32_t v = high + (b == 1 ? e3 >> 1 : 0);
        value[2] = (v & 0xC0) + uint32_t(atMost(b, 5)) * 256 + (d2 >> 5) * 8 + (d1 >> 5);
    }
    const int shift = atMost(b, 6);
    value[3] = (d1 >> shift) + (high & 0xFC) + uint32_t(shift) * 256;
    value[4] = uint32_t(b) * 256 + (letterMask() & (255u >> b)) + (high & 255);
}

uint32_t ModelSet::firstSelector(const CodingState& cs, int contextsWithState) const {
    return (cs.charClassHistory & 15) * 64 + uint32_t(atMost(spaceCount() >> 2, 7)) * 8 + uint32_t(contextsWithState);
}

void ModelSet::selectWeightSets(uint32_t first, const uint32_t later[5]) {
    mixer_.select(int(first), selectorRange[0]);
    for (int i = 0; i < 5; ++i) mixer_.select(int(later[i]), selectorRange[i + 1]);
}

// Starts loading the weight set that selector i (0..5) will choose.
void ModelSet::prefetchWeightSet(int i, uint32_t value) const {
    int base = 0;
    for (int j = 0; j < i; ++j) base += selectorRange[j];
    // Only the weights of the inputs the normal path has at this level.
    mixer_.prefetchWeightSet(base + int(value), word_ ? mixerInputCount : baseInputCount);
}

int ModelSet::finish() {
    lastInputCount_ = mixer_.inputCount();
    return mixer_.predict();
}

int ModelSet::predict(const CodingState& cs) {
    mixer_.train(cs.lastBit);
    mixer_.add(192);
    const int32_t reported = match_.mix(mixer_, cs);
    onLongMatchPath_ = reported > longMatchThreshold;
    if (onLongMatchPath_) {
        mixer_.select(0, longMatchSelectorRange);
        return finish();
    }
    if (cs.bitPosition == 0) {
        // Every model's contexts first, so that all their buckets load at
        // once; the order does not matter, each model reads only the coding
        // position and its own state.
        startByte(cs);
        if (word_) {
            word_->startByte(cs);
            masked_->startByte(cs);
            lowOrder_->startByte(cs);
        }
    }
    // The weight sets are fetched a few at a time while the models run (a
    // whole set is 13 cache lines at levels 4 to 9).
    uint32_t later[5];
    laterSelectors(cs, later);
    prefetchWeightSet(1, later[0]);
    // Selector 3 reads only byte summaries: its set, loaded at the byte
    // start, stays the same for the whole byte.
    if (cs.bitPosition == 0) prefetchWeightSet(2, later[1]);
    const int withState = mixOrderN(cs);
    const uint32_t first = firstSelector(cs, withState);
    prefetchWeightSet(0, first);
    if (cs.bitPosition == 0) selectRepeatContexts(cs.recentByte[1]);
    mixer_.add(r1_.predict(cs));
    mixer_.add(r2_.predict(cs));
    mixer_.add(r3_.predict(cs));
    if (word_) {
        word_->mix(mixer_, cs);
        prefetchWeightSet(3, later[2]);
        prefetchWeightSet(4, later[3]);
        masked_->mix(mixer_, cs);
        prefetchWeightSet(5, later[4]);
        lowOrder_->mix(mixer_, cs);
    } else {
        for (int i = 2; i < 5; ++i) prefetchWeightSet(i + 1, later[i]);
    }
    selectWeightSets(first, later);
    return finish();
}

}  // namespace zerva
