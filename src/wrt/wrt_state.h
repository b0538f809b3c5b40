// The one WRT object of the process: the dictionary, the flag word, the
// examination's results and state, the decoder's state and the flags that
// the encoder, decoder and examination share.  They run one after another,
// never interleaved.
#pragma once

#include <cstdint>
#include <string>

#include "wrt/dictionary.h"

namespace zerva {

class WrtFilter;

struct WrtState {
    WrtDictionary dictionary;

    int32_t wrtFlags = 0;
    bool streamCorrupted = false;
    bool restartRequested = false;
    int32_t headerTag = 3;
    int32_t partialWordFloor = 5;

    // Results of the examination, read by the encoder and by sortKey; all 0
    // before the first examination of the run.
    int32_t mainDictionaryChoice = 0;
    int32_t shortDictionaryChoice = 0;
    int32_t mainTagLength = 0;
    int32_t shortTagLength = 0;

    // When set, keep the examination from clearing pureText / punctuationSpacing.
    uint8_t keepPureText = 0;
    uint8_t keepPunctuationSpacing = 0;

    // The WrtFilter made most recently.
    WrtFilter* currentWrtFilter = nullptr;

    // Examination and decoder state are defined by their own headers and
    // reached through these accessors (see examination.h, wrt_decoder.h).
};

extern WrtState wrt;

}  // namespace zerva
