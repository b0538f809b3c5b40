// Writing a new single-stream archive: the archive in work beside its name
// (or on standard output), its header of file lines in storage order, then
// the creating pass that codes every file and writes the trailer.  The
// archive takes its name only once it is complete.
#pragma once

#include <cstdio>
#include <vector>

#include "files/tree_walk.h"
#include "files/work_file.h"
#include "format/archive_header.h"
#include "format/entry_metadata.h"
#include "platform/failure.h"
#include "wrt/filter_choice.h"

namespace zerva {

// A new archive and where it goes.
struct NewArchive {
    WorkFile work;            // in work beside its name (a file of the archive's name)
    bool replace = false;     // -f: it takes its name even when an archive has it
    int standardOutput = -1;  // the descriptor it is written to ("-"), or -1 for a file of its name
};

// A new archive whose header has been written.
struct WrittenHeader {
    std::FILE* archive = nullptr;  // positioned after the header
    ArchiveHeader header;          // as a reader takes it in, from the bytes written
    std::vector<FilterChoice> choices;      // of each listed file, in header order (each examined once)
    std::vector<ExtraEntry> extraEntries;   // the directories and links for the trailer
    bool everyFileListed = true;   // false when a listed file or an entry of the walk was reported and left out
};

// Creates the archive in work beside `archiveName` (which must not exist
// unless newArchive.replace), orders the walked files, and writes the
// first line with `option`, their header lines and the end byte.  A list
// of which nothing can be stored fails with "no files to store", and no
// archive is left.
Expected<WrittenHeader> writeArchiveHeader(const char* archiveName, char option, WalkedNames walked,
                                           NewArchive& newArchive);

// The creating pass over a new archive whose header `written` holds: each
// file is coded with its choice (a file without one, as in a header made
// elsewhere, is stored as it is), then the trailer, with the extra entries
// after the files' checksums and metadata.  The archive in work takes its
// name when the pass succeeds.  Returns the exit status, or the failure
// that left no archive.
Expected<int> runCreatingPass(const char* archiveName, WrittenHeader written, NewArchive* newArchive);

}  // namespace zerva
