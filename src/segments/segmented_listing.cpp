// Listing a segmented archive: its files from the header, with their
// metadata from the members' trailers (read, never decoded), and the
// directory and link entries.
#include <cstdio>

#include "archive/archive_listing.h"
#include "files/range_stream.h"
#include "platform/platform.h"
#include "segments/segmented_reader_state.h"

namespace zerva {
namespace segmented {

Expected<int> SegmentedReader::list() {
    const SegmentedHeader& header = header_.header;
    uint32_t damaged = 0;
    std::vector<EntryMetadata> metadata;
    if (index_.valid) {
        Expected<std::vector<EntryMetadata>> read = metadataOfFiles(damaged);
        if (!read) return read.takeFailure();
        metadata = std::move(*read);
    }
    const std::string damagedText = "segment " + std::to_string(damaged) + " damaged";
    uint32_t stored = 0;
    for (const MemberPlan& member : members_) stored += member.level == 0 && header.level != 0 ? 1 : 0;
    const std::string storedText = stored == 0 ? "" : " (" + std::to_string(stored) + " stored, level 0)";
    std::printf("%s: level %d, %u segment%s of %llu bytes%s, %s%s\n", archiveName_, header.level, header.memberCount,
                header.memberCount == 1 ? "" : "s", static_cast<unsigned long long>(header.segmentSize),
                storedText.c_str(),
                !index_.valid ? "index damaged"
                : damaged     ? damagedText.c_str()
                              : "checksums for every file",
                index_.valid && !index_.bound ? ", an index of an earlier kind (members not bound to their places)"
                                              : "");
    std::vector<ListedFile> files;
    const bool longListing = !metadata.empty() || (header.files.empty() && extrasRead_);
    ListingCounts counts;
    for (size_t file = 0; file < header.files.size(); ++file) {
        if (!fileChosen_[file]) continue;
        const SegmentedEntry& entry = header.files[file];
        if (longListing) {
            files.push_back({entry.name, int64_t(entry.size), &metadata[file]});
            continue;
        }
        printListedSize(int64_t(entry.size), entry.name);
        counts.total += int64_t(entry.size);
        ++counts.files;
    }
    const StoredFileOf storedFileOf = [&](uint32_t index, std::string& name, int64_t& size) {
        if (index >= header.files.size()) return false;
        name = header.files[index].name;
        size = int64_t(header.files[index].size);
        return true;
    };
    if (longListing) counts = printLongListing(files, extras_, choice_, storedFileOf);
    printListingTotals(counts, longListing);
    if (damaged) {
        std::fflush(stdout);
        reportError("Archive %s: segment %u is damaged (its checksums are missing or damaged)\n", archiveName_,
                    damaged);
    }
    return failed_ || !index_.valid || damaged ? 1 : 0;
}

// Each file's metadata as its last part's member keeps it, read from the
// members' trailers without decoding; none unless every member's trailer
// keeps the metadata of each of its parts.  `damaged` becomes the number
// (from 1) of the first member whose trailer is missing or damaged, or
// does not fit its parts; 0 when there is none.
Expected<std::vector<EntryMetadata>> SegmentedReader::metadataOfFiles(uint32_t& damaged) {
    std::vector<EntryMetadata> metadata(header_.header.files.size());
    bool everyMemberKeepsIt = true;
    for (uint32_t k = 0; k < members_.size(); ++k) {
        const std::vector<SegmentPart>& parts = members_[k].parts;
        Expected<TrailerReading> read = readMemberTrailer(k);
        if (!read) return read.takeFailure();
        const TrailerReading& trailer = *read;
        if (trailer.state != TrailerState::whole || trailer.fileDigests.size() != parts.size() ||
            (trailer.metadataRead && trailer.fileMetadata.size() != parts.size())) {
            damaged = k + 1;
            return std::vector<EntryMetadata>{};
        }
        everyMemberKeepsIt = everyMemberKeepsIt && trailer.metadataRead;
        for (size_t i = 0; everyMemberKeepsIt && i < parts.size(); ++i)
            metadata[parts[i].file] = trailer.fileMetadata[i].entry;
    }
    if (!everyMemberKeepsIt) return std::vector<EntryMetadata>{};
    return metadata;
}

// Member k's trailer, as a reader of that member alone finds it.
Expected<TrailerReading> SegmentedReader::readMemberTrailer(uint32_t k) {
    std::FILE* member = openRangeStream(fileno(archive_), memberOffsets_[k], index_.memberLengths[k]);
    if (!member) return systemFailureOf(archiveName_);
    ArchiveHeader header;
    TrailerReading trailer;
    if (readArchiveHeader(member, header) == HeaderReading::complete)
        trailer = readTrailer(member, header, int64_t(index_.memberLengths[k]));
    std::fclose(member);
    return trailer;
}

}  // namespace segmented
}  // namespace zerva
