// The coder type of the program: the arithmetic coder driven by the
// context-mixing BitPredictor.
#pragma once

#include "coder/arithmetic_coder.h"
#include "models/bit_predictor.h"

namespace zerva {
using ArithmeticCoder = BasicArithmeticCoder<BitPredictor>;
}  // namespace zerva
