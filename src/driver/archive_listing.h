// Listing an archive (zerva -l): its level, whether it carries checksums,
// and each stored file's size and name from the header, or with a trailer
// that keeps metadata, every entry's type, mode, owner, time, size and name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zerva {

// Lists the archive open for reading and closes it: only the stored files
// named in `chosen` when names are given (reporting those it does not
// hold).  Returns the exit status: 1 when the archive is not one, is
// incomplete, has a header line with a bad size, lacks a chosen name, or is
// marked as checked but its trailer is missing or damaged.
int listArchive(const char* archiveName, std::FILE* archive, const std::vector<std::string>& chosen);

}  // namespace zerva
