// The files of a new archive that hold the same content: hard links of one
// file (the same device and inode) and, among the others, files of the same
// size whose XXH64 and then every byte agree.  Only the first of each group
// met in storage order is coded; the others become copy entries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "format/entry_metadata.h"

namespace zerva {

// What the grouping saw of one file.
struct GroupedFile {
    int32_t group = -1;      // the content group, -1 for a file alone in its content
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t links = 0;      // st_nlink: more than 1 for a file with hard links
    bool hashed = false;     // its content was read: `digest` and `state` are from then
    uint64_t digest = 0;     // XXH64 of its content, when hashed
    InputState state;        // size and times when it was looked at (a size of -1: not a regular file)
    EntryMetadata metadata;  // its mode, owner and time then
};

struct CopyGroups {
    std::vector<GroupedFile> files;  // one per name, in the order given
};

// Groups `names` (regular files as a walk gives them).  A name that cannot
// be looked at or read is left alone (its header line reports it); empty
// files are grouped only as hard links.  Reads nothing of a hard link.
CopyGroups groupCopies(const std::vector<std::string>& names);

// True when the two files hold the same bytes (read through to the end).
bool sameContent(const char* first, const char* second);

// The state of a file by its name (stat, following a given link), a size
// of -1 when it cannot be had; and its device and inode.
InputState inputStateOfName(const char* name, dev_t* device = nullptr, ino_t* inode = nullptr);

}  // namespace zerva
