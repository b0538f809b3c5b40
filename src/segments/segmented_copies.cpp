// The copy entries of a segmented archive: the stored files that chosen
// copies are made of are decoded (their members too, when no chosen file
// is in them) and their bytes kept in a scratch file, each part at its
// place; once every member is done, each copy is restored from them
// (copy_restore.h), checked part by part against its stored file's
// checksums.
#include <cerrno>
#include <cinttypes>
#include <vector>

#include "archive/copy_restore.h"
#include "framework/content_digest.h"
#include "framework/stream_filter.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "platform/temporary_file.h"
#include "segments/segmented_reader_state.h"

namespace zerva {
namespace segmented {

namespace {

constexpr size_t keptBlock = 64 * 1024;

// Adds `length` bytes of `file` from `offset` to `digest`; false when they
// cannot all be read.
bool addRange(std::FILE* file, uint64_t offset, uint64_t length, ContentDigest& digest) {
    if (fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
    uint8_t block[keptBlock];
    while (length > 0) {
        const size_t wanted = length < keptBlock ? size_t(length) : keptBlock;
        if (std::fread(block, 1, wanted, file) != wanted) return false;
        digest.add(block, wanted);
        length -= wanted;
    }
    return true;
}

}  // namespace

void SegmentedReader::keepOriginalsOfChosenCopies() {
    const std::vector<SegmentedEntry>& files = header_.header.files;
    fileKept_.assign(files.size(), false);
    keptOffset_.assign(files.size(), 0);
    if (how_.action == SegmentedAction::list) return;
    uint64_t end = 0;
    for (const ExtraEntry& entry : extras_) {
        if (entry.kind != copyEntryKind || entry.original >= files.size() || fileKept_[entry.original]) continue;
        if (!isChosen(choice_, entry.name.c_str())) continue;
        fileKept_[entry.original] = true;
        keptOffset_[entry.original] = end;
        end += files[entry.original].size;
        for (uint32_t k = firstMemberOf_[entry.original]; k <= lastMemberOf_[entry.original]; ++k)
            memberNeeded_[k] = true;
    }
    if (end == 0) return;
    keptFile_.reset(openTemporaryFile());
    if (!keptFile_) keptError_ = errno ? errno : EIO;
}

// The kept bytes of stored file `file` are those each of its parts decoded
// to whole and matched its checksum; `digest` becomes the XXH64 of all of
// them.
bool SegmentedReader::keptBytesMatch(uint32_t file, uint64_t& digest) {
    bool match = true;
    ContentDigest whole;
    forEachPart(file, [&](uint32_t k, size_t i, PartResult& result) {
        const SegmentPart& part = members_[k].parts[i];
        ContentDigest ofPart;
        match = match && result.kept && !vanishedWhileStored(result) &&
                (result.verdict == PartVerdict::good || result.verdict == PartVerdict::failed) &&
                addRange(keptFile_.get(), keptOffset_[file] + part.offset, part.length, ofPart) &&
                ofPart.value() == result.digest;
    });
    match = match && addRange(keptFile_.get(), keptOffset_[file], header_.header.files[file].size, whole);
    digest = whole.value();
    return match;
}

void SegmentedReader::restoreChosenCopies() {
    bool any = false;
    for (const ExtraEntry& entry : extras_) any = any || entry.kind == copyEntryKind;
    if (!any) return;
    // A level-0 engine reads nothing of its own: the copies' bytes come
    // from the kept file.
    std::FILE* source = keptFile_ ? keptFile_.get() : archive_;
    StreamEngine engine(CoderMode::decompress, source, 0, output_);
    for (const ExtraEntry& entry : extras_) {
        if (entry.kind == copyEntryKind && isChosen(choice_, entry.name.c_str())) restoreCopy(engine, entry);
    }
}

void SegmentedReader::restoreCopy(StreamEngine& engine, const ExtraEntry& entry) {
    const std::vector<SegmentedEntry>& files = header_.header.files;
    const bool stored = entry.original < files.size();
    const uint64_t size = stored ? files[entry.original].size : 0;
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    output_.print("%llu\t%s: ", static_cast<unsigned long long>(size), shown);
    decodedTotal_ += size;
    if (keptError_ != 0) {
        errno = keptError_;
        reportSystemError(scratchFilePlace().c_str());
        StreamFilter::reportFailure(shown, skippedWord, output_);
        failed_ = true;
        return;
    }
    uint64_t digest = 0;
    if (!stored || size > uint64_t(INT32_MAX) || !keptFile_ || !keptBytesMatch(entry.original, digest)) {
        StreamFilter::reportFailure(shown, "cannot be restored", output_);
        failed_ = true;
        return;
    }
    bool changed = (entry.flags & copyChangedFlag) != 0;
    bool extracted = extractedSplitFiles_.count(entry.original) != 0;
    bool holes = false;
    forEachPart(entry.original, [&](uint32_t, size_t, PartResult& result) {
        changed = changed || changedWhileStored(result);
        extracted = extracted || result.extractedHere;
        holes = holes || (result.metadataRead && (result.metadata.flags & hadHolesFlag) != 0);
    });
    const char* extractedName = extracted ? relativeNames_.relative(files[entry.original].name.c_str()) : nullptr;
    static const char* const bodyEndVerdict = StreamFilter::damagedVerdict;
    FileDecoding how;
    how.length = int32_t(size);
    how.shownName = shown;
    how.bodyEndVerdict = &bodyEndVerdict;
    how.digestExpected = true;
    how.expectedDigest = digest;
    if (changed) {
        how.changedWhileStored = true;
        std::fflush(stdout);
        reportError("%s: %s\n", shown, StreamFilter::changedWhileStoredText);
        failed_ = true;
    }
    CopyPlace place;
    place.targetDirectory = how_.targetDirectory;
    place.testing = testing();
    place.overwrite = how_.overwrite;
    place.metadataStored = extrasRead_;
    place.storedHadHoles = holes;
    place.rules = restoreRules_;
    place.names = &relativeNames_;
    place.sink = &output_;
    if (!restoreCopyFromKept(engine, keptFile_.get(), int64_t(keptOffset_[entry.original]), how, entry,
                             extractedName, place))
        failed_ = true;
}

}  // namespace segmented
}  // namespace zerva
