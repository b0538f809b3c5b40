// One run: the mode decision, a new archive's header, and the coding pass
// with its per-file lines and summary.  The pass takes the header's file
// lines from memory (read once, forward, before the body) and codes the
// body in one sweep.  After the body comes the checksum trailer: written
// after the last file when creating, found and checked before the first
// file when reading.
#include "files/file_to_store.h"
#include "platform/printable_name.h"
#include "cli/run_driver.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "format/archive_header.h"
#include "archive/archive_listing.h"
#include "archive/archive_stream.h"
#include "format/archive_trailer.h"
#include "cli/command_line.h"
#include "files/entry_extraction.h"
#include "format/entry_metadata.h"
#include "files/entry_restore.h"
#include "files/file_access.h"
#include "files/file_destination.h"
#include "stream/file_order.h"
#include "stream/filter_selection.h"
#include "archive/held_output.h"
#include "files/name_choice.h"
#include "cli/name_input.h"
#include "archive/run_summary.h"
#include "format/segmented_header.h"
#include "segments/segmented_reader.h"
#include "segments/segmented_writer.h"
#include "cli/segment_request.h"
#include "stream/stored_names.h"
#include "files/work_file.h"
#include "framework/run_state.h"
#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "predict/coding_state.h"

namespace zerva {

namespace {

// The new archive, written under a temporary name until the run succeeds.
WorkFile newArchive;

// -f: the new archive takes its name even when an archive has it.
bool replaceArchive = false;

// A new archive written to standard output ("-"): the descriptor it goes
// to (the run's lines go to standard error), -1 otherwise.
int standardArchiveOutput = -1;

// False when the coding pass was handed an archive it did not create.
bool archiveMadeByThisRun() { return !newArchive.finalName.empty(); }

// A new archive that cannot be written completely is useless: report the
// error, remove the temporary file and end the run.
[[noreturn]] void failArchiveWrite(const char* archiveName, int error) {
    errno = error ? error : EIO;
    reportSystemError(archiveName);
    discardWorkFile(newArchive);
    endFailedRun();
}

// A file's line opens with its size and its name, the name with its
// control bytes escaped (as in every message): neither a stored name from
// an archive made elsewhere nor a listed name from a directory someone
// else can write to may write to the terminal.
void printFileLineStart(const StoredFile& entry) {
    std::printf("%d\t%s: ", entry.size, printableName(entry.name.c_str()).c_str());
}

// How a file read from an archive is vouched for.
enum class FileCheck {
    checksum,      // by its checksum in the trailer
    plainArchive,  // not at all, by the archive's kind ("zerva -N")
    noTrailer,     // not at all: the trailer the archive should end with is missing
    noChecksum,    // not at all: a trailer is there but holds none for it (a damaged trailer)
    // Not at all: the trailer counts another number of files than the
    // header lists, so a file whose bytes match a checksum may be under
    // another file's name.  Checked all the same, but never good, never kept.
    headerDoesNotFit,
};
constexpr const char* headerDoesNotFitText = "header does not fit the trailer";
constexpr const char* headerDoesNotFitNotKeptText = "header does not fit the trailer, not kept";

class CodingPass {
public:
    // `testing`: decode and check every file without writing any.  Files
    // are extracted or compared relative to `targetDirectory`.
    // `extraEntries`: creating, the directory and link entries the trailer
    // carries besides the files.
    CodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, int targetDirectory = AT_FDCWD,
               bool testing = false, const std::vector<FilterChoice>* choices = nullptr,
               std::vector<ExtraEntry> extraEntries = {})
        : archiveName_(archiveName),
          archive_(archive),
          mode_(mode),
          targetDirectory_(targetDirectory),
          testing_(testing),
          choices_(choices) {
        trailerContents_.extraEntries = std::move(extraEntries);
    }

    // `chosen`: the stored names to extract or compare; none means all.
    // `header`: the archive's header, already read (creating); null when
    // the pass reads it from the archive's start.
    int execute(const NameChoice& chosen, const ArchiveHeader* header = nullptr);

