// Creating a segmented archive: the stored files are cut into segments,
// each segment is coded as an archive of its own (a member) on a thread of
// its own, and the members are appended in order between the header and
// the index.  The archive's bytes depend only on the files, the level and
// the segment size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/run_progress_line.h"
#include "files/tree_walk.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

// What the options and the files ask for: a segment size, or 0 for a
// single-stream archive.
struct SegmentRequest {
    uint64_t segmentSize = 0;  // 0: single stream; otherwise S (for -T N, worked out from the total)
    uint32_t atOnce = 1;       // segments coded at the same time, before the memory budget
    bool replace = false;      // -f: the new archive may replace an existing file of its name
    // A descriptor the archive is written to as it is made (standard
    // output), or -1 for a file of the archive's name.
    int standardOutput = -1;
    bool progressOnTerminal = false;  // standard output is a terminal: the run's progress is drawn
    RunClock clock = RunClock();      // when the run began, for the summary's speed
    bool quiet = false;               // -q: without the file lines (failures and the summary stay)
    bool sizeFromThreads = false;     // the segment size was worked out for -T N (atOnce)
    // The parts of the format beyond the older one the archive may use
    // (archive_header.h); the first lines name those its files use.
    uint32_t extensions = 0;
    // Where the run's progress line goes, if anywhere (it then takes the
    // place of the progress figure on standard output).
    ProgressLineTarget progressLine{};
};

// Creates `archiveName` (which must not exist) as a segmented archive of
// `names`, in storage order, at the level `option`.  Prints one line per
// file and the summary, and returns the exit status (1 when a file was left
// out or changed while it was stored; the archive is kept).  A failure that
// leaves no archive (a member that could not be coded, a write that failed)
// comes back as the run's failure, the archive in work discarded.
Expected<int> createSegmentedArchive(const char* archiveName, char option, WalkedNames walked, const SegmentRequest& request);

}  // namespace zerva
