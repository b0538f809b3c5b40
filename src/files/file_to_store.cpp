// A file to be stored, looked at before its header line is written: its
// name must fit a line, and it must open as a regular file; then its line.
#include "files/file_to_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "files/file_access.h"
#include "format/archive_header.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {
int64_t lengthOfOpenFile(std::FILE* f) {
    struct stat info;
    if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode)) return int64_t(info.st_size);
    // Not a regular file: measure by seeking, as the format's writer did.
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    const int64_t length = int64_t(ftello(f));
    return length < 0 ? 0 : length;
}
}  // namespace

int64_t lengthOfFileToStore(const char* name, struct stat* status) {
    OutputSink direct(OutputSink::Kind::direct);
    if (name[0] == '\0') {
        reportError("empty name\n");
        return -1;
    }
    // A name no header line can carry is said to be so whether or not a
    // file of that name exists.
    if (!nameCanBeStored(name, 0)) {
        reportError("%s: name cannot be stored\n", printableName(name).c_str());
        return -1;
    }
    std::FILE* f = openInputFile(name);
    if (!f || (status && fstat(fileno(f), status) != 0)) {
        reportOpenFailure(printableName(name).c_str(), direct);
        if (f) std::fclose(f);
        return -1;
    }
    const int64_t length = lengthOfOpenFile(f);
    std::fclose(f);
    if (!nameCanBeStored(name, length)) {
        reportError("%s: name cannot be stored\n", printableName(name).c_str());
        return -1;
    }
    return length;
}

HeaderLineResult appendHeaderLine(std::string& header, const char* name, int32_t& total) {
    const int64_t length = lengthOfFileToStore(name, nullptr);
    if (length < 0) return HeaderLineResult::leftOut;
    const int32_t size = headerSizeOf(length);
    total = addToTotal(total, size);
    if (size < 0 || total < 0) return HeaderLineResult::totalTooLarge;
    header += std::to_string(size) + '\t' + name + "\r\n";
    return HeaderLineResult::written;
}

}  // namespace zerva
