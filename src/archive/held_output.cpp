// Holding standard output in a memory stream (stdout points at it while
// held) and writing it out with the texts that belong in its lines.
#include "archive/held_output.h"

#include <algorithm>
#include <cstdlib>

namespace zerva {

bool HeldOutput::start() {
    if (memory_) return true;
    std::fflush(stdout);
    memory_ = open_memstream(&buffer_, &size_);
    if (!memory_) return false;
    real_ = stdout;
    stdout = memory_;
    return true;
}

size_t HeldOutput::mark() {
    if (!memory_) return 0;
    std::fflush(memory_);
    return size_;
}

void HeldOutput::release() {
    if (!memory_) return;
    std::fclose(memory_);  // sets buffer_ and size_ to what was written
    memory_ = nullptr;
    stdout = real_;
    std::stable_sort(inserts_.begin(), inserts_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t at = 0;
    for (const auto& [place, text] : inserts_) {
        const size_t end = std::min(place, size_);
        std::fwrite(buffer_ + at, 1, end - at, stdout);
        std::fwrite(text.data(), 1, text.size(), stdout);
        at = end;
    }
    std::fwrite(buffer_ + at, 1, size_ - at, stdout);
    std::free(buffer_);
    buffer_ = nullptr;
    inserts_.clear();
}

}  // namespace zerva
