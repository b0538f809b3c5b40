// Masked context model: five masked views of the recent bytes, hashed, plus
// four direct maps whose rows are the previous bytes taken one at a time.
#include "models/masked_context_model.h"

#include <new>

#include "platform/platform.h"
#include "predict/coding_state.h"

namespace zerva {

MaskedContextModel::MaskedContextModel(int level, LaggedRandom& random)
    : model_(uint64_t(131072) << level, contextCount, random) {
    for (DirectProbabilityMap*& map : direct_)
        map = new (allocateTable(sizeof(DirectProbabilityMap))) DirectProbabilityMap();
}

MaskedContextModel::~MaskedContextModel() {
    for (DirectProbabilityMap* map : direct_) {
        map->~DirectProbabilityMap();
        freeTable(map);
    }
}

void MaskedContextModel::startByte(const CodingState& cs) {
    const uint32_t n4 = cs.normFourBytes;
    contexts_[0] = (n4 & 0xF0F0F0F0u) + 1;
    contexts_[1] = (n4 & 0xF8F8F8u) + 2;
    contexts_[2] = (n4 & 0xF8F8F8F8u) + 3;
    contexts_[3] = (n4 & 0xE0E0E0u) + 4;
    contexts_[4] = (cs.lastFourBytes & 0xF0F0FFu) + 6;
    for (uint32_t x : contexts_) model_.set(x);
    for (int i = 0; i < directMapCount; ++i) direct_[i]->selectRow(cs.recentByte[i + 1]);
}

void MaskedContextModel::mix(WeightMixer& mixer, const CodingState& cs) {
    model_.mix(mixer, cs);
    for (DirectProbabilityMap* map : direct_) map->mix(mixer, cs);
}

}  // namespace zerva
