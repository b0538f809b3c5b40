// Secondary estimation map: the table of 33 knots per context on the
// stretched axis, each starting at the probability of its place (the per-bit
// refine and training are inline in the header).
#include "predict/sse_map.h"

#include "platform/platform.h"
#include "predict/probability.h"

namespace zerva {

SseMap::SseMap(int contexts) : contexts_(contexts) {
    const uint64_t entries = uint64_t(contexts) * 33;
    table_ = static_cast<uint16_t*>(allocateTable(entries * sizeof(uint16_t), 64));
    for (uint64_t i = 0; i < entries; ++i) {
        const int j = int(i % 33);
        table_[i] = uint16_t(logistic((j - 16) * 128) * 16);
    }
}

SseMap::~SseMap() { freeTable(table_); }

}  // namespace zerva
