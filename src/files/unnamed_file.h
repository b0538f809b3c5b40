// A temporary file without a name, for data in passing (a coded member
// before it is appended): nothing is left behind, whatever ends the run.
#pragma once

#include <sys/types.h>

#include <string>

namespace zerva {

// A new file open for reading and writing, made unnamed (O_TMPFILE) in
// `directory` with `mode` (less the umask), or, where the file system
// cannot and `elsewhere` allows it, an anonymous temporary file elsewhere.
// Returns its descriptor, or -1 with errno set.
int openUnnamedFile(int directory, mode_t mode = 0600, bool elsewhere = true);

// Gives a file made by openUnnamedFile in `directory` its name there, never
// in place of anything of that name (EEXIST).
bool nameUnnamedFile(int fd, int directory, const std::string& name);

}  // namespace zerva
