// Decoding one member of a segmented archive, on its own thread: its digest
// against the bound index, its lines and trailer against the container,
// then each part through an engine of its own (a whole file as a single
// stream does it, a part of a larger file at its offset in the file).
#include <cstring>

#include "files/range_stream.h"
#include "framework/stream_filter.h"
#include "platform/printable_name.h"
#include "segments/member_pool.h"
#include "segments/segmented_reader_state.h"

namespace zerva {
namespace segmented {

// The member's first line, file lines and trailer must be what the
// container says it holds.
bool SegmentedReader::memberAgrees(uint32_t k, std::FILE* member, uint64_t length, TrailerReading& trailer,
                                   int64_t& bodyStart, int64_t& bodyLength, const char*& problem,
                                   uint32_t& extensions) {
    ArchiveHeader header;
    problem = "its header is damaged";
    if (readArchiveHeader(member, header) != HeaderReading::complete) return false;
    // "zerva -cN" at the member's planned level (the container's, or 0 for
    // stored bytes), or with the words of extensions the container names.
    const std::string firstLine(header.firstLine.text, size_t(header.firstLine.length));
    extensions = extensionsOfFirstLine(header.firstLine);
    const char level = char('0' + members_[k].level);
    if ((extensions & ~header_.header.extensions) != 0 || firstLine + "\r\n" != firstLineBytes(level, extensions))
        return false;
    if (members_[k].level == 0 && (extensions & extensionInflate) != 0) return false;
    const std::vector<SegmentPart>& parts = members_[k].parts;
    if (header.endedByBadSize || header.files.size() != parts.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const StoredFile& line = header.files[i];
        if (line.name != header_.header.files[parts[i].file].name || uint64_t(int64_t(line.size)) != parts[i].length)
            return false;
    }
    problem = "its checksums are missing or damaged";
    bodyStart = header.bodyStart();
    trailer = readTrailer(member, header, int64_t(length));
    if (trailer.state != TrailerState::whole || trailer.fileDigests.size() != parts.size()) return false;
    if (trailer.metadataRead && trailer.fileMetadata.size() != parts.size()) return false;
    bodyLength = trailer.start - bodyStart;
    return true;
}

// With a bound index: whether member k's bytes have the digest the index
// gives for its place (a member moved, copied or spliced in does not).
bool SegmentedReader::memberBound(uint32_t k, const char*& problem) const {
    if (!index_.bound) return true;
    uint64_t digest = 0;
    problem = "its bytes are not the ones its index names";
    return digestOfRange(fileno(archive_), memberOffsets_[k], index_.memberLengths[k], digest) &&
           digest == index_.memberDigests[k];
}

// A whole file, on its member's thread: as a single-stream extraction does it.
void SegmentedReader::extractWholeFile(StreamEngine& engine, FileDecoding& how, const SegmentPart& part,
                                       PartResult& result) {
    const std::string& name = header_.header.files[part.file].name;
    OutputSink& sink = *result.said;
    result.verdict = PartVerdict::failed;
    if (testing()) {
        how.action = FileAction::test;
        if (engine.decodeFile(how).sound) result.verdict = PartVerdict::good;
        return;
    }
    FileDestination destination;
    findDestination(how_.targetDirectory, relativeNames_.relative(name.c_str()), how.shownName, destination, sink,
                    false, how_.overwrite);
    switch (destination.kind) {
    case DestinationKind::skip:
    case DestinationKind::later:  // not asked for here
        how.action = FileAction::skip;
        engine.decodeFile(how);
        return;
    case DestinationKind::compare:
        how.action = FileAction::compare;
        how.file = destination.existing;
        if (engine.decodeFile(how).sound) result.verdict = PartVerdict::good;
        return;
    case DestinationKind::create: break;
    }
    how.action = FileAction::extract;
    how.file = destination.output;
    const bool sound = engine.decodeFile(how).sound;
    const bool changed = changedWhileStored(result);
    const EntryMetadata* metadata = result.metadataRead ? &result.metadata.entry : nullptr;
    destination.hadHoles = result.metadataRead && (result.metadata.flags & hadHolesFlag) != 0;
    if (keepNewFile(destination, sound, metadata, restoreRules_, how.shownName, extractedVerdict(changed, false), sink)) {
        result.extractedHere = true;
        if (!changed) result.verdict = PartVerdict::good;
    }
}

// A part of a file in several parts, on its member's thread: into (or
// against) the coordinator's file at the part's offset.  True when it came
// out as stored.
bool SegmentedReader::decodeSplitPart(StreamEngine& engine, FileDecoding& how, const SegmentPart& part,
                                      OutputSink& sink) {
    const SplitTarget& split = splits_[part.file];
    if (testing()) {
        how.action = FileAction::test;
        return engine.decodeFile(how).sound;
    }
    if (split.fd < 0) {
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        return false;
    }
    const bool writing = split.destination->kind == DestinationKind::create;
    std::FILE* stream = openRangeStream(split.fd, part.offset, part.length, writing);
    if (!stream) {
        sink.reportSystemError(how.shownName);
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        return false;
    }
    how.fileOffset = int64_t(part.offset);
    how.action = writing ? FileAction::extract : FileAction::compare;
    how.file = stream;
    bool sound = engine.decodeFile(how).sound;
    if (std::fclose(stream) != 0 && writing && sound) {
        sink.reportSystemError(how.shownName);
        sound = false;
    }
    return sound;
}

void SegmentedReader::decodePart(StreamEngine& engine, size_t index, const SegmentPart& part, uint64_t digest,
                                 const FileMetadata* metadata) {
    PartResult& result = results_[index];
    result.metadataRead = metadata != nullptr;
    if (metadata) result.metadata = *metadata;
    result.said = std::make_unique<OutputSink>();
    OutputSink& sink = *result.said;
    engine.setSink(sink);
    // The member's trailer is whole: a body that runs out is damaged.
    const std::string shownName = printableName(header_.header.files[part.file].name.c_str());
    if (!engine.beginFile()) {
        if (fileChosen_[part.file]) StreamFilter::reportFailure(shownName.c_str(), StreamFilter::damagedVerdict, sink);
        result.verdict = PartVerdict::failed;
        return;
    }
    static const char* const bodyEndVerdict = StreamFilter::damagedVerdict;
    result.digest = digest;
    // The bytes of a file that chosen copies are made of go to the kept
    // file as well, at the part's place there.
    ClosedFile kept(nullptr, std::fclose);
    if (fileKept_[part.file] && keptFile_)
        kept.reset(openRangeStream(fileno(keptFile_.get()), keptOffset_[part.file] + part.offset, part.length, true));
    FileDecoding how;
    how.keepCopy = kept.get();
    how.length = int32_t(part.length);
    how.shownName = shownName.c_str();
    how.bodyEndVerdict = &bodyEndVerdict;
    how.digestExpected = true;
    how.expectedDigest = digest;
    const bool whole = firstMemberOf_[part.file] == lastMemberOf_[part.file];
    // The verdict of a file in parts is the coordinator's, once every part is in.
    how.changedWhileStored = whole && changedWhileStored(result);
    if (!fileChosen_[part.file]) {
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        result.verdict = PartVerdict::good;
    } else if (vanishedWhileStored(result)) {
        // Its line is the coordinator's, once every part of the file is in.
        how.action = FileAction::passOver;
        how.changedWhileStored = false;
        result.verdict = engine.decodeFile(how).sound ? PartVerdict::vanished : PartVerdict::failed;
    } else if (whole) {
        extractWholeFile(engine, how, part, result);
    } else {
        result.verdict = decodeSplitPart(engine, how, part, sink) ? PartVerdict::good : PartVerdict::failed;
    }
    result.kept = kept && std::fclose(kept.release()) == 0;
}

// On member k's thread.  Damage is said in the member's sink; memory or a
// system error that stops the member is its failure.
Outcome SegmentedReader::decodeMember(uint32_t k) {
    return guardedMember(k + 1, [&]() -> Outcome {
        if (!memberFound_[k]) {
            memberSaid_[k]->reportError("Archive %s: segment %u is not found: its files cannot be restored\n",
                                        archiveName_, k + 1);
            return std::nullopt;
        }
        const uint64_t length = index_.memberLengths[k];
        ClosedFile member(openRangeStream(fileno(archive_), memberOffsets_[k], length), std::fclose);
        if (!member) return failureOf("segment %u: %s: %s\n", k + 1, archiveName_, std::strerror(errno));
        TrailerReading trailer;
        int64_t bodyStart = 0, bodyLength = 0;
        const char* problem = "";
        uint32_t extensions = 0;
        if (!memberBound(k, problem) ||
            !memberAgrees(k, member.get(), length, trailer, bodyStart, bodyLength, problem, extensions)) {
            memberSaid_[k]->reportError("Archive %s: segment %u is damaged (%s): its files cannot be restored\n",
                                        archiveName_, k + 1, problem);
            return std::nullopt;  // every part stays pending: "cannot be restored"
        }
        if (fseeko(member.get(), bodyStart, SEEK_SET) != 0)
            return failureOf("segment %u: %s: %s\n", k + 1, archiveName_, std::strerror(errno));
        StreamEngine engine(CoderMode::decompress, member.get(), members_[k].level, *memberSaid_[k], bodyLength);
        if (progressLine_.active()) engine.meterProgress(progressLine_.meter(k));
        engine.acceptExtensions(extensions);
        const std::vector<SegmentPart>& parts = members_[k].parts;
        const size_t wanted = partsDecoded(k);
        for (size_t i = 0; i < wanted; ++i)
            decodePart(engine, firstPart_[k] + i, parts[i], trailer.fileDigests[i],
                       trailer.metadataRead ? &trailer.fileMetadata[i] : nullptr);
        return std::nullopt;
    });
}

}  // namespace segmented
}  // namespace zerva
