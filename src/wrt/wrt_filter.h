// FilterType 3 and 4: the word-replacing text transform as a StreamFilter.
// encode() (wrt_encoder.cpp) writes the WRT stream; decode() (wrt_decoder.cpp)
// rebuilds the text from it one byte per call.
#pragma once

#include "framework/stream_filter.h"
#include "wrt/examination.h"
#include "wrt/filter_choice.h"
#include "wrt/wrt_state.h"

namespace zerva {

class WrtFilter final : public StreamFilter {
public:
    // For decoding FilterType 4 (text) or 3 (binary+text) with the
    // stream's transform state `wrt`.  Sets its decoder state to notStarted.
    WrtFilter(ArithmeticCoder& coder, WrtState& wrt, int32_t type = filterText);
    // For coding a file with the examination's `choice` (and reading it
    // back): its FilterType, flag word, dictionaries and byte counts.
    WrtFilter(ArithmeticCoder& coder, WrtState& wrt, const FilterChoice& choice);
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

    WrtState& wrt_;
    FilterChoice choice_;
    std::FILE* streamCopy_ = nullptr;
    bool firstDecode_ = true;
    bool restoreFailed_ = false;
};

// How the sample of the next text is read after a file has been coded with
// `choice`: coding it loads its dictionaries twice (the encoder, then the
// read-back check's decoder), and their charset tables stay behind.  Made
// on tables of its own; the WRT object is left as it is.
SampleFold foldAfterCoding(const FilterChoice& choice);

}  // namespace zerva
