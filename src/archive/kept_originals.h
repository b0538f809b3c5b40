// The stored files that chosen copy entries are made from: while the pass
// goes through the body, the bytes of each such file, as decoded, are kept
// one after another in one scratch file in $TMPDIR, and each copy is then
// extracted, compared or tested from them as its file would be.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace zerva {

class KeptOriginals {
public:
    KeptOriginals() = default;
    ~KeptOriginals();
    KeptOriginals(const KeptOriginals&) = delete;
    KeptOriginals& operator=(const KeptOriginals&) = delete;

    // Stored file `index` is the original of a chosen copy; with `all`,
    // every stored file is (the copies are not known before decoding).
    void need(uint32_t index) { needed_.insert(index); }
    void needAll() { all_ = true; }
    bool needed(uint32_t index) const { return all_ || needed_.count(index) != 0; }
    bool anyNeeded() const { return all_ || !needed_.empty(); }

    // Just before stored file `index` is decoded: the stream its bytes go
    // to, null when they are not needed or no scratch file could be made
    // (error()).
    std::FILE* keepFor(uint32_t index);

    // Once decoding is over: where the bytes kept of stored file `index`
    // begin and how many there are; false when none were kept.
    bool rangeOf(uint32_t index, int64_t& offset, int64_t& length);
    std::FILE* file() const { return file_; }
    // The errno with which the scratch file could not be made or written,
    // 0 when there was none.
    int error();

private:
    void endLastRange();

    struct Range {
        int64_t offset = 0;
        int64_t length = -1;  // -1 while its file is decoded
    };
    std::unordered_set<uint32_t> needed_;
    bool all_ = false;
    std::FILE* file_ = nullptr;
    int error_ = 0;
    std::unordered_map<uint32_t, Range> ranges_;
    uint32_t last_ = 0;
    bool open_ = false;  // ranges_[last_] is still being written
};

}  // namespace zerva
