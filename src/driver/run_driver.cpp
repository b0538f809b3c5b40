// One run: the mode decision, a new archive's header, and the coding pass
// with its per-file lines and summary.  The header lines and the coded body
// share one archive stream; the pass moves between the next unread header
// line (headerCursor) and the end of the coded data (bodyCursor).  After
// the body comes the checksum trailer: written after the last file when
// creating, found and checked before the first file when reading.
#include "driver/run_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "driver/archive_header.h"
#include "driver/archive_listing.h"
#include "driver/archive_trailer.h"
#include "driver/command_line.h"
#include "driver/file_access.h"
#include "driver/file_order.h"
#include "driver/filter_selection.h"
#include "framework/run_state.h"
#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "predict/coding_state.h"

namespace zerva {

namespace {

// A new archive that cannot be written completely is useless, and a later
// run would take it for one to extract: report the error, remove the
// archive (this run created it) and end the run.
[[noreturn]] void failArchiveWrite(const char* archiveName, int error) {
    errno = error ? error : EIO;
    reportSystemError(archiveName);
    unlink(archiveName);
    std::exit(1);
}

// The file being extracted, so that a run that ends on a fatal error in
// the middle of it (out of memory, no temporary file) does not leave a
// partial file behind.
const char* outputInProgress = nullptr;

void removeOutputInProgress() {
    if (outputInProgress) unlink(outputInProgress);
}

int64_t sizeOfOpenFile(std::FILE* f) {
    struct stat info;
    return fstat(fileno(f), &info) == 0 ? int64_t(info.st_size) : -1;
}

std::vector<std::string> namesFromStandardInput() {
    // The prompt is for someone typing; a list from a pipe or a file needs none.
    if (isatty(STDIN_FILENO)) {
        std::printf("Enter names of files to compress, followed by blank line\n");
        std::fflush(stdout);
    }
    std::vector<std::string> names;
    LineBuffer line;
    while (readLine(stdin, line) && line.length > 0) names.emplace_back(line.text);
    return names;
}

// A name that extraction refuses is still stored (it can be compared), but
// the user learns now that it will never come out.
void warnIfNeverExtracted(const char* name) {
    if (isUnsafePath(name)) reportError("%s: absolute or .. names are only compared, never extracted\n", name);
}

class CodingPass {
public:
    // `testing`: decode and check every file without writing any.
    CodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, bool testing = false)
        : archiveName_(archiveName), archive_(archive), mode_(mode), testing_(testing) {}

    int execute(bool namesFollowed);

private:
    bool creating() const { return mode_ == CoderMode::compress; }
    void readFirstLine();
    void findBody();
    int64_t findTrailer();
    void expectChecksum(StreamFilter& filter);
    void writeTrailer();
    void codeFiles(ArithmeticCoder& coder);
    void compressListedFile(ArithmeticCoder& coder, const FileLine& entry);
    void extractListedFile(ArithmeticCoder& coder, const FileLine& entry);
    void skipListedFile(StreamFilter& filter, const FileLine& entry);
    void checkArchiveWrites(const ArithmeticCoder& coder);
    void finish(ArithmeticCoder& coder, bool namesFollowed);
    void moveTo(int64_t position);
    int64_t position() const { return int64_t(ftello(archive_)); }
    [[noreturn]] void failOnArchive(int error);

