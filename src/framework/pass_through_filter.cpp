// The pass-through filter's encode: the stream is the file itself.
// compressFile codes FilterType 0 directly and never calls it, but the
// filter keeps the StreamFilter contract for any caller that does.
#include "framework/pass_through_filter.h"

namespace zerva {

void PassThroughFilter::encode(std::FILE* input, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        int c = getc_unlocked(input);
        putc_unlocked(c == EOF ? 0xFF : c, scratchFile_);
    }
}

}  // namespace zerva
