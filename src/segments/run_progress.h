// The one progress figure of a run that works on several segments at once:
// the share of the bytes done, in percent, drawn in place after the last
// line on a terminal (and nowhere else), and overwritten by the next line.
#pragma once

#include <cstdint>

namespace zerva {

class RunProgress {
public:
    // `onTerminal`: standard output is a terminal, where alone it is drawn.
    RunProgress(uint64_t total, bool onTerminal) : total_(total), onTerminal_(onTerminal) {}
    // `bytes` more are done.
    void add(uint64_t bytes);

private:
    uint64_t total_;
    bool onTerminal_;
    uint64_t done_ = 0;
    int shown_ = -1;
};

}  // namespace zerva
