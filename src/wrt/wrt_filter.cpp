// The life of a WrtFilter: made for one file, it becomes the current text
// filter and resets the decoder; destroyed, it resets the decoder again and
// closes its copy of an archived stream.  encode and decode live in
// wrt_encoder.cpp and wrt_decoder.cpp.
#include "wrt/wrt_filter.h"

#include "wrt/wrt_state.h"

namespace zerva {

WrtFilter::WrtFilter(ArithmeticCoder& coder) : StreamFilter(coder) {
    wrt.decoder.decodeState = DecodeState::notStarted;
    wrt.currentWrtFilter = this;
}

WrtFilter::~WrtFilter() {
    wrt.decoder.decodeState = DecodeState::notStarted;
    if (streamCopy_) std::fclose(streamCopy_);
    if (wrt.currentWrtFilter == this) wrt.currentWrtFilter = nullptr;
}

bool WrtFilter::restoreFailed() const { return restoreFailed_; }

}  // namespace zerva
