// Placeholder: the pass-through filter.
#include "driver/pass_through_filter.h"

namespace zerva {
void PassThroughFilter::encode(std::FILE*, int32_t) {}
}  // namespace zerva
