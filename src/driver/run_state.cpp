// The one RunState of the process.
#include "driver/run_state.h"

namespace zerva {
RunState run;
}  // namespace zerva
