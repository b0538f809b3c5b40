// Window filling and sliding, and the chain walk of the match search.  In
// the zlib flavour the comparison never reads past the lookahead; zlib
// reads on into stale bytes but cuts its result to the lookahead, which
// comes to the same matches.  GNU gzip's choice among candidates does
// depend on those bytes, so the gzip flavour keeps the window as gzip
// keeps it (zeroed at the start, slid whole, two bytes zeroed after the
// input's end, then never slid again) and compares on into them.
#include "deflate/match_finder.h"

#include <cstring>

namespace zerva {
namespace {

void slideChains(std::vector<uint16_t>& chains, uint32_t windowSize) {
    for (uint16_t& entry : chains)
        entry = static_cast<uint16_t>(entry >= windowSize ? entry - windowSize : kNoPosition);
}

void slideWindow(DeflateEncoder& encoder, uint32_t bytesInUpperHalf, bool slideHashChains) {
    const uint32_t size = encoder.windowSize;
    std::memmove(encoder.window.data(), encoder.window.data() + size,
                 encoder.gzipWindowRules ? size : bytesInUpperHalf);
    encoder.matchStart -= size;
    encoder.position -= size;
    encoder.blockStart -= size;
    if (slideHashChains) {
        slideChains(encoder.head, size);
        slideChains(encoder.prev, size);
    }
}

// GNU gzip, on finding its input's end, zeroes the two bytes after it; the
// window past them keeps what it held.
constexpr uint32_t kZeroedPastInput = kMinMatch - 1;

void clearPastInput(DeflateEncoder& encoder) {
    std::memset(encoder.window.data() + encoder.position + encoder.lookahead, 0, kZeroedPastInput);
}

// How many bytes from a and b agree, up to `limit`: eight at a time where
// the byte order allows finding the first differing byte from the XOR.
uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit) {
    uint32_t length = start;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (length + 8 <= limit) {
        uint64_t wordA;
        uint64_t wordB;
        std::memcpy(&wordA, a + length, 8);
        std::memcpy(&wordB, b + length, 8);
        const uint64_t difference = wordA ^ wordB;
        if (difference != 0) return length + static_cast<uint32_t>(__builtin_ctzll(difference) >> 3);
        length += 8;
    }
#endif
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

}  // namespace

void fillWindow(DeflateEncoder& encoder, bool slideHashChains) {
    const uint32_t size = encoder.windowSize;
    const uint32_t windowBytes = 2 * size;
    if (encoder.inputEnded) return;
    do {
        uint32_t free = windowBytes - encoder.lookahead - encoder.position;
        if (encoder.position >= size + encoder.maxDistance) {
            slideWindow(encoder, size - free, slideHashChains);
            free += size;
        }
        if (encoder.inputLeft == 0) {
            if (encoder.gzipWindowRules) {
                clearPastInput(encoder);
                encoder.inputEnded = true;
            }
            break;
        }
        const uint32_t taken = encoder.inputLeft < free ? static_cast<uint32_t>(encoder.inputLeft) : free;
        std::memcpy(encoder.window.data() + encoder.position + encoder.lookahead, encoder.input, taken);
        encoder.input += taken;
        encoder.inputLeft -= taken;
        encoder.lookahead += taken;
    } while (encoder.lookahead < kMinLookahead && (encoder.inputLeft != 0 || encoder.gzipWindowRules));
}

uint32_t longestMatch(DeflateEncoder& encoder, uint32_t candidate) {
    unsigned chainLeft = encoder.limits.maxChain;
    const uint8_t* window = encoder.window.data();
    const uint8_t* scan = window + encoder.position;
    uint32_t bestLength = encoder.previousLength;
    uint32_t nice = encoder.limits.niceLength;
    const uint32_t limit =
        encoder.position > encoder.maxDistance ? encoder.position - encoder.maxDistance : kNoPosition;
    const uint32_t mask = encoder.windowMask;
    const uint16_t* prev = encoder.prev.data();

    if (encoder.previousLength >= encoder.limits.goodLength) chainLeft >>= 2;
    uint32_t longest = kMaxMatch;
    if (!encoder.gzipWindowRules) {
        if (nice > encoder.lookahead) nice = encoder.lookahead;
        if (longest > encoder.lookahead) longest = encoder.lookahead;
    }
    if (bestLength >= longest) return longest;

    do {
        const uint8_t* match = window + candidate;
        if (match[bestLength] != scan[bestLength] || match[bestLength - 1] != scan[bestLength - 1] ||
            match[0] != scan[0] || match[1] != scan[1]) {
            continue;
        }
        const uint32_t length = commonLength(match, scan, 2, longest);
        if (length > bestLength) {
            encoder.matchStart = candidate;
            bestLength = length;
            if (length >= nice) break;
            if (length >= longest) break;
        }
    } while ((candidate = prev[candidate & mask]) > limit && --chainLeft != 0);

    return bestLength <= encoder.lookahead ? bestLength : encoder.lookahead;
}

}  // namespace zerva
