// Standard output held back: while the files of an archive read from a
// pipe wait for the trailer that checks them, the run's lines are gathered
// in memory, and written out in order once every verdict is known.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zerva {

class HeldOutput {
public:
    HeldOutput() = default;
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
    ~HeldOutput() { release(); }

    // From now on what the run prints on standard output is held; false
    // when it cannot be (it then goes out as it comes).
    bool start();
    bool holding() const { return memory_ != nullptr; }
    // The place in the held lines where the next byte will go.
    size_t mark();
    // `text` goes in at `place` (a mark) when the lines are written out.
    void insert(size_t place, std::string text) { inserts_.emplace_back(place, std::move(text)); }
    // Writes the held lines with their inserts to standard output, and
    // lets later output go there directly.
    void release();

private:
    std::FILE* real_ = nullptr;
    std::FILE* memory_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::vector<std::pair<size_t, std::string>> inserts_;
};

}  // namespace zerva