    const char* archiveName_;
    std::FILE* archive_;
    CoderMode mode_;
    bool testing_;
    bool marked_ = false;  // the first line says that a checksum trailer ends the archive
    int64_t headerCursor_ = 0;
    int64_t bodyStart_ = 0;
    int64_t bodyCursor_ = 0;
    int32_t total_ = 0;
    bool fileFailed_ = false;  // a file was not stored as listed, or not extracted, restored, written or identical
    bool truncated_ = false;   // the body ran out before the last listed file
    bool endDamaged_ = false;  // a marked archive whose trailer is missing or damaged
    ContentDigest headerDigest_;         // creating: the header's bytes, for the trailer
    std::vector<uint64_t> fileDigests_;  // creating: of the files coded; reading: the stored ones (when valid)
    bool checking_ = false;              // reading: the trailer is valid, every file is checked
    uint32_t fileIndex_ = 0;             // of the file in work, in header order
};

void CodingPass::failOnArchive(int error) {
    if (creating()) failArchiveWrite(archiveName_, error);
    errno = error;
    reportSystemError(archiveName_);
    std::exit(1);
}

void CodingPass::moveTo(int64_t target) {
    // In update mode a seek also writes out what the stream holds, so a
    // full disk can show here first.
    if (fseeko(archive_, off_t(target), SEEK_SET) != 0) failOnArchive(errno);
}

void CodingPass::readFirstLine() {
    LineBuffer line;
    if (!readLine(archive_, line) || !isArchiveFirstLine(line)) {
        reportError("%s: not a zerva file\n", archiveName_);
        std::exit(1);
    }
    resizeHistoryBuffer(levelOfFirstLine(line));
    marked_ = isMarkedFirstLine(line);
    headerCursor_ = position();
}

void CodingPass::findBody() {
    if (creating()) {
        if (fseeko(archive_, 0, SEEK_END) != 0) failOnArchive(errno);
        return;
    }
    for (;;) {
        const int c = getc_unlocked(archive_);
        if (c == headerEndByte) return;
        if (c == EOF) {
            reportError("Archive %s is incomplete\n", archiveName_);
            std::exit(1);
        }
    }
}

// Reading a marked archive: the trailer must end it.  Returns the length of
// the body, which ends where the trailer begins.  Without a valid trailer
// nothing can be checked, which the run says once and ends with status 1.
int64_t CodingPass::findTrailer() {
    if (creating() || !marked_) return ArithmeticCoder::bodyToEndOfFile;
    const TrailerReading trailer = zerva::findTrailer(archive_, headerCursor_, bodyStart_);
    if (trailer.status == TrailerStatus::valid) {
        checking_ = true;
        fileDigests_ = trailer.fileDigests;
        return trailer.start - bodyStart_;
    }
    reportUnusableTrailer(archiveName_, trailer.status, ": files are not checked");
    endDamaged_ = true;
    return trailer.status == TrailerStatus::damaged ? trailer.start - bodyStart_ : ArithmeticCoder::bodyToEndOfFile;
}

void CodingPass::expectChecksum(StreamFilter& filter) {
    if (checking_ && fileIndex_ < fileDigests_.size()) filter.expectDigest(fileDigests_[fileIndex_]);
}

void CodingPass::writeTrailer() {
    const std::string trailer = trailerBytes(fileDigests_, headerDigest_);
    if (std::fwrite(trailer.data(), 1, trailer.size(), archive_) != trailer.size()) failOnArchive(errno);
}

void CodingPass::compressListedFile(ArithmeticCoder& coder, const FileLine& entry) {
    std::FILE* input = openInputFile(entry.name);
    if (!input) {
        reportOpenFailure(entry.name);
        std::exit(1);
    }
    const int64_t sizeAtOpen = sizeOfOpenFile(input);
    std::unique_ptr<StreamFilter> filter = selectFilter(entry.name, &coder);
    filter->compressFile(input, entry.size);
    fileDigests_.push_back(filter->contentDigest());
    std::printf(" -> %4d   \n", int32_t(position() - bodyCursor_));
    filter.reset();
    // The body holds exactly the size of the header line: a file that has
    // shrunk since is padded with bytes 255, one that has grown is cut.
    // Either way the stored copy is not the file, which the run must say.
    const int64_t sizeNow = sizeOfOpenFile(input);
    if (std::ferror(input)) {
        reportError("%s: read error, the stored copy is not the file\n", entry.name);
        fileFailed_ = true;
    } else if (sizeAtOpen != entry.size || sizeNow != entry.size) {
        reportError("%s: changed while it was being stored (%lld bytes now, %d in the archive)\n", entry.name,
                    static_cast<long long>(sizeNow), entry.size);
        fileFailed_ = true;
    }
    std::fclose(input);
    checkArchiveWrites(coder);
}

void CodingPass::extractListedFile(ArithmeticCoder& coder, const FileLine& entry) {
    run.filterType = coder.decompressByte();
    if (coder.bodyExhausted()) {
        StreamFilter::reportTruncation();
        return;
    }
    std::unique_ptr<StreamFilter> filter = selectFilter(nullptr, &coder);
    expectChecksum(*filter);
    if (testing_) {
        if (!filter->testFile(entry.size)) fileFailed_ = true;
        return;
    }
    if (isUnsafePath(entry.name)) {
        reportError("%s: unsafe path\n", entry.name);
        skipListedFile(*filter, entry);
        return;
    }
    // An existing file is compared, never overwritten; one that is not
    // the stored file makes the run end with status 1, as cmp does.
    if (std::FILE* existing = openInputFile(entry.name)) {
        if (!filter->compareFile(existing, entry.size)) fileFailed_ = true;
        std::fclose(existing);
        return;
    }
    // A new file is never made through a linked directory: it would land
    // outside the current directory.
    if (passesThroughSymbolicLink(entry.name)) {
        reportError("%s: unsafe path\n", entry.name);
        skipListedFile(*filter, entry);
        return;
    }
    std::FILE* output = createNewFile(entry.name);
    if (!output) {
        reportSystemError(entry.name);
        skipListedFile(*filter, entry);
        return;
    }
    outputInProgress = entry.name;
    bool kept = filter->extractFile(output, entry.name, entry.size);
    outputInProgress = nullptr;
    if (std::fclose(output) != 0 && kept) {
        reportSystemError(entry.name);
        kept = false;
    }
    if (!kept) {
        unlink(entry.name);
        fileFailed_ = true;
    }
}

// A stored file that is not extracted (its name is unsafe or it cannot be
// created): its data is decoded and discarded, and the run ends with
// status 1, since the file did not come out.
void CodingPass::skipListedFile(StreamFilter& filter, const FileLine& entry) {
    filter.skipFile(entry.size);
    fileFailed_ = true;
}

void CodingPass::checkArchiveWrites(const ArithmeticCoder& coder) {
    if (!creating()) return;
    if (coder.writeError() != 0) failOnArchive(coder.writeError());
    if (std::ferror(archive_)) failOnArchive(EIO);
}

void CodingPass::codeFiles(ArithmeticCoder& coder) {
    LineBuffer line;
    for (;;) {
        moveTo(headerCursor_);
        if (!readLine(archive_, line)) break;
        const FileLine entry = parseFileLine(line);
        total_ = addToTotal(total_, entry.size);
        std::printf("%d\t%s", entry.size, entry.name);
        std::printf(": ");
        if (entry.size < 0 || total_ < 0) break;
        headerCursor_ = position();
        moveTo(bodyCursor_);
        if (creating())
            compressListedFile(coder, entry);
        else
            extractListedFile(coder, entry);
        ++fileIndex_;
        bodyCursor_ = position();
        // What follows the end of the body belongs to no file.
        if (!creating() && coder.bodyExhausted()) {
            truncated_ = true;
            break;
        }
    }
}

void CodingPass::finish(ArithmeticCoder& coder, bool namesFollowed) {
    moveTo(bodyCursor_);
    coder.flush();
    if (creating()) {
        writeTrailer();
        if (std::fflush(archive_) != 0) failOnArchive(errno);
        checkArchiveWrites(coder);
    }
    if (!creating() && namesFollowed && !testing_) std::printf("No more files to extract\n");

    if (fseeko(archive_, 0, SEEK_END) != 0) failOnArchive(errno);
    const int32_t archiveSize = int32_t(position());
    if (std::fclose(archive_) != 0 && creating()) failOnArchive(errno);
    archive_ = nullptr;

    const int32_t original = total_;
    if (creating())
        std::printf("%d -> %d", original, archiveSize);
    else
        std::printf("%d -> %d", archiveSize, original);
    const int64_t elapsed = elapsedMilliseconds();
    if (archiveSize > 0 && original > 0 && elapsed > 0) {
        std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)", archiveSize * 8.0 / original,
                    double(elapsed) * 0.001, double(original) / double(elapsed));
    }
    if (!creating() && !marked_) std::printf("; the archive carries no checksums");
    std::printf("\n");
}

