// Pointing stdout at /dev/null and back, with what was printed before
// flushed first so that nothing of it is lost.
#include "archive/quiet_output.h"

namespace zerva {

bool QuietOutput::start() {
    if (null_) return true;
    std::fflush(stdout);
    null_ = std::fopen("/dev/null", "we");
    if (!null_) return false;
    real_ = stdout;
    stdout = null_;
    return true;
}

void QuietOutput::end() {
    if (!null_) return;
    stdout = real_;
    std::fclose(null_);
    null_ = nullptr;
}

}  // namespace zerva
