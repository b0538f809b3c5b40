// Runs the x86 filter in-process on byte vectors: encode() into a temporary
// scratch file, and decode() pulling a stream through a level-0 coder, the
// way extraction reads it from an archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filters/x86_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "predict/coding_state.h"

namespace zerva {

namespace x86test {

using Bytes = std::vector<uint8_t>;

inline std::FILE* fileWith(const Bytes& bytes) {
    std::FILE* file = openTemporaryFile();
    if (!file) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

inline Bytes readAll(std::FILE* file) {
    Bytes bytes;
    std::rewind(file);
    int c;
    while ((c = std::getc(file)) != EOF) bytes.push_back(uint8_t(c));
    return bytes;
}

// The x86 stream of `input`, encoding `length` bytes of it (all by default).
inline Bytes encodeX86(const Bytes& input, int64_t length = -1) {
    std::FILE* in = fileWith(input);
    std::FILE* scratch = openTemporaryFile();
    std::FILE* sink = openTemporaryFile();
    EXPECT_TRUE(in && scratch && sink);
    if (!in || !scratch || !sink) return {};
    Bytes stream;
    {
        ArithmeticCoder coder(CoderMode::compress, sink, 0);
        X86Filter filter(coder);
        filter.setScratchFile(scratch);
        filter.encode(in, int32_t(length < 0 ? int64_t(input.size()) : length));
        stream = readAll(scratch);
    }
    std::fclose(in);
    std::fclose(scratch);
    std::fclose(sink);
    return stream;
}

struct Decoded {
    std::vector<int> values;  // one per decode() call
    int32_t pulled = 0;       // bytesPulled() after the last call
};

// Calls decode() `calls` times on a filter whose coder reads `stream`.
inline Decoded decodeX86(const Bytes& stream, int64_t calls) {
    Decoded result;
    std::FILE* archive = fileWith(stream);
    EXPECT_TRUE(archive);
    if (!archive) return result;
    {
        ArithmeticCoder coder(CoderMode::decompress, archive, 0);
        X86Filter filter(coder);
        result.values.reserve(size_t(calls));
        for (int64_t i = 0; i < calls; ++i) result.values.push_back(filter.decode());
        result.pulled = filter.bytesPulled();
    }
    std::fclose(archive);
    return result;
}

inline std::vector<int> asValues(const Bytes& bytes) { return std::vector<int>(bytes.begin(), bytes.end()); }

inline Bytes bigEndian32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Index of the first difference of two equally long vectors, or -1.
inline int64_t firstDifference(const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return int64_t(i);
    return a.size() == b.size() ? -1 : int64_t(a.size() < b.size() ? a.size() : b.size());
}

// encode, then decode exactly n times: the file comes back and exactly
// 8 + n stream bytes are pulled (the whole stream, nothing more).
inline void expectRoundTrip(const Bytes& input, const std::string& what) {
    Bytes stream = encodeX86(input);
    ASSERT_EQ(stream.size(), input.size() + 8) << what;
    if (input.empty()) return;  // decode() is never called for an empty file
    Decoded decoded = decodeX86(stream, int64_t(input.size()));
    EXPECT_EQ(firstDifference(decoded.values, asValues(input)), -1) << what;
    EXPECT_EQ(decoded.pulled, int32_t(input.size() + 8)) << what;
}

}  // namespace x86test
}  // namespace zerva
