// A failure as a value: what a step of a run could not do, with the message
// the program prints for it and the exit status it ends the run with.  Code
// below the program's top returns one instead of printing and exiting; only
// the top prints the last words and ends the run.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zerva {

struct Failure {
    std::string message;  // the whole text for standard error, line end included
    int status = 1;
};

// printf-formatted message.
Failure failureOf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "NAME: <strerror(error)>\n".
Failure systemFailureOf(const char* name, int error);
// systemFailureOf(name, errno).
Failure systemFailureOf(const char* name);
// "Out of memory\n".
Failure outOfMemoryFailure();

// A step that gives nothing back: no failure, or the one that stopped it.
using Outcome = std::optional<Failure>;

// A step that gives a value back, or the failure that stopped it.
template <typename T>
class Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const Failure& failure() const { return *failure_; }
    Failure takeFailure() { return std::move(*failure_); }

private:
    std::optional<T> value_;
    std::optional<Failure> failure_;
};

}  // namespace zerva
