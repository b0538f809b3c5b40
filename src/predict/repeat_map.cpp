// Repeat map: a hash table of 4-byte elements (checksum, run count, byte)
// with a 7-element probe sequence and move-to-front, predicting that the
// byte which followed a context last time follows it again.
#include "predict/repeat_map.h"

#include <cstring>

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"

namespace zerva {

RepeatMap::RepeatMap(uint32_t elements) : mask_(elements - 1) {
    const uint64_t bytes = (uint64_t(elements) + 6) * sizeof(RepeatElement);
    table_ = static_cast<RepeatElement*>(allocateTable(bytes, 64));
    current_ = findElement(0);
}

RepeatMap::~RepeatMap() { freeTable(table_); }

RepeatElement* RepeatMap::findElement(uint32_t h) {
    const uint16_t k = uint16_t((h >> 16) ^ h);
    RepeatElement* const home = table_ + ((h * 7u) & mask_);
    int j = 0;
    for (; j < 7; ++j) {
        if (home[j].count == 0) {
            home[j].checksum = k;
            break;
        }
        if (home[j].checksum == k) break;
    }
    if (j == 0) return home;

    RepeatElement front;
    if (j == 7) {
        // All seven taken by other contexts: drop the weaker of the last two
        // (the last on equal counts) and put the new context in front.
        front = RepeatElement{k, 0, 0};
        j = home[6].count > home[5].count ? 5 : 6;
    } else {
        front = home[j];
    }
    std::memmove(home + 1, home, size_t(j) * sizeof(RepeatElement));
    home[0] = front;
    return home;
}

void RepeatMap::selectContext(uint32_t h, uint8_t c) {
    if (current_->count == 0 || current_->byte != c) {
        current_->count = 1;
        current_->byte = c;
    } else if (current_->count < 255) {
        ++current_->count;
    }
    current_ = findElement(h);
}

int RepeatMap::predict(const CodingState& cs) const {
    const int u = current_->byte;
    const int b = cs.bitPosition;
    if (((u + 256) >> (8 - b)) != cs.partialByte) return 0;
    const int e = (u >> (7 - b)) & 1;
    return (2 * e - 1) * scaledLog(current_->count + 1) * 16;
}

}  // namespace zerva
