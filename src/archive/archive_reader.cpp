// The reading side of the coding pass, from an archive file: each chosen
// file decoded through the stream's engine and extracted, compared or
// tested, with the one decision whether an extracted file is kept.
#include "archive/archive_reader.h"

#include <string>

#include "archive/coding_pass.h"
#include "files/file_destination.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

void CodingPass::extractListedFile(StreamEngine& engine, const StoredFile& entry) {
    // A stored name goes into messages with its control bytes escaped: an
    // archive from elsewhere must not write to the terminal through them.
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    if (!engine.beginFile()) {
        StreamFilter::reportFailure(shown, bodyEndVerdict(), output_);
        return;
    }
    FileDecoding how;
    how.length = entry.size;
    how.shownName = shown;
    how.bodyEndVerdict = &bodyEndVerdict();
    how.keepCopy = kept_.keepFor(fileIndex_);
    if (vanishedWhileStored()) {
        passOverVanishedFile(engine, how);
        return;
    }
    // From a pipe the checksums come last: the verdict waits for them.
    if (deferring())
        how.deferVerdict = true;
    else
        expectChecksum(how);
    if (changedWhileStored()) {
        how.changedWhileStored = true;
        reportChangedWhileStored(shown);
    }
    if (testing_) {
        how.action = FileAction::test;
        const DecodedFile decoded = engine.decodeFile(how);
        if (!decoded.sound)
            fileFailed_ = true;
        else if (deferring())
            waitForTrailer(waitingTested, decoded);
        return;
    }
    FileDestination destination;
    findDestination(targetDirectory_, relativeNames_.relative(entry.name.c_str()), shown, destination, output_,
                    deferring(), overwrite_ && !deferring());
    switch (destination.kind) {
    case DestinationKind::skip:
        // A stored file that is not extracted (its name is unsafe or it
        // cannot be created): decoded and discarded, and the run ends with
        // status 1, since the file did not come out.
        how.action = FileAction::skip;
        engine.decodeFile(how);
        fileFailed_ = true;
        return;
    case DestinationKind::compare: {
        // One that is not the stored file makes the run end with status 1,
        // as cmp does.
        how.action = FileAction::compare;
        how.file = destination.existing;
        const DecodedFile decoded = engine.decodeFile(how);
        if (!decoded.sound) fileFailed_ = true;
        if (deferring() && (decoded.sound || !decoded.deferredDifference.empty()))
            waitForTrailer(decoded.sound ? waitingCompared : waitingDiffered, decoded);
        return;
    }
    case DestinationKind::later: spoolNewFile(engine, how); return;
    case DestinationKind::create: break;
    }
    how.action = FileAction::extract;
    how.file = destination.output;
    const DecodedFile decoded = engine.decodeFile(how);
    keepOrDiscard(destination, shown, decoded.sound);
}

bool CodingPass::vanishedWhileStored() const {
    return fileIndex_ < fileMetadata_.size() && (fileMetadata_[fileIndex_].flags & vanishedWhileStoredFlag) != 0;
}

// A file that vanished before its turn came when it was stored: its stream
// holds padding only, so nothing is made, compared or called good.
void CodingPass::passOverVanishedFile(StreamEngine& engine, FileDecoding& how) {
    how.action = FileAction::passOver;
    engine.decodeFile(how);
    StreamFilter::reportFailure(how.shownName, engine.bodyExhausted() ? bodyEndVerdict() : vanishedWhileStoredText, output_);
    fileFailed_ = true;
}

bool CodingPass::changedWhileStored() const {
    return fileIndex_ < fileMetadata_.size() && (fileMetadata_[fileIndex_].flags & changedWhileStoredFlag) != 0;
}

// The archive's copy of the file may mix versions: the file still comes
// out (it may be all there is), but the run never calls it good.
void CodingPass::reportChangedWhileStored(const char* shown) {
    std::fflush(stdout);
    reportError("%s: %s\n", shown, StreamFilter::changedWhileStoredText);
    fileFailed_ = true;
}

// The one decision whether an extracted file is kept: only a file that was
// restored and written completely gets its stored name, and never in place
// of something that appeared there meanwhile; only then does its line say
// "extracted".  Anything else is removed, and the run ends with status 1.
void CodingPass::keepOrDiscard(FileDestination& destination, const char* name, bool sound) {
    // A trailer that holds no checksum for the file: the header does not
    // fit it, and nothing unchecked comes from a damaged header.
    if (sound && checkOfFile() == FileCheck::noChecksum) {
        StreamFilter::reportFailure(name, "no checksum, not kept", output_);
        sound = false;
    } else if (sound && checkOfFile() == FileCheck::headerDoesNotFit) {
        StreamFilter::reportFailure(name, headerDoesNotFitNotKeptText, output_);
        sound = false;
    }
    const std::string verdict =
        extractedVerdict(changedWhileStored(), checkOfFile() == FileCheck::noTrailer, namesUnchecked());
    destination.hadHoles = fileIndex_ < fileMetadata_.size() && (fileMetadata_[fileIndex_].flags & hadHolesFlag) != 0;
    if (keepNewFile(destination, sound, metadataToRestore(fileIndex_), restoreRules_, name, verdict, output_))
        noteExtractedOriginal(fileIndex_, relativeNames_.relative(header_.files.nameOf(fileIndex_)));
    else
        fileFailed_ = true;
}

// A file restored completely gets its stored mode, owner (as root) and
// time before it takes its name; one that cannot have them is kept (its
// contents are right) and the run ends with status 1.
const EntryMetadata* CodingPass::metadataToRestore(uint32_t index) const {
    return metadataStored_ && index < fileMetadata_.size() ? &fileMetadata_[index].entry : nullptr;
}

void CodingPass::reportBadSize(const StoredFile& entry) {
    output_.print("bad size\n");
    reportError("%s: bad size for %s\n", archiveName_, printableName(entry.name.c_str()).c_str());
    badHeader_ = true;
}

// A stored file the user did not ask for: decoded all the same (the files
// after it need the coder's state) and discarded without a line, unless
// the archive's body ends inside it.
void CodingPass::passOverFile(StreamEngine& engine, const StoredFile& entry) {
    if (engine.beginFile()) {
        FileDecoding how;
        how.action = FileAction::passOver;
        how.length = entry.size;
        how.keepCopy = kept_.keepFor(fileIndex_);
        engine.decodeFile(how);
    }
    if (engine.bodyExhausted()) {
        printFileLineStart(entry, output_);
        StreamFilter::reportFailure(printableName(entry.name.c_str()).c_str(), bodyEndVerdict(), output_);
    }
}

Expected<int> runCodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, const NameChoice& chosen,
                            int targetDirectory, const ReadingOptions& options) {
    CodingPass pass(archiveName, archive, mode, targetDirectory, false, nullptr, {}, nullptr,
                    options.progressOnTerminal, options.clock);
    if (options.quiet) pass.leaveOutFileLines();
    pass.drawRunProgress(options.progressLine);
    if (options.overwrite) pass.replaceDifferingFiles();
    return pass.execute(chosen);
}

Expected<int> runTestPass(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                          const ReadingOptions& options) {
    CodingPass pass(archiveName, archive, CoderMode::decompress, AT_FDCWD, true, nullptr, {}, nullptr,
                    options.progressOnTerminal, options.clock);
    if (options.quiet) pass.leaveOutFileLines();
    pass.drawRunProgress(options.progressLine);
    return pass.execute(chosen);
}

}  // namespace zerva
