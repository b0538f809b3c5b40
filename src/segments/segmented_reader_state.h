// The segmented reader's state, shared by its parts: the coordinator
// (segmented_reader.cpp), the decoding of one member on its thread
// (segmented_member_decoder.cpp), the files' lines in storage order
// (segmented_file_lines.cpp) and the listing (segmented_listing.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/entry_extraction.h"
#include "files/entry_restore.h"
#include "files/file_destination.h"
#include "files/name_choice.h"
#include "format/archive_trailer.h"
#include "format/entry_metadata.h"
#include "format/segment_index.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "framework/output_sink.h"
#include "framework/verdict_words.h"
#include "platform/failure.h"
#include "segments/members_progress_line.h"
#include "segments/run_progress.h"
#include "segments/segmented_reader.h"
#include "stream/stream_engine.h"

namespace zerva {
namespace segmented {

// What a member gives back for one part.
enum class PartVerdict : uint8_t {
    pending,       // not decoded: its member is damaged
    good,          // came out as stored
    failed,        // did not (its line or its reason says why)
    memberFailed,  // not decoded: its member failed (the member's failure says why)
    vanished,      // decoded: padding for a file that could not be opened when it was stored
};

struct PartResult {
    PartVerdict verdict = PartVerdict::pending;
    bool metadataRead = false;  // the member's trailer keeps the file's metadata
    FileMetadata metadata;
    std::unique_ptr<OutputSink> said;  // what the member said of the part, when it was decoded
    uint64_t digest = 0;       // the part's checksum in its member's trailer, once decoded
    bool kept = false;         // its bytes were kept whole for copies of its file
    bool extractedHere = false;  // a whole file: extracted by this run under its name
};

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Whether anything of the part's line was said (on standard output).
inline bool linePrinted(const PartResult& result) { return result.said && !result.said->collectedOutput().empty(); }

// The part said nothing but its reason on standard error and "skipped"
// (a write that failed, for lack of space say).
inline bool saysOnlySkipped(const PartResult& result) {
    return result.said && result.said->collectedOutput() == std::string(skippedWord) + "\n";
}

// What the member said of the part: all of it (into `output`), or only its
// messages for standard error (its line is the coordinator's to write).
inline void sayPart(PartResult& result, bool withLine, OutputSink& output) {
    if (!result.said) return;
    if (withLine)
        result.said->replayInto(output);
    else
        result.said->replayErrors();
    result.said.reset();
}

inline bool changedWhileStored(const PartResult& result) {
    return result.metadataRead && (result.metadata.flags & changedWhileStoredFlag) != 0;
}

// The part's file could not be opened when it was stored: its stream is
// padding, and no file is made of it.
inline bool vanishedWhileStored(const PartResult& result) {
    return result.metadataRead && (result.metadata.flags & vanishedWhileStoredFlag) != 0;
}

// Where the parts of a file in several parts go, decided by the
// coordinator before any of them is decoded.
struct SplitTarget {
    bool prepared = false;
    std::unique_ptr<FileDestination> destination;  // extracting or comparing; none when testing
    int fd = -1;  // for the members: the file compared or the new file; -1 when skipped
};

class SegmentedReader {
public:
    SegmentedReader(const char* archiveName, std::FILE* archive, const SegmentedReading& how)
        : archiveName_(archiveName), archive_(archive), how_(how) {}

