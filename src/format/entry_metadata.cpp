// Filling entry metadata from what the system says of a file, and the rules
// an extra entry keeps so that its name and target can be stored and read
// back unchanged.
#include "format/entry_metadata.h"

namespace zerva {

EntryMetadata entryMetadataOf(const struct stat& info) {
    EntryMetadata metadata;
    metadata.mode = uint32_t(info.st_mode);
    metadata.uid = uint32_t(info.st_uid);
    metadata.gid = uint32_t(info.st_gid);
    metadata.seconds = int64_t(info.st_mtim.tv_sec);
    metadata.nanoseconds = uint32_t(info.st_mtim.tv_nsec);
    return metadata;
}

bool extraNameCanBeStored(const std::string& name) {
    if (name.empty() || name.size() > maxExtraNameLength) return false;
    return name.find_first_of(std::string("\n\r\x1a\0", 4)) == std::string::npos;
}

bool extraEntryIsValid(const ExtraEntry& entry) {
    if (entry.kind != directoryEntryKind && entry.kind != linkEntryKind && entry.kind != copyEntryKind) return false;
    if (!extraNameCanBeStored(entry.name)) return false;
    if (entry.kind == copyEntryKind) return entry.target.empty() && (entry.flags & ~knownCopyFlags) == 0;
    if (entry.target.size() > maxLinkTargetLength || entry.target.find('\0') != std::string::npos) return false;
    return entry.kind == linkEntryKind || entry.target.empty();
}

}  // namespace zerva
