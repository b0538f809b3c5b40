// The state of the word-replacing transform in one stream: the dictionary
// loaded, the flag word, the decoder's state and the flags the encoder and
// decoder share; each stream has its own, so that streams coded at the same
// time share nothing.
#pragma once

#include <cstdint>

#include "wrt/dictionary.h"

namespace zerva {

enum class DecodeState : uint8_t { notStarted, running, finished };

// One decodeToken produces at most one word (255 bytes, two output bytes per
// byte above 127 when UTF-8 pairs are restored) plus a held space.
constexpr int32_t stepOutputCapacity = 2 * 256 + 2;

// State of the stream decoder: where it stands in the body, the bytes of the
// latest token still to hand out, and the capitalisation and spacing state.
struct WrtDecoder {
    DecodeState decodeState = DecodeState::notStarted;
    int32_t lookahead = -1;  // next unprocessed body byte, -1 at the end
    int32_t bodyLength = 0;
    int32_t bodyRead = 0;
    uint8_t stepOutput[stepOutputCapacity] = {};
    int32_t stepCount = 0;
    int32_t stepRead = 0;
    bool heldSpace = false;
    bool capitalizeNext = false;
    bool allCapitals = false;
};

struct WrtState {
    WrtDictionary dictionary;

    int32_t wrtFlags = 0;
    bool streamCorrupted = false;  // a bad word code in the stream being decoded (cleared at its start)
    bool restartRequested = false;
    int32_t partialWordFloor = 5;

    WrtDecoder decoder;
};

}  // namespace zerva
