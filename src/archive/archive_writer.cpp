// The creating side of the coding pass: each listed file coded through the
// stream's engine and checked for changes while it was read, the trailer,
// and the archive in work and its header.
#include "archive/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "archive/archive_stream.h"
#include "archive/coding_pass.h"
#include "archive/run_summary.h"
#include "files/copy_groups.h"
#include "files/file_access.h"
#include "files/file_to_store.h"
#include "files/sparse_file.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "stream/stored_names.h"

namespace zerva {

void CodingPass::writeTrailer() {
    const std::string trailer = trailerBytes(trailerContents_, headerDigest_);
    if (std::fwrite(trailer.data(), 1, trailer.size(), archive_) != trailer.size()) failOnArchive(errno);
}

void CodingPass::compressListedFile(StreamEngine& engine, const StoredFile& entry) {
    const std::string shownName = printableName(entry.name.c_str());
    std::FILE* input = openInputFile(entry.name.c_str());
    struct stat info;
    if (!input || fstat(fileno(input), &info) != 0) {
        const int error = errno;
        if (input) std::fclose(input);
        storeVanishedFile(engine, entry, shownName, error == notRegularFileError ? "not a regular file" : std::strerror(error));
        return;
    }
    const InputState before = inputStateOf(input);
    const uint32_t holes = S_ISREG(info.st_mode) && fileHasHoles(fileno(input), uint64_t(info.st_size)) ? hadHolesFlag : 0;
    trailerContents_.fileMetadata.push_back(FileMetadata{entryMetadataOf(info), holes});
    const CodedInput coded = engine.codeInput(input, entry.size, choiceOfFile());
    trailerContents_.fileDigests.push_back(coded.digest);
    output_.print("%s", codedSizeEnd(coded.codedBytes).c_str());
    // The body holds exactly the size of the header line: a file that has
    // shrunk since is padded with bytes 255, one that has grown is cut, and
    // one written to while it was read holds parts of two versions.  The
    // copy may be no version of the file at all, which the archive marks
    // and the run says; the other files are good, so the archive is kept.
    // The last pass over the file reads exactly the header's size, so an
    // end of file met means that it gave fewer bytes.
    // A read error leaves such a copy too, and is marked the same way.
    const bool gaveFewerBytes = std::feof(input) != 0;
    const bool readFailed = std::ferror(input) != 0;
    const bool changed = before.size != entry.size || inputStateOf(input) != before || gaveFewerBytes;
    if (readFailed)
        reportError("%s: read error, the stored copy is not the file\n", shownName.c_str());
    else if (changed)
        reportError("%s: changed while it was stored\n", shownName.c_str());
    if (readFailed || changed) {
        trailerContents_.fileMetadata.back().flags |= changedWhileStoredFlag;
        fileFailed_ = true;
    }
    std::fclose(input);
    checkArchiveWrites(engine);
}

// A listed file that cannot be opened when its turn comes (removed, or
// replaced by something that is not a regular file) costs only itself: its
// stream holds the padding of a file that shrank to nothing, its metadata
// is flagged, and the run says so once and goes on.
void CodingPass::storeVanishedFile(StreamEngine& engine, const StoredFile& entry, const std::string& shownName,
                                   const char* cause) {
    std::FILE* nothing = std::fopen("/dev/null", "rb");
    if (!nothing) stop(systemFailureOf("/dev/null"));
    trailerContents_.fileMetadata.push_back(
        FileMetadata{EntryMetadata{}, changedWhileStoredFlag | vanishedWhileStoredFlag});
    const CodedInput coded = engine.codeInput(nothing, entry.size, FilterChoice());
    std::fclose(nothing);
    trailerContents_.fileDigests.push_back(coded.digest);
    output_.print("%s", codedSizeEnd(coded.codedBytes).c_str());
    reportError("%s: %s (%s)\n", shownName.c_str(), vanishedWhileStoredText, cause);
    fileFailed_ = true;
    checkArchiveWrites(engine);
}

// Each copy gets its line and its entry once its stored file is coded.  A
// copy is good only when the stored file's bytes as coded have the digest
// the grouping saw, the stored file did not change while it was coded, and
// the copy is still what it was when it was looked at (for a hard link:
// still the stored file's inode).
void CodingPass::settleStoredCopies() {
    for (PendingCopy& copy : pendingCopies_) {
        const StoredFile& original = header_.files[copy.entry.original];
        total_ += original.size;
        const std::string shownName = printableName(copy.entry.name.c_str());
        output_.print("%d\t%s: %s %s\n", original.size, shownName.c_str(),
                    (copy.entry.flags & copyHardLinkFlag) ? hardLinkToWords : copyOfWords,
                    printableName(original.name.c_str()).c_str());
        if (copyChangedWhileStored(copy)) {
            reportError("%s: changed while it was stored\n", shownName.c_str());
            copy.entry.flags |= copyChangedFlag;
            fileFailed_ = true;
        }
        trailerContents_.extraEntries.push_back(std::move(copy.entry));
    }
}

bool CodingPass::copyChangedWhileStored(const PendingCopy& copy) const {
    const uint32_t original = copy.entry.original;
    if (original >= trailerContents_.fileDigests.size()) return true;
    if ((trailerContents_.fileMetadata[original].flags & changedWhileStoredFlag) != 0) return true;
    if (copy.originalHashed && trailerContents_.fileDigests[original] != copy.originalDigest) return true;
    dev_t device = 0;
    ino_t inode = 0;
    const InputState now = inputStateOfName(copy.entry.name.c_str(), &device, &inode);
    if (now != copy.state) return true;
    const bool hardLink = (copy.entry.flags & copyHardLinkFlag) != 0;
    return hardLink && (device != copy.device || inode != copy.inode);
}

void CodingPass::checkArchiveWrites(const StreamEngine& engine) {
    if (!creating()) return;
    if (engine.writeError() != 0) failOnArchive(engine.writeError());
    if (std::ferror(archive_)) failOnArchive(EIO);
}

// A stored file the user did not ask for: decoded all the same (the files
// after it need the coder's state) and discarded without a line, unless
// the archive's body ends inside it.

namespace {

// Opens the directory that will hold the new archive and creates the
// archive there in work; fails when the archive's name exists (even as a
// dangling symbolic link, unless it may be replaced) or nothing can be made.
Expected<std::FILE*> createArchive(const char* archiveName, NewArchive& newArchive) {
    if (newArchive.standardOutput >= 0) {
        std::FILE* archive = openArchiveOutput(newArchive.standardOutput);
        if (!archive) return systemFailureOf(archiveName);
        return archive;
    }
    std::string leaf;
    Expected<int> directory = openArchiveDirectory(archiveName, newArchive.replace, leaf);
    if (!directory) return directory.takeFailure();
    std::FILE* archive = createWorkFile(*directory, leaf, true, newArchive.work);
    if (!archive) return systemFailureOf(archiveName);
    return archive;
}

// A new archive that cannot be written completely is useless: its file in
// work goes, and the failure says why.
Failure discardedArchive(const char* archiveName, std::FILE* archive, NewArchive& newArchive, int error) {
    if (archive) std::fclose(archive);
    discardWorkFile(newArchive.work);
    return systemFailureOf(archiveName, error ? error : EIO);
}

// The file that a copy's group stores: its number in storage order, and
// what the grouping saw of it.
struct StoredOriginal {
    uint32_t index;
    const GroupedFile* file;
};

PendingCopy pendingCopyOf(const std::string& name, const GroupedFile& file, const StoredOriginal& original) {
    PendingCopy copy;
    copy.entry.kind = copyEntryKind;
    copy.entry.name = name;
    copy.entry.entry = file.metadata;
    copy.entry.original = original.index;
    copy.device = original.file->device;
    copy.inode = original.file->inode;
    // The same inode under a second name is a hard link when the file has
    // more than one (a symbolic link given by name and followed reaches
    // the inode too, and stays a copy).
    if (file.device == copy.device && file.inode == copy.inode && file.links > 1) copy.entry.flags |= copyHardLinkFlag;
    copy.state = file.state;
    copy.originalHashed = original.file->hashed;
    copy.originalDigest = original.file->digest;
    return copy;
}

}  // namespace

bool inflateAllowed(char option, uint32_t extensionsAllowed) {
    return option != '0' && (extensionsAllowed & extensionInflate) != 0;
}

uint32_t extensionsUsed(const std::vector<FilterChoice>& choices) {
    for (const FilterChoice& choice : choices) {
        if (choice.filterType == filterDeflate) return extensionInflate;
    }
    return 0;
}

Expected<WrittenHeader> writeArchiveHeader(const char* archiveName, char option, WalkedNames walked,
                                           NewArchive& newArchive, uint32_t extensionsAllowed) {
    Expected<std::FILE*> created = createArchive(archiveName, newArchive);
    if (!created) return created.takeFailure();
    WrittenHeader written;
    written.archive = *created;
    std::string bytes;  // the file lines; the first line goes before them once the choices are known
    int32_t total = 0;
    size_t stored = 0;
    bool tooLarge = false;
    const bool copiesAllowed = (extensionsAllowed & extensionCopies) != 0;
    const CopyGroups groups = copiesAllowed ? groupCopies(walked.files) : CopyGroups();
    std::unordered_map<std::string, size_t> walkedIndex;
    if (copiesAllowed)
        for (size_t i = 0; i < walked.files.size(); ++i) walkedIndex.emplace(walked.files[i], i);
    std::unordered_map<int32_t, StoredOriginal> originalOfGroup;
    bool lastWasCopy = false;
    const auto listFile = [&](const std::string& name) {
        lastWasCopy = false;
        if (tooLarge) return false;
        const auto grouped = walkedIndex.find(name);
        const GroupedFile* file = grouped == walkedIndex.end() ? nullptr : &groups.files[grouped->second];
        if (file && file->group >= 0) {
            const auto original = originalOfGroup.find(file->group);
            if (original != originalOfGroup.end() && extraNameCanBeStored(name)) {
                written.copies.push_back(pendingCopyOf(name, *file, original->second));
                lastWasCopy = true;
                return false;
            }
        }
        const HeaderLineResult result = appendHeaderLine(bytes, name.c_str(), total);
        if (result == HeaderLineResult::totalTooLarge) tooLarge = true;
        if (result != HeaderLineResult::written) {
            written.everyFileListed = false;
            return false;
        }
        if (file && file->group >= 0) originalOfGroup.emplace(file->group, StoredOriginal{uint32_t(stored), file});
        ++stored;
        return true;
    };
    StoragePlan plan = planArchive(std::move(walked), listFile, inflateAllowed(option, extensionsAllowed),
                                   [&](const std::string&) { return lastWasCopy; });
    if (tooLarge) {
        std::fclose(written.archive);
        discardWorkFile(newArchive.work);
        return failureOf("File sizes must total less than 2 gigabytes\n");
    }
    if (!plan.everyEntryTaken) written.everyFileListed = false;
    written.extraEntries = std::move(plan.extras);
    for (PlannedFile& file : plan.files) written.choices.push_back(std::move(file.choice));
    // Not one listed file could be stored (every name mistyped, say): an
    // archive of nothing would only turn the corrected command into an
    // extraction.
    if (stored == 0 && written.extraEntries.empty() && written.copies.empty()) {
        std::fclose(written.archive);
        discardWorkFile(newArchive.work);
        return failureOf("%s: no files to store\n", archiveName);
    }
    const uint32_t copiesUsed = written.copies.empty() ? 0u : uint32_t(extensionCopies);
    bytes.insert(0, firstLineBytes(option, extensionsUsed(written.choices) | copiesUsed));
    bytes.push_back(char(headerEndByte));
    if (std::fwrite(bytes.data(), 1, bytes.size(), written.archive) != bytes.size() ||
        std::fflush(written.archive) != 0)
        return discardedArchive(archiveName, written.archive, newArchive, errno);
    // The header as a reader takes it in, from the very bytes written.
    std::FILE* readBack = fmemopen(&bytes[0], bytes.size(), "rb");
    const bool readBackWhole = readBack && readArchiveHeader(readBack, written.header) == HeaderReading::complete;
    const int error = errno;
    if (readBack) std::fclose(readBack);
    if (!readBackWhole) return discardedArchive(archiveName, written.archive, newArchive, error);
    return written;
}

Expected<int> runCreatingPass(const char* archiveName, WrittenHeader written, NewArchive* newArchive,
                              bool progressOnTerminal, const RunClock& clock) {
    CodingPass pass(archiveName, written.archive, CoderMode::compress, AT_FDCWD, false, &written.choices,
                    std::move(written.extraEntries), newArchive, progressOnTerminal, clock);
    pass.storeCopies(std::move(written.copies));
    if (newArchive && newArchive->quiet) pass.leaveOutFileLines();
    if (newArchive) pass.drawRunProgress(newArchive->progressLine);
    Expected<int> status = pass.execute({}, &written.header);
    // An archive without a file the user listed is not a success.
    if (status && !written.everyFileListed) return 1;
    return status;
}

}  // namespace zerva
