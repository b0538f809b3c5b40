// Big-endian 32-bit fields, as the filters' streams carry their lengths,
// written byte by byte to a stdio stream.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zerva {

inline void putBigEndian32(std::FILE* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) putc_unlocked(static_cast<int>((value >> shift) & 255), out);
}

}  // namespace zerva
