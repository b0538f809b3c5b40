// The state of the word-replacing transform.  WrtState is one stream's: the
// dictionary loaded, the flag word, the decoder's state and the flags the
// encoder and decoder share; each stream has its own, so that streams coded
// at the same time share nothing.  WrtExamination is the run's: the
// dictionaries found and what the examination reads samples with; it is
// written only while the files are examined, before any coding, and only
// read after that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wrt/dictionary.h"
#include "wrt/filter_choice.h"

namespace zerva {

// At most this many dictionary files take part in one run (numbers 0..254).
constexpr int32_t maxDictionaryFiles = 255;

// One of the first words of a found dictionary, or a charset variant of it.
struct ProbeWord {
    std::string text;
    int32_t dictionary;  // number in dictionaryNames
};

// State of the content examination.  The dictionary list and the probe words
// are built once per run by the first search that finds a word; the hits, the
// previous short choice and the last choice are those of examineContent's
// last examination.
struct WrtExamination {
    std::vector<std::string> dictionaryNames;  // lower-cased file names, by number
    std::vector<ProbeWord> probeWords;         // sorted by text (equal texts adjacent)
    uint8_t charsetLetter[256] = {};           // small letters of any found charset line
    bool charsetLettersFound = false;          // a found dictionary has letters in a charset line
    // The charset tables the search leaves (the small letters of the last
    // dictionary read), through which samples are read.
    WrtDictionary charsets;

    int32_t dictionaryHits[maxDictionaryFiles] = {};
    int32_t totalHits = 0;
    int32_t previousShortChoice = -1;
    FilterChoice lastChoice;
};

// The run's examination state.
extern WrtExamination wrtExamination;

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
