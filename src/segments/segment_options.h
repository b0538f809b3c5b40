// The values of the options that ask for a segmented archive: -T N (the
// number of segments coded at once) and --segment-size SIZE.
#pragma once

#include <cstdint>

namespace zerva {

constexpr int maxThreadOption = 256;

// N of -T N: a plain decimal number from 0 to 256 (0: as many as there are
// online processors).  -1 when the text is not one.
int parseThreadCount(const char* text);

// SIZE of --segment-size: bytes, or with a suffix K, M or G (KiB, MiB,
// GiB), from 1 MiB to 1 GiB.  0 when the text is not one or out of range.
uint64_t parseSegmentSize(const char* text);

// The number of processors online (at least 1): what -T 0 means, and the
// number of segments run at once when no -T is given.
uint32_t onlineProcessors();

}  // namespace zerva
