// The words of a run's progress line: bytes done of the total in binary
// units, the share in percent, the speed over the run so far, the time
// left and, for a segmented run, the members running; the less needed
// figures left out where the terminal is too narrow for them all.
#pragma once

#include <cstdint>
#include <string>

namespace zerva {

struct ProgressFigures {
    uint64_t done = 0;                // bytes of the run's files through
    uint64_t total = 0;               // bytes of the run's files in all
    int64_t elapsedMilliseconds = 0;  // since the run began
    uint32_t running = 0;             // segmented: members running
    uint32_t members = 0;             // segmented: members in all (0: a single stream)
};

// The run is this long before its speed, and the time left with it, are
// shown: a figure from its first moments says little.
constexpr int64_t rateShownAfterMilliseconds = 1000;

// "512 B", "12.3 KiB", "80.0 MiB", "1.5 GiB".
std::string binaryUnits(uint64_t bytes);
// "0:42", "12:05", "1:02:03".
std::string clockTime(uint64_t seconds);
// The line, at most `width` - 1 characters long (it never reaches the last
// column, so it never wraps): "12.3 MiB of 80.0 MiB, 15%, 1.2 MiB/s, 0:42
// left, 3 of 12 members running"; for a narrower width the speed goes
// first, then the members, the time left and the sizes; what is left is
// cut at the width.
std::string progressLineText(const ProgressFigures& figures, size_t width);

}  // namespace zerva
