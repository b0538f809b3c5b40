// Placeholder: dictionary loading.
#include "wrt/dictionary.h"

namespace zerva {
WrtDictionary::~WrtDictionary() {}
}  // namespace zerva