    // Reading from a pipe: `input` is the archive's stream (its file the
    // pass's archive).  Its trailer comes last, so the files wait for it:
    // extracted ones under no name, and every line until its verdict is
    // known.
    void streamFrom(ArchiveInput& input) { input_ = &input; }

private:
    bool creating() const { return mode_ == CoderMode::compress; }
    FilterChoice choiceOfFile() const;
    void readHeader();
    void takeFirstLine();
    int64_t findTrailer();
    void takeMetadata();
    void reportHeaderOrTrailerDamage();
    void checkBodyFitsHeader(const ArithmeticCoder& coder);
    FileCheck checkOfFile() const;
    int64_t takeTrailer();
    int64_t measureStreamedTrailer();
    void startStreaming(ArithmeticCoder& coder);
    bool deferring() const { return input_ != nullptr; }
    void waitForTrailer(int kind, StreamFilter& filter, FileDestination* destination = nullptr);
    void waitWithNewFile(FileDestination& destination, StreamFilter& filter, const char* shown, bool sound);
    void settleWaitingFiles();
    bool streamedBodyFitsHeader(const ArithmeticCoder& coder) const;
    struct WaitingFile;
    std::string commitWaitingFile(WaitingFile& waiting, bool changed, bool unchecked);
    bool namesUnchecked() const;
    void expectChecksum(StreamFilter& filter);
    void writeTrailer();
    void codeFiles(ArithmeticCoder& coder);
    void compressListedFile(ArithmeticCoder& coder, const StoredFile& entry);
    void extractListedFile(ArithmeticCoder& coder, const StoredFile& entry);
    void skipListedFile(StreamFilter& filter, const StoredFile& entry);
    const EntryMetadata* metadataToRestore(uint32_t index) const;
    void reportChangedWhileStored(const char* shown);
    bool changedWhileStored() const;
    void keepOrDiscard(FileDestination& destination, const char* name, bool sound);
    void reportBadSize(const StoredFile& entry);
    void checkArchiveWrites(const ArithmeticCoder& coder);
    void passOverFile(ArithmeticCoder& coder, const StoredFile& entry);
    void reportChosenNamesMissing();
    void reportChosenNamesNotListed();
    void checkChosenNamesAtEnd();
    // What a body that runs out inside a file means: with the trailer in
    // place the archive is whole in length, so decoding broke down on
    // damaged bytes; without it the archive was most likely cut short.
    const char* const& bodyEndVerdict() const { return bodyEndText_; }
    void noteTrailerLocated(bool located) {
        bodyEndText_ = located ? StreamFilter::damagedVerdict : StreamFilter::truncatedVerdict;
    }
    void finish(ArithmeticCoder& coder);
    void moveTo(int64_t position);
    int64_t position() const { return int64_t(ftello(archive_)); }
    [[noreturn]] void failOnArchive(int error);

