// The per-bit heartbeat of the predictor: advance the stream's coding position
// by the bit just coded (partial byte, history, recent bytes and their
// summaries, miss history), then model set, then SSE chain.
#include "models/bit_predictor.h"

#include "predict/probability.h"

namespace zerva {

namespace {

// A whole byte c has been coded: store it and update the byte summaries.
void completeByte(CodingState& cs, uint32_t c) {
    cs.history[uint32_t(cs.streamPosition) & cs.historyMask] = uint8_t(c);
    cs.streamPosition = int32_t(uint32_t(cs.streamPosition) + 1u);
    cs.charClassHistory = cs.charClassHistory * 4u + byteClass(c);
    for (int i = 8; i >= 2; --i) cs.recentByte[i] = cs.recentByte[i - 1];
    cs.recentByte[1] = uint8_t(c);
    if (c == 46 || c == 63) {
        // After '.' or '?' the byte before reads as '.' of class 3.
        cs.charClassHistory |= 12;
        cs.recentByte[2] = 46;
        cs.normFourBytes = (cs.normFourBytes & 0xFFFFFF00u) | 46u;
    }
    cs.normFourBytes = cs.normFourBytes * 256u + c;
    cs.lastFourBytes = cs.lastFourBytes * 256u + c;
    cs.partialByte = 1;
}

}  // namespace

BitPredictor::BitPredictor(int level) : cs_(level) {
    if (level > 0) models_.emplace(level, cs_.random);
}

void BitPredictor::update(int bit) {
    CodingState& cs = cs_;
    cs.lastBit = bit;
    const int y = bit;
    cs.partialByte = cs.partialByte * 2 + y;
    if (cs.partialByte >= 256) completeByte(cs, uint32_t(cs.partialByte - 256));
    cs.missHistory <<= 1;
    cs.bitPosition = (cs.bitPosition + 1) & 7;
    const int missed = y ? 4095 - probability : probability;
    if (missed >= 1216) cs.missHistory += 1;
    Models& m = *models_;
    m.sse.prefetch(cs);  // its contexts are known now, its input only after the models
    const int pr = m.modelSet.predict(cs);
    probability = m.sse.refine(pr, cs);
}

}  // namespace zerva
