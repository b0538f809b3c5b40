// Coding one member of a segmented archive from its plan: the member's
// header, each part read from its file's range and coded with the filter
// chosen for the whole file, and the trailer.  The in-process writer runs
// it on its threads; a member job (--member K) runs it once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/entry_metadata.h"
#include "framework/output_sink.h"
#include "framework/progress_meter.h"
#include "platform/failure.h"
#include "segments/archive_plan.h"

namespace zerva {

// What a member gives back for one part: with the checksum and metadata
// the trailer can be written again, when a later part finds that the file
// changed.
struct PartResult {
    int64_t codedBytes = 0;
    int32_t storedType = 0;
    bool changed = false;   // the file was not what the plan says while the part (or a later one) was read
    bool vanished = false;  // the file could not be opened for the part (or another one)
    std::string vanishedCause;  // of the part that could not be opened
    uint64_t digest = 0;        // of the part's bytes as stored
    FileMetadata metadata;
};

// "segment K: NAME: <system error>".
Failure memberSystemFailure(uint32_t number, const std::string& name, int error);

// Codes member k of `plan` into `out` from its position: header, parts,
// trailer.  `results` gets one entry per part (it must hold as many).
// `stopping` turning true ends it between parts (what it wrote is then of
// no use).  `meter`, unless null, counts the bytes coded.  A failure is
// "segment K: ..." with `shownName` (the archive).
Outcome codeMember(const ArchivePlan& plan, uint32_t k, std::FILE* out, OutputSink& sink, PartResult* results,
                   const std::atomic<bool>& stopping, const char* shownName, ProgressMeter* meter = nullptr);

// Member k's trailer from its parts' results: each part repeats its file's
// metadata (with the flags of a file changed or vanished); the directory,
// link and copy entries go in the first member and again in the last, so
// that one damaged member does not cost them.
std::string memberTrailerBytes(const ArchivePlan& plan, uint32_t k, const PartResult* results);

}  // namespace zerva
