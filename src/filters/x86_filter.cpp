// Placeholder: the x86 filter.
#include "filters/x86_filter.h"

namespace zerva {
void X86Filter::encode(std::FILE*, int32_t) {}
int X86Filter::decode() { return pullByte(); }
}  // namespace zerva
