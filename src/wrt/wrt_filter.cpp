// Placeholder: the text transform filter.
#include "wrt/wrt_filter.h"

namespace zerva {
WrtFilter::WrtFilter(ArithmeticCoder& coder) : StreamFilter(coder) {}
WrtFilter::~WrtFilter() {}
void WrtFilter::encode(std::FILE*, int32_t) {}
int WrtFilter::decode() { return -1; }
bool WrtFilter::restoreFailed() const { return true; }
}  // namespace zerva
