// Placeholder until the context-mixing models land: a predictor that always
// says 2048 (keeps the coder usable at levels 1 to 9 without compression).
#include "models/bit_predictor.h"

namespace zerva {

struct BitPredictor::Models {};

BitPredictor::BitPredictor() = default;
BitPredictor::~BitPredictor() = default;

void BitPredictor::update() {}

}  // namespace zerva
