// Reading a single-stream archive from a file: extracting or comparing its
// files, or testing them, through one coding pass over its body.
#pragma once

#include <fcntl.h>

#include <cstdio>

#include "archive/run_progress_line.h"
#include "coder/arithmetic_coder.h"
#include "files/name_choice.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

// How a reading run goes beyond its defaults.
struct ReadingOptions {
    bool quiet = false;               // -q: without the file lines
    bool overwrite = false;           // --overwrite: an existing regular file that differs is replaced
    bool progressOnTerminal = false;  // each file shows its progress counter
    RunClock clock = RunClock();      // when the run began, for the summary's speed
    ProgressLineTarget progressLine{};  // where the run's progress line goes, if anywhere
};

// The coding pass over an open archive at its start: reads and checks the
// header, then decodes every listed file and prints the summary.  Only the
// stored files named in `chosen` are extracted or compared (all when it
// names none; the others are decoded without a line), relative to
// `targetDirectory` (a descriptor, or AT_FDCWD); chosen names the archive
// does not hold are reported.  `mode` compress codes a header made
// elsewhere.  With `progressOnTerminal` each file shows its progress
// counter.  Closes the archive; returns the exit status, or the failure
// that ended the run.
Expected<int> runCodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, const NameChoice& chosen,
                            int targetDirectory = AT_FDCWD, const ReadingOptions& options = {});

// Testing: decodes every file and checks its checksum, writes no file;
// only the chosen files get a line.  Status 0 when every chosen file came
// out whole (and matched its checksum) and every chosen name was found.
Expected<int> runTestPass(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                          const ReadingOptions& options = {});

}  // namespace zerva
