// Listing an archive (zerva -l): its level, whether it carries checksums,
// and each stored file's size and name from the header, or with a trailer
// that keeps metadata, every entry's type, mode, owner, time, size and name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "format/entry_metadata.h"
#include "files/name_choice.h"
#include "platform/failure.h"

namespace zerva {

// Lists the archive open for reading and closes it: only the stored files
// named in `chosen` when names are given (reporting those it does not
// hold).  Returns the exit status: 1 when the archive is not one, is
// incomplete, has a header line with a bad size, lacks a chosen name, or is
// marked as checked but its trailer is missing or damaged.
Expected<int> listArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen);

// A stored file as a long listing shows it.
struct ListedFile {
    std::string name;
    int64_t size;
    const EntryMetadata* metadata;
};

struct ListingCounts {
    uint32_t files = 0, directories = 0, links = 0;
    int64_t total = 0;  // of the files listed
};

// The stored file a copy entry names by its number in storage order: its
// name and size; false when the archive has no such file.
using StoredFileOf = std::function<bool(uint32_t index, std::string& name, int64_t& size)>;

// The long listing: the files (already chosen) and every extra entry that
// `choice` takes, each in the form of ls -l (type and mode, uid/gid, UTC
// time, size, name, "-> TARGET" for a link), sorted by name.  A copy is a
// file with its stored file's size (from `storedFileOf`), a hard link with
// "link to NAME" after its name, as tar tv shows one.
ListingCounts printLongListing(const std::vector<ListedFile>& files, const std::vector<ExtraEntry>& extras,
                               NameChoice& choice, const StoredFileOf& storedFileOf);

// A line of the listing without metadata: the size and the name.
void printListedSize(int64_t size, const std::string& name);

// The listing's last line: "N files, B bytes", with the directories and
// links of a long listing.
void printListingTotals(const ListingCounts& counts, bool longListing);

}  // namespace zerva
