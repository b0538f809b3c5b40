// The progress line of a single-stream run, driven from its coding thread:
// the stream's meter moves it (at each file's start and every few
// kilobytes), each file's end erases it, since what follows (the file's
// result, messages, the next file's line) may reach the same terminal, and
// the next file's start draws it again.  A text of the stream's sink for
// standard error, or a finished line for a standard output on the same
// terminal, erases it first.
#pragma once

#include <cstdio>

#include "archive/run_progress_line.h"
#include "framework/progress_meter.h"

namespace zerva {

class StreamProgressLine final : public ProgressWatcher {
public:
    StreamProgressLine(const ProgressLineTarget& target, uint64_t total, RunProgressLine::Clock clock)
        : line_(target.descriptor, target.sharedWithFileLines ? LinePlace::rowBelow : LinePlace::cursorRow, total,
                std::move(clock)),
          shared_(target.sharedWithFileLines) {}

    ProgressMeter& meter() { return meter_; }
    void fileStarted() override { showIfDue(); }
    void advanced() override { showIfDue(); }
    void fileEnded() override { line_.erase(); }
    void beforeOutput(bool toError, bool endsLine) override {
        if (toError || (shared_ && endsLine)) line_.erase();
    }
    void finish() { line_.finish(); }

private:
    void showIfDue() {
        if (!line_.due()) return;
        // The file line in work is on the terminal before the line goes below it.
        if (shared_) std::fflush(stdout);
        line_.show(uint64_t(meter_.bytesThrough()));
    }

    RunProgressLine line_;
    ProgressMeter meter_;
    bool shared_;
};

}  // namespace zerva
