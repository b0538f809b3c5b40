// Keeping the decoded bytes of the stored files that copies are made of, in
// one scratch file without a name, each file's range ended when the next
// one begins or when its range is asked for.
#include "archive/kept_originals.h"

#include <cerrno>

#include "platform/temporary_file.h"

namespace zerva {

KeptOriginals::~KeptOriginals() {
    if (file_) std::fclose(file_);
}

void KeptOriginals::endLastRange() {
    if (!open_) return;
    open_ = false;
    Range& range = ranges_[last_];
    const off_t end = ftello(file_);
    range.length = end < 0 ? -1 : int64_t(end) - range.offset;
}

std::FILE* KeptOriginals::keepFor(uint32_t index) {
    if (!needed(index) || error_ != 0) return nullptr;
    if (!file_) {
        file_ = openTemporaryFile();
        if (!file_) {
            error_ = errno ? errno : EIO;
            return nullptr;
        }
    }
    endLastRange();
    const off_t start = ftello(file_);
    if (start < 0) return nullptr;
    ranges_[index] = Range{int64_t(start), -1};
    last_ = index;
    open_ = true;
    return file_;
}

bool KeptOriginals::rangeOf(uint32_t index, int64_t& offset, int64_t& length) {
    if (!file_) return false;
    endLastRange();
    const auto found = ranges_.find(index);
    if (found == ranges_.end() || found->second.length < 0) return false;
    offset = found->second.offset;
    length = found->second.length;
    return true;
}

int KeptOriginals::error() {
    if (error_ == 0 && file_ && (std::fflush(file_) != 0 || std::ferror(file_))) error_ = errno ? errno : EIO;
    return error_;
}

}  // namespace zerva
