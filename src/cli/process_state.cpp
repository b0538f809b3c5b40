// Every process-wide variable that a run changes, reset in one place so
// that a new piece of such state has an obvious home to be reset from.
#include "cli/process_state.h"

#include "framework/run_state.h"

namespace zerva {

void resetProcessState() {
    run = RunState();
}

}  // namespace zerva
