// The lines of a segmented reading, in storage order: each file's once all
// its members have ended, from what its parts said, with the verdict of a
// file in parts and its metadata and name when it was extracted whole.
#include <sys/stat.h>

#include <cstdio>

#include "framework/stream_filter.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "segments/segmented_reader_state.h"

namespace zerva {
namespace segmented {

// Every chosen file whose members have all ended gets its line, in
// storage order.
void SegmentedReader::printCompleteFiles() {
    const size_t fileCount = header_.header.files.size();
    for (; printCursor_ < fileCount; ++printCursor_) {
        const uint32_t file = printCursor_;
        if (fileChosen_[file]) {
            for (uint32_t k = firstMemberOf_[file]; k <= lastMemberOf_[file]; ++k)
                if (!memberDone_[k]) return;
            printFile(file);
        }
    }
}

// The failure of member k, once, before the first line it costs.
void SegmentedReader::sayMemberFailure(uint32_t k) {
    if (!memberFailures_[k] || memberFailureSaid_[k]) return;
    memberFailureSaid_[k] = true;
    std::fflush(stdout);
    reportError("%s", memberFailures_[k]->message.c_str());
}

void SegmentedReader::printFile(uint32_t file) {
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    decodedTotal_ += entry.size;
    if (printVanishedFile(file)) return;
    // A part that changed while it was stored makes the whole file one
    // that may be no version of it: said once, and never good.
    bool changed = false;
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) { changed = changed || changedWhileStored(result); });
    if (changed) {
        std::fflush(stdout);
        reportError("%s: %s\n", shownName.c_str(), StreamFilter::changedWhileStoredText);
        failed_ = true;
    }
    // The failure of the member that costs the file comes before its line.
    bool sayingFailure = true;
    forEachPart(file, [&](uint32_t k, size_t, PartResult& result) {
        if (sayingFailure && result.verdict == PartVerdict::memberFailed) sayMemberFailure(k);
        sayingFailure = sayingFailure && result.verdict == PartVerdict::good;
    });
    // A part skipped for a reason said on standard error: the reason comes
    // before the line, which then says only "skipped".
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) {
        if (result.verdict == PartVerdict::failed && saysOnlySkipped(result)) sayPart(result, false, output_);
    });
    output_.print("%llu\t%s: ", static_cast<unsigned long long>(entry.size), shownName.c_str());
    const bool split = firstMemberOf_[file] != lastMemberOf_[file];
    // The parts in storage order: a whole file's line is its member's; for
    // a file in parts, the first part that failed tells why.
    bool allGood = true;
    const PartResult* last = nullptr;
    forEachPart(file, [&](uint32_t k, size_t i, PartResult& result) {
        last = &result;
        const bool printed = linePrinted(result);
        if (result.verdict == PartVerdict::good) {
            sayPart(result, !split, output_);
            return;
        }
        // A part whose member was not decoded (damaged) cannot be restored;
        // one whose member failed was not restored for that reason; one
        // that failed without a word was skipped, its reason given when its
        // destination was decided.
        if (allGood) {
            const bool decoded = result.verdict == PartVerdict::failed;
            if (split && printed && decoded)
                output_.print("part at %llu: ", static_cast<unsigned long long>(members_[k].parts[i].offset));
            if (result.verdict == PartVerdict::pending) {
                StreamFilter::reportFailure(shownName.c_str(), "cannot be restored", output_);
            } else if (result.verdict == PartVerdict::memberFailed) {
                const std::string& reason = memberFailures_[k]->message;
                output_.print("not restored: %.*s\n", int(reason.size() - (reason.back() == '\n' ? 1 : 0)),
                            reason.c_str());
            } else if (!printed) {
                sayPart(result, false, output_);
                output_.print("%s\n", skippedWord);
            } else {
                sayPart(result, true, output_);
            }
        } else {
            sayPart(result, false, output_);
        }
        allGood = false;
    });
    if (split) finishSplitFile(file, allGood, changed, *last);
    if (!allGood) failed_ = true;
}

// A file that could not be opened for one of its parts when it was stored,
// all of whose parts were decoded: "vanished while it was stored", and no
// file made (the one in work for its parts is discarded).  False when that
// is not the file, or a part of it could not be read.
bool SegmentedReader::printVanishedFile(uint32_t file) {
    bool vanished = false, allRead = true;
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) {
        vanished = vanished || vanishedWhileStored(result);
        allRead = allRead && (result.verdict == PartVerdict::good || result.verdict == PartVerdict::vanished);
    });
    if (!vanished || !allRead) return false;
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) { sayPart(result, false, output_); });
    output_.print("%llu\t%s: ", static_cast<unsigned long long>(entry.size), shownName.c_str());
    StreamFilter::reportFailure(shownName.c_str(), vanishedWhileStoredText, output_);
    splits_[file].destination.reset();
    splits_[file].fd = -1;
    failed_ = true;
    return true;
}

// A file in parts whose every part has ended: its verdict, and when it was
// extracted whole, its metadata (from its last part) and its name.
void SegmentedReader::finishSplitFile(uint32_t file, bool allGood, bool changed, const PartResult& last) {
    SplitTarget& split = splits_[file];
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    bool good = allGood;
    const DestinationKind kind = split.destination ? split.destination->kind : DestinationKind::compare;
    if (kind == DestinationKind::create) {
        const EntryMetadata* metadata = last.metadataRead ? &last.metadata.entry : nullptr;
        split.destination->hadHoles = last.metadataRead && (last.metadata.flags & hadHolesFlag) != 0;
        const bool kept = keepNewFile(*split.destination, good, metadata, restoreRules_, shownName.c_str(),
                                      extractedVerdict(changed, false), output_);
        if (kept) extractedSplitFiles_.insert(file);
        good = kept && !changed;
    } else if (kind == DestinationKind::skip) {
        if (good) output_.print("skipped    \n");
        good = false;
    } else if (good) {
        // Testing, or comparing: the parts matched, and so must the size.
        struct stat info;
        if (split.destination && (fstat(split.fd, &info) != 0 || uint64_t(info.st_size) != entry.size)) {
            StreamFilter::reportFailure(shownName.c_str(), "file is longer", output_);
            good = false;
        } else if (changed) {
            output_.print("%s\n", StreamFilter::changedWhileStoredText);
            good = false;
        } else {
            output_.print(split.destination ? "identical  \n" : "ok\n");
        }
    }
    split.destination.reset();
    split.fd = -1;
    if (!good) failed_ = true;
}

}  // namespace segmented
}  // namespace zerva
