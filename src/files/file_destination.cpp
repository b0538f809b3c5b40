// The destination of an extracted file: the checks run in the order that
// keeps a user's files safe (the name's safety, then an existing file to
// compare, then the walk that makes the file's directories), and the
// keeping of a new file: its metadata set on the open file, then the
// atomic rename that never replaces anything.
#include "files/file_destination.h"

#include <cerrno>
#include <cstring>

#include "files/file_access.h"
#include "framework/stream_filter.h"
#include "platform/platform.h"
#include "framework/verdict_words.h"

namespace zerva {

FileDestination::~FileDestination() {
    if (existing) std::fclose(existing);
    if (output) std::fclose(output);
    if (isInWork(work)) discardWorkFile(work);
}

void findDestination(int base, const char* name, const char* shown, FileDestination& destination,
                     OutputSink& sink, bool later) {
    destination.kind = DestinationKind::skip;
    if (isUnsafePath(name)) {
        sink.reportError("%s: unsafe path\n", shown);
        return;
    }
    // An existing file is compared (through symbolic links, as the user
    // made them), never overwritten.
    destination.existing = openRegularFile(base, name);
    if (destination.existing) {
        destination.kind = DestinationKind::compare;
        return;
    }
    const int compareError = errno;
    if (later && compareError == ENOENT) {
        destination.kind = DestinationKind::later;
        return;
    }
    // A new file is made only inside the tree: its directories are reached
    // (or made) without following a symbolic link.
    const TargetFailure failure = openExtractionTarget(base, name, destination.target);
    if (failure == TargetFailure::throughLink) sink.reportError("%s: unsafe path\n", shown);
    if (failure == TargetFailure::system) sink.reportSystemError(shown);
    if (failure != TargetFailure::none) return;
    if (targetNameTaken(destination.target)) {
        // Something is there that cannot be compared: the reason it could
        // not be read (no permission, a directory, a pipe), or for a
        // dangling link that the name is taken.
        errno = compareError == ENOENT ? EEXIST : compareError;
        reportOpenFailure(shown, sink);
        return;
    }
    if (later) {
        destination.kind = DestinationKind::later;
        return;
    }
    destination.output = createWorkFile(destination.target.directory, destination.target.leaf, false, destination.work);
    if (!destination.output) {
        sink.reportSystemError(shown);
        return;
    }
    destination.kind = DestinationKind::create;
}


std::string extractedVerdict(bool changedWhileStored, bool unchecked, bool nameUnchecked) {
    if (changedWhileStored) return std::string("extracted, but ") + StreamFilter::changedWhileStoredText;
    if (unchecked) return "extracted, not checked";
    return nameUnchecked ? std::string("extracted, but ") + nameNotCheckedText : extractedWord;
}

bool restoreFileMetadata(int descriptor, const EntryMetadata& metadata, const RestoreRules& rules, const char* shown,
                         OutputSink& sink) {
    if (descriptor >= 0 && applyMetadata(descriptor, metadata, rules)) return true;
    sink.reportError("%s: mode, owner or time not restored: %s\n", shown, std::strerror(errno));
    return false;
}

bool keepNewFile(FileDestination& destination, bool sound, const EntryMetadata* metadata, const RestoreRules& rules,
                 const char* shown, const std::string& verdict, OutputSink& sink) {
    std::FILE* output = destination.output;
    destination.output = nullptr;
    if (!sound) {
        std::fclose(output);
        discardWorkFile(destination.work);
        return false;
    }
    // Every byte is written out before the time is set, which a later
    // write would move.
    bool written = std::fflush(output) == 0;
    const bool restored = !written || !metadata || restoreFileMetadata(fileno(output), *metadata, rules, shown, sink);
    written = std::fclose(output) == 0 && written;
    if (written && commitWorkFile(destination.work)) {
        sink.print("%s\n", verdict.c_str());
        return restored;
    }
    sink.reportSystemError(shown);  // commitWorkFile has removed the file
    sink.print("%s\n", skippedWord);
    if (isInWork(destination.work)) discardWorkFile(destination.work);
    return false;
}

}  // namespace zerva
