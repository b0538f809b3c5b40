// The coding pass's common course: the header and the first line, the
// trailer found and checked, how each file is vouched for, the sweep over
// the listed files, and the end with the summary.
#include "archive/coding_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "archive/run_summary.h"
#include "files/entry_extraction.h"
#include "files/file_access.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

void printFileLineStart(const StoredFile& entry, OutputSink& output) {
    output.print("%d\t%s: ", entry.size, printableName(entry.name.c_str()).c_str());
}

FilterChoice CodingPass::choiceOfFile() const {
    if (choices_ && fileIndex_ < choices_->size()) return (*choices_)[fileIndex_];
    return FilterChoice();
}

void CodingPass::stop(Failure failure) { throw Stopped{std::move(failure)}; }

// A new archive that cannot be written completely is useless: its file in
// work goes (see execute), and so does the run.
void CodingPass::failOnArchive(int error) { stop(systemFailureOf(archiveName_, error != 0 ? error : EIO)); }

// After a failure: the archive is closed (a pipe's stream is its input's),
// and a new one in work goes.
void CodingPass::closeAfterFailure() {
    if (archive_ && !input_) std::fclose(archive_);
    archive_ = nullptr;
    if (creating() && archiveMadeByThisRun()) discardWorkFile(newArchive_->work);
}

void CodingPass::moveTo(int64_t target) {
    // In update mode a seek also writes out what the stream holds, so a
    // full disk can show here first.
    if (fseeko(archive_, off_t(target), SEEK_SET) != 0) failOnArchive(errno);
}

void CodingPass::readHeader() {
    switch (readArchiveHeader(archive_, header_)) {
    case HeaderReading::complete: break;
    case HeaderReading::notAnArchive: stop(failureOf("%s: not a zerva file\n", archiveName_));
    case HeaderReading::incomplete: stop(failureOf("Archive %s is incomplete\n", archiveName_));
    }
}

void CodingPass::takeFirstLine() {
    level_ = levelOfFirstLine(header_.firstLine);
    firstLineKind_ = kindOfFirstLine(header_.firstLine);
}

// Reading: the trailer is looked for whatever the first line says, and
// returns the length of the body, which ends where a located trailer
// begins.  A located trailer that does not fit the header or the first
// line is damage, said once (status 1); its checksums still decide each
// file.  An archive whose first line is not "zerva -N" and that has no
// trailer is read to its end, nothing in it checked (status 1).
int64_t CodingPass::findTrailer() {
    if (creating()) return ArithmeticCoder::bodyToEndOfFile;
    struct stat info;
    if (fstat(fileno(archive_), &info) == 0) trailer_ = readTrailer(archive_, header_, int64_t(info.st_size));
    return takeTrailer();
}

// What the trailer found (trailer_) says, once it is known: before the body
// from an archive file, after it from a pipe.  Returns the length of the
// body.
int64_t CodingPass::takeTrailer() {
    noteTrailerLocated(trailer_.located());
    if (firstLineKind_ == FirstLineKind::unknown) {
        reportUnknownKind(archiveName_, header_.firstLine);
        endDamaged_ = true;
    }
    if (trailer_.state == TrailerState::damaged) reportHeaderOrTrailerDamage();
    takeMetadata();
    if (trailer_.located()) return trailer_.start - bodyStart_;
    if (firstLineKind_ == FirstLineKind::marked) {
        reportMissingTrailer(archiveName_, ": files are not checked");
        endDamaged_ = true;
    }
    // Without its trailer the body's end is not known to be whole: the
    // bytes a complete body is read past are missing too.
    bodyMayBeCut_ = firstLineKind_ != FirstLineKind::plain;
    return ArithmeticCoder::bodyToEndOfFile;
}

// What of a second-kind trailer's metadata is used: all of a whole one; of
// a damaged one whose structure is sound only the flags, so that a file
// changed while it was stored is never called good.
void CodingPass::takeMetadata() {
    if (!trailer_.metadataRead) return;
    fileMetadata_ = trailer_.fileMetadata;
    if (trailer_.state != TrailerState::whole) return;
    metadataStored_ = true;
    extraEntries_ = trailer_.extraEntries;
}

