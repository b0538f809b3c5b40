// Placeholder: the per-file operations of the filter framework.
#include "driver/stream_filter.h"

namespace zerva {

void showProgress(int32_t) {}
void StreamFilter::compressFile(std::FILE*, int32_t) {}
bool StreamFilter::extractFile(std::FILE*, const char*, int32_t) { return false; }
void StreamFilter::compareFile(std::FILE*, int32_t) {}
void StreamFilter::skipFile(int32_t) {}

}  // namespace zerva
