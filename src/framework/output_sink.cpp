// The direct sink and the collecting one.
#include "framework/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zerva {

namespace {

// Formats in two passes: the first only measures, on a copy because vsnprintf uses up the va_list
// it is given. The extra byte takes the terminating null and is cut off again; a formatting error
// gives an empty string, as empty text does.
std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length <= 0) return std::string();
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(size_t(length));
    return text;
}

void writeOut(bool toError, const std::string& text) {
    if (toError) {
        // Standard output first, so that the two streams interleave in
        // order on a terminal.
        std::fflush(stdout);
        std::fputs(text.c_str(), stderr);
    } else {
        std::fputs(text.c_str(), stdout);
    }
}

}  // namespace

// Collecting outranks dropping and holding, and errors bypass both. Dropped text never reaches
// held_, so heldMark() does not move for it.
void OutputSink::add(bool toError, const std::string& text) {
    if (!collecting_) {
        if (!toError && dropping_) return;
        if (!toError && holding_) {
            held_ += text;
            return;
        }
        if (watcher_) watcher_->beforeOutput(toError, text.find('\n') != std::string::npos);
        writeOut(toError, text);
        return;
    }
    pieces_.push_back({toError, text});
}

void OutputSink::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    add(false, formatted(format, args));
    va_end(args);
}

void OutputSink::reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    add(true, formatted(format, args));
    va_end(args);
}

void OutputSink::reportSystemError(const char* name) {
    // Saved first, since building the string may itself change errno.
    const int saved = errno;
    add(true, std::string(name) + ": " + std::strerror(saved) + "\n");
}

void OutputSink::flush() {
    if (!collecting_) std::fflush(stdout);
}

// Uses writeOut rather than add, which in a collecting sink would only store the pieces again.
void OutputSink::replay() {
    for (const Piece& piece : pieces_) writeOut(piece.toError, piece.text);
    pieces_.clear();
}

void OutputSink::replayErrors() {
    for (const Piece& piece : pieces_)
        if (piece.toError) writeOut(true, piece.text);
    pieces_.clear();
}

// Goes through the target's add, so its own holding, dropping and watcher apply.
void OutputSink::replayInto(OutputSink& target) {
    for (const Piece& piece : pieces_) target.add(piece.toError, piece.text);
    pieces_.clear();
}

void OutputSink::releaseHeld() {
    if (!holding_) return;
    // Cleared before the final add, which would otherwise append to held_ again; a second call,
    // such as the destructor's, then does nothing.
    holding_ = false;
    // Stable, so inserts at one place keep the order they were given in.
    std::stable_sort(inserts_.begin(), inserts_.end(),
                     [](const Insert& a, const Insert& b) { return a.place < b.place; });
    std::string text;
    text.reserve(held_.size());
    size_t at = 0;
    for (const Insert& insert : inserts_) {
        // A place past the end counts as the end. With "abcd" held and X, then Y, both at 2, the
        // result is "abXYcd": Y copies zero held bytes first.
        const size_t end = std::min(insert.place, held_.size());
        text.append(held_, at, end - at);
        text += insert.text;
        at = end;
    }
    text.append(held_, at, std::string::npos);
    held_.clear();
    inserts_.clear();
    add(false, text);
}

std::string OutputSink::collectedOutput() const {
    std::string text;
    for (const Piece& piece : pieces_)
        if (!piece.toError) text += piece.text;
    return text;
}

}  // namespace zerva
