// Turning the names given for a new archive into what it stores: a name
// that is a directory is walked, recursively and without following a
// symbolic link, into file names for header lines and directory and link
// entries for the trailer; every other name is passed on as it is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/entry_metadata.h"

namespace zerva {

// What the walk gives: `files` in the order met (given names in their
// order, a walked directory's files in bytewise name order within each
// directory), and `extras` in walk order, a directory before what it holds.
struct WalkedNames {
    std::vector<std::string> files;
    std::vector<ExtraEntry> extras;
    bool everyEntryTaken = true;  // false when an entry was reported and left out (status 1)
    uint64_t repeatedNames = 0;   // names met again (given twice, or given and walked), stored once
};

// Whether a given directory is walked (the default) or, for a list that
// already names every entry (--no-recursion), stored as its entry alone.
enum class Recursion { walk, none };

// A file the walk must not store: the archive being written.
struct ExcludedFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool set = false;
};

// Walks the given names.  A given name is followed when it is a symbolic
// link (it counts as the file or directory it points to); a name that is
// not a directory, or that cannot be looked at, goes to `files` for the
// header line to report.  Below a given directory: regular files go to
// `files` under the joined name ("DIR/sub/name", a trailing '/' of DIR not
// doubled), symbolic links and directories become extra entries (with
// lstat's mode, owner and time, and the link's target), and anything else
// is reported ("NAME: special file not stored") and left out without
// changing the status.  An entry that vanishes or cannot be read, or whose
// name or target an entry cannot carry, is reported and left out
// (everyEntryTaken false); a directory that cannot be read is left out
// with everything in it.  A name met again, given or walked, is taken
// once (a directory already walked is not walked again) and counted in
// repeatedNames.  With Recursion::none each given name is taken as what
// it is, as an entry of a walk is (a link as a link, a directory as its
// entry alone).
WalkedNames walkNames(const std::vector<std::string>& given, const ExcludedFile& excluded = {},
                      Recursion recursion = Recursion::walk);

// The name joined with one component: "DIR/leaf", or "DIR" + leaf when DIR
// already ends with '/'.
std::string joinedName(const std::string& directory, const std::string& leaf);

}  // namespace zerva