void CodingPass::reportHeaderOrTrailerDamage() {
    if (!damageReported_) reportDamagedHeaderOrTrailer(archiveName_);
    damageReported_ = true;
    endDamaged_ = true;
}

// With a located trailer the body's length is known: decoding every file
// the header lists must take exactly that body.  When it does not, the
// sizes of the header do not fit the trailer.
void CodingPass::checkBodyFitsHeader(const StreamEngine& engine) {
    if (creating() || !trailer_.located() || truncated_ || stoppedAfterChosen_ || engine.coder().bodyTakenExactly())
        return;
    reportHeaderOrTrailerDamage();
}

// How the file in work is vouched for.
FileCheck CodingPass::checkOfFile() const {
    if (trailer_.located() && !trailer_.countFitsHeader) return FileCheck::headerDoesNotFit;
    if (trailer_.located())
        return fileIndex_ < trailer_.fileDigests.size() ? FileCheck::checksum : FileCheck::noChecksum;
    return firstLineKind_ == FirstLineKind::plain ? FileCheck::plainArchive : FileCheck::noTrailer;
}

void CodingPass::expectChecksum(FileDecoding& how) const {
    const auto expect = [&](uint64_t digest) {
        how.digestExpected = true;
        how.expectedDigest = digest;
    };
    switch (checkOfFile()) {
    case FileCheck::checksum: expect(trailer_.fileDigests[fileIndex_]); break;
    case FileCheck::noChecksum: how.missingDigestVerdict = "no checksum"; break;
    case FileCheck::noTrailer: how.missingDigestVerdict = "not checked"; break;
    case FileCheck::headerDoesNotFit:
        if (fileIndex_ < trailer_.fileDigests.size()) expect(trailer_.fileDigests[fileIndex_]);
        how.withheldVerdict = headerDoesNotFitText;
        break;
    case FileCheck::plainArchive: break;
    }
    if (namesUnchecked()) how.approvalCaveat = nameNotCheckedText;
}


void CodingPass::codeFiles(StreamEngine& engine) {
    const FileLines& files = header_.files;
    for (size_t i = 0; i < files.size(); ++i) {
        // Reading, nothing after the last chosen file is decoded.
        if (!creating() && i >= filesToDecode_) {
            stoppedAfterChosen_ = true;
            break;
        }
        const StoredFile& entry = files[i];
        const bool chosen = creating() || isChosen(choice_, entry.name.c_str());
        if (chosen) printFileLineStart(entry, output_);
        if (chosen) total_ += entry.size;  // the summary counts the files chosen
        if (creating())
            compressListedFile(engine, entry);
        else if (chosen)
            extractListedFile(engine, entry);
        else
            passOverFile(engine, entry);
        ++fileIndex_;
        bodyCursor_ = position();
        // What follows the end of the body belongs to no file.
        if (!creating() && engine.bodyExhausted()) {
            truncated_ = true;
            return;
        }
    }
    // A line whose size, or the total with it, is out of range ends the
    // list: the files before it are coded, none after it.
    if (header_.endedByBadSize) {
        printFileLineStart(header_.badSizeLine, output_);
        if (!creating()) reportBadSize(header_.badSizeLine);
    }
    if (header_.endedByLongLine) {
        printFileLineStart(header_.badSizeLine, output_);
        output_.print("bad header line\n");
        reportBadHeaderLine(archiveName_);
        badHeader_ = true;
    }
}

// Reading from a pipe: the lines wait with the files, and the descriptors
// they keep open are allowed.

bool CodingPass::namesUnchecked() const { return trailer_.state == TrailerState::damaged; }

// From a pipe the body's length is known only at the end: decoding every
// file must have taken exactly the body (a complete body's look-ahead
// read as real bytes of the trailer, or past the input's end).

