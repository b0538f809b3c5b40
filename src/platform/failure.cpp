// Making failures: formatted messages and the system's description of an
// error number.
#include "platform/failure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zerva {

// Builds Failure values for callers to return; formatted text takes two passes, one to measure and
// one to write, and an empty or failed format leaves the message empty with status 1.
Failure failureOf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up its argument list, so the writing pass needs its own.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    Failure failure;
    if (length > 0) {
        // Room for vsnprintf's terminating null, cut off again below: "abc" takes 4 bytes, then
        // shrinks to 3.
        failure.message.resize(size_t(length) + 1);
        std::vsnprintf(&failure.message[0], failure.message.size(), format, args);
        failure.message.resize(size_t(length));
    }
    va_end(args);
    return failure;
}

Failure systemFailureOf(const char* name, int error) {
    return Failure{std::string(name) + ": " + std::strerror(error) + "\n", 1};
}

// Call before anything else can overwrite errno.
Failure systemFailureOf(const char* name) { return systemFailureOf(name, errno); }

Failure outOfMemoryFailure() { return Failure{"Out of memory\n", 1}; }

}  // namespace zerva
