// How far one coded stream is through its files, in file bytes, for a
// run's progress line: updated by the stream's engine at each file's start
// and end and by its filter every few kilobytes, read by whoever draws the
// line (the same thread, or a coordinator of several streams).  Plain
// atomics: no lock on the coding path.
#pragma once

#include <atomic>
#include <cstdint>

namespace zerva {

// Told of the meter's moves on the coding thread, and before a stream's
// sink writes anything (a line on the terminal must give way to it).
class ProgressWatcher {
public:
    virtual void fileStarted() = 0;
    virtual void advanced() = 0;
    virtual void fileEnded() = 0;
    // `toError`: for standard error; `endsLine`: the text holds a line feed.
    virtual void beforeOutput(bool toError, bool endsLine) = 0;

protected:
    ~ProgressWatcher() = default;
};

struct ProgressMeter {
    std::atomic<int64_t> finished{0};  // file bytes of the files the stream has finished
    std::atomic<int32_t> length{0};    // of the file in work
    std::atomic<int32_t> done{0};      // units through of the file in work (file or stream bytes)
    std::atomic<int32_t> total{0};     // its units in all
    ProgressWatcher* watcher = nullptr;  // set before the stream starts

    void startFile(int32_t fileLength) {
        done.store(0, std::memory_order_relaxed);
        total.store(0, std::memory_order_relaxed);
        length.store(fileLength, std::memory_order_relaxed);
        if (watcher) watcher->fileStarted();
    }
    void note(int32_t unitsDone, int32_t units) {
        total.store(units, std::memory_order_relaxed);
        done.store(unitsDone, std::memory_order_relaxed);
        if (watcher) watcher->advanced();
    }
    void endFile() {
        finished.fetch_add(length.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
        if (watcher) watcher->fileEnded();
    }
    // The file bytes through: the finished files and the share done of the
    // one in work (read while it moves: near, never past the file's end).
    int64_t bytesThrough() const {
        const int64_t whole = finished.load(std::memory_order_relaxed);
        const int64_t inWork = length.load(std::memory_order_relaxed);
        const int64_t units = total.load(std::memory_order_relaxed);
        const int64_t unitsDone = done.load(std::memory_order_relaxed);
        if (units <= 0 || unitsDone <= 0) return whole;
        return whole + inWork * (unitsDone < units ? unitsDone : units) / units;
    }
};

}  // namespace zerva