    const char* archiveName_;
    std::FILE* archive_;
    CoderMode mode_;
    int targetDirectory_;  // where files are extracted or compared
    bool testing_;
    const std::vector<FilterChoice>* choices_;  // creating: of the listed files, in header order
    WrtState text_;                             // the text transform's state in this stream
    NameChoice choice_;                         // reading: the stored files asked for (none named: every file)
    ArchiveHeader header_;
    int level_ = 4;  // of the body, from the first line
    FirstLineKind firstLineKind_ = FirstLineKind::plain;
    int64_t bodyStart_ = 0;
    int64_t bodyCursor_ = 0;
    int64_t total_ = 0;           // bytes of the files coded
    bool fileFailed_ = false;     // a file was not stored as listed, or not extracted, restored, written or identical
    bool truncated_ = false;      // the body ran out before the last listed file
    bool endDamaged_ = false;     // the first line, the trailer or their fit with the header is wrong (reported)
    bool bodyMayBeCut_ = false;   // an archive that should end with a trailer has none
    ContentDigest headerDigest_;  // creating: the header's bytes, for the trailer
    // Creating: the trailer's contents, one checksum and one metadata per
    // file as it is coded; the extra entries come from the caller.
    TrailerContents trailerContents_;
    // Reading: the trailer as found; when located, its checksums decide
    // every file, and a file it holds none for is not kept.
    TrailerReading trailer_;
    bool damageReported_ = false;                               // "header or trailer damaged" has been said
    const char* bodyEndText_ = StreamFilter::truncatedVerdict;  // bodyEndVerdict()
    // Reading from a pipe (streamFrom).
    ArchiveInput* input_ = nullptr;
    ArithmeticCoder* coder_ = nullptr;
    int64_t decodedTo_ = 0;  // input bytes the decoder had taken after the last file
    HeldOutput heldOutput_;
    // A file decoded whole whose verdict waits for the trailer's checksum.
    enum WaitKind { waitingExtracted, waitingCompared, waitingDiffered, waitingTested };
    struct WaitingFile {
        WaitKind kind;
        uint32_t index;          // in header order
        uint64_t digest;         // of the bytes decoded
        int64_t end;             // input bytes the decoder had taken after it
        std::string shown;       // its name in messages
        size_t lineEnd;          // where its verdict goes in the held lines
        WorkFile work;           // extracted: the file in work
        int directory = -1;      // extracted: its directory, closed at the end
        std::string difference;  // differed: how, as far as the bytes tell
    };
    std::vector<WaitingFile> waiting_;
    uint32_t fileIndex_ = 0;                     // of the file in work, in header order
    bool badHeader_ = false;                     // a header line's size, or the total, is out of range
    RelativeNames relativeNames_{archiveName_};  // reading: stored names as extracted
    // Reading a trailer of the second kind: each file's metadata (its flags
    // also from a damaged trailer whose structure is sound) and, from a
    // whole one only, the modes, owners and times to restore and the
    // directory and link entries.
    bool metadataStored_ = false;
    std::vector<FileMetadata> fileMetadata_;
    std::vector<ExtraEntry> extraEntries_;
    RestoreRules restoreRules_ = rulesOfThisProcess();
};

// A listed file without a choice (a header made elsewhere) is stored as it is.
FilterChoice CodingPass::choiceOfFile() const {
    if (choices_ && fileIndex_ < choices_->size()) return (*choices_)[fileIndex_];
    return FilterChoice();
}

void CodingPass::failOnArchive(int error) {
    if (creating()) failArchiveWrite(archiveName_, error);
    errno = error;
    fatalSystemError(archiveName_);
}

void CodingPass::moveTo(int64_t target) {
    // In update mode a seek also writes out what the stream holds, so a
    // full disk can show here first.
    if (fseeko(archive_, off_t(target), SEEK_SET) != 0) failOnArchive(errno);
}

void CodingPass::readHeader() {
    switch (readArchiveHeader(archive_, header_)) {
    case HeaderReading::complete: break;
    case HeaderReading::notAnArchive: fatalError("%s: not a zerva file\n", archiveName_);
    case HeaderReading::incomplete: fatalError("Archive %s is incomplete\n", archiveName_);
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
void CodingPass::checkBodyFitsHeader(const ArithmeticCoder& coder) {
    if (creating() || !trailer_.located() || truncated_ || coder.bodyTakenExactly()) return;
    reportHeaderOrTrailerDamage();
}

// How the file in work is vouched for.
FileCheck CodingPass::checkOfFile() const {
    if (trailer_.located() && !trailer_.countFitsHeader) return FileCheck::headerDoesNotFit;
    if (trailer_.located())
        return fileIndex_ < trailer_.fileDigests.size() ? FileCheck::checksum : FileCheck::noChecksum;
    return firstLineKind_ == FirstLineKind::plain ? FileCheck::plainArchive : FileCheck::noTrailer;
}

void CodingPass::expectChecksum(StreamFilter& filter) {
    switch (checkOfFile()) {
    case FileCheck::checksum: filter.expectDigest(trailer_.fileDigests[fileIndex_]); break;
    case FileCheck::noChecksum: filter.expectNoDigest("no checksum"); break;
    case FileCheck::noTrailer: filter.expectNoDigest("not checked"); break;
    case FileCheck::headerDoesNotFit:
        if (fileIndex_ < trailer_.fileDigests.size()) filter.expectDigest(trailer_.fileDigests[fileIndex_]);
        filter.withholdApproval(headerDoesNotFitText);
        break;
    case FileCheck::plainArchive: break;
    }
}

void CodingPass::writeTrailer() {
    const std::string trailer = trailerBytes(trailerContents_, headerDigest_);
    if (std::fwrite(trailer.data(), 1, trailer.size(), archive_) != trailer.size()) failOnArchive(errno);
}

void CodingPass::compressListedFile(ArithmeticCoder& coder, const StoredFile& entry) {
    const std::string shownName = printableName(entry.name.c_str());
    std::FILE* input = openInputFile(entry.name.c_str());
    if (!input) {
        reportOpenFailure(shownName.c_str());
        endFailedRun();
    }
    const InputState before = inputStateOf(input);
    struct stat info;
    if (fstat(fileno(input), &info) != 0) {
        reportSystemError(shownName.c_str());
        endFailedRun();
    }
    trailerContents_.fileMetadata.push_back(FileMetadata{entryMetadataOf(info), 0});
    std::unique_ptr<StreamFilter> filter = makeCompressingFilter(choiceOfFile(), coder, text_);
    filter->compressFile(input, entry.size);
    trailerContents_.fileDigests.push_back(filter->contentDigest());
    std::fputs(codedSizeEnd(position() - bodyCursor_).c_str(), stdout);
    filter.reset();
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
    checkArchiveWrites(coder);
}

void CodingPass::extractListedFile(ArithmeticCoder& coder, const StoredFile& entry) {
    // A stored name goes into messages with its control bytes escaped: an
    // archive from elsewhere must not write to the terminal through them.
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    const int32_t storedType = coder.decompressByte();
    if (coder.bodyExhausted()) {
        StreamFilter::reportFailure(shown, bodyEndVerdict());
        return;
    }
    std::unique_ptr<StreamFilter> filter = makeDecodingFilter(storedType, coder, text_);
    filter->describeFailures(shown, bodyEndVerdict());
    // From a pipe the checksums come last: the verdict waits for them.
    if (deferring())
        filter->deferVerdict();
    else
        expectChecksum(*filter);
    if (changedWhileStored()) {
        filter->markChangedWhileStored();
        reportChangedWhileStored(shown);
    }
    if (testing_) {
        if (!filter->testFile(entry.size))
            fileFailed_ = true;
        else if (deferring())
            waitForTrailer(waitingTested, *filter);
        return;
    }
    FileDestination destination;
    findDestination(targetDirectory_, relativeNames_.relative(entry.name.c_str()), shown, destination);
    switch (destination.kind) {
    case DestinationKind::skip: skipListedFile(*filter, entry); return;
    case DestinationKind::compare: {
        // One that is not the stored file makes the run end with status 1,
        // as cmp does.
        const bool identical = filter->compareFile(destination.existing, entry.size);
        if (!identical) fileFailed_ = true;
        if (deferring() && (identical || !filter->deferredDifference().empty()))
            waitForTrailer(identical ? waitingCompared : waitingDiffered, *filter);
        return;
    }
    case DestinationKind::create: break;
    }
    const bool sound = filter->extractFile(destination.output, shown, entry.size);
    if (deferring())
        waitWithNewFile(destination, *filter, shown, sound);
    else
        keepOrDiscard(destination, shown, sound);
}

// From a pipe, a new file decoded whole waits under no name for the
// trailer; one that did not come out, or cannot be written out, is removed.
void CodingPass::waitWithNewFile(FileDestination& destination, StreamFilter& filter, const char* shown, bool sound) {
    std::FILE* output = destination.output;
    destination.output = nullptr;
    if (std::fclose(output) != 0 && sound) {
        reportSystemError(shown);
        std::printf("skipped    \n");
        sound = false;
    }
    if (sound)
        waitForTrailer(waitingExtracted, filter, &destination);
    else
        fileFailed_ = true;  // the destination removes the file
}

// A file decoded whole from a pipe: its checksum, and with it its verdict
// (and, extracted, its name), waits for the trailer at the input's end.
void CodingPass::waitForTrailer(int kind, StreamFilter& filter, FileDestination* destination) {
    WaitingFile waiting{WaitKind(kind),
                        fileIndex_,
                        filter.contentDigest(),
                        position(),
                        printableName(header_.files[fileIndex_].name.c_str()),
                        heldOutput_.mark(),
                        WorkFile{},
                        -1,
                        filter.deferredDifference()};
    if (destination) {
        waiting.work = destination->work;
        destination->work = WorkFile{};
        // The file's directory stays open until the file has its name.
        waiting.directory = destination->target.owned ? destination->target.directory : -1;
        destination->target.owned = false;
    }
    waiting_.push_back(std::move(waiting));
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
        StreamFilter::reportFailure(name, "no checksum, not kept");
        sound = false;
    } else if (sound && checkOfFile() == FileCheck::headerDoesNotFit) {
        StreamFilter::reportFailure(name, headerDoesNotFitNotKeptText);
        sound = false;
    }
    const std::string verdict =
        extractedVerdict(changedWhileStored(), checkOfFile() == FileCheck::noTrailer, namesUnchecked());
    if (!keepNewFile(destination, sound, metadataToRestore(fileIndex_), restoreRules_, name, verdict))
        fileFailed_ = true;
}

// A file restored completely gets its stored mode, owner (as root) and
// time before it takes its name; one that cannot have them is kept (its
// contents are right) and the run ends with status 1.
const EntryMetadata* CodingPass::metadataToRestore(uint32_t index) const {
    return metadataStored_ && index < fileMetadata_.size() ? &fileMetadata_[index].entry : nullptr;
}

void CodingPass::reportBadSize(const StoredFile& entry) {
    std::printf("bad size\n");
    reportError("%s: bad size for %s\n", archiveName_, printableName(entry.name.c_str()).c_str());
    badHeader_ = true;
}

// A stored file that is not extracted (its name is unsafe or it cannot be
// created): its data is decoded and discarded, and the run ends with
// status 1, since the file did not come out.
void CodingPass::skipListedFile(StreamFilter& filter, const StoredFile& entry) {
    filter.skipFile(entry.size);
    fileFailed_ = true;
}

void CodingPass::checkArchiveWrites(const ArithmeticCoder& coder) {
    if (!creating()) return;
    if (coder.writeError() != 0) failOnArchive(coder.writeError());
    if (std::ferror(archive_)) failOnArchive(EIO);
}

// A stored file the user did not ask for: decoded all the same (the files
// after it need the coder's state) and discarded without a line, unless
// the archive's body ends inside it.
void CodingPass::passOverFile(ArithmeticCoder& coder, const StoredFile& entry) {
    const int32_t storedType = coder.decompressByte();
    if (!coder.bodyExhausted()) {
        std::unique_ptr<StreamFilter> filter = makeDecodingFilter(storedType, coder, text_);
        filter->passOver(entry.size);
    }
    if (coder.bodyExhausted()) {
        printFileLineStart(entry);
        StreamFilter::reportFailure(printableName(entry.name.c_str()).c_str(), bodyEndVerdict());
    }
}

void CodingPass::codeFiles(ArithmeticCoder& coder) {
    const std::vector<StoredFile>& files = header_.files;
    for (size_t i = 0; i < files.size(); ++i) {
        const StoredFile& entry = files[i];
        const bool chosen = creating() || isChosen(choice_, entry.name.c_str());
        if (chosen) printFileLineStart(entry);
        total_ += entry.size;  // the summary counts only the files coded
        if (creating())
            compressListedFile(coder, entry);
        else if (chosen)
            extractListedFile(coder, entry);
        else
            passOverFile(coder, entry);
        ++fileIndex_;
        bodyCursor_ = position();
        // What follows the end of the body belongs to no file.
        if (!creating() && coder.bodyExhausted()) {
            truncated_ = true;
            return;
        }
    }
    // A line whose size, or the total with it, is out of range ends the
    // list: the files before it are coded, none after it.
    if (header_.endedByBadSize) {
        printFileLineStart(header_.badSizeLine);
        if (!creating()) reportBadSize(header_.badSizeLine);
    }
    if (header_.endedByLongLine) {
        printFileLineStart(header_.badSizeLine);
        std::printf("bad header line\n");
        reportBadHeaderLine(archiveName_);
        badHeader_ = true;
    }
}

// Reading from a pipe: the lines wait with the files, and the descriptors
// they keep open are allowed.
void CodingPass::startStreaming(ArithmeticCoder& coder) {
    coder_ = &coder;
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
    if (!file) fatalSystemError("memory file for the archive's end");
    trailer_ = readTrailer(file, header_, int64_t(image.size()));
    std::fclose(file);
    noteTrailerLocated(trailer_.located());
    if (!trailer_.located()) {
        // An archive that should end with a trailer and has none: the bytes
        // a complete body is read past are missing too.
        if (coder_ && firstLineKind_ != FirstLineKind::plain) coder_->requireWholeBody();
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
                      : check == FileCheck::checksum ? "ok"
                                                     : "ok, not checked";
        } else if (waiting.kind == waitingCompared) {
            verdict = changed ? StreamFilter::changedWhileStoredText : "identical  ";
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
        return "skipped    ";
    }
    return extractedVerdict(changed, unchecked, namesUnchecked());
}

// A file whose bytes match their checksum in an archive whose header or
// trailer is damaged is kept, but its name may be the damage: its line
// says so (the damage itself is said once on standard error).
bool CodingPass::namesUnchecked() const { return trailer_.state == TrailerState::damaged; }

// From a pipe the body's length is known only at the end: decoding every
// file must have taken exactly the body (a complete body's look-ahead
// read as real bytes of the trailer, or past the input's end).
bool CodingPass::streamedBodyFitsHeader(const ArithmeticCoder& coder) const {
    const int64_t bodyEnd = input_->total() - input_->trailerLength();
    const int level = levelOfFirstLine(header_.firstLine);
    const int64_t overread = level == 0 ? 0 : ArithmeticCoder::completeBodyOverread;
    return decodedTo_ + coder.bytesPastEnd() == bodyEnd + overread;
}

// Chosen names that the header does not hold are said before anything is
// decoded, not after a long decoding.
void CodingPass::reportChosenNamesMissing() {
    for (const StoredFile& entry : header_.files) isChosen(choice_, entry.name.c_str());
    for (const ExtraEntry& entry : extraEntries_) isChosen(choice_, entry.name.c_str());
    if (!reportNamesNotStored(choice_)) fileFailed_ = true;
}

// From a pipe the directory and link entries come with the trailer, at the
// end: a chosen name that no file line holds is said at once, as one the
// header lacks, and checkChosenNamesAtEnd gives the status once those
// entries have been seen (an empty directory or a link of that name is
// still made).
void CodingPass::reportChosenNamesNotListed() {
    for (const StoredFile& entry : header_.files) isChosen(choice_, entry.name.c_str());
    reportNamesNotStored(choice_, "the archive's header");
}

void CodingPass::checkChosenNamesAtEnd() {
    for (const ExtraEntry& entry : extraEntries_) isChosen(choice_, entry.name.c_str());
    if (!everyNameFound(choice_)) fileFailed_ = true;
}

void CodingPass::finish(ArithmeticCoder& coder) {
    if (!input_) moveTo(bodyCursor_);  // a pipe is where it is
    coder.flush();
    if (creating()) {
        writeTrailer();
        if (std::fflush(archive_) != 0) failOnArchive(errno);
        checkArchiveWrites(coder);
    }

    if (fseeko(archive_, 0, SEEK_END) != 0) failOnArchive(errno);
    const int64_t archiveSize = position();
    if (std::fclose(archive_) != 0 && creating()) failOnArchive(errno);
    archive_ = nullptr;
    // The archive takes its name only now that it is complete, and not if
    // something of that name has appeared since the run began.
    if (creating() && archiveMadeByThisRun() &&
        !(replaceArchive ? commitWorkFileReplacing(newArchive) : commitWorkFile(newArchive))) {
        fatalSystemError(archiveName_);
    }

    std::fputs(summaryFigures(creating(), archiveSize, total_, elapsedMilliseconds()).c_str(), stdout);
    if (!creating() && checkOfFile() == FileCheck::plainArchive) std::printf("; the archive carries no checksums");
    std::printf("\n");
}

int CodingPass::execute(const NameChoice& chosen, const ArchiveHeader* header) {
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
        if (!archive_) fatalSystemError(archiveName_);
    }
    ArithmeticCoder coder(mode_, archive_, level_, bodyLength);
    if (input_) startStreaming(coder);
    // A short input may have ended with its header, before the coder was
    // there to be told that the trailer is missing.
    if (input_ && input_->ended() && !trailer_.located() && firstLineKind_ != FirstLineKind::plain)
        coder.requireWholeBody();
    if (bodyMayBeCut_) coder.requireWholeBody();
    bodyCursor_ = position();
    total_ = 0;
    // Directories come before the files, which may lie in them, and links
    // after all files, so that no file is written where a link stands.
    const bool extracting = !creating() && !testing_;
    EntryExtraction entries(targetDirectory_, restoreRules_, relativeNames_);
    if (extracting && !input_) entries.makeDirectories(extraEntries_, choice_);
    codeFiles(coder);
    if (input_) {
        decodedTo_ = position();
        if (!input_->readToEnd()) fatalSystemError(archiveName_);
        takeTrailer();
        if (trailer_.located() && !truncated_ && !streamedBodyFitsHeader(coder)) reportHeaderOrTrailerDamage();
        checkChosenNamesAtEnd();
        if (extracting) entries.makeDirectories(extraEntries_, choice_);
        settleWaitingFiles();
    } else {
        checkBodyFitsHeader(coder);
    }
    if (extracting) {
        entries.makeLinks(extraEntries_, choice_);
        entries.finish();
        if (!entries.allSound()) fileFailed_ = true;
    }
    finish(coder);
    heldOutput_.release();
    std::fflush(stdout);
    return (fileFailed_ || truncated_ || endDamaged_ || badHeader_) ? 1 : 0;
}

// Opens the directory that will hold the new archive and creates the
// archive there under a temporary name; ends the run when the archive's
// name exists (even as a dangling symbolic link) or nothing can be made.
std::FILE* createArchive(const char* archiveName) {
    if (standardArchiveOutput >= 0) {
        std::FILE* archive = openArchiveOutput(standardArchiveOutput);
        if (!archive) fatalSystemError(archiveName);
        return archive;
    }
    std::string leaf;
    const int directory = openArchiveDirectory(archiveName, replaceArchive, leaf);
    std::FILE* archive = createWorkFile(directory, leaf, true, newArchive);
    if (!archive) {
        fatalSystemError(archiveName);
    }
    return archive;
}

// The directory in which an archive is extracted or compared: the current
// one, or the one given with -C.
int openTargetDirectory(const char* name) {
    if (!name) return AT_FDCWD;
    const int directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fatalSystemError(name);
    }
    return directory;
}

