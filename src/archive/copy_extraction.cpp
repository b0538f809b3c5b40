// The reading side of the coding pass for copy entries: the stored files
// they are made of are kept as they are decoded, and each chosen copy is
// then restored from those bytes (copy_restore.h), checked against that
// file's checksum.

#include <cerrno>
#include <string>

#include "archive/coding_pass.h"
#include "archive/copy_restore.h"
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
    printFileLineStart(StoredFile{original.size, entry.name}, output_);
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
    CopyPlace place;
    place.targetDirectory = targetDirectory_;
    place.testing = testing_;
    place.overwrite = overwrite_;
    place.metadataStored = metadataStored_;
    place.namesUnchecked = namesUnchecked();
    place.storedHadHoles =
        entry.original < fileMetadata_.size() && (fileMetadata_[entry.original].flags & hadHolesFlag) != 0;
    place.rules = restoreRules_;
    place.names = &relativeNames_;
    place.sink = &output_;
    const auto extracted = extractedHere_.find(entry.original);
    const char* extractedName = extracted == extractedHere_.end() ? nullptr : extracted->second.c_str();
    if (!restoreCopyFromKept(engine, kept_.file(), offset, how, entry, extractedName, place)) fileFailed_ = true;
}

}  // namespace zerva
