// The file in work: a new archive or an extracted file is written under a
// temporary name beside its final name and moved there only when complete,
// so that an interrupted or failed run never leaves a partial file under a
// name the user would take for a good one.
#pragma once

#include <cstdio>
#include <string>

namespace zerva {

// A file being written under a temporary name in its target directory.
struct WorkFile {
    int directory = -1;         // the target directory (not owned)
    std::string finalName;      // its name there, one component
    std::string temporaryName;  // ".NAME.zerva-XXXXXX", one component
};

// Arranges for the file in work to be removed when the run ends early: at
// exit (every fatal error) and on SIGINT, SIGTERM, SIGHUP and SIGPIPE, after
// which the program dies by the same signal (a signal ignored at start stays
// ignored).  SIGXFSZ is ignored, so that a file size limit shows as a write
// error.  Call once, before any file is put in work.
void installWorkFileCleanup();

// Creates a new file under a fresh temporary name beside `finalName` in
// `directory` (O_EXCL, never through a symbolic link, mode 0666 less the
// umask), open for writing ("wb", or "w+b" with readable), and makes it the
// file in work.  nullptr with errno set when it cannot be made.
std::FILE* createWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work);

// Gives the file in work its final name, refusing atomically to replace
// anything of that name (EEXIST).  On failure the temporary file is removed
// and errno says why.  Either way the file is no longer in work.
bool commitWorkFile(WorkFile& work);

// Removes the temporary file; it is no longer in work.
void discardWorkFile(WorkFile& work);

}  // namespace zerva
