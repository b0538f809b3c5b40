// The life of a WrtFilter: made for one file, it resets the decoder;
// destroyed, it resets the decoder again and closes its copy of an archived
// stream.  encode and decode live in
// wrt_encoder.cpp and wrt_decoder.cpp.
#include "wrt/wrt_filter.h"

#include "wrt/wrt_state.h"

namespace zerva {

WrtFilter::WrtFilter(ArithmeticCoder& coder, int32_t type) : StreamFilter(coder, type) {
    choice_.filterType = type;
    wrt.decoder.decodeState = DecodeState::notStarted;
}

WrtFilter::WrtFilter(ArithmeticCoder& coder, const FilterChoice& choice)
    : StreamFilter(coder, choice.filterType), choice_(choice) {
    wrt.decoder.decodeState = DecodeState::notStarted;
}

WrtFilter::~WrtFilter() {
    wrt.decoder.decodeState = DecodeState::notStarted;
    if (streamCopy_) std::fclose(streamCopy_);
}

bool WrtFilter::restoreFailed() const { return restoreFailed_; }

}  // namespace zerva
