// FilterType 3 and 4: the word-replacing text transform as a StreamFilter.
// encode() (wrt_encoder.cpp) writes the WRT stream; decode() (wrt_decoder.cpp)
// rebuilds the text from it one byte per call.
#pragma once

#include "framework/stream_filter.h"

namespace zerva {

class WrtFilter final : public StreamFilter {
public:
    // For FilterType 4 (text) or 3 (binary+text).  Sets the decoder state
    // to notStarted.
    explicit WrtFilter(ArithmeticCoder& coder, int32_t type = filterText);
    ~WrtFilter() override;
    void encode(std::FILE* input, int32_t length) override;
    int decode() override;
    // True once the stream could not start, met a bad word code, or ran dry
    // before the file's bytes were all given.
    bool restoreFailed() const override;

private:
    void copyStreamFromCoder();
    bool startStream();
    int32_t nextBodyByte();
    void decodeToken();
    void decodeWordCode(int first);
    void decodeLiteral(int c);
    void emitChar(int c);
    void emitEnd();

    std::FILE* streamCopy_ = nullptr;
    bool firstDecode_ = true;
    bool restoreFailed_ = false;
};

}  // namespace zerva
