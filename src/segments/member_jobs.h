// A segmented archive made by a job runner in three steps: the plan
// (--plan) written as a small text file, each member coded by a job of its
// own from it (--member K, on any machine that sees the files under the
// same names), and the archive assembled from the members' files
// (--assemble).  The archive's bytes are those of the in-process writer
// with the same level and segment size.
#pragma once

#include <cstdint>
#include <string>

#include "files/tree_walk.h"
#include "platform/failure.h"
#include "segments/segmented_writer.h"

namespace zerva {

// Plans the segmented archive `archiveName` of the walked files at the
// level `option` (`request` as for createSegmentedArchive; its segment size
// 0 takes the automatic one) and writes the plan to `planName`, in work
// until it is complete.  Names and the archive are recorded as paths from
// `workingDirectory` (the directory of the names).  Prints "PLAN: M members"
// (PLAN as `shownPlan`) and then M alone as the last line; status 1 when a
// file was left out.
Expected<int> writeArchivePlan(const std::string& planName, const std::string& shownPlan,
                               const std::string& archiveName, char option, WalkedNames walked,
                               const SegmentRequest& request, const std::string& workingDirectory);

// The file member k of the plan is coded into: `outputName`, or PLAN.K.
std::string memberFileName(const std::string& planName, uint32_t k, const char* outputName);

// Codes member k (from 0) of the plan to its file, followed by its record
// (member_record.h), in work until complete: run twice, or killed and run
// again, it leaves the same file or none; a member file already whole for
// this plan is left as it is.  Refused ("NAME changed since the plan",
// nothing written) when a file's size or times differ from the plan.
Expected<int> runMemberJob(const std::string& planName, uint64_t k, const char* outputName);

// Checks that every member's file is there and whole (its header, its
// trailer, its record, and its digest as it is copied) and writes the
// plan's archive: header, members, index.  A missing or damaged member is
// named ("member K: missing", "member K: damaged") and no archive is left.
// An existing archive is replaced only with `replace` (-f).
Expected<int> assembleArchive(const std::string& planName, bool replace);

}  // namespace zerva
