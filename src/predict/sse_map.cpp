// Secondary estimation map: the table of 33 knots per context on the
// stretched axis, each starting at the probability of its place (the per-bit
// refine and training are inline in the header).
#include "predict/sse_map.h"

#include <cstring>

#include "platform/platform.h"
#include "predict/probability.h"

namespace zerva {

namespace {

// The knots of a context that has not been trained yet.
struct FreshRow {
    uint16_t knot[SseMap::knotsPerContext];
    constexpr FreshRow() : knot{} {
        for (int j = 0; j < SseMap::knotsPerContext; ++j) knot[j] = uint16_t(logistic((j - 16) * 128) * 16);
    }
};
constexpr FreshRow freshRow;

}  // namespace

SseMap::SseMap(int contexts) {
    const uint64_t entries = uint64_t(contexts) * knotsPerContext;
    table_ = static_cast<uint16_t*>(allocateTable(entries * sizeof(uint16_t), 64));
    // Row by row from one made at compile time (a large map has over two
    // million knots, which made working each out again a visible part of a
    // short run).
    for (uint16_t* row = table_; row != table_ + entries; row += knotsPerContext)
        std::memcpy(row, freshRow.knot, sizeof freshRow.knot);
}

SseMap::~SseMap() { freeTable(table_); }

}  // namespace zerva
