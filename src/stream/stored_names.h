// What a new archive stores of the names it was given, once they have been
// walked (walkNames): the files in storage order, each with the choice it
// is coded with, and the directory and link entries; with the words a
// stored name gets when it is stored.  A single stream and a segmented
// archive are planned alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "format/entry_metadata.h"
#include "stream/file_order.h"
#include "files/tree_walk.h"

namespace zerva {

struct StoragePlan {
    std::vector<PlannedFile> files;  // in storage order, those `list` took
    std::vector<ExtraEntry> extras;  // in walk order, a directory before what it holds
    bool everyEntryTaken = true;     // false when an entry of a walk was reported and left out
};

// Examines and orders the walked files (planStorage) and offers each to
// `list` in storage order (which writes its header line, say, and returns
// false for a file it leaves out).  The names the walk met more than
// once are counted in one note; every entry stored, extra entries first,
// gets its words on standard error: a leading '/' and leading ".."
// components (each said once: they are removed when the names are
// extracted or compared), a ".." component after them (never extracted).
// `inflateStreams` as for planStorage.  A name `list` leaves out but for
// which `storedAsCopy` then says true (a copy entry) gets its words too.
StoragePlan planArchive(WalkedNames walked, const std::function<bool(const std::string&)>& list,
                        bool inflateStreams = false,
                        const std::function<bool(const std::string&)>& storedAsCopy = {});

}  // namespace zerva
