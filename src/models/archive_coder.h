// The coder type of the program: the arithmetic coder driving the
// context-mixing BitPredictor of one stream, held by value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coder/arithmetic_coder.h"
#include "models/bit_predictor.h"

namespace zerva {

class ArithmeticCoder : public BasicArithmeticCoder<BitPredictor> {
public:
    // `level`: of the stream, from the archive's first line (0 stores bytes
    // as they are and makes no models).
    ArithmeticCoder(CoderMode mode, std::FILE* archive, int level, int64_t bodyLength = bodyToEndOfFile)
        : BasicArithmeticCoder<BitPredictor>(mode, archive, level, bodyLength) {}

    CodingState& codingState() { return predictor().codingState(); }
};

}  // namespace zerva
