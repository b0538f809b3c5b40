// The figures a run prints: the coded size at the end of a stored file's
// line and the summary line.  Sizes are 64-bit whatever the header's
// 32-bit fields say, so that an archive or a coded file past 2 GiB is never
// shown as a negative number.
#pragma once

#include <cstdint>
#include <string>

namespace zerva {

// The end of a stored file's line: " -> CODED   \n" (at least four digits
// wide), CODED being the bytes the file took in the archive; " -> size
// unknown   \n" when that could not be measured (negative: the archive's
// position could not be read, as on a full disk).
std::string codedSizeEnd(int64_t codedBytes);

// The summary line without its line feed: "FILES -> ARCHIVE" when creating,
// "ARCHIVE -> FILES" when reading, followed by the bits per character, the
// time and the rate when both sizes and the time are above 0.
std::string summaryFigures(bool creating, int64_t archiveBytes, int64_t fileBytes, int64_t elapsedMilliseconds);

// The summary line of a run that read only the chosen files, without its
// line feed: "ARCHIVE -> CHOSEN (chosen of STORED bytes)", and the time
// when it is above 0.
std::string chosenSummaryFigures(int64_t archiveBytes, int64_t chosenBytes, int64_t storedBytes,
                                 int64_t elapsedMilliseconds);

}  // namespace zerva
