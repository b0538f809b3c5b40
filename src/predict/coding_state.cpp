// The coding position of one stream and its history buffer.
#include "predict/coding_state.h"

#include <cstring>

#include "platform/platform.h"

namespace zerva {

// Allocates a zero-filled power-of-two history, 2^19 bytes at level 0 and 2^28 at level 9, which
// restart clears and reuses; historyMask relies on historySize being declared before it.
CodingState::CodingState(int level_)
    : level(level_), historySize(uint32_t(1) << (19 + level_)), historyMask(historySize - 1) {
    history = static_cast<uint8_t*>(allocateTable(historySize, 64));
}

CodingState::~CodingState() { freeTable(history); }

void CodingState::restart() {
    lastBit = 0;
    partialByte = 1;
    bitPosition = 0;
    streamPosition = 0;
    // Without this, reads at positions not yet coded would return the previous stream's bytes.
    std::memset(history, 0, historySize);
    std::memset(recentByte, 0, sizeof recentByte);
    lastFourBytes = normFourBytes = charClassHistory = missHistory = 0;
    random.reset();
}

}  // namespace zerva
