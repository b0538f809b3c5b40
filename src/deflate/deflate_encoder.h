// The program's own deflate encoder, whose output equals zlib 1.2's raw
// deflate bit for bit for the same parameters and the whole input given at
// once (and GNU gzip's, in the gzip flavour), so that a stored deflate
// stream can be made again on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/bit_writer.h"
#include "deflate/deflate_block.h"
#include "deflate/deflate_parameters.h"

namespace zerva {

// The search limits of a level (zlib's configuration table).
struct LevelLimits {
    uint16_t goodLength;  // a previous match this long shortens the search to a quarter
    uint16_t lazyLength;  // lazy levels: no search after a match this long;
                          // greedy levels: longest match whose strings are all hashed
    uint16_t niceLength;  // a match this long ends the search
    uint16_t maxChain;    // chain entries looked at
    bool lazy;
};

// Everything one run of the encoder works on: the window of twice the
// window size, the hash chains, the block being gathered, the position.
// Reused between runs; memory is taken only when a run needs more.
struct DeflateEncoder {
    DeflateParameters parameters;
    LevelLimits limits{};
    uint32_t windowSize = 0;
    uint32_t windowMask = 0;
    uint32_t maxDistance = 0;
    uint32_t hashMask = 0;
    uint32_t hashShift = 0;

    std::vector<uint8_t> window;
    std::vector<uint16_t> head;  // per hash value, the latest window position (0: none)
    std::vector<uint16_t> prev;  // per position modulo the window size, the one before
    DeflateBlock block;
    BitWriter writer;

    const uint8_t* input = nullptr;
    size_t inputLeft = 0;
    uint32_t position = 0;   // the current string's place in the window
    uint32_t lookahead = 0;  // bytes from it on in the window
    int64_t blockStart = 0;  // the current block's first byte in the window (may be before it)
    uint32_t matchStart = 0;
    uint32_t matchLength = 0;
    uint32_t previousMatch = 0;
    uint32_t previousLength = 0;
    bool matchPending = false;
    bool gzipEstimate = false;  // the gzip flavour's early block ends apply
    // The gzip flavour's window: it starts zeroed and slides whole; once a
    // read finds the input's end, the two bytes after it are zeroed and the
    // window neither fills nor slides again.  The match search compares on
    // past the input's end into what the window holds there, keeping a
    // later candidate whose comparison runs longer.
    bool gzipWindowRules = false;
    bool inputEnded = false;
    uint32_t lastSearchPosition = 0;  // no match is searched for past it

    // When set, a run stops at its first block whose bytes differ from these.
    const uint8_t* expected = nullptr;
    size_t expectedSize = 0;
    size_t checkedBytes = 0;
    bool mismatched = false;
};

enum class DeflateResult : uint8_t {
    Done,
    InvalidParameters,
    Mismatch,  // the output left the expected bytes (deflateMatchesStream)
};

// Deflates data[0..size) as one raw deflate stream into out (replacing
// what it held).
DeflateResult deflateRaw(DeflateEncoder& encoder, const uint8_t* data, size_t size, const DeflateParameters& p,
                         std::vector<uint8_t>& out);

// Whether deflating data with p gives exactly the `expected` bytes; stops
// at the first block that leaves them.  `scratch` holds the output made.
DeflateResult deflateMatchesStream(DeflateEncoder& encoder, const uint8_t* data, size_t size,
                                   const DeflateParameters& p, const uint8_t* expected, size_t expectedSize,
                                   std::vector<uint8_t>& scratch);

}  // namespace zerva
