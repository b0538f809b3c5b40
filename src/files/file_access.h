// How the driver opens the files it reads: regular files only, without
// waiting on a named pipe, and looked at before and after reading; and the stored names that would reach outside
// the extraction directory, recognised before anything is opened.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include "framework/output_sink.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

// The named file open for reading in binary mode, or nullptr with errno set:
// EISDIR for a directory, notRegularFileError for anything else that is not
// a regular file.  Opening never waits (a named pipe without a writer).
std::FILE* openInputFile(const char* name);

// Reports why openInputFile failed for the name: "<name>: not a regular
// file", or the system error report.
void reportOpenFailure(const char* name, OutputSink& sink);
// The same words as a failure value.
Failure openFailureOf(const char* name);

// What tells whether an open file changed while it was read: its size,
// modification time and change time.
struct InputState {
    int64_t size = -1;
    int64_t modified[2] = {0, 0};  // seconds, nanoseconds
    int64_t changed[2] = {0, 0};
    bool operator==(const InputState& other) const;
    bool operator!=(const InputState& other) const { return !(*this == other); }
};

// The state of the open file (fstat); a size of -1 when it cannot be had.
InputState inputStateOf(std::FILE* file);
// The same figures from a status already taken.
InputState inputStateOf(const struct stat& info);

// True for a stored name that extraction must not use: an absolute path or
// one with a ".." component (withoutLeadingSlashes takes the first away).
bool isUnsafePath(const char* name);

// A stored name as it is extracted and compared: relative to the target
// directory, without the leading slashes of an absolute name (as tar does).
const char* withoutLeadingSlashes(const char* name);

// A stored name as it is extracted and compared: without its leading
// slashes and leading ".." components ("/../a", "../../a" and "a" all
// come out as "a"), as tar does; a name of nothing but those is the
// target directory itself ("").
const char* withoutLeadingParents(const char* name);

}  // namespace zerva
