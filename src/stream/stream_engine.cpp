// Coding a list of inputs into one stream, and decoding it, each with an
// engine of its own.
#include "stream/stream_engine.h"

#include <memory>

#include "stream/filter_selection.h"

namespace zerva {

std::vector<StoredInput> compressStream(std::FILE* archive, int level, const std::vector<StreamInput>& inputs,
                                        int& writeError, OutputSink& sink) {
    StreamEngine engine(CoderMode::compress, archive, level);
    std::vector<StoredInput> stored;
    stored.reserve(inputs.size());
    for (const StreamInput& input : inputs) {
        const std::unique_ptr<StreamFilter> filter = makeCompressingFilter(input.choice, engine.coder, engine.text);
        filter->setSink(sink);
        const int32_t type = filter->compressFile(input.file, input.length);
        stored.push_back({type, filter->contentDigest()});
    }
    engine.coder.flush();
    writeError = engine.coder.writeError();
    return stored;
}

bool decompressStream(std::FILE* archive, int level, int64_t bodyLength, const std::vector<int32_t>& lengths,
                      const std::vector<std::FILE*>& outputs, OutputSink& sink) {
    StreamEngine engine(CoderMode::decompress, archive, level, bodyLength);
    for (size_t i = 0; i < lengths.size() && i < outputs.size(); ++i) {
        const int32_t storedType = engine.coder.decompressByte();
        if (engine.coder.bodyExhausted()) return false;
        const std::unique_ptr<StreamFilter> filter = makeDecodingFilter(storedType, engine.coder, engine.text);
        filter->setSink(sink);
        if (!filter->extractFile(outputs[i], "", lengths[i])) return false;
    }
    return !engine.coder.bodyExhausted();
}

}  // namespace zerva
