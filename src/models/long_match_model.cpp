// Long match model: one hash-table probe per byte when no match is current,
// an extension by one byte per byte while one is, and two mixer inputs per
// bit signed by the bit the matched byte predicts.
#include "models/long_match_model.h"

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {

LongMatchModel::LongMatchModel(int level) {
    uint64_t entries = uint64_t(65536) << level;
    table_ = static_cast<int32_t*>(allocateTable(entries * sizeof(int32_t)));
    tableMask_ = uint32_t(entries - 1);
}

LongMatchModel::~LongMatchModel() { freeTable(table_); }

void LongMatchModel::startByte(const CodingState& cs) {
    const int32_t s = cs.streamPosition;
    matchHash_ = (matchHash_ * 7096u + cs.recentByte[1] + 1u) & tableMask_;
    if (matchLength_ > 0) {
        ++matchLength_;
        ++matchPointer_;
    } else {
        matchPointer_ = table_[matchHash_];
        if (matchPointer_ != 0 && s - matchPointer_ < int32_t(cs.historySize)) {
            // Count the agreeing bytes backwards from the two positions.
            const uint32_t here = uint32_t(s) - 1u;
            const uint32_t there = uint32_t(matchPointer_) - 1u;
            while (matchLength_ < maxLength &&
                   cs.historyByte(here - uint32_t(matchLength_)) == cs.historyByte(there - uint32_t(matchLength_)))
                ++matchLength_;
        }
    }
    table_[matchHash_] = s;
    reportedLength_ = matchLength_;
}

int LongMatchModel::mix(WeightMixer& mixer, const CodingState& cs) {
    const int b = cs.bitPosition;
    if (b == 0) startByte(cs);
    if (matchLength_ > maxLength) matchLength_ = maxLength;

    int g = 0;
    if (matchLength_ > 0) {
        const int predicted = cs.historyByte(uint32_t(matchPointer_));
        if (cs.historyByte(uint32_t(matchPointer_) - 1u) == cs.recentByte[1] &&
            ((predicted + 256) >> (8 - b)) == cs.partialByte) {
            g = ((predicted >> (7 - b)) & 1) ? 4 : -4;
        } else {
            matchLength_ = 0;  // a wrong bit ends the match for this byte
        }
    }
    const int shortLength = matchLength_ < 32 ? matchLength_ : 32;
    mixer.add(scaledLog(matchLength_) * g);
    mixer.add(shortLength * g * 16);
    return reportedLength_;
}

}  // namespace zerva
