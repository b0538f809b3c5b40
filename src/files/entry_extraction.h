// Extracting and comparing the entries that have no bytes in the body:
// directories are made before any file is written, links after every
// file, and the modes and times of the directories made come last, deepest
// first.  Each entry's line reads like a file's ("dir" or "link" in place
// of the size), and every name is reached with the extraction walk, so
// that no entry is made or changed through a symbolic link.
#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "format/entry_metadata.h"
#include "framework/output_sink.h"
#include "files/entry_restore.h"
#include "files/extraction_target.h"
#include "files/name_choice.h"

namespace zerva {

// Stored names as they are extracted or compared: an absolute one relative
// to the target directory without its leading slashes, and one that
// begins with ".." components without them, as tar does; each is said
// once per run ("ARCHIVE: leading '/' removed from stored names", the same
// with '../').
class RelativeNames {
public:
    explicit RelativeNames(const char* archiveName) : archiveName_(archiveName) {}
    const char* relative(const char* storedName);

private:
    const char* archiveName_;
    bool noted_ = false;
    bool parentsNoted_ = false;
};

class EntryExtraction {
public:
    // The entries' lines go to `output`.
    EntryExtraction(int targetDirectory, const RestoreRules& rules, RelativeNames& names, OutputSink& output)
        : targetDirectory_(targetDirectory), rules_(rules), names_(names), output_(output) {}

    // The chosen directory entries: each missing one is made with mode
    // 1700 ("extracted", its mode and time wait for finish).  An existing
    // directory is "identical" when its mode is the one it would be given
    // (and, as root, its owner the stored one); one of mode 1700 is taken
    // as left by an interrupted run and treated as made now; any other is
    // said to differ ("mode 0700, stored 0555").  Anything else of the name
    // is reported and skipped.
    void makeDirectories(const std::vector<ExtraEntry>& entries, NameChoice& choice);
    // The chosen link entries: each is made with its target as stored, or
    // compared with a link already of its name ("identical" or "differs").
    void makeLinks(const std::vector<ExtraEntry>& entries, NameChoice& choice);
    // The modes and times of the directories made.
    void finish();
    // Comparing as diff -r does: each directory entry that was already
    // there (not made by this run) is read, and every name in it that is
    // none of `storedNames` (the stored names as extracted, without
    // trailing slashes) is said on standard error ("NAME: only on disk").
    // False when there was one.
    bool reportOnlyOnDisk(const std::unordered_set<std::string>& storedNames);

    // False when an entry was not extracted as stored or not identical.
    bool allSound() const { return allSound_; }

private:
    void makeDirectory(const ExtraEntry& entry);
    void makeLinkEntry(const ExtraEntry& entry);
    bool openEntryTarget(const char* name, const char* shown, ExtractionTarget& target);
    std::string differenceOf(const struct stat& info, const EntryMetadata& stored) const;
    void compareDirectory(const ExtractionTarget& target, const std::string& name, const char* shown,
                          const struct stat& info, const EntryMetadata& stored);
    void fail(const char* result);

    int targetDirectory_;
    RestoreRules rules_;
    RelativeNames& names_;
    OutputSink& output_;
    PendingDirectories pending_;
    std::vector<std::string> comparedDirectories_;  // existing ones, as extracted
    bool allSound_ = true;
};

// The start of an entry's line: "dir\tNAME: " or "link\tNAME: ".
void printEntryLineStart(const ExtraEntry& entry, OutputSink& output);

}  // namespace zerva
