// Range streams through the C library's custom streams: the stream keeps
// its own position inside the range and buffers as any stream does.
#include "files/range_stream.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace zerva {

namespace {

// Each stream owns one heap-allocated Range as its cookie, and the C library calls the four
// callbacks below with it to fill, flush, seek and close. They share the position kept there, and
// data moves between the stream's buffer and the descriptor at offset + position. closeRange frees
// the Range but leaves the descriptor open.
struct Range {
    int fd;
    uint64_t offset;
    uint64_t length;
    uint64_t position = 0;
};

ssize_t readRange(void* cookie, char* buffer, size_t size) {
    Range& range = *static_cast<Range*>(cookie);
    // A seek may have left the position beyond the end, where the subtraction below would wrap
    // round to a huge count.
    if (range.position >= range.length) return 0;
    const uint64_t left = range.length - range.position;
    const size_t want = size < left ? size : size_t(left);
    const ssize_t got = pread(range.fd, buffer, want, off_t(range.offset + range.position));
    if (got > 0) range.position += uint64_t(got);
    return got;
}

ssize_t writeRange(void* cookie, const char* buffer, size_t size) {
    Range& range = *static_cast<Range*>(cookie);
    // A write that would cross the end is refused whole, not cut short: with length 100 and
    // position 90, 20 bytes fail and none are written.
    if (range.position >= range.length || size > range.length - range.position) {
        errno = EFBIG;
        return -1;
    }
    const ssize_t put = pwrite(range.fd, buffer, size, off_t(range.offset + range.position));
    if (put > 0) range.position += uint64_t(put);
    return put == 0 ? -1 : put;
}

int seekRange(void* cookie, off64_t* position, int whence) {
    Range& range = *static_cast<Range*>(cookie);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = int64_t(range.position);
    if (whence == SEEK_END) base = int64_t(range.length);
    // SEEK_SET keeps base 0; SEEK_END with -10 in a range of 100 gives 90. A target past the end
    // is accepted.
    const int64_t target = base + int64_t(*position);
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    range.position = uint64_t(target);
    *position = target;
    return 0;
}

int closeRange(void* cookie) {
    delete static_cast<Range*>(cookie);
    return 0;
}

}  // namespace

std::FILE* openRangeStream(int fd, uint64_t offset, uint64_t length, bool writable) {
    Range* range = new (std::nothrow) Range{fd, offset, length};
    if (!range) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t functions = {readRange, writable ? writeRange : nullptr, seekRange, closeRange};
    std::FILE* stream = fopencookie(range, writable ? "r+b" : "rb", functions);
    // Without a stream, closeRange is never called, so the Range is freed here.
    if (!stream) delete range;
    return stream;
}

}  // namespace zerva