// The chosen names matched against the stored ones (the file lines, and
// with `withEntries` the trailer's directories and links), the names with
// pattern characters that match none as they are taken as patterns, and
// the number of file lines the pass goes through: up to the last chosen
// file, none when no file is chosen.
void CodingPass::matchChosenNames(bool withEntries) {
    const auto matchAll = [&] {
        for (const StoredFile& entry : header_.files) isChosen(choice_, entry.name.c_str());
        if (withEntries)
            for (const ExtraEntry& entry : extraEntries_) isChosen(choice_, entry.name.c_str());
    };
    matchAll();
    filesToDecode_ = header_.files.size();
    if (choice_.names.empty()) return;
    takePatterns(choice_);
    if (!choice_.patterns.empty()) matchAll();
    filesToDecode_ = 0;
    for (size_t i = header_.files.size(); i > 0; --i) {
        if (!isChosen(choice_, header_.files[i - 1].name.c_str())) continue;
        filesToDecode_ = i;
        break;
    }
}

void CodingPass::reportChosenNamesMissing() {
    matchChosenNames(true);
    keepOriginalsOfChosenCopies();
    if (!reportNamesNotStored(choice_)) fileFailed_ = true;
}

// From a pipe the directory and link entries come with the trailer, at the
// end: a chosen name that no file line holds is said at once, as one the
// header lacks, and checkChosenNamesAtEnd gives the status once those
// entries have been seen (an empty directory or a link of that name is
// still made).
void CodingPass::reportChosenNamesNotListed() {
    matchChosenNames(false);
    keepOriginalsOfChosenCopies();
    reportNamesNotStored(choice_, "the archive's header");
}

void CodingPass::checkChosenNamesAtEnd() {
    for (const ExtraEntry& entry : extraEntries_) isChosen(choice_, entry.name.c_str());
    if (!everyNameFound(choice_)) fileFailed_ = true;
}

// Every stored name (file lines, directories, links) as it is extracted:
// without leading and trailing slashes.
std::unordered_set<std::string> CodingPass::storedNamesAsExtracted() const {
    std::unordered_set<std::string> names;
    names.reserve(header_.files.size() + extraEntries_.size());
    const auto add = [&](const std::string& stored) {
        std::string name = withoutLeadingParents(stored.c_str());
        while (!name.empty() && name.back() == '/') name.pop_back();
        names.insert(std::move(name));
    };
    for (const StoredFile& entry : header_.files) add(entry.name);
    for (const ExtraEntry& entry : extraEntries_) add(entry.name);
    return names;
}

// The bytes the pass codes: every file when creating; when reading, the
// files up to the last chosen one, which are all decoded.
void CodingPass::startProgressLine(StreamEngine& engine) {
    if (!progressTarget_.shown() || quiet_) return;
    const size_t count = creating() ? header_.files.size() : filesToDecode_;
    uint64_t total = 0;
    for (size_t i = 0; i < count && i < header_.files.size(); ++i) total += uint64_t(header_.files[i].size);
    progressLine_ = std::make_unique<StreamProgressLine>(progressTarget_, total,
                                                         [this] { return clock_.elapsedMilliseconds(); });
    progressLine_->meter().watcher = progressLine_.get();
    engine.meterProgress(progressLine_->meter());
    output_.watchOutput(progressLine_.get());
}

void CodingPass::finishProgressLine() {
    if (!progressLine_) return;
    progressLine_->finish();
    output_.watchOutput(nullptr);
}

void CodingPass::finish(StreamEngine& engine) {
    if (!input_) moveTo(bodyCursor_);  // a pipe is where it is
    if (creating()) {
        engine.flush();
        writeTrailer();
        if (std::fflush(archive_) != 0) failOnArchive(errno);
        checkArchiveWrites(engine);
    }

    if (fseeko(archive_, 0, SEEK_END) != 0) failOnArchive(errno);
    const int64_t archiveSize = position();
    const bool closed = std::fclose(archive_) == 0;
    archive_ = nullptr;
    if (!closed && creating()) failOnArchive(errno);
    // The archive takes its name only now that it is complete, and not if
    // something of that name has appeared since the run began.
    if (creating() && archiveMadeByThisRun() && isInWork(newArchive_->work) &&
        !(newArchive_->replace ? commitWorkFileReplacing(newArchive_->work) : commitWorkFile(newArchive_->work)))
        stop(systemFailureOf(archiveName_));

    if (!creating() && !choice_.names.empty()) {
        int64_t stored = bytesOfCopies();
        for (const StoredFile& entry : header_.files) stored += entry.size;
        output_.print("%s", chosenSummaryFigures(archiveSize, total_, stored, clock_.elapsedMilliseconds()).c_str());
    } else {
        output_.print("%s", summaryFigures(creating(), archiveSize, total_, clock_.elapsedMilliseconds()).c_str());
    }
    if (!creating() && checkOfFile() == FileCheck::plainArchive) output_.print("; the archive carries no checksums");
    output_.print("\n");
}

