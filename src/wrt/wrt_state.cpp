// The one WRT object of the process.
#include "wrt/wrt_state.h"

namespace zerva {
WrtState wrt;
}  // namespace zerva
