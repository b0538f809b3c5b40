// The one RunState of the process.
#include "framework/run_state.h"

namespace zerva {
RunState run;
}  // namespace zerva