// No archive name: the usage text, unless the options asked for something
// that needs an archive; a script whose archive variable came out empty
// must not take the usage text for a test that passed.
int answerMissingArchive(const CommandLine& line) {
    switch (line.action) {
    case Action::test: reportError("No archive to test\n"); return 1;
    case Action::list: reportError("No archive to list\n"); return 1;
    case Action::create: reportError("No archive to create\n"); return 1;
    case Action::extract: reportError("No archive to extract\n"); return 1;
    default: break;
    }
    if (line.directory) {
        reportError("No archive to extract into %s\n", line.directory);
        return 1;
    }
    printUsage();
    return 0;
}

// Whether standard input may hold names a user meant for a new archive: a
// pipe, or a file with bytes left (not a terminal, not /dev/null).
bool inputMayHoldNames() {
    struct stat info;
    if (isatty(STDIN_FILENO) || fstat(STDIN_FILENO, &info) != 0) return false;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) return false;
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && info.st_size > at;
}

}  // namespace

std::FILE* writeArchiveHeader(const char* archiveName, char option, WalkedNames walked, bool& everyFileListed,
                              ArchiveHeader& header, std::vector<FilterChoice>& choices,
                              std::vector<ExtraEntry>& extraEntries) {
    std::FILE* archive = createArchive(archiveName);
    std::string bytes = firstLineBytes(option);
    int32_t total = 0;
    size_t stored = 0;
    const auto listFile = [&](const std::string& name) {
        if (appendHeaderLine(bytes, name.c_str(), total) != HeaderLineResult::written) {
            everyFileListed = false;
            return false;
        }
        ++stored;
        return true;
    };
    StoragePlan plan = planArchive(std::move(walked), listFile);
    if (!plan.everyEntryTaken) everyFileListed = false;
    extraEntries = std::move(plan.extras);
    choices.clear();
    for (PlannedFile& file : plan.files) choices.push_back(std::move(file.choice));
    // Not one listed file could be stored (every name mistyped, say): an
    // archive of nothing would only turn the corrected command into an
    // extraction.
    if (stored == 0 && extraEntries.empty()) {
        std::fclose(archive);
        discardWorkFile(newArchive);
        fatalError("%s: no files to store\n", archiveName);
    }
    bytes.push_back(char(headerEndByte));
    if (std::fwrite(bytes.data(), 1, bytes.size(), archive) != bytes.size() || std::fflush(archive) != 0)
        failArchiveWrite(archiveName, errno);
    // The header as a reader takes it in, from the very bytes written.
    std::FILE* written = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!written || readArchiveHeader(written, header) != HeaderReading::complete) failArchiveWrite(archiveName, errno);
    std::fclose(written);
    return archive;
}

int runCodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, const NameChoice& chosen,
                  int targetDirectory) {
    CodingPass pass(archiveName, archive, mode, targetDirectory);
    return pass.execute(chosen);
}

int runCreatingPass(const char* archiveName, std::FILE* archive, const ArchiveHeader& header,
                    const std::vector<FilterChoice>& choices, std::vector<ExtraEntry> extraEntries) {
    CodingPass pass(archiveName, archive, CoderMode::compress, AT_FDCWD, false, &choices, std::move(extraEntries));
    return pass.execute({}, &header);
}

int runTestPass(const char* archiveName, std::FILE* archive, const NameChoice& chosen) {
    CodingPass pass(archiveName, archive, CoderMode::decompress, AT_FDCWD, true);
    return pass.execute(chosen);
}

namespace {

// A failure that ended a segmented run: its message on standard error, its status.
int statusAfterFailure(const Failure& failure) {
    reportError("%s", failure.message.c_str());
    return failure.status;
}

int statusOf(const Expected<int>& status) { return status ? status.value() : statusAfterFailure(status.failure()); }

// The lines a run prints are its answer (a listing, a test's verdicts, the
// usage text): lost on a full disk or a closed pipe, they end the run with
// status 1, as for any other file that could not be written.
// The cause is known only when the last flush is the one that fails.
bool standardOutputWritten() {
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return true;
    if (flushed)
        reportError("standard output: write error\n");
    else
        reportSystemError("standard output");
    return false;
}

// What a run that answers on standard output shows: a listing, a test's
// verdicts, the usage text or the version; nullptr for a run whose result
// is the files it writes.
const char* answerShown(const CommandLine& line) {
    switch (line.action) {
    case Action::list: return "listing";
    case Action::test: return "test's results";
    case Action::help: return "usage text";
    case Action::version: return "version";
    default: break;
    }
    return line.archiveName || line.directory ? nullptr : "usage text";
}

// Standard output closed when the program started (now /dev/null): the
// answer of such a run would reach no one, which is no success.
bool answerCanBeShown(const CommandLine& line) {
    const char* answer = answerShown(line);
    if (!answer || !closedAtStart(STDOUT_FILENO)) return true;
    reportError("standard output: closed when the program started, so the %s would be shown nowhere\n", answer);
    return false;
}

// Create mode: the names given, or those on standard input, then the
// header and the coding pass.
int createNewArchive(const CommandLine& line, const std::vector<std::string>& names, bool namesFollowed) {
    bool everyNameTaken = true;
    const std::vector<std::string> given =
        namesFollowed ? names : namesFromStandardInput(line.archiveName, line.nullSeparated, everyNameTaken);
    // An empty list is most likely a mistyped extraction: no archive.
    if (given.empty()) {
        fatalError("%s: no files to store\n", line.archiveName);
    }
    // Directories given are walked once, before the archive in work
    // exists (so it is never stored), and the total of what they hold
    // decides whether the archive is segmented.
    WalkedNames walked = walkNames(given);
    SegmentRequest segments = segmentRequestFor(line, walked.files);
    segments.standardOutput = standardArchiveOutput;
    if (segments.segmentSize != 0) {
        const Expected<int> status = createSegmentedArchive(line.archiveName, line.option, std::move(walked), segments);
        if (!status) return statusAfterFailure(status.failure());
        return everyNameTaken ? status.value() : 1;
    }
    bool everyFileListed = everyNameTaken;
    ArchiveHeader header;
    std::vector<FilterChoice> choices;
    std::vector<ExtraEntry> extraEntries;
    std::FILE* archive = writeArchiveHeader(line.archiveName, line.option, std::move(walked), everyFileListed, header,
                                            choices, extraEntries);
    const int status = runCreatingPass(line.archiveName, archive, header, choices, std::move(extraEntries));
    // An archive without a file the user listed is not a success.
    return everyFileListed ? status : 1;
}

// An archive named "-", /dev/stdin or /dev/stdout is standard input or
// output.  "-" is the output of a new archive when -c is given or names
// follow it ("zerva - FILE... > a.zrv") without -C, and the input
// otherwise.
enum class StandardArchive { none, output, input };

StandardArchive standardArchiveOf(const CommandLine& line, bool namesFollowed) {
    const char* name = line.archiveName;
    const bool dash = std::strcmp(name, "-") == 0;
    if (dash || std::strcmp(name, "/dev/stdout") == 0) {
        // With -C the run can only read.
        const bool automaticCreate = line.action == Action::automatic && !line.directory && (namesFollowed || !dash);
        if (line.action == Action::create || automaticCreate) return StandardArchive::output;
        if (!dash) fatalError("%s: an archive is not read from standard output\n", name);
        return StandardArchive::input;
    }
    if (std::strcmp(name, "/dev/stdin") != 0) return StandardArchive::none;
    if (line.action == Action::create) fatalError("%s: an archive is not written to standard input\n", name);
    return StandardArchive::input;
}

// A new archive on standard output, never on a terminal; the lines of the
// run go to standard error, and a closed pipe is a failed write (status 1).
int createOnStandardOutput(const CommandLine& line, const std::vector<std::string>& names, bool namesFollowed) {
    if (isatty(STDOUT_FILENO)) {
        fatalError("will not write an archive to a terminal\n");
    }
    if (line.directory) {
        fatalError("%s: -C applies only to extracting or comparing\n", line.directory);
    }
    standardArchiveOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (standardArchiveOutput < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) fatalSystemError("standard output");
    run.progressOnTerminal = isatty(STDOUT_FILENO) != 0;
    signal(SIGPIPE, SIG_IGN);
    return createNewArchive(line, names, namesFollowed);
}

// A segmented archive from a pipe needs its index, which comes after the
// header, before any member: it is copied to a file without a name in
// $TMPDIR (or /tmp) and read from there.
std::FILE* copyOfInput(const char* shown, ArchiveInput& input) {
    const char* directory = std::getenv("TMPDIR");
    if (!directory || !*directory) directory = "/tmp";
    // A failure names what the file was for: "copy of the segmented archive in DIR: ...".
    const std::string place = std::string("copy of the segmented archive in ") + directory;
    const int descriptor = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::FILE* copy = descriptor >= 0 ? fdopen(descriptor, "w+b") : nullptr;
    if (!copy) fatalSystemError(place.c_str());
    reportError("%s: a segmented archive is read from a copy in %s\n", shown, directory);
    char buffer[64 * 1024];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, input.file())) > 0;) {
        if (std::fwrite(buffer, 1, n, copy) != n) fatalSystemError(place.c_str());
    }
    if (std::ferror(input.file())) fatalSystemError(shown);
    if (std::fflush(copy) != 0 || fseeko(copy, 0, SEEK_SET) != 0) fatalSystemError(place.c_str());
    std::fclose(input.file());
    return copy;
}

