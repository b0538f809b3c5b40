// FilterType 2: the x86 CALL/JMP filter.  Relative 32-bit operands of E8/E9
// instructions that look like near targets become absolute positions, which
// makes repeated calls to one routine identical.
#pragma once

#include "framework/stream_filter.h"

namespace zerva {

class X86Filter final : public StreamFilter {
public:
    explicit X86Filter(ArithmeticCoder& coder) : StreamFilter(coder, filterX86) {}
    void encode(std::FILE* input, int32_t length) override;
    int decode() override;

private:
    // Lets the unit tests point scratchFile_ at a file of their own.

    int32_t position_ = -8;
    int32_t length_ = 0;
    int32_t limit_ = 0;
    int32_t held_ = 0;
    uint8_t window_[5] = {};
};

}  // namespace zerva
