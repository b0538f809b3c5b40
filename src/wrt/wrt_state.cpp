// The run's examination state.
#include "wrt/wrt_state.h"

namespace zerva {
WrtExamination wrtExamination;
}  // namespace zerva
