// The system's GNU gzip as the reference the gzip flavour is compared with:
// `gzip -N -n -c` run on a file of the input, its member's raw deflate
// bytes taken from between the 10-byte header and the 8-byte trailer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/temporary_file.h"

namespace zerva::deflate_test {

constexpr size_t kGzipHeaderBytes = 10;  // gzip -n writes no name
constexpr size_t kGzipTrailerBytes = 8;

// Runs a shell command and gathers its standard output; false when it
// cannot be run or fails.
inline bool commandOutput(const std::string& command, std::vector<uint8_t>& out) {
    out.clear();
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) out.insert(out.end(), buffer, buffer + got);
    return pclose(pipe) == 0;
}

// Empty when GNU gzip can be run; otherwise why not.
inline std::string whyGzipIsMissing() {
    std::vector<uint8_t> version;
    if (!commandOutput("gzip --version 2>/dev/null", version) || version.empty()) return "gzip is not installed";
    const std::string text(version.begin(), version.end());
    if (text.compare(0, 5, "gzip ") != 0) return "the gzip installed is not GNU gzip: " + text.substr(0, 40);
    return {};
}

// The raw deflate stream `gzip -level -n -c` makes of data (its input a
// regular file, so that it reads whole windows as it does from a file);
// empty when gzip fails.
inline std::vector<uint8_t> gzipDeflateRaw(const std::vector<uint8_t>& data, int level) {
    std::string path = temporaryDirectory() + "/zerva-gzip-reference-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    std::vector<uint8_t> member;
    const bool ran = written == data.size() &&
                     commandOutput("gzip -" + std::to_string(level) + " -n -c < '" + path + "'", member);
    unlink(path.c_str());
    if (!ran || member.size() < kGzipHeaderBytes + kGzipTrailerBytes) return {};
    return {member.begin() + kGzipHeaderBytes, member.end() - kGzipTrailerBytes};
}

}  // namespace zerva::deflate_test
