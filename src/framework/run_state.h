// Process-wide state of the run that the filters and the driver read:
// whether progress is shown; and the FilterType codes.
#pragma once

#include <cstdint>

namespace zerva {

enum FilterTypeCode : int32_t {
    filterNone = 0,
    filterX86 = 2,
    filterBinaryText = 3,
    filterText = 4,
    filterDeflate = 5,
};

struct RunState {
    // True when standard output is a terminal: only there is the progress
    // counter drawn (in a log or a pipe it would be noise).
    bool progressOnTerminal = false;
};

extern RunState run;

}  // namespace zerva
