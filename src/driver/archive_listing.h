// Listing an archive (zerva -l): its level, whether it carries checksums,
// and each stored file's size and name, from the header alone.
#pragma once

#include <cstdio>

namespace zerva {

// Lists the archive open for reading and closes it.  Returns the exit
// status: 1 when the archive is not one, is incomplete, or is marked as
// checked but its trailer is missing or damaged.
int listArchive(const char* archiveName, std::FILE* archive);

}  // namespace zerva
