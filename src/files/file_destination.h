// Where a decoded file goes when an archive is extracted, and how a new one
// is kept: an existing file of its name is compared, never overwritten; a
// new file is written in work beside its name (reached without following a
// symbolic link) and takes the name only once it is whole, with its stored
// mode, owner and time.  A single stream and a segmented archive's members
// both extract through these.
#pragma once

#include <cstdio>
#include <string>

#include "format/entry_metadata.h"
#include "framework/output_sink.h"
#include "files/entry_restore.h"
#include "files/extraction_target.h"
#include "files/work_file.h"

namespace zerva {

enum class DestinationKind {
    skip,     // the file cannot come out here (the reason has been reported)
    compare,  // a regular file of its name is there: `existing`
    create,   // a new file in work: `output`, to be named by keepNewFile
    later,    // a new file, made once its bytes are checked (writeOutSpooledFile)
};

struct FileDestination {
    DestinationKind kind = DestinationKind::skip;
    std::FILE* existing = nullptr;  // compare: the file there, open for reading
    ExtractionTarget target;        // create: the directory and the name
    WorkFile work;                  // create: the file in work
    std::FILE* output = nullptr;    // create: open for writing (and reading, when replacing)
    bool replacing = false;         // create: the new file is to replace the regular file `existing`
    bool hadHoles = false;          // create: the stored file had holes; its zero blocks become holes

    FileDestination() = default;
    // Closes what is still open and removes a file still in work.
    ~FileDestination();
    FileDestination(const FileDestination&) = delete;
    FileDestination& operator=(const FileDestination&) = delete;
};

// Finds where the stored file `name` goes below `base`.  `name` is the
// stored name as extracted (without its leading slashes); `shown` is how
// messages name the file.  A name with a ".." component, or one whose
// directory is a symbolic link, is skipped as an unsafe path; a regular
// file there (also through links the user made) is compared; a name taken
// by anything else is skipped with the reason it could not be compared (a
// dangling link: "File exists"); otherwise a new file is made in work.
// Every skip is reported on standard error ("SHOWN: reason"), through
// `sink`.  With `later`, nothing is made: where no file of the name is
// there, the kind is `later` without the walk (which then makes the file's
// directories when it is written out), and a name that passes the walk's
// checks is `later` too.  With `overwrite`, a regular file of the name
// (reached without following any symbolic link) is to be replaced: kind
// `create` with `replacing`, the new file in work beside it; a symbolic
// link of the name is neither followed nor replaced ("SHOWN: symbolic
// link, not replaced", skipped).
void findDestination(int base, const char* name, const char* shown, FileDestination& destination,
                     OutputSink& sink, bool later = false, bool overwrite = false);

// What a new file's line says once it took its name: "extracted", with
// the word of a file that changed while it was stored, of one that no
// checksum vouches for, or of one whose bytes match their checksum in an
// archive whose header or trailer is damaged (nothing vouches for its name).
std::string extractedVerdict(bool changedWhileStored, bool unchecked, bool nameUnchecked = false);


// Keeps or removes the new file of `destination` (kind create) that has
// been decoded into its output.  When `sound`, it gets `metadata` (unless
// null) under `rules` before it takes its name, and its line ends with
// `verdict`; a mode, owner or time that cannot be set is reported and the
// file is kept.  A file that cannot be written out or named is reported,
// its line says "skipped", and it is removed, as is every file that is not
// sound.  True when the file took its name with all of its metadata.
// When `replacing`: a new file whose bytes are those of the file there is
// removed and the line says "identical"; one that differs takes the old
// one's name in one step (rename), and the line says "replaced".  The line
// and the reports go to `sink`.
bool keepNewFile(FileDestination& destination, bool sound, const EntryMetadata* metadata, const RestoreRules& rules,
                 const char* shown, const std::string& verdict, OutputSink& sink);

// Gives the file open as `descriptor` its stored metadata; reports "SHOWN:
// mode, owner or time not restored: REASON" and returns false when one of
// them could not be set, or when `descriptor` is -1 (the file could not be
// opened: errno says why).
bool restoreFileMetadata(int descriptor, const EntryMetadata& metadata, const RestoreRules& rules, const char* shown,
                         OutputSink& sink);

}  // namespace zerva
