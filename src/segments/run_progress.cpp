// Drawing the run's progress figure.
#include "segments/run_progress.h"

#include <cstdio>

namespace zerva {

void RunProgress::add(uint64_t bytes) {
    done_ += bytes;
    if (!onTerminal_ || total_ == 0) return;
    const int percent = int(done_ * 100 / total_);
    if (percent <= shown_ || percent >= 100) return;
    shown_ = percent;
    // Four characters and four backspaces: the next line overwrites them.
    std::printf("%3d%%\b\b\b\b", percent);
    std::fflush(stdout);
}

}  // namespace zerva
