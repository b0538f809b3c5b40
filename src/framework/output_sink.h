// Where one stream's engine says what it has to say about its files: the
// text of each file's line on standard output, its messages on standard
// error, and the progress of the file in work.  The single-stream program
// uses the direct sink, which writes at once; told to, it holds the lines
// in memory until their verdicts are in (an archive read from a pipe), or
// drops them (-q), its messages going out all the same.  A coordinator of several streams gives each engine a collecting
// sink, prints what it collected in storage order, and draws the progress
// from the counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/progress_meter.h"

namespace zerva {

class OutputSink {
public:
    enum class Kind {
        direct,      // writes to standard output and standard error at once
        collecting,  // keeps what it is given, for a coordinator to replay
    };
    // A collecting sink.
    OutputSink() = default;
    // `drawsProgress`: a direct sink on a terminal, where the file in work
    // shows its progress counter (in a log or a pipe it would be noise).
    explicit OutputSink(Kind kind, bool drawsProgress = false)
        : collecting_(kind == Kind::collecting), drawsProgress_(drawsProgress) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    // Held lines are written out when the sink goes.
    ~OutputSink() { releaseHeld(); }

    // Text for standard output (printf format).
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A message for standard error (printf format), after what standard
    // output has been given so far.
    void reportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "NAME: <strerror(errno)>" for standard error.
    void reportSystemError(const char* name);
    // The direct sink puts standard output out now (the progress counter
    // on a terminal); a collecting sink has nothing to do.
    void flush();

    // Direct: `watcher` hears of each text before it is written (a run's
    // progress line on the terminal gives way to it); null: none.
    void watchOutput(ProgressWatcher* watcher) { watcher_ = watcher; }

    bool collecting() const { return collecting_; }
    bool drawsProgress() const { return drawsProgress_; }
    // Collecting: writes what was collected since the last replay, in the
    // order it came, to standard output and standard error as the direct
    // sink would have, and forgets it.
    void replay();
    // Collecting: writes what was collected for standard error since the
    // last replay, and forgets all of it (a coordinator that prints the
    // lines of the files itself).
    void replayErrors();
    // Collecting: writes what was collected since the last replay, in the
    // order it came, into `target`, and forgets it.
    void replayInto(OutputSink& target);
    // Collecting: the standard-output text collected so far (for tests).
    std::string collectedOutput() const;

    // Direct: from now on the standard-output text is held in memory, in
    // order; standard error is written at once.
    void holdOutput() { holding_ = true; }
    bool holding() const { return holding_; }
    // The place in the held text where the next byte will go.
    size_t heldMark() const { return held_.size(); }
    // `text` goes in at `place` (a mark) when the held text is written out.
    void insertAt(size_t place, std::string text) { inserts_.push_back({place, std::move(text)}); }
    // Writes the held text with its inserts to standard output, and lets
    // later text go there directly.
    void releaseHeld();
    // Direct: while set, the standard-output text goes nowhere (-q: the file
    // lines are left out); standard error is written as ever.
    void dropOutput(bool drop) { dropping_ = drop; }
    bool dropping() const { return dropping_; }

    // The file in work: `done` of `total` units through (file or stream
    // bytes), for a coordinator to draw.
    std::atomic<int32_t> progressDone{0};
    std::atomic<int32_t> progressTotal{0};

private:
    void add(bool toError, const std::string& text);

    struct Piece {
        bool toError;
        std::string text;
    };
    struct Insert {
        size_t place;
        std::string text;
    };
    bool collecting_ = true;
    bool drawsProgress_ = false;
    ProgressWatcher* watcher_ = nullptr;
    std::vector<Piece> pieces_;
    bool holding_ = false;
    bool dropping_ = false;
    std::string held_;
    std::vector<Insert> inserts_;
};

}  // namespace zerva
