// Where one stream's engine says what it has to say about its files: the
// text of each file's line on standard output, its messages on standard
// error, and the progress of the file in work.  The single-stream program
// uses the direct sink, which writes at once.  A coordinator of several streams gives each engine a collecting
// sink, prints what it collected in storage order, and draws the progress
// from the counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zerva {

class OutputSink {
public:
    // A collecting sink.
    OutputSink() = default;
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // The sink that writes to standard output and standard error at once.
    static OutputSink& direct();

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

    bool collecting() const { return collecting_; }
    // Collecting: writes what was collected since the last replay, in the
    // order it came, to standard output and standard error as the direct
    // sink would have, and forgets it.
    void replay();
    // Collecting: writes what was collected for standard error since the
    // last replay, and forgets all of it (a coordinator that prints the
    // lines of the files itself).
    void replayErrors();
    // Collecting: the standard-output text collected so far (for tests).
    std::string collectedOutput() const;

    // The file in work: `done` of `total` units through (file or stream
    // bytes), for a coordinator to draw.
    std::atomic<int32_t> progressDone{0};
    std::atomic<int32_t> progressTotal{0};

private:
    explicit OutputSink(bool collecting) : collecting_(collecting) {}
    void add(bool toError, const std::string& text);

    struct Piece {
        bool toError;
        std::string text;
    };
    bool collecting_ = true;
    std::vector<Piece> pieces_;
};

}  // namespace zerva
