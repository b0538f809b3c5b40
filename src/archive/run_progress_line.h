// A run's progress line on a terminal: drawn on a descriptor of its own
// (standard error), redrawn at most four times a second by the run's clock,
// erased whenever other output is to reach the same terminal and drawn
// again after it, and gone when the run ends.  The descriptor and the clock
// are given, so that tests drive it with a pipe and a clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/progress_line_text.h"

namespace zerva {

// Where the program draws a run's line: standard error when it is a
// terminal and the run is not quiet (-1: no line).
struct ProgressLineTarget {
    int descriptor = -1;
    // Standard output is the same terminal: a single stream's file line in
    // work (with its own percentage) keeps its row, and the run's line
    // goes on the row below it.
    bool sharedWithFileLines = false;
    bool shown() const { return descriptor >= 0; }
};

// The two ways of drawing: over the row the cursor is on (nothing else is
// being written there), or on the row below it, the cursor kept where it
// is (standard output has a line in work there).
enum class LinePlace { cursorRow, rowBelow };

class RunProgressLine {
public:
    using Clock = std::function<int64_t()>;  // milliseconds since the run began
    static constexpr int64_t redrawInterval = 250;

    // `columns`: the terminal's width, or 0 to ask the descriptor (80 when
    // it does not say).
    RunProgressLine(int descriptor, LinePlace place, uint64_t total, Clock clock, int columns = 0)
        : descriptor_(descriptor), place_(place), total_(total), clock_(std::move(clock)), columns_(columns) {}
    RunProgressLine(const RunProgressLine&) = delete;
    RunProgressLine& operator=(const RunProgressLine&) = delete;
    ~RunProgressLine() { finish(); }

    // True when show would draw now: the first time, a redraw interval
    // after the last drawing, or after the line was erased to give way.
    bool due() const;
    // `done` of the total bytes through (never shown going back); with
    // `members` above 0, `running` of them running.  Draws when due.
    void show(uint64_t done, uint32_t running = 0, uint32_t members = 0);
    // Erases the line for other output; the next show draws it again.
    void erase();
    // Erases the line for good: nothing is drawn after.
    void finish();
    bool drawn() const { return drawn_; }

private:
    void draw();
    void put(const std::string& bytes) const;
    size_t width() const;

    int descriptor_;
    LinePlace place_;
    uint64_t total_;
    Clock clock_;
    int columns_;
    ProgressFigures figures_;
    int64_t lastDrawn_ = 0;
    bool everDrawn_ = false;
    bool drawn_ = false;     // on the terminal now
    bool comeBack_ = false;  // erased to give way: drawn again at the next show
    bool finished_ = false;
};

}  // namespace zerva
