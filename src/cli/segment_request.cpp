// The segment request of a new archive: an explicit --segment-size, a size
// worked out for -T N, or the automatic segments of a total past the
// single-stream limit.
#include "cli/segment_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "format/segment_plan.h"
#include "segments/segment_options.h"

namespace zerva {

namespace {

constexpr uint64_t fullSingleStreamLimit = uint64_t(1) << 31;
constexpr const char* singleStreamLimitVariable = "ZERVA_TEST_SINGLE_STREAM_LIMIT";

// The total size of the files a run would store (the walk's names).
uint64_t totalSizeOf(const std::vector<std::string>& files) {
    uint64_t total = 0;
    for (const std::string& name : files) {
        struct stat info;
        if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += uint64_t(info.st_size);
    }
    return total;
}

}  // namespace

uint64_t singleStreamLimit() {
    const char* text = std::getenv(singleStreamLimitVariable);
    if (!text) return fullSingleStreamLimit;
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(text, &end, 10);
    return (end != text && *end == '\0' && limit < fullSingleStreamLimit) ? uint64_t(limit) : fullSingleStreamLimit;
}

SegmentRequest segmentRequestFor(const CommandLine& line, const std::vector<std::string>& files) {
    SegmentRequest request;
    request.replace = line.force;
    const uint32_t threads = line.threads == 0 ? onlineProcessors() : uint32_t(std::max(line.threads, 1));
    request.atOnce = line.threads < 0 ? onlineProcessors() : threads;
    if (line.segmentSize != 0) {
        request.segmentSize = line.segmentSize;
    } else if (line.threads >= 0 && threads >= 2) {
        request.segmentSize = segmentSizeForThreads(totalSizeOf(files), threads);
        request.sizeFromThreads = true;
    } else if (totalSizeOf(files) >= singleStreamLimit()) {
        request.segmentSize = automaticSegmentSize;
    }
    return request;
}

}  // namespace zerva
