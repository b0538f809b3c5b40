// The progress line of a segmented run, drawn by its coordinator: each
// member's engine counts its bytes in a meter of its own, and while the
// coordinator waits for members to end it adds them up and shows them with
// the members running.  It erases the line before it prints (file lines,
// messages) and the next wait draws it again.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/run_progress_line.h"
#include "framework/progress_meter.h"
#include "platform/platform.h"

namespace zerva {

class MembersProgressLine {
public:
    // Nothing is drawn unless `target` is shown.  `members`: the members
    // the run codes; `meters`: how many meters (one per member of the
    // archive, by its number).
    void start(const ProgressLineTarget& target, uint64_t total, uint32_t members, size_t meters,
               const RunClock& clock) {
        if (!target.shown()) return;
        clock_ = clock;
        line_ = std::make_unique<RunProgressLine>(target.descriptor, LinePlace::cursorRow, total,
                                                  [this] { return clock_.elapsedMilliseconds(); });
        meters_ = std::make_unique<ProgressMeter[]>(meters);
        meterCount_ = meters;
        members_ = members;
    }
    bool active() const { return line_ != nullptr; }
    // Member k's meter (only while active).
    ProgressMeter& meter(size_t k) { return meters_[k]; }
    void show(uint32_t running) {
        if (!line_ || !line_->due()) return;
        int64_t done = 0;
        for (size_t k = 0; k < meterCount_; ++k) done += meters_[k].bytesThrough();
        line_->show(uint64_t(done), running, members_);
    }
    void erase() {
        if (line_) line_->erase();
    }
    void finish() {
        if (line_) line_->finish();
    }

private:
    RunClock clock_;
    std::unique_ptr<RunProgressLine> line_;
    std::unique_ptr<ProgressMeter[]> meters_;
    size_t meterCount_ = 0;
    uint32_t members_ = 0;
};

}  // namespace zerva
