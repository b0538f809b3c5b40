// Where dictionary bytes come from: the built-in image in memory for the
// built-in dictionary's name, otherwise a file, looked up by its exact name
// and then without regard to ASCII letter case, read in large blocks.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "wrt/dictionary.h"
#include "wrt/dictionary_names.h"

namespace zerva {
namespace {

// Opens a regular file for reading without waiting; nullptr (errno set)
// otherwise, so that a directory or a named pipe of the dictionary's name
// counts as a file that cannot be opened.
std::FILE* openDictionaryFile(const std::string& path, int64_t& size) {
    std::FILE* f = openRegularFile(AT_FDCWD, path.c_str());
    struct stat info;
    if (f && fstat(fileno(f), &info) == 0) size = static_cast<int64_t>(info.st_size);
    return f;
}

// The first entry of `directory` (in byte order) whose name equals `name`
// without regard to ASCII letter case, or "" when there is none.
std::string findNameIgnoringCase(const std::string& directory, const std::string& name) {
    for (const std::string& entry : listDirectory(directory, "*", false)) {
        if (equalIgnoringAsciiCase(entry, name)) return entry;
    }
    return std::string();
}

}  // namespace

DictionarySource::~DictionarySource() {
    if (file_) std::fclose(file_);
    delete[] fileBuffer_;
}

DictionarySource* DictionarySource::fromMemory(const uint8_t* bytes, size_t size) {
    DictionarySource* s = new (std::nothrow) DictionarySource();
    if (!s) failStreamOutOfMemory();
    s->buffer_ = bytes;
    s->end_ = size;
    s->size_ = static_cast<int64_t>(size);
    return s;
}

DictionarySource* DictionarySource::open(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (equalIgnoringAsciiCase(name, builtinDictionaryName())) return fromMemory(dictionaryImage, dictionaryImageSize);

    int64_t size = 0;
    std::FILE* f = openDictionaryFile(path, size);
    if (!f && errno == ENOENT) {
        std::string match = findNameIgnoringCase(directory, name);
        if (!match.empty()) f = openDictionaryFile(directory + match, size);
        if (!f && match.empty()) errno = ENOENT;
    }
    if (!f) return nullptr;

    DictionarySource* s = new (std::nothrow) DictionarySource();
    uint8_t* block = new (std::nothrow) uint8_t[fileBlock];
    if (!s || !block) failStreamOutOfMemory();
    s->file_ = f;
    s->fileBuffer_ = block;
    s->buffer_ = block;
    s->size_ = size;
    return s;
}

bool DictionarySource::refill() {
    if (!file_) return false;
    bufferStart_ += static_cast<int64_t>(end_);
    pos_ = 0;
    end_ = std::fread(fileBuffer_, 1, fileBlock, file_);
    return end_ > 0;
}

int64_t DictionarySource::size() const { return size_; }

bool DictionarySource::atEnd() const {
    if (pos_ < end_) return false;
    if (!file_) return true;
    return std::feof(file_) || std::ferror(file_) || bufferStart_ + static_cast<int64_t>(end_) >= size_;
}

}  // namespace zerva