// An archive read from standard input, once, without seeking: decoded as it
// comes (the trailer held back), or for a listing, the header and then the
// trailer among the last bytes.
int readStandardInput(const CommandLine& line, const std::vector<std::string>& names, const char* shown) {
    if (isatty(STDIN_FILENO)) {
        fatalError("will not read an archive from a terminal\n");
    }
    const NameChoice chosen = chooseNames(names, isOptionWord);
    ArchiveInput input(STDIN_FILENO);
    if (!input.file()) fatalSystemError(shown);
    if (input.beginsWith(segmentedMagic)) {
        std::FILE* copy = copyOfInput(shown, input);
        const SegmentedAction action = line.action == Action::test   ? SegmentedAction::test
                                       : line.action == Action::list ? SegmentedAction::list
                                                                     : SegmentedAction::extract;
        const int targetDirectory = action == SegmentedAction::extract ? openTargetDirectory(line.directory) : AT_FDCWD;
        return statusOf(readSegmentedArchive(shown, copy, chosen, {action, targetDirectory, line.threads}));
    }
    if (line.action == Action::list) {
        ArchiveHeader header;
        readArchiveHeader(input.file(), header);
        // However many files, their trailer's checksums and metadata stay.
        input.holdBack(zvc2MinimumSize(uint32_t(header.files.size())), nullptr);
        if (!input.readToEnd()) fatalSystemError(shown);
        std::FILE* image = memoryFile(header.bytes + input.bytesFrom(header.bodyStart()));
        if (!image) fatalSystemError("memory file for the archive's end");
        std::fclose(input.file());
        return listArchive(shown, image, chosen);
    }
    const bool testing = line.action == Action::test;
    const int targetDirectory = testing ? AT_FDCWD : openTargetDirectory(line.directory);
    CodingPass pass(shown, input.file(), CoderMode::decompress, targetDirectory, testing);
    pass.streamFrom(input);
    return pass.execute(chosen);
}

