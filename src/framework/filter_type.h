// The FilterType codes: the byte before each file's stream that says which
// transform made it.  Any other value is read as filterNone.
#pragma once

#include <cstdint>

namespace zerva {

enum FilterTypeCode : int32_t {
    filterNone = 0,
    filterX86 = 2,
    filterBinaryText = 3,
    filterText = 4,
    filterDeflate = 5,
};

}  // namespace zerva
