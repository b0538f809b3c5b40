// Formatting the run's figures, in 64-bit arithmetic throughout.
#include "archive/run_summary.h"

#include <cinttypes>
#include <cstdio>

namespace zerva {

// Zero is a real size and is printed; a negative value alone means unknown. The width of 4 pads on
// the left, so 57 gives two spaces before its digits, while 123456 simply takes more room.
std::string codedSizeEnd(int64_t codedBytes) {
    if (codedBytes < 0) return " -> size unknown   \n";
    char text[48];
    std::snprintf(text, sizeof text, " -> %4" PRId64 "   \n", codedBytes);
    return text;
}

std::string chosenSummaryFigures(int64_t archiveBytes, int64_t chosenBytes, int64_t storedBytes,
                                 int64_t elapsedMilliseconds) {
    char text[160];
    int length = std::snprintf(text, sizeof text, "%" PRId64 " -> %" PRId64 " (chosen of %" PRId64 " bytes)",
                               archiveBytes, chosenBytes, storedBytes);
    // The time is written over the terminating NUL at length, so 1500 ms appends " in 1.50 sec".
    if (elapsedMilliseconds > 0 && length > 0)
        std::snprintf(text + length, sizeof text - size_t(length), " in %1.2f sec",
                      double(elapsedMilliseconds) * 0.001);
    return text;
}

std::string summaryFigures(bool creating, int64_t archiveBytes, int64_t fileBytes, int64_t elapsedMilliseconds) {
    char text[160];
    const int64_t from = creating ? fileBytes : archiveBytes;
    const int64_t to = creating ? archiveBytes : fileBytes;
    int length = std::snprintf(text, sizeof text, "%" PRId64 " -> %" PRId64, from, to);
    if (archiveBytes > 0 && fileBytes > 0 && elapsedMilliseconds > 0 && length > 0) {
        // The ratio and the rate have the same meaning in both directions: archive bits over file
        // bytes, and file bytes over time. 250000 archive bytes for 1000000 file bytes in 2000 ms
        // give 2.0000 bpc and 500.000 KB/sec, as bytes per millisecond equal thousands of bytes
        // per second.
        std::snprintf(text + length, sizeof text - size_t(length), " (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                      double(archiveBytes) * 8.0 / double(fileBytes), double(elapsedMilliseconds) * 0.001,
                      double(fileBytes) / double(elapsedMilliseconds));
    }
    return text;
}

}  // namespace zerva
