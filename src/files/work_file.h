// The file in work: a new archive or an extracted file is written without a
// name, or under a temporary one, in its target directory and given its
// final name only when complete, so that an interrupted or failed run never
// leaves a partial file under a name the user would take for a good one.
#pragma once

#include <cstdio>
#include <string>

#include "platform/failure.h"

namespace zerva {

// A file being written in its target directory.  Where the file system
// allows it the file has no name at all until it is committed (O_TMPFILE),
// so that no signal, SIGKILL included, can leave it behind; elsewhere it
// has a temporary name that the exit and signal handlers remove.
struct WorkFile {
    int directory = -1;         // the target directory (not owned)
    std::string finalName;      // its name there, one component
    int unnamed = -1;           // an unnamed file: a descriptor of it (owned) to link it by
    std::string temporaryName;  // a named file: ".NAME.zerva-XXXXXX", one component
    int slot = -1;              // a named file: its place in the table the handlers read
};

// Arranges for named files in work to be removed when the run ends early:
// at exit (every fatal error) and on every signal whose default action ends
// the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1,
// SIGXCPU, the real-time signals, ...), after which the program dies by the
// same signal.  A signal ignored or handled at start is left as it was (a
// sanitizer's handler for faults stays).  SIGXFSZ is ignored, so that a file
// size limit shows as a write error.  Call once, before any file is put in
// work, and before a second thread starts.
void installWorkFileCleanup();

// Creates a new file beside `finalName` in `directory`, open for writing
// ("wb", or "w+b" with readable), mode 0666 less the umask: unnamed where
// the file system supports it, else under a fresh temporary name (O_EXCL,
// never through a symbolic link).  nullptr with errno set when it cannot be
// made.  Several files may be in work at once, from several threads.
std::FILE* createWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work);

// createWorkFile's fallback, always under a temporary name (for tests of
// the signal handlers on file systems where the unnamed kind works).
std::FILE* createNamedWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work);

// True while `work` holds a file not yet committed or discarded.
bool isInWork(const WorkFile& work);

// Gives the file in work its final name, refusing atomically to replace
// anything of that name (EEXIST).  Whatever was written through its stream
// must have been flushed.  On failure the file is removed and errno says
// why.  Either way the file is no longer in work.
bool commitWorkFile(WorkFile& work);

// Gives the file in work its final name in one step, replacing a file that
// has it (rename): for a new archive the user asked to replace (-f).
// Failure as for commitWorkFile.
bool commitWorkFileReplacing(WorkFile& work);

// Removes the file; it is no longer in work.
void discardWorkFile(WorkFile& work);

// The archive's directory and its name there; fails when the name is
// taken (even by a dangling link) and may not be replaced, or the directory
// cannot be opened.  With `replace`, a name that is a symbolic link stands
// for the file the link names: the new archive is written in place of the
// link's target, in the target's directory, and the link stays.
Expected<int> openArchiveDirectory(const char* archiveName, bool replace, std::string& leaf);

}  // namespace zerva
