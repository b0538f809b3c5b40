// The reading side of the coding pass from a pipe: the archive is decoded
// as it comes, its trailer held back by the input; each file decoded whole
// waits for the trailer's checksum, an extracted one under no name, and its
// line's verdict is filled in once the trailer has come.
#include "archive/pipe_reader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "archive/coding_pass.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "framework/verdict_words.h"

namespace zerva {

void CodingPass::waitWithNewFile(FileDestination& destination, const DecodedFile& decoded, const char* shown,
                                 bool sound) {
    std::FILE* output = destination.output;
    destination.output = nullptr;
    if (std::fclose(output) != 0 && sound) {
        reportSystemError(shown);
        std::printf("%s\n", skippedWord);
        sound = false;
    }
    if (sound)
        waitForTrailer(waitingExtracted, decoded, &destination);
    else
        fileFailed_ = true;  // the destination removes the file
}

// A file decoded whole from a pipe: its checksum, and with it its verdict
// (and, extracted, its name), waits for the trailer at the input's end.
void CodingPass::waitForTrailer(int kind, const DecodedFile& decoded, FileDestination* destination) {
    WaitingFile waiting{WaitKind(kind),
                        fileIndex_,
                        decoded.digest,
                        position(),
                        printableName(header_.files[fileIndex_].name.c_str()),
                        heldOutput_.mark(),
                        WorkFile{},
                        -1,
                        decoded.deferredDifference};
    if (destination) {
        waiting.work = destination->work;
        destination->work = WorkFile{};
        // The file's directory stays open until the file has its name.
        waiting.directory = destination->target.owned ? destination->target.directory : -1;
        destination->target.owned = false;
    }
    waiting_.push_back(std::move(waiting));
}


void CodingPass::startStreaming(StreamEngine& engine) {
    engine_ = &engine;
    run.progressOnTerminal = false;  // the lines come out together at the end
    heldOutput_.start();
    // Each file that waits keeps a descriptor or two.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The input has ended: its trailer is looked for among its last bytes,
// after the header, as in an archive file of those bytes.  Returns its
// length (0 when there is none).
int64_t CodingPass::measureStreamedTrailer() {
    const std::string image = header_.bytes + input_->bytesFrom(bodyStart_);
    std::FILE* file = memoryFile(image);
    if (!file) stop(systemFailureOf("memory file for the archive's end"));
    trailer_ = readTrailer(file, header_, int64_t(image.size()));
    std::fclose(file);
    noteTrailerLocated(trailer_.located());
    if (!trailer_.located()) {
        // An archive that should end with a trailer and has none: the bytes
        // a complete body is read past are missing too.
        if (engine_ && firstLineKind_ != FirstLineKind::plain) engine_->coder().requireWholeBody();
        return 0;
    }
    return int64_t(image.size()) - trailer_.start;
}

// The trailer has come: each waiting file is checked against its checksum
// and gets its verdict; an extracted one then gets its metadata and its
// name, or is removed.
void CodingPass::settleWaitingFiles() {
    const int64_t bodyEnd = input_->total() - input_->trailerLength();
    const int level = levelOfFirstLine(header_.firstLine);
    const int64_t overread = level == 0 || bodyMayBeCut_ ? 0 : ArithmeticCoder::completeBodyOverread;
    for (WaitingFile& waiting : waiting_) {
        const char* shown = waiting.shown.c_str();
        fileIndex_ = waiting.index;
        const bool changed = changedWhileStored();
        const FileCheck check = checkOfFile();
        const bool mismatch = (check == FileCheck::checksum || check == FileCheck::headerDoesNotFit) &&
                              waiting.index < trailer_.fileDigests.size() &&
                              trailer_.fileDigests[waiting.index] != waiting.digest;
        const char* failure = nullptr;
        std::string difference;
        if (waiting.end > bodyEnd + overread) {
            failure = bodyEndText_;  // decoded from the trailer's bytes
            truncated_ = true;
        } else if (waiting.kind == waitingDiffered) {
            // As reading an archive file says it: a longer file's copy that
            // fails its checksum is said to fail it, a difference gets it
            // added.
            if (waiting.difference == "file is longer")
                difference = mismatch ? "checksum mismatch" : waiting.difference;
            else
                difference = waiting.difference + (mismatch ? ", checksum mismatch" : "");
            failure = difference.c_str();
        } else if (mismatch) {
            failure = "checksum mismatch";
        } else if (vanishedWhileStored()) {
            failure = vanishedWhileStoredText;
        } else if (check == FileCheck::headerDoesNotFit) {
            failure = waiting.kind == waitingExtracted ? headerDoesNotFitNotKeptText : headerDoesNotFitText;
        } else if (check == FileCheck::noChecksum && waiting.kind != waitingCompared) {
            failure = waiting.kind == waitingTested ? "no checksum" : "no checksum, not kept";
        } else if (check == FileCheck::noTrailer && waiting.kind == waitingTested) {
            failure = "not checked";
        }
        if (changed && !failure) reportChangedWhileStored(shown);
        std::string verdict;
        if (failure) {
            verdict = failure;
            reportError("%s: %s\n", shown, failure);
            fileFailed_ = true;
            if (waiting.kind == waitingExtracted) discardWorkFile(waiting.work);
        } else if (waiting.kind == waitingTested) {
            verdict = changed                        ? StreamFilter::changedWhileStoredText
                      : check == FileCheck::checksum ? (namesUnchecked() ? std::string("ok, but ") + nameNotCheckedText : "ok")
                                                     : "ok, not checked";
        } else if (waiting.kind == waitingCompared) {
            verdict = changed ? StreamFilter::changedWhileStoredText : identicalWord;
        } else {
            verdict = commitWaitingFile(waiting, changed, check == FileCheck::noTrailer);
        }
        heldOutput_.insert(waiting.lineEnd, verdict + "\n");
        if (waiting.directory >= 0) close(waiting.directory);
    }
    waiting_.clear();
}

// A waiting extracted file whose checksum matched: its stored mode, owner
// and time, then its name.
std::string CodingPass::commitWaitingFile(WaitingFile& waiting, bool changed, bool unchecked) {
    const char* shown = waiting.shown.c_str();
    if (const EntryMetadata* metadata = metadataToRestore(waiting.index)) {
        const int descriptor =
            waiting.work.unnamed >= 0
                ? waiting.work.unnamed
                : openat(waiting.work.directory, waiting.work.temporaryName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (!restoreFileMetadata(descriptor, *metadata, restoreRules_, shown)) fileFailed_ = true;
        if (descriptor >= 0 && descriptor != waiting.work.unnamed) close(descriptor);
    }
    if (!commitWorkFile(waiting.work)) {
        reportSystemError(shown);
        fileFailed_ = true;
        return skippedWord;
    }
    return extractedVerdict(changed, unchecked, namesUnchecked());
}

// A file whose bytes match their checksum in an archive whose header or
// trailer is damaged is kept, but its name may be the damage: its line
// says so (the damage itself is said once on standard error).

bool CodingPass::streamedBodyFitsHeader(const StreamEngine& engine) const {
    const int64_t bodyEnd = input_->total() - input_->trailerLength();
    const int level = levelOfFirstLine(header_.firstLine);
    const int64_t overread = level == 0 ? 0 : ArithmeticCoder::completeBodyOverread;
    return decodedTo_ + engine.coder().bytesPastEnd() == bodyEnd + overread;
}

// Chosen names that the header does not hold are said before anything is
// decoded, not after a long decoding.

Expected<int> readArchiveFromPipe(const char* archiveName, ArchiveInput& input, bool testing, int targetDirectory,
                                  const NameChoice& chosen) {
    CodingPass pass(archiveName, input.file(), CoderMode::decompress, targetDirectory, testing);
    pass.streamFrom(input);
    return pass.execute(chosen);
}

}  // namespace zerva
