// The driver's file access: reading regular files only, telling whether
// one changed while it was read, and the check of stored names that would
// reach outside the extraction directory.
#include "files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zerva {

std::FILE* openInputFile(const char* name) { return openRegularFile(AT_FDCWD, name); }

// Reads errno by way of openFailureOf, so it has to be called before anything else can change
// errno; findDestination sets errno itself just before calling.
void reportOpenFailure(const char* name, OutputSink& sink) {
    const Failure failure = openFailureOf(name);
    // The message goes through "%s" because it contains the file's name, where a '%' would
    // otherwise be read as a format.
    sink.reportError("%s", failure.message.c_str());
}

Failure openFailureOf(const char* name) {
    if (errno == notRegularFileError) return failureOf("%s: not a regular file\n", name);
    return systemFailureOf(name);
}

bool InputState::operator==(const InputState& other) const {
    return size == other.size && modified[0] == other.modified[0] && modified[1] == other.modified[1] &&
           changed[0] == other.changed[0] && changed[1] == other.changed[1];
}

InputState inputStateOf(const struct stat& info) {
    InputState state;
    state.size = int64_t(info.st_size);
    state.modified[0] = int64_t(info.st_mtim.tv_sec);
    state.modified[1] = int64_t(info.st_mtim.tv_nsec);
    // Setting a file's modification time back still moves its change time, so a rewrite hidden
    // that way shows up in the comparison.
    state.changed[0] = int64_t(info.st_ctim.tv_sec);
    state.changed[1] = int64_t(info.st_ctim.tv_nsec);
    return state;
}

InputState inputStateOf(std::FILE* file) {
    struct stat info;
    // The default size of -1 matches no state that fstat could fill in.
    if (fstat(fileno(file), &info) != 0) return InputState{};
    return inputStateOf(info);
}

const char* withoutLeadingSlashes(const char* name) {
    while (*name == '/') ++name;
    return name;
}

const char* withoutLeadingParents(const char* name) {
    for (;;) {
        name = withoutLeadingSlashes(name);
        // The third character must end the component, so "..a" and "..." are kept as ordinary
        // names.
        if (name[0] != '.' || name[1] != '.' || (name[2] != '/' && name[2] != '\0')) return name;
        // Only the dots are skipped; the next round takes the slash: "/../a" becomes "../a", "/a",
        // then "a".
        name += 2;
    }
}

bool isUnsafePath(const char* name) {
    if (name[0] == '/') return true;
    // Look at each '/'-separated component.
    const char* start = name;
    for (;;) {
        const char* end = std::strchr(start, '/');
        const size_t length = end ? size_t(end - start) : std::strlen(start);
        // Tested before the end check, so a final ".." as in "a/.." is caught too.
        if (length == 2 && start[0] == '.' && start[1] == '.') return true;
        if (!end) return false;
        start = end + 1;
    }
}

}  // namespace zerva
