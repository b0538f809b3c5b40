// Names from standard input: records split at line feeds or NUL bytes,
// empty ones skipped (or, typed on a terminal, the end of the list).
#include "cli/name_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "format/archive_header.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// A line as it is shown in a message: control bytes escaped, NUL included.
std::string printableLine(const std::string& line) {
    std::string shown;
    for (size_t start = 0;;) {
        const size_t nul = line.find('\0', start);
        shown += printableName(line.substr(start, nul - start).c_str());
        if (nul == std::string::npos) return shown;
        shown += "\\x00";
        start = nul + 1;
    }
}

// A CR before the line feed is taken as part of a CR LF line end; but when
// only the name with the CR exists (find prints such a name as it is), the
// line meant that file, whose name no header line can carry.
bool onlyTheNameWithItsCarriageReturnExists(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) != 0 && lstat((name + "\r").c_str(), &info) == 0;
}

// The prompt is for someone typing; a list from a pipe or a file needs none.
void promptForNames(const char* archiveName, bool nullSeparated) {
    std::printf("A new archive %s will be created.\n", printableName(archiveName).c_str());
    if (nullSeparated)
        std::printf("Enter names of files to compress, each followed by NUL, then end of input\n");
    else
        std::printf("Enter names of files to compress, followed by blank line\n");
    std::fflush(stdout);
}

}  // namespace

std::vector<std::string> namesFromStandardInput(const char* archiveName, bool nullSeparated, bool& everyNameTaken) {
    const bool typed = isatty(STDIN_FILENO) != 0;
    if (typed) promptForNames(archiveName, nullSeparated);
    const int separator = nullSeparated ? '\0' : '\n';
    std::vector<std::string> names;
    std::string line;
    bool ended = false;
    // One record: the bytes up to its separator (or the end of the input).
    auto take = [&](std::string& record) {
        if (!nullSeparated && !record.empty() && record.back() == '\r') {
            record.pop_back();
            if (!record.empty() && onlyTheNameWithItsCarriageReturnExists(record)) {
                record.push_back('\r');
                reportError("%s: name cannot be stored\n", printableName(record.c_str()).c_str());
                everyNameTaken = false;
                record.clear();
                return;
            }
        }
        if (record.empty()) {
            // A blank line typed ends the list, as the prompt says; in a
            // list from a file or a pipe it is only a gap.
            if (typed && !nullSeparated) ended = true;
            return;
        }
        if (record.find('\0') == std::string::npos) {
            names.push_back(record);
        } else {
            reportError("%s: name cannot be stored\n", printableLine(record).c_str());
            everyNameTaken = false;
        }
        record.clear();
    };
    for (int c; !ended && (c = getc_unlocked(stdin)) != EOF;) {
        if (c == separator)
            take(line);
        else
            line.push_back(char(c));
    }
    if (!ended && !line.empty()) take(line);
    return names;
}

}  // namespace zerva
