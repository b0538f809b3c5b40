// Text detection and dictionary discovery: findDictionaries lists the
// dictionary files (the built-in one is always number 0) and reads their first
// words into an examination; readSample reads a file's sample once and counts
// dictionary words and byte statistics; decideText makes the flag word and the
// dictionary choices from those counts.  examineContent does both.  An
// examination belongs to whoever plans the storage of a list of files (and
// lives only as long as that planning); coding reads none of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wrt/dictionary.h"
#include "wrt/filter_choice.h"

namespace zerva {

// At most this many dictionary files take part in one examination (numbers
// 0..254).
constexpr int32_t maxDictionaryFiles = 255;

// One of the first words of a found dictionary, or a charset variant of it.
struct ProbeWord {
    std::string text;
    int32_t dictionary;  // number in dictionaryNames
};

// The dictionaries found and what samples are read with, written by
// findDictionaries and only read by the sample reading and the decisions
// after that; the hits, the previous short choice and the last choice are
// those of examineContent's last examination.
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
// that findDictionaries found for `examination`.
SampleEvidence readSample(const WrtExamination& examination, std::FILE* file, const SampleFold& fold,
                          int32_t sampleSize, int32_t sliceCount);

// The flag word and dictionary choices of a text whose sample gave
// `evidence` (numbers and names of the dictionaries among those of
// `examination`); a short dictionary is favoured when it is
// `previousShortChoice`, the short choice of the text examined before.
// filterType is left to the caller.
FilterChoice decideText(const WrtExamination& examination, const SampleEvidence& evidence,
                        int32_t previousShortChoice);

// The FilterType a text's choices lead to: 4 (text) with pureText in the
// flag word, else 3 (binary+text); 0 for a flag word of 0 (which the
// examination never leaves).
inline int32_t textFilterType(const FilterChoice& choice) {
    if (choice.wrtFlags <= 0) return filterNone;
    return (choice.wrtFlags & pureText) ? filterText : filterBinaryText;
}

// True while no dictionary word has been found (the search is then retried).
bool probeWordsEmpty(const WrtExamination& examination);
// Lists the dictionary files of `directory` that match `pattern` into
// `examination`, in place of what it held.
void findDictionaries(WrtExamination& examination, const std::string& pattern, const std::string& directory);
// True when a found dictionary has letters in any charset line, so that its
// charset pair depends on the text's byte counts and its charset tables may
// change how a later sample is read.
bool dictionariesHaveCharsetLetters(const WrtExamination& examination);
// readSample with the examination's charset tables, then decideText with
// the previous short choice; keeps the hit counts and the choice in
// `examination`.  Returns the choice's wrtFlags.
int32_t examineContent(WrtExamination& examination, std::FILE* file, int32_t sampleSize, int32_t sliceCount);

}  // namespace zerva
