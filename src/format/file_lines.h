// The file lines of an archive's header, kept compactly: one small record
// a line and the names side by side in one string, so that a header of
// millions of short lines takes a few times its own size in memory, not
// tens of times.  A line is handed out as a StoredFile value, made afresh:
// a pointer into that value's name does not outlive it (nameOf gives one
// that lives as long as the lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <deque>

namespace zerva {

// A file line of an archive, kept: its size and its name.
struct StoredFile {
    int32_t size = 0;
    std::string name;
};

class FileLines {
public:
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    StoredFile operator[](size_t i) const {
        const Line& line = lines_[i];
        return StoredFile{line.size, names_.substr(size_t(line.nameStart), line.nameLength)};
    }
    StoredFile back() const { return (*this)[size() - 1]; }
    // Line i's name, as long as the lines live.
    const char* nameOf(size_t i) const { return names_.c_str() + lines_[i].nameStart; }
    void push_back(const StoredFile& file) { add(file.size, file.name.data(), file.name.size()); }
    // `length` bytes of `name` (a header line's name is at most 511 bytes).
    void add(int32_t size, const char* name, size_t length);

    class const_iterator {
    public:
        const_iterator(const FileLines& lines, size_t at) : lines_(&lines), at_(at) {}
        StoredFile operator*() const { return (*lines_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const FileLines* lines_;
        size_t at_;
    };
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, size()); }

private:
    struct Line {
        uint64_t nameStart;
        int32_t size;
        uint16_t nameLength;
    };
    std::deque<Line> lines_;  // grows without copying what it holds
    std::string names_;  // each name followed by a NUL byte
};

}  // namespace zerva
