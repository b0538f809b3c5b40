// Drawing, erasing and throttling the run's progress line.
#include "archive/run_progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zerva {

namespace {

constexpr int defaultColumns = 80;

// Over the cursor's row: back to its start, the text, the rest cleared.
constexpr const char* rowStart = "\r";
constexpr const char* clearToEnd = "\033[K";
// On the row below: a row made below the cursor (the screen scrolled when
// it is at the bottom: index, then reverse index), the cursor saved, moved
// down to that row's start, and restored after.
constexpr const char* makeRowBelow = "\033D\033M";
constexpr const char* saveAndGoBelow = "\0337\033[B\r";
constexpr const char* restoreCursor = "\0338";

}  // namespace

size_t RunProgressLine::width() const {
    if (columns_ > 0) return size_t(columns_);
    winsize size{};
    if (ioctl(descriptor_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return defaultColumns;
}

void RunProgressLine::put(const std::string& bytes) const {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that takes nothing: the line is only lost
        written += size_t(n);
    }
}

bool RunProgressLine::due() const {
    if (finished_ || descriptor_ < 0) return false;
    return !everDrawn_ || comeBack_ || clock_() - lastDrawn_ >= redrawInterval;
}

void RunProgressLine::show(uint64_t done, uint32_t running, uint32_t members) {
    if (!due()) return;
    if (done > figures_.done) figures_.done = done;
    figures_.total = total_;
    figures_.running = running;
    figures_.members = members;
    draw();
}

void RunProgressLine::draw() {
    lastDrawn_ = clock_();
    figures_.elapsedMilliseconds = lastDrawn_;
    const std::string text = progressLineText(figures_, width());
    if (place_ == LinePlace::cursorRow)
        put(rowStart + text + clearToEnd);
    else
        put(std::string(makeRowBelow) + saveAndGoBelow + text + clearToEnd + restoreCursor);
    drawn_ = true;
    everDrawn_ = true;
    comeBack_ = false;
}

void RunProgressLine::erase() {
    if (!drawn_) return;
    if (place_ == LinePlace::cursorRow)
        put(std::string(rowStart) + clearToEnd);
    else
        put(std::string(saveAndGoBelow) + clearToEnd + restoreCursor);
    drawn_ = false;
    comeBack_ = !finished_;
}

void RunProgressLine::finish() {
    finished_ = true;
    erase();
    comeBack_ = false;
}

}  // namespace zerva
