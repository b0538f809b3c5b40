// One member coded afresh by an engine of its own: each part is read from
// its file's range and checked against what the plan says of the file; a
// file that cannot be opened costs only itself (its parts hold padding).
#include "segments/member_coding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "files/file_access.h"
#include "files/range_stream.h"
#include "files/sparse_file.h"
#include "format/archive_trailer.h"
#include "framework/content_digest.h"
#include "platform/printable_name.h"
#include "stream/stream_engine.h"

namespace zerva {

namespace {

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

// A part whose file cannot be opened when its member's turn comes (removed,
// or no longer a regular file): its stream holds the padding of a file
// that shrank to nothing.
Outcome storeVanishedPart(const SegmentPart& part, PartResult& result, StreamEngine& engine, const char* cause) {
    ClosedFile nothing(std::fopen("/dev/null", "rb"), std::fclose);
    if (!nothing) return systemFailureOf("/dev/null");
    const CodedInput coded = engine.codeInput(nothing.get(), int32_t(part.length), FilterChoice());
    result.storedType = coded.filterType;
    result.digest = coded.digest;
    result.codedBytes = coded.codedBytes;
    result.changed = true;
    result.vanished = true;
    result.vanishedCause = cause;
    result.metadata = FileMetadata{};
    return std::nullopt;
}

// One part, read from its file's range and checked against the plan.
Outcome codePart(const ArchivePlan& plan, uint32_t k, const SegmentPart& part, PartResult& result,
                 StreamEngine& engine, const char* shownName) {
    const PlannedSource& file = plan.files[part.file];
    ClosedFile whole(openInputFile(file.path.c_str()), std::fclose);
    struct stat before, after;
    if (!whole || fstat(fileno(whole.get()), &before) != 0) {
        const int error = errorOr(EIO);
        const char* cause = error == notRegularFileError ? "not a regular file" : std::strerror(error);
        if (Outcome failure = storeVanishedPart(part, result, engine, cause)) return failure;
        if (engine.writeError() != 0) return memberSystemFailure(k + 1, shownName, engine.writeError());
        return std::nullopt;
    }
    ClosedFile input(openRangeStream(fileno(whole.get()), part.offset, part.length), std::fclose);
    if (!input) return memberSystemFailure(k + 1, printableName(file.name.c_str()), errorOr(ENOMEM));
    // Stored runs go as they are, without the file's transform.
    const FilterChoice choice = plan.members[k].level != plan.header.level ? FilterChoice() : file.choice;
    const CodedInput coded = engine.codeInput(input.get(), int32_t(part.length), choice);
    result.storedType = coded.filterType;
    result.digest = coded.digest;
    result.codedBytes = coded.codedBytes;
    const bool readFailed = std::ferror(input.get()) != 0 || std::feof(input.get()) != 0;
    input.reset();
    result.changed = readFailed || fstat(fileno(whole.get()), &after) != 0 || !sourceUnchanged(file, before) ||
                     !sourceUnchanged(file, after);
    // An unchanged file has the metadata it had when it was planned (a
    // change of mode or owner changes its change time).
    const bool holes = fileHasHoles(fileno(whole.get()), file.size);
    result.metadata = FileMetadata{result.changed ? entryMetadataOf(before) : file.metadata, holes ? hadHolesFlag : 0};
    if (engine.writeError() != 0) return memberSystemFailure(k + 1, shownName, engine.writeError());
    return std::nullopt;
}

}  // namespace

Failure memberSystemFailure(uint32_t number, const std::string& name, int error) {
    return failureOf("segment %u: %s: %s\n", number, name.c_str(), std::strerror(error));
}

Outcome codeMember(const ArchivePlan& plan, uint32_t k, std::FILE* out, OutputSink& sink, PartResult* results,
                   const std::atomic<bool>& stopping, const char* shownName, ProgressMeter* meter) {
    const std::string bytes = memberHeaderBytesOf(plan, k);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
        return memberSystemFailure(k + 1, shownName, errorOr(EIO));
    StreamEngine engine(CoderMode::compress, out, plan.members[k].level, sink);
    if (meter) engine.meterProgress(*meter);
    const std::vector<SegmentPart>& parts = plan.members[k].parts;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (stopping) return std::nullopt;
        if (Outcome failure = codePart(plan, k, parts[i], results[i], engine, shownName)) return failure;
    }
    engine.flush();
    if (engine.writeError() != 0) return memberSystemFailure(k + 1, shownName, engine.writeError());
    const std::string trailer = memberTrailerBytes(plan, k, results);
    if (std::fwrite(trailer.data(), 1, trailer.size(), out) != trailer.size() || std::fflush(out) != 0 ||
        std::ferror(out))
        return memberSystemFailure(k + 1, shownName, errorOr(EIO));
    return std::nullopt;
}

std::string memberTrailerBytes(const ArchivePlan& plan, uint32_t k, const PartResult* results) {
    TrailerContents trailer;
    const size_t parts = plan.members[k].parts.size();
    for (size_t i = 0; i < parts; ++i) {
        const PartResult& result = results[i];
        trailer.fileDigests.push_back(result.digest);
        FileMetadata metadata = result.metadata;
        if (result.changed) metadata.flags |= changedWhileStoredFlag;
        if (result.vanished) metadata.flags |= changedWhileStoredFlag | vanishedWhileStoredFlag;
        trailer.fileMetadata.push_back(metadata);
    }
    if (k == 0 || k + 1 == plan.members.size()) {
        trailer.extraEntries = plan.extras;
        trailer.extraEntries.insert(trailer.extraEntries.end(), plan.copies.begin(), plan.copies.end());
    }
    const std::string header = memberHeaderBytesOf(plan, k);
    ContentDigest headerDigest;
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    return trailerBytes(trailer, headerDigest);
}

}  // namespace zerva