int CodingPass::execute(bool namesFollowed) {
    readFirstLine();
    findBody();
    bodyStart_ = position();
    if (creating() && !digestHeader(archive_, bodyStart_, headerDigest_)) failOnArchive(errno ? errno : EIO);
    const int64_t bodyLength = findTrailer();
    moveTo(bodyStart_);
    // In extract mode above level 0 the coder reads its first four bytes.
    ArithmeticCoder coder(mode_, archive_, bodyLength);
    bodyCursor_ = position();
    total_ = 0;
    codeFiles(coder);
    finish(coder, namesFollowed);
    std::fflush(stdout);
    return (fileFailed_ || truncated_ || endDamaged_) ? 1 : 0;
}

}  // namespace

bool writeArchiveHeader(const char* archiveName, char option, const std::vector<std::string>* names) {
    const std::vector<std::string> given = names ? *names : namesFromStandardInput();
    // An empty list is most likely a mistyped extraction: no archive.
    if (given.empty()) {
        reportError("%s: no files to store\n", archiveName);
        std::exit(1);
    }
    std::FILE* archive = createNewFile(archiveName);
    if (!archive) {
        reportSystemError(archiveName);
        std::exit(1);
    }
    if (!writeFirstLine(archive, option)) failArchiveWrite(archiveName, errno);
    bool everyFileListed = true;
    int32_t total = 0;
    for (const std::string& name : storageOrder(given)) {
        switch (writeHeaderLine(archive, name.c_str(), total)) {
        case HeaderLineResult::written: warnIfNeverExtracted(name.c_str()); break;
        case HeaderLineResult::leftOut: everyFileListed = false; break;
        case HeaderLineResult::writeFailed: failArchiveWrite(archiveName, errno);
        }
    }
    if (putc_unlocked(headerEndByte, archive) == EOF) failArchiveWrite(archiveName, errno);
    if (std::fclose(archive) != 0) failArchiveWrite(archiveName, errno);
    return everyFileListed;
}

int runCodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, bool namesFollowed) {
    CodingPass pass(archiveName, archive, mode);
    return pass.execute(namesFollowed);
}

int runTestPass(const char* archiveName, std::FILE* archive) {
    CodingPass pass(archiveName, archive, CoderMode::decompress, true);
    return pass.execute(false);
}

int runProgram(int argc, char** argv) {
    run.progressOnTerminal = isatty(STDOUT_FILENO) != 0;
    if (argc <= 1) {
        printUsage();
        return 0;
    }
    int next = 1;
    char option = defaultOption;
    OptionKind kind = OptionKind::level;
    if (argv[next][0] == '-') {
        kind = kindOfOption(argv[next]);
        if (kind == OptionKind::level) option = checkedOption(argv[next]);
        ++next;
    }
    if (next >= argc) {
        printUsage();
        return 0;
    }
    const char* archiveName = argv[next++];
    const bool namesFollowed = next < argc;

    // Testing and listing read an archive that must exist; they never create one.
    if (kind != OptionKind::level) {
        std::FILE* existing = std::fopen(archiveName, "rb");
        if (!existing) {
            reportSystemError(archiveName);
            return 1;
        }
        return kind == OptionKind::test ? runTestPass(archiveName, existing) : listArchive(archiveName, existing);
    }

    if (std::FILE* existing = std::fopen(archiveName, "rb")) {
        std::atexit(removeOutputInProgress);
        return runCodingPass(archiveName, existing, CoderMode::decompress, namesFollowed);
    }

    bool everyFileListed;
    if (namesFollowed) {
        const std::vector<std::string> names(argv + next, argv + argc);
        everyFileListed = writeArchiveHeader(archiveName, option, &names);
    } else {
        everyFileListed = writeArchiveHeader(archiveName, option, nullptr);
    }
    std::FILE* archive = openForUpdate(archiveName);
    if (!archive) {
        reportSystemError(archiveName);
        std::exit(1);
    }
    const int status = runCodingPass(archiveName, archive, CoderMode::compress, false);
    // An archive without a file the user listed is not a success.
    return everyFileListed ? status : 1;
}

}  // namespace zerva
