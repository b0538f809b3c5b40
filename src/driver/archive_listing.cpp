// The listing reads the header's lines as the coding pass would, up to
// the line that ends the list, and looks for the trailer at the end; no
// file is decoded.
#include "driver/archive_listing.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>

#include "driver/archive_header.h"
#include "driver/archive_trailer.h"
#include "driver/name_choice.h"
#include "platform/platform.h"

namespace zerva {

namespace {

const char* describeChecksums(bool marked, TrailerStatus status) {
    if (!marked) return "no checksums";
    switch (status) {
    case TrailerStatus::valid: return "checksums for every file";
    case TrailerStatus::damaged: return "checksums damaged";
    case TrailerStatus::missing: break;
    }
    return "checksum trailer missing";
}

// Moves past the byte 0x1A; false when the archive ends first.
bool skipToBody(std::FILE* archive) {
    for (int c; (c = getc_unlocked(archive)) != EOF;)
        if (c == headerEndByte) return true;
    return false;
}

}  // namespace

int listArchive(const char* archiveName, std::FILE* archive, const std::vector<std::string>& chosen) {
    LineBuffer line;
    if (!readLine(archive, line) || !isArchiveFirstLine(line)) {
        fatalError("%s: not a zerva file\n", archiveName);
    }
    const int level = levelOfFirstLine(line);
    const bool marked = isMarkedFirstLine(line);
    const int64_t fileLines = int64_t(ftello(archive));
    if (!skipToBody(archive)) {
        fatalError("Archive %s is incomplete\n", archiveName);
    }
    const int64_t bodyStart = int64_t(ftello(archive));
    const TrailerStatus trailer = marked ? findTrailer(archive, fileLines, bodyStart).status : TrailerStatus::missing;

    std::printf("%s: level %d, %s\n", archiveName, level, describeChecksums(marked, trailer));
    fseeko(archive, off_t(fileLines), SEEK_SET);
    NameChoice choice = chooseNames(chosen);
    int32_t total = 0;       // of every file line before the one that ends the list
    int32_t totalShown = 0;  // of the files listed
    uint32_t count = 0;
    bool badSize = false;
    while (readLine(archive, line)) {
        const FileLine entry = parseFileLine(line);
        const int32_t totalWithIt = addToTotal(total, entry.size);
        // A size that ends the list early is what extraction stops at too.
        if (endsFileList(entry, totalWithIt)) {
            std::fflush(stdout);
            reportError("%s: bad size for %s\n", archiveName, printableName(entry.name).c_str());
            badSize = true;
            break;
        }
        total = totalWithIt;
        if (!isChosen(choice, entry.name)) continue;
        // Control bytes of a stored name are shown escaped: an archive
        // from elsewhere must not write to the terminal through them.
        std::printf("%10d  %s\n", entry.size, printableName(entry.name).c_str());
        totalShown = addToTotal(totalShown, entry.size);
        ++count;
    }
    std::printf("%u file%s, %d byte%s\n", count, count == 1 ? "" : "s", totalShown, totalShown == 1 ? "" : "s");
    std::fclose(archive);
    std::fflush(stdout);
    const bool allFound = reportNamesNotStored(choice);
    const bool trailerUsable = !marked || trailer == TrailerStatus::valid;
    if (!trailerUsable) reportUnusableTrailer(archiveName, trailer, "");
    return (badSize || !allFound || !trailerUsable) ? 1 : 0;
}

}  // namespace zerva
