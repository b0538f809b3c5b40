// What an archive keeps of a stored entry beside its bytes: the whole
// st_mode, the owner, and the modification time, for every coded file and
// for the directories and symbolic links that a trailer of the second kind
// lists as extra entries.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zerva {

struct EntryMetadata {
    uint32_t mode = 0;  // st_mode: type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t seconds = 0;       // modification time, seconds since 1970
    uint32_t nanoseconds = 0;  // and its nanoseconds
};

// The metadata of a file as fstat or lstat gives it.
EntryMetadata entryMetadataOf(const struct stat& info);

// Flag bits of a coded file's metadata.
constexpr uint32_t changedWhileStoredFlag = 1;  // the file changed while it was read
// The file could not be opened or read when its turn came (it vanished, or
// became something else than a regular file): its stream holds padding
// only.  Always set together with changedWhileStoredFlag, so that a reader
// that knows only that bit never takes the padding for the file.
constexpr uint32_t vanishedWhileStoredFlag = 2;
constexpr const char* vanishedWhileStoredText = "vanished while it was stored";
// The regular file had holes when it was stored: extracted, its aligned
// blocks of zeros are left as holes.  A reader that knows nothing of the
// bit writes the file in full, which gives the same bytes.
constexpr uint32_t hadHolesFlag = 4;

struct FileMetadata {
    EntryMetadata entry;
    uint32_t flags = 0;
};

// An entry that has no bytes in the body: a directory, a symbolic link, or
// a copy (a regular file whose content is that of a stored file, or a hard
// link to one; only in an archive whose first line names "copies").
constexpr char directoryEntryKind = 'd';
constexpr char linkEntryKind = 'l';
constexpr char copyEntryKind = 'c';

// Flag bits of a copy entry.
constexpr uint32_t copyChangedFlag = 1;   // the copy or its stored file changed while it was stored
constexpr uint32_t copyHardLinkFlag = 2;  // the copy was a hard link to its stored file
constexpr uint32_t knownCopyFlags = copyChangedFlag | copyHardLinkFlag;
// A copy entry's bytes after its name: its flags (4) and the number of its
// stored file (4).
constexpr int64_t copyFieldsSize = 8;

struct ExtraEntry {
    char kind = directoryEntryKind;
    EntryMetadata entry;
    std::string name;
    std::string target;     // a link's target; empty for a directory and a copy
    uint32_t flags = 0;     // a copy's flag bits
    uint32_t original = 0;  // a copy's stored file, by its number in storage order
};

// Limits of an extra entry's name (as for a file line) and of a link's target.
constexpr size_t maxExtraNameLength = 511;
constexpr size_t maxLinkTargetLength = 4095;

// True when an extra entry can carry the name: not empty, at most 511
// bytes, without LF, CR, 0x1A or NUL.
bool extraNameCanBeStored(const std::string& name);

// True when a trailer can carry the entry and a reader accepts it: a known
// kind, a name of 1 to 511 bytes without LF, CR, 0x1A or NUL, and a target
// without NUL of at most 4,095 bytes (none for a directory or a copy); a
// copy's flags among the known ones.
bool extraEntryIsValid(const ExtraEntry& entry);

}  // namespace zerva
