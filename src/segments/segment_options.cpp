// Parsing -T and --segment-size, and counting the processors the process
// may use (its affinity mask within its cgroup's CPU quota).
#include "segments/segment_options.h"

#include "format/segmented_header.h"
#include "platform/available_resources.h"

namespace zerva {

namespace {

// A decimal number of at most `limit` that ends at the first character not a
// digit (returned in `end`); false when there is no digit or it is too large.
bool leadingDecimal(const char* text, uint64_t limit, uint64_t& value, const char*& end) {
    value = 0;
    end = text;
    for (; *end >= '0' && *end <= '9'; ++end) {
        const uint64_t digit = uint64_t(*end - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return end != text;
}

int suffixShift(const char* suffix) {
    if (suffix[0] == '\0') return 0;
    if (suffix[1] != '\0') return -1;
    switch (suffix[0]) {
    case 'K': return 10;
    case 'M': return 20;
    case 'G': return 30;
    default: return -1;
    }
}

}  // namespace

int parseThreadCount(const char* text) {
    uint64_t value = 0;
    const char* end = nullptr;
    if (!leadingDecimal(text, maxThreadOption, value, end) || *end != '\0') return -1;
    return int(value);
}

uint64_t parseSegmentSize(const char* text) {
    uint64_t value = 0;
    const char* end = nullptr;
    if (!leadingDecimal(text, maxSegmentSize, value, end)) return 0;
    const int shift = suffixShift(end);
    if (shift < 0 || value > (maxSegmentSize >> shift)) return 0;
    value <<= shift;
    return value >= minSegmentSize ? value : 0;
}

uint32_t onlineProcessors() { return usableProcessors(); }

}  // namespace zerva