Expected<int> CodingPass::execute(const NameChoice& chosen, const ArchiveHeader* header) {
    try {
        return runPass(chosen, header);
    } catch (Stopped& stopped) {
        finishProgressLine();
        closeAfterFailure();
        std::fflush(stdout);
        return std::move(stopped.failure);
    } catch (const StreamFailure& failure) {
        // The one stream of the run could not go on.
        finishProgressLine();
        closeAfterFailure();
        std::fflush(stdout);
        return Failure{failure.message, 1};
    }
}

int CodingPass::runPass(const NameChoice& chosen, const ArchiveHeader* header) {
    choice_ = chosen;
    if (header)
        header_ = *header;
    else
        readHeader();
    takeFirstLine();
    bodyStart_ = header_.bodyStart();
    if (creating()) {
        headerDigest_.add(reinterpret_cast<const uint8_t*>(header_.bytes.data()), header_.bytes.size());
        if (fseeko(archive_, 0, SEEK_END) != 0) failOnArchive(errno);
    }
    // From a pipe the trailer comes last: the input holds it back, and
    // what it says is taken once the input has ended.
    const int64_t bodyLength = input_ ? ArithmeticCoder::bodyToEndOfFile : findTrailer();
    if (!creating()) input_ ? reportChosenNamesNotListed() : reportChosenNamesMissing();
    if (!input_) moveTo(bodyStart_);
    // In extract mode above level 0 the coder reads its first four bytes.
    // The shortest trailer the header's files can have stays in the input
    // until it has ended.
    if (input_) {
        input_->holdBack(zvc2MinimumSize(uint32_t(header_.files.size())), [this] { return measureStreamedTrailer(); });
        archive_ = input_->startBody();
        if (!archive_) stop(systemFailureOf(archiveName_));
    }
    StreamEngine engine(mode_, archive_, level_, output_, bodyLength);
    engine.acceptExtensions(extensionsOfFirstLine(header_.firstLine));
    if (input_) startStreaming(engine);
    // A short input may have ended with its header, before the coder was
    // there to be told that the trailer is missing.
    if (input_ && input_->ended() && !trailer_.located() && firstLineKind_ != FirstLineKind::plain)
        engine.coder().requireWholeBody();
    if (bodyMayBeCut_) engine.coder().requireWholeBody();
    bodyCursor_ = position();
    total_ = 0;
    // Directories come before the files, which may lie in them, and links
    // after all files, so that no file is written where a link stands.
    const bool extracting = !creating() && !testing_;
    EntryExtraction entries(targetDirectory_, restoreRules_, relativeNames_, output_);
    if (quiet_) output_.dropOutput(true);
    if (extracting && !input_) entries.makeDirectories(extraEntries_, choice_);
    startProgressLine(engine);
    codeFiles(engine);
    if (creating()) settleStoredCopies();
    finishProgressLine();
    if (input_) {
        decodedTo_ = position();
        if (!input_->readToEnd()) stop(systemFailureOf(archiveName_));
        takeTrailer();
        if (trailer_.located() && !truncated_ && !stoppedAfterChosen_ && !streamedBodyFitsHeader(engine))
            reportHeaderOrTrailerDamage();
        checkChosenNamesAtEnd();
        if (extracting) entries.makeDirectories(extraEntries_, choice_);
        settleWaitingFiles();
    } else {
        checkBodyFitsHeader(engine);
    }
    if (!creating()) restoreChosenCopies(engine);
    if (extracting) {
        entries.makeLinks(extraEntries_, choice_);
        entries.reportOnlyOnDisk(storedNamesAsExtracted());
        entries.finish();
        if (!entries.allSound()) fileFailed_ = true;
    }
    output_.dropOutput(false);
    finish(engine);
    output_.releaseHeld();
    std::fflush(stdout);
    return (fileFailed_ || truncated_ || endDamaged_ || badHeader_) ? 1 : 0;
}

}  // namespace zerva
