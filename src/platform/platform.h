// The small layer between the program and the operating system: the
// program's own directory, the standard descriptors, the run clock,
// directory listings by wildcard, error reports and the model tables'
// memory.  Everything else uses the C and C++ standard libraries directly.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zerva {

// The directory of the running program, up to and including its last '/'
// (from /proc/self/exe); empty when it cannot be had or is longer than 255
// characters.
std::string programDirectory();

// The errno of openRegularFile for a name that is neither a regular file
// nor a directory (a named pipe, a device, a socket).
constexpr int notRegularFileError = ENODEV;

// The named file (relative to `directory`, a descriptor or AT_FDCWD) open
// for reading in binary mode, or nullptr with errno set: EISDIR for a
// directory, notRegularFileError for anything else that is not a regular
// file.  Opening never waits (a named pipe without a writer); symbolic
// links are followed.
std::FILE* openRegularFile(int directory, const char* name);

// Which of descriptors 0, 1 and 2 were closed when the program started.
struct StandardDescriptors {
    unsigned closedAtStart = 0;  // bit n: descriptor n (now /dev/null)
    // True when descriptor `fd` (0 to 2) was closed at the start and
    // /dev/null has taken its place.
    bool wasClosed(int fd) const { return fd >= 0 && fd <= 2 && (closedAtStart >> fd & 1u) != 0; }
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the run opens later takes the place of standard input, output or
// error, and says which were.  Call first thing; false when a descriptor
// could not be put in place (the run then ends with status 1).
bool openClosedStandardDescriptors(StandardDescriptors& descriptors);

// When a run began, on the steady clock (not the time of day: setting the
// clock does not change it), for the speed its summary shows.
struct RunClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t elapsedMilliseconds() const {
        return int64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
};

// The names (without directory) of the entries of `directory` that match the
// wildcard `pattern` ('*' any run of characters, '?' one character), in
// ascending byte order of the name, so that runs are reproducible.  With
// ignoreCase, ASCII letters match regardless of case.  `directory` may be
// empty (the current directory) and may end with "/" or "./".
std::vector<std::string> listDirectory(const std::string& directory, const std::string& pattern, bool ignoreCase);

// True when `name` matches the wildcard `pattern` (as listDirectory uses it).
bool wildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase);

// The system error report: "<name>: <description of errno>\n" on stderr.
// Standard output is flushed first, so that the two streams interleave in
// order on a terminal.
void reportSystemError(const char* name);

// A message on stderr (printf format), after flushing standard output.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure that ends the coding of one stream (memory that cannot be had;
// a scratch file that cannot be had only costs its file the transform, or
// its restoring): the code of a stream's engine raises it instead of
// ending the process, and whoever runs the stream decides what follows.
// `message` is the line the program prints for it, line end included.
struct StreamFailure {
    std::string message;
};
// Raise a StreamFailure of "Out of memory".
[[noreturn]] void failStreamOutOfMemory();

// Zero-filled memory aligned to `alignment` bytes (a power of two); raises
// failStreamOutOfMemory() when it cannot be had.  Sizes are 64-bit so that
// the largest tables (2^31 bytes) are computed without overflow.
void* allocateTable(uint64_t bytes, uint64_t alignment = 64);
void freeTable(void* table);

}  // namespace zerva
