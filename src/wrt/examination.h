// Text detection and dictionary discovery: findDictionaries lists the
// dictionary files (the built-in one is always number 0) and reads their first
// words; examineContent samples a file, counts dictionary words and byte
// statistics, and sets wrtFlags and the dictionary choices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "wrt/dictionary.h"

namespace zerva {

// The wrtFlags an examination starts from (1229): every transform on; the
// examination clears what the file's content does not call for.
constexpr int32_t examinationStartFlags =
    partialWords | dictionaryCoding | pureText | punctuationSpacing | capitalConversion | utf8Folding;
static_assert(examinationStartFlags == 1229, "the flag word of the text examination");

// selectFilter's preparation before each examination (clears the two keep
// flags, partialWordFloor = 5, wrtFlags = examinationStartFlags).
void prepareExamination();
// True while no dictionary word has been found (the search is then retried).
bool probeWordsEmpty();
void findDictionaries(const std::string& pattern, const std::string& directory);
int32_t examineContent(std::FILE* file, int32_t sampleSize, int32_t sliceCount);

}  // namespace zerva
