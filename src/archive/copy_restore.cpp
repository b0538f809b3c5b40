// One copy entry tested, compared or extracted from kept bytes, or linked
// to its stored file with link(2).
#include "archive/copy_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include "files/extraction_target.h"
#include "files/file_access.h"
#include "files/file_destination.h"

namespace zerva {

namespace {

// A hard link whose stored file this run extracted: the same file under a
// second name (link(2), as tar makes one).  False when it is not made (the
// name is taken, or the link cannot be made), and the copy is then made or
// compared as a file.
bool linkToExtractedOriginal(const char* original, const char* name, bool changed, const CopyPlace& place) {
    if (isUnsafePath(name) || isUnsafePath(original)) return false;
    ExtractionTarget from, to;
    if (openExtractionTarget(place.targetDirectory, original, from) != TargetFailure::none ||
        openExtractionTarget(place.targetDirectory, name, to) != TargetFailure::none)
        return false;
    if (linkat(from.directory, from.leaf.c_str(), to.directory, to.leaf.c_str(), 0) != 0) return false;
    place.sink->print("%s\n", extractedVerdict(changed, false, place.namesUnchecked).c_str());
    return true;
}

}  // namespace

bool restoreCopyFromKept(StreamEngine& engine, std::FILE* kept, int64_t offset, FileDecoding how,
                         const ExtraEntry& entry, const char* extractedOriginal, const CopyPlace& place) {
    if (place.testing) {
        how.action = FileAction::test;
        return engine.decodeKeptBytes(kept, offset, how).sound;
    }
    const char* name = place.names->relative(entry.name.c_str());
    if ((entry.flags & copyHardLinkFlag) != 0 && extractedOriginal &&
        linkToExtractedOriginal(extractedOriginal, name, how.changedWhileStored, place))
        return !how.changedWhileStored;
    FileDestination destination;
    findDestination(place.targetDirectory, name, how.shownName, destination, *place.sink, false, place.overwrite);
    switch (destination.kind) {
    case DestinationKind::skip:
    case DestinationKind::later:
        how.action = FileAction::skip;
        engine.decodeKeptBytes(kept, offset, how);
        return false;
    case DestinationKind::compare:
        how.action = FileAction::compare;
        how.file = destination.existing;
        return engine.decodeKeptBytes(kept, offset, how).sound;
    case DestinationKind::create: break;
    }
    how.action = FileAction::extract;
    how.file = destination.output;
    destination.hadHoles = place.storedHadHoles;
    const bool sound = engine.decodeKeptBytes(kept, offset, how).sound;
    const std::string verdict = extractedVerdict(how.changedWhileStored, false, place.namesUnchecked);
    return keepNewFile(destination, sound, place.metadataStored ? &entry.entry : nullptr, place.rules, how.shownName,
                       verdict, *place.sink) &&
           !how.changedWhileStored;
}

}  // namespace zerva
