// Writing the embedded dictionary image beside the current directory's
// old copy and renaming it into place.
#include "driver/builtin_dictionary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "wrt/dictionary.h"

namespace zerva {

namespace {

constexpr const char* dictionaryPath = "./temp_VRKT_dict1.dic";

bool writeAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

void writeBuiltinDictionaryFile() {
    char temporary[] = "./temp_VRKT_dict1.dic.XXXXXX";
    const int fd = mkstemp(temporary);
    if (fd < 0) return;
    // mkstemp makes the file private; give it the mode a plain create would.
    fchmod(fd, 0666 & ~currentUmask());
    const bool written = writeAll(fd, dictionaryImage, dictionaryImageSize);
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary, dictionaryPath) != 0) unlink(temporary);
}

}  // namespace zerva
