// Low-order model: byte and pair contexts with their recurrence distances,
// spread over four cache-resident hashed models whose checksums are the
// hashes' whole top halves (checksum shift 0).
#include "models/low_order_model.h"

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

namespace {

// About 16 * log2(u) over the whole 32-bit range, at most 511.
uint32_t distanceLog(uint32_t u) {
    if (u < 65536) return uint32_t(scaledLog(int(u)));
    if (u < 16777216) return uint32_t(scaledLog(int(u >> 8))) + 128;
    return uint32_t(scaledLog(int(u >> 16))) + 256;
}

}  // namespace

LowOrderModel::LowOrderModel(LaggedRandom& random)
    : a_(16384, 2, random, 0), b_(16384, 4, random, 0), c_(65536, 3, random, 0), d_(32768, 3, random, 0) {
    lastSeenPair_ = static_cast<int32_t*>(allocateTable(65536 * sizeof(int32_t)));
}

LowOrderModel::~LowOrderModel() { freeTable(lastSeenPair_); }

void LowOrderModel::startByte(const CodingState& cs) {
    const uint32_t c1 = cs.recentByte[1], c2 = cs.recentByte[2];
    const int32_t s = cs.streamPosition;
    const uint32_t w = c2 * 256u + c1;
    const uint32_t m = w & 0xF0FF;

    const int32_t sinceByte = s - lastSeenByte_[c1];
    const uint32_t d = uint32_t(sinceByte < 255 ? sinceByte : 255) / 4;
    const uint32_t e = distanceLog(uint32_t(s) - uint32_t(lastSeenPair_[w]));

    uint32_t* k = contexts_;
    k[0] = d + c1 * 256u;
    k[1] = (e >> 2) + w * 512u;
    k[2] = w;
    k[3] = m * 256u;
    k[4] = c1 * 65536u;
    k[5] = 8192u + (uint32_t(s) & 1u);
    k[6] = m;
    k[7] = c1 * 256u;
    k[8] = w * 65536u;
    k[9] = c1;
    k[10] = w * 256u;
    k[11] = m * 65536u;
    a_.set(k[0]);
    a_.set(k[1]);
    for (int i = 2; i < 6; ++i) b_.set(k[i]);
    for (int i = 6; i < 9; ++i) c_.set(k[i]);
    for (int i = 9; i < 12; ++i) d_.set(k[i]);

    lastSeenByte_[c1] = s;
    lastSeenPair_[w] = s;
}

void LowOrderModel::mix(WeightMixer& mixer, const CodingState& cs) {
    a_.mix(mixer, cs);
    b_.mix(mixer, cs);
    c_.mix(mixer, cs);
    d_.mix(mixer, cs);
}

}  // namespace zerva
