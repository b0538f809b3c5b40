// Reading a single-stream archive from a pipe, once, without seeking: its
// files are decoded as they come and their verdicts wait for the trailer
// at the input's end.
#pragma once

#include "archive/archive_stream.h"
#include "archive/run_progress_line.h"
#include "files/name_choice.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

// Extracts or compares (relative to `targetDirectory`), or with `testing`
// tests, the chosen files of the archive on `input`; with `quiet` without
// the file lines; the run's progress line on `progressLine`.  Returns the exit status, or the failure that ended the
// run.
Expected<int> readArchiveFromPipe(const char* archiveName, ArchiveInput& input, bool testing, int targetDirectory,
                                  const NameChoice& chosen, bool quiet = false, const RunClock& clock = RunClock(),
                                  const ProgressLineTarget& progressLine = {});

}  // namespace zerva
