// The listing reads the header's lines as the coding pass would, up to
// the line that ends the list, and looks for the trailer at the end; no
// file is decoded.  With the metadata of a whole trailer of the second
// kind, every file, directory and link is shown in the form of ls -l
// (owners by name, times in local time), sorted by name; otherwise each
// file's size and name.
#include "archive/archive_listing.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>

#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "archive/entry_text.h"
#include "archive/owner_names.h"
#include "files/name_choice.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

const char* describeChecksums(FirstLineKind kind, TrailerState state) {
    switch (state) {
    case TrailerState::whole: return "checksums for every file";
    case TrailerState::damaged: return "header or trailer damaged";
    case TrailerState::absent: break;
    }
    return kind == FirstLineKind::plain ? "no checksums" : "checksum trailer missing";
}

// One line of the long listing: an entry with its metadata.
struct ListedEntry {
    const std::string* name;
    const EntryMetadata* metadata;
    int64_t size;
    const std::string* target;  // a link's, or null
    std::string linkTo;         // a hard link's stored file, or empty
};

void printListedEntry(const ListedEntry& entry, OwnerNames& owners) {
    const EntryMetadata& m = *entry.metadata;
    std::printf("%s %5s/%-5s %s %10" PRId64 "  %s", modeText(m.mode).c_str(), owners.user(m.uid).c_str(),
                owners.group(m.gid).c_str(), localTimeText(m.seconds).c_str(), entry.size,
                printableName(entry.name->c_str()).c_str());
    if (entry.target) std::printf(" -> %s", printableName(entry.target->c_str()).c_str());
    if (!entry.linkTo.empty()) std::printf(" link to %s", printableName(entry.linkTo.c_str()).c_str());
    std::printf("\n");
}

// Every chosen file, directory and link of the trailer, in name order.
ListingCounts listWithMetadata(const ArchiveHeader& header, const TrailerReading& trailer, NameChoice& choice) {
    std::vector<ListedFile> files;
    const size_t count = std::min(header.files.size(), trailer.fileMetadata.size());
    for (size_t i = 0; i < count; ++i) {
        const StoredFile& file = header.files[i];
        if (isChosen(choice, file.name.c_str()))
            files.push_back({file.name, file.size, &trailer.fileMetadata[i].entry});
    }
    const StoredFileOf storedFileOf = [&](uint32_t index, std::string& name, int64_t& size) {
        if (index >= header.files.size()) return false;
        const StoredFile file = header.files[index];
        name = file.name;
        size = file.size;
        return true;
    };
    return printLongListing(files, trailer.extraEntries, choice, storedFileOf);
}

// Each chosen file's size and name, in header order.
ListingCounts listSizes(const ArchiveHeader& header, NameChoice& choice) {
    ListingCounts counts;
    for (const StoredFile& entry : header.files) {
        if (!isChosen(choice, entry.name.c_str())) continue;
        printListedSize(entry.size, entry.name);
        counts.total += entry.size;
        ++counts.files;
    }
    return counts;
}

}  // namespace

ListingCounts printLongListing(const std::vector<ListedFile>& files, const std::vector<ExtraEntry>& extras,
                               NameChoice& choice, const StoredFileOf& storedFileOf) {
    std::vector<ListedEntry> listed;
    ListingCounts counts;
    for (const ListedFile& file : files) {
        listed.push_back({&file.name, file.metadata, file.size, nullptr, std::string()});
        counts.total += file.size;
        ++counts.files;
    }
    for (const ExtraEntry& extra : extras) {
        if (!isChosen(choice, extra.name.c_str())) continue;
        if (extra.kind == copyEntryKind) {
            std::string original;
            int64_t size = 0;
            if (!storedFileOf(extra.original, original, size)) original.clear();
            const bool hardLink = (extra.flags & copyHardLinkFlag) != 0 && !original.empty();
            listed.push_back({&extra.name, &extra.entry, size, nullptr, hardLink ? original : std::string()});
            counts.total += size;
            ++counts.files;
            continue;
        }
        const bool link = extra.kind == linkEntryKind;
        listed.push_back({&extra.name, &extra.entry, 0, link ? &extra.target : nullptr, std::string()});
        ++(link ? counts.links : counts.directories);
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ListedEntry& a, const ListedEntry& b) { return *a.name < *b.name; });
    OwnerNames owners;
    for (const ListedEntry& entry : listed) printListedEntry(entry, owners);
    return counts;
}

