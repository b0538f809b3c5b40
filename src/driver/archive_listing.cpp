// The listing reads the header's lines as the coding pass would, up to
// the line that ends the list, and looks for the trailer at the end; no
// file is decoded.
#include "driver/archive_listing.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>

#include "driver/archive_header.h"
#include "driver/archive_trailer.h"
#include "driver/name_choice.h"
#include "platform/platform.h"

namespace zerva {

namespace {

const char* describeChecksums(bool marked, TrailerState state) {
    if (!marked) return "no checksums";
    switch (state) {
    case TrailerState::whole: return "checksums for every file";
    case TrailerState::damaged: return "checksums damaged";
    case TrailerState::absent: break;
    }
    return "checksum trailer missing";
}

}  // namespace

int listArchive(const char* archiveName, std::FILE* archive, const std::vector<std::string>& chosen) {
    ArchiveHeader header;
    switch (readArchiveHeader(archive, header)) {
    case HeaderReading::complete: break;
    case HeaderReading::notAnArchive: fatalError("%s: not a zerva file\n", archiveName);
    case HeaderReading::incomplete: fatalError("Archive %s is incomplete\n", archiveName);
    }
    const int level = levelOfFirstLine(header.firstLine);
    const bool marked = isMarkedFirstLine(header.firstLine);
    struct stat info;
    const TrailerState trailer = marked && fstat(fileno(archive), &info) == 0
                                     ? readTrailer(archive, header, int64_t(info.st_size)).state
                                     : TrailerState::absent;

    std::printf("%s: level %d, %s\n", archiveName, level, describeChecksums(marked, trailer));
    NameChoice choice = chooseNames(chosen);
    int32_t totalShown = 0;  // of the files listed
    uint32_t count = 0;
    for (const StoredFile& entry : header.files) {
        if (!isChosen(choice, entry.name.c_str())) continue;
        // Control bytes of a stored name are shown escaped: an archive
        // from elsewhere must not write to the terminal through them.
        std::printf("%10d  %s\n", entry.size, printableName(entry.name.c_str()).c_str());
        totalShown = addToTotal(totalShown, entry.size);
        ++count;
    }
    // A size that ends the list early is what extraction stops at too.
    if (header.endedByBadSize) {
        std::fflush(stdout);
        reportError("%s: bad size for %s\n", archiveName, printableName(header.badSizeLine.name.c_str()).c_str());
    }
    std::printf("%u file%s, %d byte%s\n", count, count == 1 ? "" : "s", totalShown, totalShown == 1 ? "" : "s");
    std::fclose(archive);
    std::fflush(stdout);
    const bool allFound = reportNamesNotStored(choice);
    const bool trailerUsable = !marked || trailer == TrailerState::whole;
    if (trailer == TrailerState::damaged) reportError("Archive %s has damaged checksums\n", archiveName);
    if (marked && trailer == TrailerState::absent) reportMissingTrailer(archiveName, "");
    return (header.endedByBadSize || !allFound || !trailerUsable) ? 1 : 0;
}

}  // namespace zerva
