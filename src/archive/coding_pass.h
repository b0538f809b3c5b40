// The coding pass of a single-stream archive: the header's file lines in
// memory, the body coded or decoded in one sweep through one StreamEngine,
// and the checksum trailer after it.  One class serves writing, reading
// from a file and reading from a pipe; its parts live in archive_writer.cpp,
// archive_reader.cpp, pipe_reader.cpp, copy_extraction.cpp and
// coding_pass.cpp.  Internal to this directory.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/archive_writer.h"
#include "archive/stream_progress_line.h"
#include "archive/kept_originals.h"
#include "files/entry_extraction.h"
#include "files/entry_restore.h"
#include "files/file_destination.h"
#include "files/file_spool.h"
#include "files/name_choice.h"
#include "files/work_file.h"
#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "format/entry_metadata.h"
#include "framework/content_digest.h"
#include "framework/stream_filter.h"
#include "framework/verdict_words.h"
#include "platform/failure.h"
#include "stream/stream_engine.h"
#include "wrt/filter_choice.h"

namespace zerva {

// A file's line opens with its size and its name, the name with its
// control bytes escaped (as in every message): neither a stored name from
// an archive made elsewhere nor a listed name from a directory someone
// else can write to may write to the terminal.
void printFileLineStart(const StoredFile& entry, OutputSink& output);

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
    // `newArchive`: creating, the archive in work that takes its name
    // when the pass succeeds (null for an archive the pass was handed).
    CodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, int targetDirectory = AT_FDCWD,
               bool testing = false, const std::vector<FilterChoice>* choices = nullptr,
               std::vector<ExtraEntry> extraEntries = {}, NewArchive* newArchive = nullptr,
               bool progressOnTerminal = false, const RunClock& clock = RunClock())
        : output_(OutputSink::Kind::direct, progressOnTerminal),
          clock_(clock),
          archiveName_(archiveName),
          archive_(archive),
          mode_(mode),
          targetDirectory_(targetDirectory),
          testing_(testing),
          choices_(choices),
          newArchive_(newArchive) {
        trailerContents_.extraEntries = std::move(extraEntries);
    }

    // `chosen`: the stored names to extract or compare; none means all.
    // `header`: the archive's header, already read (creating); null when
    // the pass reads it from the archive's start.
    // Returns the exit status, or the failure that ended the pass (the new
    // archive in work is then discarded).
    Expected<int> execute(const NameChoice& chosen, const ArchiveHeader* header = nullptr);

    // Reading from a pipe: `input` is the archive's stream (its file the
    // pass's archive).  Its trailer comes last, so the files wait for it:
    // the bytes of extracted ones in one spool, to be written out under
    // their names once checked, and every line until its verdict is known.
    void streamFrom(ArchiveInput& input) { input_ = &input; }

    // Creating: the files stored as copy entries, which get their lines and
    // their entries once every file is coded.
    void storeCopies(std::vector<PendingCopy> copies) { pendingCopies_ = std::move(copies); }

    // -q: the file lines (and the progress counter) are left out; failures
    // and the summary are not.
    void leaveOutFileLines() { quiet_ = true; }

    // --overwrite: an existing regular file whose contents differ is
    // replaced, once the new one in work has matched its checksum.
    void replaceDifferingFiles() { overwrite_ = true; }

    // The run's progress line goes to `target` (nothing when it is not
    // shown, or with leaveOutFileLines).
    void drawRunProgress(const ProgressLineTarget& target) { progressTarget_ = target; }

