// Temporary files: the directory TMPDIR names, read in one place, and the one
// way a file without a name is made, in that directory or any other (O_TMPFILE,
// or a fresh name removed at once where the file system has no unnamed files).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace zerva {

// Where temporary files are made: $TMPDIR when it is set and not empty (a
// relative one from the working directory), else /tmp.  Whether it can be
// used is found when a file is made there.
std::string temporaryDirectory();

// How messages name a scratch file: "scratch file in DIR" (DIR from
// temporaryDirectory), so that a full disk or a file size limit is seen
// for what it is: "scratch file in /tmp: No space left on device".
std::string scratchFilePlace();

// What openUnnamedFile does where the file system has no unnamed files.
enum class UnnamedFallback {
    namedThenRemoved,  // a file under a fresh name, removed as soon as it is open
    none,              // fail (for a file that is to be given a name later)
};

// A new file without a name in `directory` (a descriptor), open for reading
// and writing, with permissions `mode` less the umask: made with O_TMPFILE
// (such a file can be linked under a name later), or with `fallback`.
// Returns its descriptor (close-on-exec), or -1 with errno set (by the
// fallback, when it was tried).
int openUnnamedFile(int directory, mode_t mode = 0600,
                    UnnamedFallback fallback = UnnamedFallback::namedThenRemoved);

// A new file without a name in temporaryDirectory() (openUnnamedFile), as a
// stream for reading and writing; gone when it is closed.  nullptr with
// errno set when it cannot be made.
std::FILE* openTemporaryFile();

// `count` letters and digits for a fresh file name, different from call to
// call, thread to thread and process to process (the system's random
// source; creating the file with O_EXCL decides in the end).
std::string randomNameSuffix(int count);

}  // namespace zerva
