// Adding a file line: its record, and its name after the others.
#include "format/file_lines.h"

namespace zerva {

void FileLines::add(int32_t size, const char* name, size_t length) {
    lines_.push_back(Line{uint64_t(names_.size()), size, uint16_t(length)});
    names_.append(name, length);
    names_.push_back('\0');
}

}  // namespace zerva
