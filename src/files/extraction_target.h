// Where a stored file is extracted: its directory, reached from the
// extraction directory one component at a time without following a
// symbolic link (missing directories are made on the way), and its last
// component, which is then created relative to that directory.  A directory
// swapped for a link while the run is under way cannot lead outside the
// tree.
#pragma once

#include <string>

namespace zerva {

struct ExtractionTarget {
    int directory = -1;  // descriptor of the file's directory
    bool owned = false;  // whether `directory` is closed with the target
    std::string leaf;    // the file's name in it
    ExtractionTarget() = default;
    ~ExtractionTarget();
    ExtractionTarget(const ExtractionTarget&) = delete;
    ExtractionTarget& operator=(const ExtractionTarget&) = delete;
};

enum class TargetFailure {
    none,
    throughLink,  // a directory of the name is a symbolic link
    system,       // errno says why (a part is not a directory, no permission, ...)
};

// Opens the directory of `storedName` (a name isUnsafePath accepts) below
// `base`, making missing directories with mode 0777 less the umask.  Empty
// and "." components are passed over.  A name without a last component
// ("", "dir/") fails with ENOENT or EISDIR.
TargetFailure openExtractionTarget(int base, const char* storedName, ExtractionTarget& target);

// True when something of the target's name exists in its directory (a
// file, a directory, a symbolic link even if dangling).
bool targetNameTaken(const ExtractionTarget& target);

}  // namespace zerva
