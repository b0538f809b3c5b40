// The six-map SSE chain: context formation for each map and the final
// weighting 1:3:4:8 of the A4, A5, A3 and A6 outputs.  All context
// arithmetic is unsigned 32-bit with logical shifts.
#include "models/sse_chain.h"

#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

SseChain::SseChain()
    : a1_(256), a2_(65536), a3_(65536), a4_(65536), a5_(65536), a6_(65536), maps_{&a1_, &a2_, &a3_, &a4_, &a5_, &a6_} {}

namespace {

// Hash of the last three bytes and the partial byte, below 65536.
uint32_t threeByteContext(uint32_t h, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t p) {
    const uint32_t g4 = h + c3 * 50004239u;
    uint32_t v = (g4 >> 5) & 0xFFFF0u;
    v ^= c3 & 0xF0;
    v >>= 1;
    v ^= c2 & 0xF8;
    v >>= 1;
    v ^= c1 & 0xFC;
    v >>= 2;
    return v ^ (g4 & 0xFFFF) ^ p;
}

// Hash of coarse classes of the last three bytes and the partial byte.
uint32_t classContext(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t p) {
    const uint32_t t2 = (c2 == 10 || c2 == 32) ? 16 : (c2 & 0xFC);
    const uint32_t t3 = (c3 == 10 || c3 == 32) ? 1 : (c3 >> 4);
    const uint32_t g5 = (c1 & 0xFC) * 30005491u + t3 * 110002499u + t2 * 50004239u;
    uint32_t v = (g5 >> 5) & 0xFFFF0u;
    v ^= t2 & 0xF0;
    v >>= 1;
    v ^= c1 & 0xF8;
    v >>= 1;
    v ^= t3 & 12;
    v >>= 2;
    return v ^ (p * 16) ^ (g5 & 0xFFFF);
}

// Hash of the last two bytes and the partial byte.
uint32_t twoByteContext(uint32_t h, uint32_t c1, uint32_t c2, uint32_t p) {
    const uint32_t g3 = h - 50004239u;
    uint32_t v = ((~g3) >> 6) & 0x7FFF8u;
    v ^= c2 & 0xF8;
    v >>= 1;
    v ^= c1 & 0xFC;
    v >>= 2;
    return v ^ (g3 & 0xFFFF) ^ (p * 4);
}

}  // namespace

SseChain::Contexts SseChain::contexts(const CodingState& cs) {
    const uint32_t c1 = cs.recentByte[1], c2 = cs.recentByte[2], c3 = cs.recentByte[3];
    const uint32_t p = uint32_t(cs.partialByte);
    const uint32_t h = c1 * 110002499u + c2 * 30005491u;
    return Contexts{c1 * 256 + p, twoByteContext(h, c1, c2, p), threeByteContext(h, c1, c2, c3, p),
                    classContext(c1, c2, c3, p), (cs.missHistory & 255) * 256 + p};
}

void SseChain::prefetch(const CodingState& cs) {
    const Contexts x = contexts(cs);
    a2_.prefetch(x.x2);
    a3_.prefetch(x.x3);
    a4_.prefetch(x.x4);
    a5_.prefetch(x.x5);
    a6_.prefetch(x.x6);
    prepared_ = x;
    havePrepared_ = true;
}

int SseChain::refine(int pr, const CodingState& cs) {
    // The models between prefetch and refine do not move the coding position.
    const Contexts x = havePrepared_ ? prepared_ : contexts(cs);
    havePrepared_ = false;
    const int r = rateAt(cs.streamPosition);
    const int y = cs.lastBit;
    const int32_t s = logit(pr);  // A1, A2 and A3 all refine pr
    const int p1 = a1_.refineStretched(s, uint32_t(cs.partialByte), 8, y);
    const int q = (3 * p1 + 5 * pr + 4) >> 3;
    const int p4 = a4_.refine(q, x.x4, r + 1, y);
    const int p2 = a2_.refineStretched(s, x.x2, r, y);
    const int p5 = a5_.refine(p2, x.x5, r, y);
    const int p3 = a3_.refineStretched(s, x.x3, r, y);
    const int p6 = a6_.refine(p4, x.x6, r + 1, y);
    return (p4 + 3 * p5 + 4 * p3 + 8 * p6 + 8) >> 4;
}

}  // namespace zerva