int runArguments(int argc, char** argv) {
    run.progressOnTerminal = isatty(STDOUT_FILENO) != 0;
    installWorkFileCleanup();
    const CommandLine line = parseCommandLine(argc, argv);
    if (!answerCanBeShown(line)) return 1;
    if (line.action == Action::help) {
        printUsage();
        return 0;
    }
    if (line.action == Action::version) {
        printVersion();
        return 0;
    }
    if (!line.archiveName) return answerMissingArchive(line);
    const char* archiveName = line.archiveName;
    if (archiveName[0] == '\0') {
        fatalError("empty name given as the archive\n");
    }
    const bool namesFollowed = line.firstName < argc;
    const std::vector<std::string> names(argv + std::min(line.firstName, argc), argv + argc);
    const NameChoice chosen = chooseNames(names, isOptionWord);
    // An archive read here may come from elsewhere under any name (a loop
    // over downloaded files): its name goes into messages escaped.
    const std::string shownName = printableName(archiveName);
    const char* shown = shownName.c_str();

    switch (standardArchiveOf(line, namesFollowed)) {
    case StandardArchive::output: return createOnStandardOutput(line, names, namesFollowed);
    case StandardArchive::input:
        if (std::find(names.begin(), names.end(), std::string()) != names.end()) {
            fatalError("empty name\n");
        }
        return readStandardInput(line, names, shown);
    case StandardArchive::none: break;
    }

    // -c never reads an archive: one that is there stops the run before
    // anything is read, unless -f lets the new one replace it.
    if (line.action == Action::create) {
        struct stat info;
        if (!line.force && lstat(archiveName, &info) == 0) {
            fatalError("%s: archive exists (use -f to replace it)\n", shown);
        }
        replaceArchive = line.force;
        return createNewArchive(line, names, namesFollowed);
    }

    std::FILE* existing = openRegularFile(AT_FDCWD, archiveName);
    const int openError = existing ? 0 : errno;
    // Names that choose stored files: an empty one would choose every file,
    // as "/" does.
    if ((existing || line.action != Action::automatic) &&
        std::find(names.begin(), names.end(), std::string()) != names.end()) {
        fatalError("empty name\n");
    }
    // Testing and listing read an archive that must exist; they never create
    // one, and write no file anywhere.
    if (line.action == Action::test || line.action == Action::list) {
        if (!existing) {
            errno = openError;
            reportOpenFailure(shown);
            return 1;
        }
        if (isSegmentedArchive(existing)) {
            const SegmentedAction action = line.action == Action::test ? SegmentedAction::test : SegmentedAction::list;
            return statusOf(readSegmentedArchive(shown, existing, chosen, {action, AT_FDCWD, line.threads}));
        }
        return line.action == Action::test ? runTestPass(shown, existing, chosen) : listArchive(shown, existing, chosen);
    }

    if (existing) {
        // The same command run twice (a backup made from a list of names)
        // reads the archive the first run made: say so, once.
        if (line.action == Action::automatic && !namesFollowed && inputMayHoldNames())
            reportError(
                "%s: the archive exists and is read; the names on standard input are not (use -c -f to "
                "make it anew)\n",
                shown);
        const int targetDirectory = openTargetDirectory(line.directory);
        if (isSegmentedArchive(existing))
            return statusOf(readSegmentedArchive(shown, existing, chosen,
                                                 {SegmentedAction::extract, targetDirectory, line.threads}));
        return runCodingPass(shown, existing, CoderMode::decompress, chosen, targetDirectory);
    }
    if (openError != ENOENT || line.action == Action::extract) {
        errno = openError;
        reportOpenFailure(shown);
        endFailedRun();
    }
    if (line.directory) {
        fatalError("%s: -C applies only to extracting or comparing (%s does not exist)\n", line.directory, archiveName);
    }
    return createNewArchive(line, names, namesFollowed);
}

}  // namespace

int runProgram(int argc, char** argv) {
    int status = 1;
    try {
        status = runArguments(argc, argv);
    } catch (const StreamFailure& failure) {
        // The one stream of the run could not go on: the run ends.
        endRunOnStreamFailure(failure);
    }
    return standardOutputWritten() ? status : 1;
}

}  // namespace zerva
