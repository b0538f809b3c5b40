// A file to be stored, looked at before its header line is written: its
// name must fit a line, and it must open as a regular file; then its line.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zerva {

// A file to be stored, before its line is written: -1 when it is left out,
// with the reason reported (an empty name, a name no header line can carry
// with the file's size, a file that cannot be opened or is a directory);
// otherwise its length, and in `status` (unless null) the open file's status.
int64_t lengthOfFileToStore(const char* name, struct stat* status);

enum class HeaderLineResult {
    written,
    leftOut,        // reported: the file cannot be opened, or the name cannot be stored
    totalTooLarge,  // the size, or the total with it, does not fit the header's 31 bits (not reported)
};

// Appends the file line of `name` to `header` and adds its size to
// `total`.  A file that cannot be opened (or is a directory) is reported
// and left out, as is a name that a header line cannot carry.  When the
// size or the total turns negative, nothing is appended: totalTooLarge.
HeaderLineResult appendHeaderLine(std::string& header, const char* name, int32_t& total);

}  // namespace zerva
