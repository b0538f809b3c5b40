// The one progress figure of a run that works on several segments at once:
// the share of the bytes done, in percent, drawn in place after the last
// line on a terminal (and nowhere else), and overwritten by the next line.
#pragma once

#include <cstdint>

namespace zerva {

class RunProgress {
public:
    explicit RunProgress(uint64_t total) : total_(total) {}
    // `bytes` more are done.
    void add(uint64_t bytes);

private:
    uint64_t total_;
    uint64_t done_ = 0;
    int shown_ = -1;
};

}  // namespace zerva