private:
    struct Stopped {
        Failure failure;
    };
    int runPass(const NameChoice& chosen, const ArchiveHeader* header);
    bool creating() const { return mode_ == CoderMode::compress; }
    FilterChoice choiceOfFile() const;
    void readHeader();
    void takeFirstLine();
    int64_t findTrailer();
    void takeMetadata();
    void reportHeaderOrTrailerDamage();
    void checkBodyFitsHeader(const StreamEngine& engine);
    FileCheck checkOfFile() const;
    int64_t takeTrailer();
    int64_t measureStreamedTrailer();
    void startStreaming(StreamEngine& engine);
    bool deferring() const { return input_ != nullptr; }
    void waitForTrailer(int kind, const DecodedFile& decoded, const SpooledBytes& spooled = {});
    void spoolNewFile(StreamEngine& engine, FileDecoding& how);
    void settleWaitingFiles();
    bool streamedBodyFitsHeader(const StreamEngine& engine) const;
    struct WaitingFile;
    std::string writeOutWaitingFile(const WaitingFile& waiting, bool changed, bool unchecked);
    bool namesUnchecked() const;
    void expectChecksum(FileDecoding& how) const;
    void writeTrailer();
    void codeFiles(StreamEngine& engine);
    void compressListedFile(StreamEngine& engine, const StoredFile& entry);
    void settleStoredCopies();
    void keepOriginalsOfChosenCopies();
    void noteExtractedOriginal(uint32_t index, const char* name);
    void restoreChosenCopies(StreamEngine& engine);
    void restoreCopy(StreamEngine& engine, const ExtraEntry& entry);
    int64_t bytesOfCopies() const;
    bool copyChangedWhileStored(const PendingCopy& copy) const;
    void storeVanishedFile(StreamEngine& engine, const StoredFile& entry, const std::string& shownName,
                           const char* cause);
    void extractListedFile(StreamEngine& engine, const StoredFile& entry);
    const EntryMetadata* metadataToRestore(uint32_t index) const;
    void reportChangedWhileStored(const char* shown);
    bool changedWhileStored() const;
    bool vanishedWhileStored() const;
    void passOverVanishedFile(StreamEngine& engine, FileDecoding& how);
    void keepOrDiscard(FileDestination& destination, const char* name, bool sound);
    void reportBadSize(const StoredFile& entry);
    void checkArchiveWrites(const StreamEngine& engine);
    void passOverFile(StreamEngine& engine, const StoredFile& entry);
    void matchChosenNames(bool withEntries);
    void reportChosenNamesMissing();
    void reportChosenNamesNotListed();
    void checkChosenNamesAtEnd();
    std::unordered_set<std::string> storedNamesAsExtracted() const;
    // What a body that runs out inside a file means: with the trailer in
    // place the archive is whole in length, so decoding broke down on
    // damaged bytes; without it the archive was most likely cut short.
    const char* const& bodyEndVerdict() const { return bodyEndText_; }
    void noteTrailerLocated(bool located) {
        bodyEndText_ = located ? StreamFilter::damagedVerdict : StreamFilter::truncatedVerdict;
    }
    void finish(StreamEngine& engine);
    void startProgressLine(StreamEngine& engine);
    void finishProgressLine();
    void moveTo(int64_t position);
    int64_t position() const { return int64_t(ftello(archive_)); }
    // The pass cannot go on: `failure` is what execute returns.
    [[noreturn]] void stop(Failure failure);
    [[noreturn]] void failOnArchive(int error);
    void closeAfterFailure();
    bool archiveMadeByThisRun() const { return newArchive_ != nullptr; }

    // Where the files' lines and messages go: standard output and error at
    // once, with the progress counter on a terminal; from a pipe the lines
    // are held until their verdicts are in, and with -q they are dropped.
    OutputSink output_;
    RunClock clock_;  // when the run began, for the summary's speed
    const char* archiveName_;
    std::FILE* archive_;
    CoderMode mode_;
    int targetDirectory_;  // where files are extracted or compared
    bool testing_;
    const std::vector<FilterChoice>* choices_;  // creating: of the listed files, in header order
    NewArchive* newArchive_;                    // creating: the archive in work, when the pass made it
    NameChoice choice_;                         // reading: the stored files asked for (none named: every file)
    ArchiveHeader header_;
    int level_ = 4;  // of the body, from the first line
    FirstLineKind firstLineKind_ = FirstLineKind::plain;
    int64_t bodyStart_ = 0;
    int64_t bodyCursor_ = 0;
    int64_t total_ = 0;                // bytes of the files coded (reading: of the files chosen)
    size_t filesToDecode_ = 0;         // reading: the file lines up to the last chosen file
    bool stoppedAfterChosen_ = false;  // reading: the files after the last chosen one were not decoded
    bool fileFailed_ = false;     // a file was not stored as listed, or not extracted, restored, written or identical
    bool truncated_ = false;      // the body ran out before the last listed file
    bool endDamaged_ = false;     // the first line, the trailer or their fit with the header is wrong (reported)
    bool bodyMayBeCut_ = false;   // an archive that should end with a trailer has none
    ContentDigest headerDigest_;  // creating: the header's bytes, for the trailer
    // Creating: the trailer's contents, one checksum and one metadata per
    // file as it is coded; the extra entries come from the caller.
    TrailerContents trailerContents_;
    std::vector<PendingCopy> pendingCopies_;  // creating: storeCopies
    // Reading: the bytes of the stored files that chosen copies are made
    // of, and the names (as extracted) of those this run extracted.
    KeptOriginals kept_;
    std::unordered_map<uint32_t, std::string> extractedHere_;
    // Reading: the trailer as found; when located, its checksums decide
    // every file, and a file it holds none for is not kept.
    TrailerReading trailer_;
    bool damageReported_ = false;                               // "header or trailer damaged" has been said
    const char* bodyEndText_ = StreamFilter::truncatedVerdict;  // bodyEndVerdict()
    // Reading from a pipe (streamFrom).
    ArchiveInput* input_ = nullptr;
    StreamEngine* engine_ = nullptr;
    int64_t decodedTo_ = 0;  // input bytes the decoder had taken after the last file
    bool quiet_ = false;       // leaveOutFileLines
    bool overwrite_ = false;   // replaceDifferingFiles
    ProgressLineTarget progressTarget_;                 // drawRunProgress
    std::unique_ptr<StreamProgressLine> progressLine_;  // while the files are coded
    // A file decoded whole whose verdict waits for the trailer's checksum.
    enum WaitKind { waitingExtracted, waitingCompared, waitingDiffered, waitingTested };
    struct WaitingFile {
        WaitKind kind;
        uint32_t index;          // in header order
        uint64_t digest;         // of the bytes decoded
        int64_t end;             // input bytes the decoder had taken after it
        std::string shown;       // its name in messages
        size_t lineEnd;          // where its verdict goes in the held lines
        SpooledBytes spooled;    // extracted: its bytes in the spool
        std::string difference;  // differed: how, as far as the bytes tell
    };
    std::vector<WaitingFile> waiting_;
    FileSpool spool_;                            // the bytes of the extracted files that wait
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


}  // namespace zerva
