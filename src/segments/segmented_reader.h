// Reading a segmented archive: extracting, comparing, testing and listing.
// The header and the index are checked before any member is decoded; each
// member needed is then read as an archive of its own, within its byte
// range, on a thread of its own, and a file whose parts lie in several
// members is put together in one temporary file beside its target.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/run_progress_line.h"
#include "files/name_choice.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

// True when the archive, open at its start, begins like a segmented
// archive; the stream is put back at its start.
bool isSegmentedArchive(std::FILE* archive);

enum class SegmentedAction { extract, test, list };

struct SegmentedReading {
    SegmentedAction action = SegmentedAction::extract;
    int targetDirectory = AT_FDCWD;  // or the descriptor of -C DIR
    int threads = -1;                // -T N: at most N members at once (0 or -1: the processors)
    // When set, gets the failure of each member that failed, in the order
    // the members ended (the fuzz target treats one as a finding).
    std::vector<Failure>* memberFailures = nullptr;
    bool progressOnTerminal = false;  // standard output is a terminal: the run's progress is drawn
    RunClock clock = RunClock();      // when the run began, for the summary's speed
    bool quiet = false;               // -q: without the file lines (failures and the summary stay)
    bool overwrite = false;           // --overwrite: an existing regular file that differs is replaced
    // Where the run's progress line goes, if anywhere (it then takes the
    // place of the progress figure on standard output).
    ProgressLineTarget progressLine{};
};

// Reads the segmented archive `archive` (open at its start; closed here)
// and returns the exit status.  `chosen`: the stored names to handle (none:
// every file).  A member that fails costs only its own files (status 1); a
// failure that stops the whole reading comes back as the run's failure.
Expected<int> readSegmentedArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                                   const SegmentedReading& how);

}  // namespace zerva
