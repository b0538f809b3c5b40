// The coder type of the program: the arithmetic coder driven by the
// context-mixing BitPredictor, at the level of the shared coding state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coder/arithmetic_coder.h"
#include "models/bit_predictor.h"
#include "predict/coding_state.h"

namespace zerva {

// BitPredictor as the coder drives it: each coded bit is published in the
// coding state, where the models read it, before the predictor learns it.
struct CodedBitPredictor : BitPredictor {
    void update(int bit) {
        coding.lastBit = bit;
        BitPredictor::update();
    }
};

class ArithmeticCoder : public BasicArithmeticCoder<CodedBitPredictor> {
public:
    ArithmeticCoder(CoderMode mode, std::FILE* archive, int64_t bodyLength = bodyToEndOfFile)
        : BasicArithmeticCoder<CodedBitPredictor>(mode, archive, coding.level, bodyLength) {}
};

}  // namespace zerva
