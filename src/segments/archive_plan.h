// The plan of a segmented archive, made before anything is coded: the
// stored files as they were examined (name, where to open it, size, times,
// filter choice, metadata), the directory and link entries, and the parts of
// each member.  The in-process writer and the member jobs of a job runner
// (--plan, --member, --assemble) work from the same plan.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/tree_walk.h"
#include "format/entry_metadata.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "platform/failure.h"
#include "segments/segmented_writer.h"
#include "wrt/filter_choice.h"

namespace zerva {

// A stored file as it was when it was planned: a part read later must come
// from the same, unchanged file.
struct PlannedSource {
    std::string name;  // as stored
    std::string path;  // where it is opened
    uint64_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    FilterChoice choice;
    EntryMetadata metadata;  // as the trailers store it while the file is unchanged
};

struct ArchivePlan {
    std::string archiveName;
    // Level, the first line's words, M, S and the file lines: the
    // container's header is made from it.
    SegmentedHeader header;
    uint32_t extensionsAllowed = 0;        // the parts of the format the options allow (archive_header.h)
    std::vector<PlannedSource> files;      // in storage order
    std::vector<ExtraEntry> extras;        // directories and links, in walk order
    std::vector<ExtraEntry> copies;        // the copy entries, in storage order
    std::vector<MemberPlan> members;       // the level and the parts of each member (membersOf the header)
    uint64_t total = 0;                    // bytes of all stored files
    bool everyFileStored = true;           // false when a file or entry of the walk was left out
};

// Walks nothing itself: examines the walked files in storage order exactly
// as creating the segmented archive does (files that cannot be opened, or
// whose names no header line can carry, are reported and left out; files
// of the same content as one before them become copy entries; the blocks
// of each file are judged incompressible or not) and cuts them into
// members.  Each file's path is its name (the run is in the
// directory of the names).  Fails when nothing can be stored or the
// segment size gives too many members.
Expected<ArchivePlan> planSegmentedArchive(const char* archiveName, char option, WalkedNames walked,
                                           const SegmentRequest& request);

// Member k's header bytes: its first line (with the words of the
// extensions its own parts use, and "copies" in the members that carry
// the copy entries), a line for each part, the byte 0x1A.
std::string memberHeaderBytesOf(const ArchivePlan& plan, uint32_t k);

// True when the file's status now is what the plan saw: the same size,
// modification time and change time.
bool sourceUnchanged(const PlannedSource& file, const struct stat& now);

}  // namespace zerva
