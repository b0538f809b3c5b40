// The one coding position of the process and its history buffer.
#include "predict/coding_state.h"

#include "platform/platform.h"

namespace zerva {

CodingState coding;

void resizeHistoryBuffer(int level) {
    if (coding.history) freeTable(coding.history);
    coding.level = level;
    coding.historySize = uint32_t(1) << (19 + level);
    coding.historyMask = coding.historySize - 1;
    coding.history = static_cast<uint8_t*>(allocateTable(coding.historySize, 64));
}

void resetCodingState() {
    if (coding.history) freeTable(coding.history);
    coding = CodingState();
}

}  // namespace zerva