    Expected<int> execute(const NameChoice& chosen);

private:
    bool readHeaderAndIndex();
    Outcome findMembers();
    Expected<int> list();
    void chooseFiles(const NameChoice& chosen);
    uint32_t membersAtOnce(uint32_t wanted) const;
    void prepareMember(uint32_t k);
    void prepareSplitFile(uint32_t file);
    Outcome decodeMember(uint32_t k);
    bool memberAgrees(uint32_t k, std::FILE* member, uint64_t length, TrailerReading& trailer, int64_t& bodyStart,
                      int64_t& bodyLength, const char*& problem, uint32_t& extensions);
    void decodePart(StreamEngine& engine, size_t index, const SegmentPart& part, uint64_t digest,
                    const FileMetadata* metadata);
    void extractWholeFile(StreamEngine& engine, FileDecoding& how, const SegmentPart& part, PartResult& result);
    bool decodeSplitPart(StreamEngine& engine, FileDecoding& how, const SegmentPart& part, OutputSink& sink);
    void memberFinished(uint32_t k, Outcome result);
    void printCompleteFiles();
    void printFile(uint32_t file);
    bool printVanishedFile(uint32_t file);
    void sayMemberFailure(uint32_t k);
    void finishSplitFile(uint32_t file, bool allGood, bool changed, const PartResult& last);
    template <typename Visit>
    void forEachPart(uint32_t file, Visit visit);
    void printSummary();
    // Member k's parts that are decoded: up to its last chosen one.
    size_t partsDecoded(uint32_t k) const;
    uint64_t bytesDecoded(const std::vector<uint32_t>& needed) const;
    void keepOriginalsOfChosenCopies();
    void restoreChosenCopies();
    void restoreCopy(StreamEngine& engine, const ExtraEntry& entry);
    bool keptBytesMatch(uint32_t file, uint64_t& digest);

    void planMembers();
    Outcome readExtraEntries();
    void chooseByPatterns();
    std::unordered_set<std::string> storedNamesAsExtracted() const;
    Expected<bool> memberWhole(uint32_t k, bool checkDigest, TrailerReading& trailer);
    bool memberBound(uint32_t k, const char*& problem) const;
    Expected<TrailerReading> readMemberTrailer(uint32_t k);
    Expected<std::vector<EntryMetadata>> metadataOfFiles(uint32_t& damaged);

    bool testing() const { return how_.action == SegmentedAction::test; }
    PartResult& resultOf(uint32_t member, size_t i) { return results_[firstPart_[member] + i]; }

    const char* archiveName_;
    std::FILE* archive_;
    SegmentedReading how_;
    SegmentedHeaderReading header_;
    SegmentIndexReading index_;
    std::vector<MemberPlan> members_;
    std::vector<uint64_t> memberOffsets_;
    std::vector<bool> memberFound_;  // by the index, or by the members' structure
    std::vector<size_t> firstPart_;
    size_t partCount_ = 0;
    std::vector<PartResult> results_;  // one per part, each written by its member
    std::vector<bool> fileChosen_;
    std::vector<uint32_t> firstMemberOf_, lastMemberOf_;  // of each file
    std::vector<bool> memberNeeded_, memberDone_;
    std::vector<std::unique_ptr<OutputSink>> memberSaid_;  // what each member said of itself (damage)
    std::vector<Outcome> memberFailures_;                  // of each member that failed
    std::vector<bool> memberFailureSaid_;
    std::vector<SplitTarget> splits_;
    uint32_t printCursor_ = 0;  // the next file to print, in storage order
    bool failed_ = false;
    uint64_t decodedTotal_ = 0;
    NameChoice choice_;
    std::vector<ExtraEntry> extras_;  // directories, links and copies, from the first member's trailer
    // The stored files that chosen copies are made of: their bytes kept in
    // one scratch file, each at its offset there.
    std::vector<bool> fileKept_;
    std::vector<uint64_t> keptOffset_;
    ClosedFile keptFile_{nullptr, std::fclose};
    int keptError_ = 0;
    std::unordered_set<uint32_t> extractedSplitFiles_;  // files in parts this run extracted under their names
    bool extrasRead_ = false;         // that trailer is whole and keeps metadata
    RestoreRules restoreRules_ = rulesOfThisProcess();
    RelativeNames relativeNames_{archiveName_};
    RunProgress progress_{0, false};
    MembersProgressLine progressLine_;  // on standard error, instead of progress_
    OutputSink output_{OutputSink::Kind::direct};  // the coordinator's own lines and messages
};

// Each part of the file, in storage order: `visit(member, index in the
// member, result)`.
template <typename Visit>
void SegmentedReader::forEachPart(uint32_t file, Visit visit) {
    for (uint32_t k = firstMemberOf_[file]; k <= lastMemberOf_[file]; ++k) {
        const std::vector<SegmentPart>& parts = members_[k].parts;
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].file == file) visit(k, i, resultOf(k, i));
    }
}

}  // namespace segmented
}  // namespace zerva
