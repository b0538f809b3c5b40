// What the examination of one file decides: its FilterType and, for the
// text transform, every setting the encoder codes the file with.  A plain
// value, made once per file before coding and handed to the coder of that
// file; coding never examines a file itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/filter_type.h"

namespace zerva {

struct FilterChoice {
    int32_t filterType = filterNone;
    // The text transform's settings (FilterType 3 and 4): the flag word, the
    // main and short dictionary (numbers among those findDictionaries found,
    // -1 for none, which order the files) with the lengths of their tags,
    // and the sample's count of each byte value, from which the encoder
    // picks the charset pair (empty when no dictionary has charset letters:
    // every count 0).
    int32_t wrtFlags = 0;
    int32_t mainDictionary = 0;
    int32_t shortDictionary = 0;
    int32_t mainTagLength = 0;
    int32_t shortTagLength = 0;
    std::vector<int32_t> byteCounts;
    // The file names (in small letters) of the chosen main and short
    // dictionary, empty for none: the files the encoder loads (beside the
    // program, dictionary_names.h) and whose tags the stream's header
    // carries.  The choice holds them itself, so that coding needs nothing
    // of the examination that made it.
    std::string mainDictionaryName;
    std::string shortDictionaryName;
};

}  // namespace zerva
