// The one WRT object of the process: the dictionary, the flag word, the
// examination's results and state, the decoder's state and the flags that
// the encoder, decoder and examination share.  They run one after another,
// never interleaved, so one plain struct holds all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wrt/dictionary.h"

namespace zerva {

// At most this many dictionary files take part in one run (numbers 0..254).
constexpr int32_t maxDictionaryFiles = 255;

// One of the first words of a found dictionary, or a charset variant of it.
struct ProbeWord {
    std::string text;
    int32_t dictionary;  // number in dictionaryNames
};

// State of the content examination.  The dictionary list and the probe words
// are built once per run by the first search that finds a word; the hits and
// the previous short choice are those of examineContent's last examination.
struct WrtExamination {
    std::vector<std::string> dictionaryNames;  // lower-cased file names, by number
    std::vector<ProbeWord> probeWords;         // sorted by text (equal texts adjacent)
    uint8_t charsetLetter[256] = {};           // small letters of any found charset line
    bool charsetLettersFound = false;          // a found dictionary has letters in a charset line

    int32_t dictionaryHits[maxDictionaryFiles] = {};
    int32_t totalHits = 0;
    int32_t previousShortChoice = -1;
};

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

    // Results of the examination, read by the encoder and by sortKey; all 0
    // before the first examination of the run.
    int32_t mainDictionaryChoice = 0;
    int32_t shortDictionaryChoice = 0;
    int32_t mainTagLength = 0;
    int32_t shortTagLength = 0;

    WrtExamination examination;
    WrtDecoder decoder;
};

extern WrtState wrt;

}  // namespace zerva
