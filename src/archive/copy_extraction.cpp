// The reading side of the coding pass for copy entries: the stored files
// they are made of are kept as they are decoded, and each chosen copy is
// then tested, compared or extracted from those bytes as its stored file
// would be, checked against that file's checksum.  A hard link whose
// stored file this run extracted is made as a link to it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "archive/coding_pass.h"
#include "files/extraction_target.h"
#include "files/file_access.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "platform/temporary_file.h"

namespace zerva {

// Before the body is decoded: the stored files of the chosen copies are
// kept, and decoding goes on at least through the last of them.  From a
// pipe the copies are known only at the end, so with the word "copies"
// every file is kept and decoded.
void CodingPass::keepOriginalsOfChosenCopies() {
    if (creating() || (extensionsOfFirstLine(header_.firstLine) & extensionCopies) == 0) return;
    if (input_) {
        kept_.needAll();
        filesToDecode_ = header_.files.size();
        return;
    }
    for (const ExtraEntry& entry : extraEntries_) {
        if (entry.kind != copyEntryKind || !isChosen(choice_, entry.name.c_str())) continue;
        if (entry.original >= header_.files.size()) continue;
        kept_.need(entry.original);
        if (entry.original >= filesToDecode_) filesToDecode_ = size_t(entry.original) + 1;
    }
}

void CodingPass::noteExtractedOriginal(uint32_t index, const char* name) {
    if (kept_.needed(index)) extractedHere_[index] = name;
}

void CodingPass::restoreChosenCopies(StreamEngine& engine) {
    const uint32_t fileInWork = fileIndex_;
    for (const ExtraEntry& entry : extraEntries_) {
        if (entry.kind == copyEntryKind && isChosen(choice_, entry.name.c_str())) restoreCopy(engine, entry);
    }
    fileIndex_ = fileInWork;
}

int64_t CodingPass::bytesOfCopies() const {
    int64_t total = 0;
    for (const ExtraEntry& entry : extraEntries_) {
        if (entry.kind == copyEntryKind && entry.original < header_.files.size())
            total += header_.files[entry.original].size;
    }
    return total;
}

// The copy is vouched for as its stored file is (restoreCopy works with
// fileIndex_ at that file).
void CodingPass::restoreCopy(StreamEngine& engine, const ExtraEntry& entry) {
    const bool stored = entry.original < header_.files.size();
    const StoredFile original = stored ? header_.files[entry.original] : StoredFile{};
    printFileLineStart(StoredFile{original.size, entry.name});
    total_ += original.size;
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    int64_t offset = 0, length = -1;
    fileIndex_ = entry.original;
    if (kept_.error() != 0) {
        errno = kept_.error();
        reportSystemError(scratchFilePlace().c_str());
        StreamFilter::reportFailure(shown, skippedWord, output_);
        fileFailed_ = true;
        return;
    }
    if (!stored || vanishedWhileStored() || !kept_.rangeOf(entry.original, offset, length) ||
        length != original.size) {
        StreamFilter::reportFailure(shown, "cannot be restored", output_);
        fileFailed_ = true;
        return;
    }
    FileDecoding how;
    how.length = original.size;
    how.shownName = shown;
    how.bodyEndVerdict = &bodyEndVerdict();
    expectChecksum(how);
    if (changedWhileStored() || (entry.flags & copyChangedFlag) != 0) {
        how.changedWhileStored = true;
        reportChangedWhileStored(shown);
    }
    if (testing_) {
        how.action = FileAction::test;
        if (!engine.decodeKeptBytes(kept_.file(), offset, how).sound) fileFailed_ = true;
        return;
    }
    if ((entry.flags & copyHardLinkFlag) != 0 && linkToExtractedOriginal(entry, how.changedWhileStored)) return;
    FileDestination destination;
    findDestination(targetDirectory_, relativeNames_.relative(entry.name.c_str()), shown, destination, output_, false,
                    overwrite_);
    switch (destination.kind) {
    case DestinationKind::skip:
    case DestinationKind::later:
        how.action = FileAction::skip;
        engine.decodeKeptBytes(kept_.file(), offset, how);
        fileFailed_ = true;
        return;
    case DestinationKind::compare:
        how.action = FileAction::compare;
        how.file = destination.existing;
        if (!engine.decodeKeptBytes(kept_.file(), offset, how).sound) fileFailed_ = true;
        return;
    case DestinationKind::create: break;
    }
    how.action = FileAction::extract;
    how.file = destination.output;
    const bool sound = engine.decodeKeptBytes(kept_.file(), offset, how).sound;
    const std::string verdict = extractedVerdict(how.changedWhileStored, false, namesUnchecked());
    if (!keepNewFile(destination, sound, metadataStored_ ? &entry.entry : nullptr, restoreRules_, shown, verdict,
                     output_))
        fileFailed_ = true;
}

// A hard link whose stored file this run extracted: the same file under a
// second name (link(2), as tar makes one).  False when it is not made (the
// stored file was not extracted here, the name is taken, or the link
// cannot be made), and the copy is then made or compared as a file.
bool CodingPass::linkToExtractedOriginal(const ExtraEntry& entry, bool changed) {
    const auto extracted = extractedHere_.find(entry.original);
    if (extracted == extractedHere_.end()) return false;
    const char* name = relativeNames_.relative(entry.name.c_str());
    if (isUnsafePath(name)) return false;
    ExtractionTarget original, link;
    if (openExtractionTarget(targetDirectory_, extracted->second.c_str(), original) != TargetFailure::none ||
        openExtractionTarget(targetDirectory_, name, link) != TargetFailure::none)
        return false;
    if (linkat(original.directory, original.leaf.c_str(), link.directory, link.leaf.c_str(), 0) != 0) return false;
    output_.print("%s\n", extractedVerdict(changed, false, namesUnchecked()).c_str());
    return true;
}

}  // namespace zerva
