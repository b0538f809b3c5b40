// Process-wide state of the run that the filters and the driver read: the
// current FilterType of the file in work, and whether progress is shown.
#pragma once

#include <cstdint>

namespace zerva {

enum FilterTypeCode : int32_t {
    filterNone = 0,
    filterX86 = 2,
    filterBinaryText = 3,
    filterText = 4,
};

struct RunState {
    // The FilterType decided for the file at hand: set by selectFilter when it
    // examines a file, by the driver from the archive when it extracts; the
    // filter made for it knows it too (StreamFilter::type).
    int32_t filterType = filterNone;
    // True when standard output is a terminal: only there is the progress
    // counter drawn (in a log or a pipe it would be noise).
    bool progressOnTerminal = false;
};

extern RunState run;

}  // namespace zerva
