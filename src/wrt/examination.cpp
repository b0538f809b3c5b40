// Placeholder: content examination.
#include "wrt/examination.h"

namespace zerva {
void prepareExamination() {}
bool probeWordsEmpty() { return true; }
void findDictionaries(const std::string&, const std::string&) {}
int32_t examineContent(std::FILE*, int32_t, int32_t) { return 0; }
}  // namespace zerva
