// Giving extracted entries what the archive kept of them beside their
// bytes: the mode, the owner (only when running as root) and the
// modification time of a file before it takes its name, symbolic links
// made in the extraction walk, and the modes and times of directories,
// which wait until everything inside them has been written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "format/entry_metadata.h"
#include "files/extraction_target.h"

namespace zerva {

// What may be restored: as root the owner, and with it the setuid, setgid
// and sticky bits; anyone else keeps their own ownership and has the umask
// applied to modes, without setuid and setgid (tar's rules for the two).
struct RestoreRules {
    bool privileged = false;
    mode_t umask = 022;
};

// The rules for this process: privileged when its effective uid is 0.
RestoreRules rulesOfThisProcess();

// The permission bits a stored mode gets under the rules.
mode_t restoredMode(uint32_t storedMode, const RestoreRules& rules);

// Gives the open file (or directory) its owner when privileged, its mode,
// its modification time and the time of now as its access time.  False
// with errno set when one of them could not be set; the rest are still
// tried, and an owner that could not be given drops setuid and setgid.
bool applyMetadata(int descriptor, const EntryMetadata& metadata, const RestoreRules& rules);

// Makes the symbolic link `leaf` -> `linkTarget` in the target's
// directory.  False with errno set (EEXIST when the name is taken).
bool makeLink(const ExtractionTarget& target, const std::string& linkTarget);

// Gives the link of the target's name its time (and its owner when
// privileged) without following it.  False with errno set.
bool restoreLinkMetadata(const ExtractionTarget& target, const EntryMetadata& metadata, const RestoreRules& rules);

// The directories a run made from directory entries, whose modes and times
// are applied at the end, deepest first, so that a directory of mode 0555
// does not stop the writing of its own files.
class PendingDirectories {
public:
    // `name`: the stored name as extracted (relative, without "..").
    void add(const std::string& name, const EntryMetadata& metadata);
    // Applies them below `base`, each reached again without following a
    // link; reports each that cannot be given its mode or time ("NAME:
    // mode and time not restored: REASON"), and returns false when there
    // was one.
    bool applyAll(int base, const RestoreRules& rules);

private:
    struct Pending {
        std::string name;
        EntryMetadata metadata;
        size_t depth;
    };
    std::vector<Pending> pending_;
};

}  // namespace zerva
