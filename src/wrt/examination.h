// Text detection and dictionary discovery: findDictionaries lists the
// dictionary files (the built-in one is always number 0) and reads their first
// words; readSample reads a file's sample once and counts dictionary words and
// byte statistics; decideText makes the flag word and the dictionary choices
// from those counts.  examineContent does both on the run's examination
// state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wrt/dictionary.h"
#include "wrt/filter_choice.h"

namespace zerva {

// The wrtFlags an examination starts from (1229): every transform on; the
// examination clears what the file's content does not call for.
constexpr int32_t examinationStartFlags =
    partialWords | dictionaryCoding | pureText | punctuationSpacing | capitalConversion | utf8Folding;
static_assert(examinationStartFlags == 1229, "the flag word of the text examination");

// What one reading of a file's sample finds: everything the choices are
// made from.
struct SampleEvidence {
    int32_t sampled = 0;                    // bytes the sample was planned to hold
    int32_t flags = examinationStartFlags;  // utf8Folding cleared by what the sample held
    int32_t tagDensity = 1;                 // 1 + '<' and '>' per 25 sampled bytes, when many
    bool manyControls = false;              // more control bytes than one per 25 sampled
    bool punctuationAfterOther = false;     // marks after letters fewer than twice those after others
    bool periodic = false;                  // a byte recurs at one fixed distance most of the time
    std::vector<int32_t> hits;              // probe-word hits, by dictionary number
    int32_t totalHits = 0;
    std::vector<int32_t> byteCounts;  // of every byte value; empty when no dictionary has charset letters
};

// The small letter the sample reader counts in place of each byte of a
// word: ASCII capitals in small letters, and the capitals of charset pair
// 0 of `tables` as the small letters of that pair.
struct SampleFold {
    uint8_t small[256];
};
SampleFold foldOf(const WrtDictionary& tables);
bool operator==(const SampleFold& a, const SampleFold& b);

// Reads up to `sliceCount` slices of `sampleSize` bytes spread over the file
// (from its start to its end, leaving it at its start), with the dictionaries
// that findDictionaries found.
SampleEvidence readSample(std::FILE* file, const SampleFold& fold, int32_t sampleSize, int32_t sliceCount);

// The flag word and dictionary choices of a text whose sample gave
// `evidence`; a short dictionary is favoured when it is
// `previousShortChoice`, the short choice of the text examined before.
// filterType is left to the caller.
FilterChoice decideText(const SampleEvidence& evidence, int32_t previousShortChoice);

// The FilterType a text's choices lead to: 4 (text) with pureText in the
// flag word, else 3 (binary+text); 0 for a flag word of 0 (which the
// examination never leaves).
inline int32_t textFilterType(const FilterChoice& choice) {
    if (choice.wrtFlags <= 0) return filterNone;
    return (choice.wrtFlags & pureText) ? filterText : filterBinaryText;
}

// True while no dictionary word has been found (the search is then retried).
bool probeWordsEmpty();
void findDictionaries(const std::string& pattern, const std::string& directory);
// True when a found dictionary has letters in any charset line, so that its
// charset pair depends on the text's byte counts and its charset tables may
// change how a later sample is read.
bool dictionariesHaveCharsetLetters();
// readSample with the examination's charset tables, then decideText with
// the previous short choice; keeps the hit counts and the choice in
// wrtExamination.  Returns the choice's wrtFlags.
int32_t examineContent(std::FILE* file, int32_t sampleSize, int32_t sliceCount);

}  // namespace zerva
