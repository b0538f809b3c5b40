// Composing the progress line from its figures.
#include "archive/progress_line_text.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace zerva {

namespace {

constexpr uint64_t kibibyte = 1024;

// A piece of the line and how readily it goes when the line is too wide
// (the higher, the sooner).
struct Piece {
    std::string text;
    int leaveOutRank;
};

// Keeps the pieces ranked `keptUpToRank` or lower in their given order; the separator goes in only
// once the line has text, so a left-out first piece leaves no stray comma.
std::string joined(const std::vector<Piece>& pieces, int keptUpToRank) {
    std::string line;
    for (const Piece& piece : pieces) {
        if (piece.leaveOutRank > keptUpToRank) continue;
        if (!line.empty()) line += ", ";
        line += piece.text;
    }
    return line;
}

std::string speedText(uint64_t bytesPerSecond) {
    if (bytesPerSecond < kibibyte) return std::to_string(bytesPerSecond) + " B/s";
    return binaryUnits(bytesPerSecond) + "/s";
}

}  // namespace

std::string binaryUnits(uint64_t bytes) {
    if (bytes < kibibyte) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / double(kibibyte);
    size_t unit = 0;
    // The loop stops at the last unit, so 2048 TiB stays "2048.0 TiB" and `unit` never runs past
    // the table.
    while (value >= double(kibibyte) && unit + 1 < sizeof units / sizeof units[0]) {
        value /= double(kibibyte);
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string clockTime(uint64_t seconds) {
    char text[32];
    const uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, minutes, rest);
    return text;
}

std::string progressLineText(const ProgressFigures& figures, size_t width) {
    const uint64_t total = figures.total;
    // Capped so that the share stays within 100% and `total - done` below cannot wrap around.
    const uint64_t done = figures.done < total ? figures.done : total;
    const uint64_t percent = total > 0 ? done * 100 / total : 100;
    std::vector<Piece> pieces;
    pieces.push_back({binaryUnits(done) + " of " + binaryUnits(total), 1});
    pieces.push_back({std::to_string(percent) + "%", 0});
    const int64_t elapsed = figures.elapsedMilliseconds;
    // The minimum time also keeps the division by `elapsed` away from zero.
    if (elapsed >= rateShownAfterMilliseconds && done > 0) {
        const uint64_t rate = uint64_t(double(done) * 1000.0 / double(elapsed));
        pieces.push_back({speedText(rate), 4});
        // Rounded up: 1000 bytes left at 300 B/s give 1299 / 300 = 4, "0:04 left". The rate can be
        // 0, as with 1 byte in 2000 ms, and must not divide.
        if (done < total && rate > 0) pieces.push_back({clockTime((total - done + rate - 1) / rate) + " left", 2});
    }
    if (figures.members > 0)
        pieces.push_back({std::to_string(figures.running) + " of " + std::to_string(figures.members) +
                              (figures.members == 1 ? " member running" : " members running"),
                          3});
    // An unsigned width of 0 would wrap to a huge room if 1 were taken from it.
    const size_t room = width > 0 ? width - 1 : 0;
    // Each round drops the highest rank still kept, until only the percentage, rank 0, is left.
    for (int kept = 4; kept >= 0; --kept) {
        const std::string line = joined(pieces, kept);
        if (line.size() <= room) return line;
    }
    // Reached only when even the percentage is too wide: "15%" at width 3 becomes "15".
    return joined(pieces, 0).substr(0, room);
}

}  // namespace zerva
