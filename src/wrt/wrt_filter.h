// FilterType 3 and 4: the word-replacing text transform as a StreamFilter.
// encode() writes the WRT stream; decode() rebuilds the text from it.
#pragma once

#include "driver/stream_filter.h"

namespace zerva {

class WrtFilter final : public StreamFilter {
public:
    explicit WrtFilter(ArithmeticCoder& coder);
    ~WrtFilter() override;
    void encode(std::FILE* input, int32_t length) override;
    int decode() override;
    bool restoreFailed() const override;

private:
    std::FILE* streamCopy_ = nullptr;
    bool firstDecode_ = true;
};

}  // namespace zerva
