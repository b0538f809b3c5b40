// FilterType 0 (and every type without its own filter): the file's bytes
// themselves.
#pragma once

#include "framework/stream_filter.h"

namespace zerva {

class PassThroughFilter final : public StreamFilter {
public:
    using StreamFilter::StreamFilter;
    void encode(std::FILE* input, int32_t length) override;
    int decode() override { return pullByte(); }
};

}  // namespace zerva
