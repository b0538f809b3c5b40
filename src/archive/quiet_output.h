// The file lines of a quiet run (-q) left out: while they would be printed,
// standard output points at /dev/null; failures go to standard error as
// ever, and the summary is printed once standard output is back.
#pragma once

#include <cstdio>

namespace zerva {

class QuietOutput {
public:
    QuietOutput() = default;
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;
    ~QuietOutput() { end(); }

    // From now on standard output goes nowhere; false when /dev/null cannot
    // be opened (the lines are then printed).
    bool start();
    bool quiet() const { return null_ != nullptr; }
    // Standard output is what it was before start.
    void end();

private:
    std::FILE* real_ = nullptr;
    std::FILE* null_ = nullptr;
};

}  // namespace zerva
