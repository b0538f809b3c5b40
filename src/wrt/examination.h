// Text detection and dictionary discovery: findDictionaries lists the
// dictionary files (the built-in one is always number 0) and reads their first
// words; examineContent samples a file, counts dictionary words and byte
// statistics, and sets wrtFlags and the dictionary choices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zerva {

// selectFilter's preparation before each examination (clears the two keep
// flags, partialWordFloor = 5, wrtFlags = 1229).
void prepareExamination();
// True while no dictionary word has been found (the search is then retried).
bool probeWordsEmpty();
void findDictionaries(const std::string& pattern, const std::string& directory);
int32_t examineContent(std::FILE* file, int32_t sampleSize, int32_t sliceCount);

}  // namespace zerva
