// The reading side of the coding pass from a pipe: the archive is decoded
// as it comes, its trailer held back by the input; each file decoded whole
// waits for the trailer's checksum, an extracted one's bytes in the spool,
// and once the trailer has come its line's verdict is filled in and an
// extracted one is written out under its name.
#include "archive/pipe_reader.h"

#include <string>
#include <utility>

#include "archive/coding_pass.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "framework/verdict_words.h"

namespace zerva {

// A new file from a pipe: its bytes go to the spool, and it is written out
// under its name once the trailer has checked them.
void CodingPass::spoolNewFile(StreamEngine& engine, FileDecoding& how) {
    std::FILE* spool = spool_.stream(targetDirectory_);
    if (!spool) {
        reportSystemError(how.shownName);
        how.action = FileAction::skip;
        engine.decodeFile(how);
        fileFailed_ = true;
        return;
    }
    const int64_t start = spool_.end();
    how.action = FileAction::extract;
    how.file = spool;
    const DecodedFile decoded = engine.decodeFile(how);
    if (!decoded.sound) {
        spool_.clearError();
        fileFailed_ = true;
        return;
    }
    waitForTrailer(waitingExtracted, decoded, SpooledBytes{start, spool_.end() - start, decoded.digest});
}

// A file decoded whole from a pipe: its checksum, and with it its verdict
// (and, extracted, its name), waits for the trailer at the input's end.
void CodingPass::waitForTrailer(int kind, const DecodedFile& decoded, const SpooledBytes& spooled) {
    waiting_.push_back(WaitingFile{WaitKind(kind), fileIndex_, decoded.digest, position(),
                                   printableName(header_.files[fileIndex_].name.c_str()), output_.heldMark(), spooled,
                                   decoded.deferredDifference});
}

void CodingPass::startStreaming(StreamEngine& engine) {
    engine_ = &engine;
    output_.holdOutput();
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
            if (waiting.kind == waitingExtracted) spool_.release(waiting.spooled.start, waiting.spooled.length);
        } else if (waiting.kind == waitingTested) {
            verdict = changed                        ? StreamFilter::changedWhileStoredText
                      : check == FileCheck::checksum ? (namesUnchecked() ? std::string("ok, but ") + nameNotCheckedText : "ok")
                                                     : "ok, not checked";
        } else if (waiting.kind == waitingCompared) {
            verdict = changed ? StreamFilter::changedWhileStoredText : identicalWord;
        } else {
            verdict = writeOutWaitingFile(waiting, changed, check == FileCheck::noTrailer);
        }
        if (!output_.dropping()) output_.insertAt(waiting.lineEnd, verdict + "\n");
    }
    waiting_.clear();
}

// A waiting extracted file whose checksum matched: written out of the
// spool with its stored mode, owner and time, then given its name.
std::string CodingPass::writeOutWaitingFile(const WaitingFile& waiting, bool changed, bool unchecked) {
    const char* name = relativeNames_.relative(header_.files.nameOf(waiting.index));
    bool restored = false;
    const bool kept = writeOutSpooledFile(targetDirectory_, name, waiting.shown.c_str(), spool_, waiting.spooled,
                                          metadataToRestore(waiting.index), restoreRules_, restored);
    spool_.release(waiting.spooled.start, waiting.spooled.length);
    if (!restored) fileFailed_ = true;
    if (!kept) return skippedWord;
    if (restored) noteExtractedOriginal(waiting.index, name);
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
                                  const NameChoice& chosen, bool quiet, const RunClock& clock,
                                  const ProgressLineTarget& progressLine) {
    CodingPass pass(archiveName, input.file(), CoderMode::decompress, targetDirectory, testing, nullptr, {}, nullptr,
                    false, clock);
    pass.streamFrom(input);
    if (quiet) pass.leaveOutFileLines();
    pass.drawRunProgress(progressLine);
    return pass.execute(chosen);
}

}  // namespace zerva
