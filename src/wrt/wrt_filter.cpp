// The life of a WrtFilter: made for one file, it resets the decoder;
// destroyed, it resets the decoder again and closes its copy of an archived
// stream.  encode and decode live in
// wrt_encoder.cpp and wrt_decoder.cpp.
#include "wrt/wrt_filter.h"

#include "wrt/wrt_state.h"

namespace zerva {

WrtFilter::WrtFilter(ArithmeticCoder& coder, WrtState& wrt, int32_t type) : StreamFilter(coder, type), wrt_(wrt) {
    choice_.filterType = type;
    wrt_.decoder.decodeState = DecodeState::notStarted;
}

WrtFilter::WrtFilter(ArithmeticCoder& coder, WrtState& wrt, const FilterChoice& choice)
    : StreamFilter(coder, choice.filterType), wrt_(wrt), choice_(choice) {
    wrt_.decoder.decodeState = DecodeState::notStarted;
}

WrtFilter::~WrtFilter() {
    wrt_.decoder.decodeState = DecodeState::notStarted;
    if (streamCopy_) std::fclose(streamCopy_);
}

bool WrtFilter::restoreFailed() const { return restoreFailed_; }

}  // namespace zerva
