// The long match model: finds the most recent earlier place in the history
// buffer whose preceding bytes equal the bytes just coded and predicts that
// the byte which followed there follows again.  Runs on every bit at every
// level; its reported length switches the model set to its long-match path.
#pragma once

#include <cstdint>

#include "predict/coding_state.h"

namespace zerva {

class WeightMixer;

class LongMatchModel {
public:
    // The longest match the model tracks; an extended match is cut back to it.
    static constexpr int32_t maxLength = 2047;
    // Mixer inputs per bit.
    static constexpr int inputCount = 2;

    explicit LongMatchModel(int level);  // the table is sized for the level
    ~LongMatchModel();
    LongMatchModel(const LongMatchModel&) = delete;
    LongMatchModel& operator=(const LongMatchModel&) = delete;

    // Once per bit: at a byte start updates the hash and looks for or extends
    // a match; adds 2 inputs; returns the length reported at the byte start.
    int mix(WeightMixer& mixer, const CodingState& cs);

    int32_t matchLength() const { return matchLength_; }
    int32_t matchPointer() const { return matchPointer_; }
    int32_t reportedLength() const { return reportedLength_; }

private:
    void startByte(const CodingState& cs);

    int32_t* table_;      // per hash: stream position where it was last current
    uint32_t tableMask_;  // table entries - 1
    uint32_t matchHash_ = 0;
    int32_t matchPointer_ = 0;
    int32_t matchLength_ = 0;
    int32_t reportedLength_ = 0;
};

}  // namespace zerva
