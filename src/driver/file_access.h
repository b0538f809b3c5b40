// How the driver opens the files it reads and creates.  Reading refuses
// directories; creating never replaces an existing file and never writes
// through a symbolic link; stored names that would reach outside the
// current directory are recognised before anything is opened.
#pragma once

#include <cerrno>
#include <cstdio>

namespace zerva {

// The errno of openInputFile for a name that is neither a regular file nor
// a directory (a named pipe, a device, a socket).
constexpr int notRegularFileError = ENODEV;

// The named file open for reading in binary mode, or nullptr with errno set:
// EISDIR for a directory, notRegularFileError for anything else that is not
// a regular file.  Opening never waits (a named pipe without a writer).
std::FILE* openInputFile(const char* name);

// Reports why openInputFile failed for the name: "<name>: not a regular
// file", or the system error report.
void reportOpenFailure(const char* name);

// A new file of that name, open for writing ("wb", or "w+b" with
// readable), created with mode 0666 less the umask.  nullptr with errno set
// when the name exists (also as a symbolic link, even a dangling one) or
// cannot be created.
std::FILE* createNewFile(const char* name, bool readable = false);

// The named file open for reading and writing without following a symbolic
// link, or nullptr with errno set.
std::FILE* openForUpdate(const char* name);

// True for a stored name that extraction must not use: an absolute path or
// one with a ".." component.
bool isUnsafePath(const char* name);

// True when a directory part of the name (not its last component) is a
// symbolic link, through which a new file would land outside the current
// directory.  Extraction compares an existing file through such a link but
// never creates one through it.
bool passesThroughSymbolicLink(const char* name);

}  // namespace zerva
