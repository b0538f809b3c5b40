// The encoder's window and match search: input read into a window of twice
// the window size that slides down by half, strings of three bytes hashed
// into chains, and the longest-match walk along a chain with zlib's limits.
#pragma once

#include <cstdint>

#include "deflate/deflate_encoder.h"

namespace zerva {

constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr uint32_t kNoPosition = 0;  // window position 0 is never matched against
constexpr uint32_t kTooFarForShortMatch = 4096;

// Fills the window while fewer than kMinLookahead bytes are ahead and input
// is left, sliding it down first when the position is near its end.
void fillWindow(DeflateEncoder& encoder, bool slideHashChains);

// Hash of the three bytes at `at` (the rolling hash of zlib, computed whole).
inline uint32_t hashAt(const DeflateEncoder& encoder, uint32_t at) {
    const uint8_t* bytes = encoder.window.data() + at;
    const uint32_t shift = encoder.hashShift;
    return ((static_cast<uint32_t>(bytes[0]) << (2 * shift)) ^ (static_cast<uint32_t>(bytes[1]) << shift) ^ bytes[2]) &
           encoder.hashMask;
}

// Adds the string at `at` to its chain; returns the chain's previous head.
inline uint32_t insertString(DeflateEncoder& encoder, uint32_t at) {
    const uint32_t hash = hashAt(encoder, at);
    const uint16_t previousHead = encoder.head[hash];
    encoder.prev[at & encoder.windowMask] = previousHead;
    encoder.head[hash] = static_cast<uint16_t>(at);
    return previousHead;
}

// Length of the longest match for the current string along the chain from
// `candidate`, longer than previousLength (else previousLength), at most the
// lookahead; sets matchStart when one is found.
uint32_t longestMatch(DeflateEncoder& encoder, uint32_t candidate);

}  // namespace zerva
