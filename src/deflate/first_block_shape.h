// What the first block of a stored deflate stream shows of the encoder that
// made it: its type, whether it is the last, how many literals and matches
// it holds and its farthest distance.  zlib ends a block when its symbol
// buffer is full, so the count names the memory level outright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zerva {

struct FirstBlockShape {
    bool decoded = false;  // false: the block could not be read
    bool last = false;
    unsigned type = 0;     // 0 stored, 1 fixed codes, 2 dynamic codes
    uint32_t symbols = 0;  // literals and matches, the end code not counted
    uint32_t maxDistance = 0;
};

// Reads the first block of the raw deflate stream in data[0..size).  Stops
// after maxSymbols symbols (the block is then taken as undecoded).  A block
// that inflate would refuse is undecoded too: a stored block whose lengths
// disagree, an incomplete code-length code, a distance before the start.
FirstBlockShape readFirstBlockShape(const uint8_t* data, size_t size, uint32_t maxSymbols);

// Whether a raw deflate stream can start at data[0..size): its first block's
// header and first symbolsChecked symbols are valid (as far as they go).
// Cheap enough to weed out false headers in a scan.
bool firstBlockCanStart(const uint8_t* data, size_t size, uint32_t symbolsChecked);

}  // namespace zerva
