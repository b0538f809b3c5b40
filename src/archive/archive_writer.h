// Writing a new single-stream archive: the archive in work beside its name
// (or on standard output), its header of file lines in storage order, then
// the creating pass that codes every file and writes the trailer.  The
// archive takes its name only once it is complete.
#pragma once

#include <cstdio>
#include <vector>

#include "archive/run_progress_line.h"
#include "files/file_access.h"
#include "files/tree_walk.h"
#include "files/work_file.h"
#include "format/archive_header.h"
#include "format/entry_metadata.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "wrt/filter_choice.h"

namespace zerva {

// A new archive and where it goes.
struct NewArchive {
    WorkFile work;            // in work beside its name (a file of the archive's name)
    bool replace = false;     // -f: it takes its name even when an archive has it
    int standardOutput = -1;  // the descriptor it is written to ("-"), or -1 for a file of its name
    bool quiet = false;       // -q: the file lines of its pass are left out
    ProgressLineTarget progressLine{};  // where the run's progress line goes, if anywhere
};

// A file of a new archive whose content is that of a stored file (a hard
// link to it, or a file of the same bytes): it becomes a copy entry of the
// trailer, and what the grouping saw of both tells at the end whether the
// copy is good.
struct PendingCopy {
    ExtraEntry entry;             // kind 'c': its name, metadata, hard-link flag and stored file
    InputState state;             // the copy when it was looked at
    bool originalHashed = false;  // the stored file's content was read by the grouping
    uint64_t originalDigest = 0;  // and had this XXH64
    dev_t device = 0;             // the stored file's device and inode
    ino_t inode = 0;
};

// A new archive whose header has been written.
struct WrittenHeader {
    std::FILE* archive = nullptr;  // positioned after the header
    ArchiveHeader header;          // as a reader takes it in, from the bytes written
    std::vector<FilterChoice> choices;      // of each listed file, in header order (each examined once)
    std::vector<ExtraEntry> extraEntries;   // the directories and links for the trailer
    bool everyFileListed = true;   // false when a listed file or an entry of the walk was reported and left out
    std::vector<PendingCopy> copies;  // the files stored as copy entries, in storage order
};

// Creates the archive in work beside `archiveName` (which must not exist
// unless newArchive.replace), orders the walked files, and writes the
// first line with `option`, their header lines and the end byte.  A list
// of which nothing can be stored fails with "no files to store", and no
// archive is left.  `extensionsAllowed` (archive_header.h) are the parts
// of the format beyond the older one that the archive may use; the first
// line names those the choices use (FilterType 5: "inflate"), decided
// before coding: a file whose transform then falls back to FilterType 0
// leaves the word.  With the copies extension, a file whose content is
// that of a file listed before it (copy_groups.h) gets no header line but
// a copy entry, and the first line names "copies" when there is one.
Expected<WrittenHeader> writeArchiveHeader(const char* archiveName, char option, WalkedNames walked,
                                           NewArchive& newArchive, uint32_t extensionsAllowed = 0);

// Whether files may get FilterType 5: above level 0 (which stores each
// transformed stream as it is, and inflated bytes stored are larger), when
// the inflate extension is allowed.
bool inflateAllowed(char option, uint32_t extensionsAllowed);

// The extensions a first line names for files coded with `choices`.
uint32_t extensionsUsed(const std::vector<FilterChoice>& choices);

// The creating pass over a new archive whose header `written` holds: each
// file is coded with its choice (a file without one, as in a header made
// elsewhere, is stored as it is), then the trailer, with the extra entries
// after the files' checksums and metadata.  The archive in work takes its
// name when the pass succeeds.  Returns the exit status, or the failure
// that left no archive.  With `progressOnTerminal` each file shows its
// progress counter.
Expected<int> runCreatingPass(const char* archiveName, WrittenHeader written, NewArchive* newArchive,
                              bool progressOnTerminal = false, const RunClock& clock = RunClock());

}  // namespace zerva
