// Data from a pipe as a file to store: standard input spooled to a file
// without a name in TMPDIR (the header lists each size before the bodies),
// reached under the name it is stored as through a link in a private
// directory; and the one file of a decoded archive written to standard
// output, for the filter mode that tar -I uses.
#pragma once

#include <string>

#include "platform/failure.h"

namespace zerva {

// Standard input held for storing: `directory` holds only `name`, a link
// to the spooled file, so that a run working in `directory` reads the
// data under the name it stores it as.  The link, the directory and the
// file go when this goes.
class SpooledInput {
public:
    SpooledInput() = default;
    ~SpooledInput();
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;

    const std::string& directory() const { return directory_; }

    // Reads standard input to its end into a file without a name and makes
    // the directory and its link `name` (one component).
    Outcome spool(const std::string& name);

private:
    int file_ = -1;
    std::string directory_;
    std::string link_;
};

// A private directory in TMPDIR for the files of a decoded archive, removed
// with what is left in it when this goes.
class DecodingDirectory {
public:
    DecodingDirectory() = default;
    ~DecodingDirectory();
    DecodingDirectory(const DecodingDirectory&) = delete;
    DecodingDirectory& operator=(const DecodingDirectory&) = delete;

    Outcome make();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// True when `name` can name the spooled data: one component, neither "."
// nor "..".
bool isDataName(const std::string& name);

// Copies the one regular file that `directory` holds to `output` and
// removes it; a failure when there is no such file or more than one entry.
Outcome writeSoleFile(const std::string& directory, int output);

}  // namespace zerva
