// How the driver opens the files it reads: regular files only, without
// waiting on a named pipe; and the stored names that would reach outside
// the extraction directory, recognised before anything is opened.
#pragma once

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace zerva {

// The named file open for reading in binary mode, or nullptr with errno set:
// EISDIR for a directory, notRegularFileError for anything else that is not
// a regular file.  Opening never waits (a named pipe without a writer).
std::FILE* openInputFile(const char* name);

// Reports why openInputFile failed for the name: "<name>: not a regular
// file", or the system error report.
void reportOpenFailure(const char* name);

// True for a stored name that extraction must not use: an absolute path or
// one with a ".." component (withoutLeadingSlashes takes the first away).
bool isUnsafePath(const char* name);

// A stored name as it is extracted and compared: relative to the target
// directory, without the leading slashes of an absolute name (as tar does).
const char* withoutLeadingSlashes(const char* name);

}  // namespace zerva