void printListedSize(int64_t size, const std::string& name) {
    // Control bytes of a stored name are shown escaped: an archive from
    // elsewhere must not write to the terminal through them.
    std::printf("%10" PRId64 "  %s\n", size, printableName(name.c_str()).c_str());
}

void printListingTotals(const ListingCounts& counts, bool longListing) {
    std::printf("%u file%s, %" PRId64 " byte%s", counts.files, counts.files == 1 ? "" : "s", counts.total,
                counts.total == 1 ? "" : "s");
    if (longListing)
        std::printf(", %u director%s, %u link%s", counts.directories, counts.directories == 1 ? "y" : "ies",
                    counts.links, counts.links == 1 ? "" : "s");
    std::printf("\n");
}

Expected<int> listArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen) {
    ArchiveHeader header;
    const HeaderReading headerReading = readArchiveHeader(archive, header);
    if (headerReading != HeaderReading::complete) std::fclose(archive);
    switch (headerReading) {
    case HeaderReading::complete: break;
    case HeaderReading::notAnArchive: return failureOf("%s: not a zerva file\n", archiveName);
    case HeaderReading::incomplete: return failureOf("Archive %s is incomplete\n", archiveName);
    }
    const int level = levelOfFirstLine(header.firstLine);
    // The trailer is looked for whatever the first line says, as when
    // extracting; the listing decodes nothing, so only what the header
    // and the trailer say of each other is checked.
    const FirstLineKind kind = kindOfFirstLine(header.firstLine);
    struct stat info;
    const TrailerReading reading =
        fstat(fileno(archive), &info) == 0 ? readTrailer(archive, header, int64_t(info.st_size)) : TrailerReading{};
    const TrailerState trailer = reading.state;

    std::printf("%s: level %d, %s\n", archiveName, level, describeChecksums(kind, trailer));
    NameChoice choice = chosen;
    // Names with pattern characters that no stored name is are patterns.
    for (const StoredFile& entry : header.files) isChosen(choice, entry.name.c_str());
    for (const ExtraEntry& entry : reading.extraEntries) isChosen(choice, entry.name.c_str());
    takePatterns(choice);
    const bool withMetadata = trailer == TrailerState::whole && reading.metadataRead;
    const ListingCounts counts = withMetadata ? listWithMetadata(header, reading, choice) : listSizes(header, choice);
    // A size that ends the list early is what extraction stops at too.
    if (header.endedByBadSize) {
        std::fflush(stdout);
        reportError("%s: bad size for %s\n", archiveName, printableName(header.badSizeLine.name.c_str()).c_str());
    }
    if (header.endedByLongLine) {
        std::fflush(stdout);
        reportBadHeaderLine(archiveName);
    }
    printListingTotals(counts, withMetadata);
    std::fclose(archive);
    std::fflush(stdout);
    const bool allFound = reportNamesNotStored(choice);
    if (kind == FirstLineKind::unknown) reportUnknownKind(archiveName, header.firstLine);
    if (trailer == TrailerState::damaged) reportDamagedHeaderOrTrailer(archiveName);
    if (kind == FirstLineKind::marked && trailer == TrailerState::absent) reportMissingTrailer(archiveName, "");
    const bool trailerUsable = kind != FirstLineKind::unknown && trailer != TrailerState::damaged &&
                               (trailer == TrailerState::whole || kind == FirstLineKind::plain);
    return (header.endedByBadSize || header.endedByLongLine || !allFound || !trailerUsable) ? 1 : 0;
}

}  // namespace zerva
