// Streams over standard input and output for an archive named "-": stdio
// cookie streams that count what passes and keep the trailer's bytes from
// the decoder until the input has ended.
#include "archive/archive_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zerva {

namespace {

constexpr size_t readChunk = 64 * 1024;
constexpr size_t writeBuffer = 64 * 1024;
// Bytes handed out that are kept for the trailer: a damaged body may have
// led the decoder into it before the input ended.
constexpr size_t tailKept = 1 << 20;

struct OutputCount {
    int descriptor;
    int64_t written = 0;
};

ssize_t writeAll(void* cookie, const char* buffer, size_t size) {
    OutputCount& output = *static_cast<OutputCount*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(output.descriptor, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? ssize_t(done) : -1;
        done += size_t(n);
        output.written += n;
    }
    return ssize_t(done);
}

// Only the questions the coding pass asks: where it is, a seek to where it
// is, and the end, which is where it is.
int seekOutput(void* cookie, off64_t* offset, int whence) {
    const OutputCount& output = *static_cast<OutputCount*>(cookie);
    if (*offset == 0 && whence != SEEK_SET) {
        *offset = output.written;
        return 0;
    }
    if (whence == SEEK_SET && *offset == output.written) return 0;
    errno = ESPIPE;
    return -1;
}

int closeOutput(void* cookie) {
    delete static_cast<OutputCount*>(cookie);
    return 0;
}

}  // namespace

std::FILE* memoryFile(const std::string& bytes) {
    const int descriptor = memfd_create("zerva-archive-end", MFD_CLOEXEC);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        close(descriptor);
        return nullptr;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
        fseeko(file, 0, SEEK_SET) != 0) {
        const int cause = errno;
        std::fclose(file);
        errno = cause;
        return nullptr;
    }
    return file;
}

std::FILE* openArchiveOutput(int descriptor) {
    OutputCount* output = new OutputCount{descriptor};
    const cookie_io_functions_t functions{nullptr, writeAll, seekOutput, closeOutput};
    std::FILE* file = fopencookie(output, "wb", functions);
    if (!file) {
        delete output;
        return nullptr;
    }
    setvbuf(file, nullptr, _IOFBF, writeBuffer);
    return file;
}

ArchiveInput::ArchiveInput(int descriptor) : descriptor_(descriptor) {
    const cookie_io_functions_t functions{readCookie, nullptr, seekCookie, nullptr};
    file_ = fopencookie(this, "rb", functions);
    // Unbuffered while the header is read: its end is not known, and no
    // byte after it may go before the trailer's are held back.
    if (file_) setvbuf(file_, nullptr, _IONBF, 0);
}

ArchiveInput::~ArchiveInput() = default;

std::FILE* ArchiveInput::startBody() {
    if (file_) std::fclose(file_);
    const cookie_io_functions_t functions{readCookie, nullptr, seekCookie, nullptr};
    file_ = fopencookie(this, "rb", functions);
    // The stdio buffer only gets what the reader may have: none held back.
    if (file_) setvbuf(file_, nullptr, _IOFBF, readChunk);
    return file_;
}

void ArchiveInput::holdBack(int64_t bytes, TrailerMeasure measure) {
    holdBack_ = bytes;
    measure_ = std::move(measure);
    // A short input may have ended while its header was read.
    if (ended_ && measure_) trailerLength_ = std::min<int64_t>(measure_(), total_);
}

// Reads until `wanted` bytes are held or the input ends.
bool ArchiveInput::fill(size_t wanted) {
    char chunk[readChunk];
    while (!ended_ && held_.size() - heldStart_ < wanted) {
        const ssize_t n = read(descriptor_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError_ = errno;
        if (n <= 0) {
            endInput();
            break;
        }
        held_.append(chunk, size_t(n));
        total_ += n;
    }
    return readError_ == 0;
}

// The input has ended: every byte is known, so the trailer can be found
// among the last ones and the body ends before it.
void ArchiveInput::endInput() {
    ended_ = true;
    tail_.append(held_, heldStart_, std::string::npos);
    trailerLength_ = measure_ ? std::min<int64_t>(measure_(), total_) : 0;
}

size_t ArchiveInput::deliverable() const {
    const int64_t held = int64_t(held_.size() - heldStart_);
    if (!ended_) return size_t(std::max<int64_t>(held - holdBack_, 0));
    const int64_t bodyLeft = total_ - trailerLength_ - handedOut_;
    return size_t(std::clamp<int64_t>(bodyLeft, 0, held));
}

// Passes on the first `n` held bytes (into `buffer` when given), keeping the
// last of them for the trailer.
void ArchiveInput::handOut(size_t n, char* buffer) {
    if (buffer) std::memcpy(buffer, held_.data() + heldStart_, n);
    if (!ended_) {
        tail_.append(held_, heldStart_, n);
        if (tail_.size() > 2 * tailKept) tail_.erase(0, tail_.size() - tailKept);
    }
    heldStart_ += n;
    handedOut_ += int64_t(n);
    if (heldStart_ > readChunk * 16) {
        held_.erase(0, heldStart_);
        heldStart_ = 0;
    }
}

ssize_t ArchiveInput::readCookie(void* cookie, char* buffer, size_t size) {
    ArchiveInput& input = *static_cast<ArchiveInput*>(cookie);
    input.fill(size_t(input.holdBack_) + size);
    const size_t n = std::min(size, input.deliverable());
    input.handOut(n, buffer);
    if (n == 0 && input.readError_ != 0) {
        errno = input.readError_;
        return -1;
    }
    return ssize_t(n);
}

bool ArchiveInput::beginsWith(const std::string& prefix) {
    fill(prefix.size());
    return held_.compare(heldStart_, prefix.size(), prefix) == 0;
}

std::string ArchiveInput::bytesFrom(int64_t position) const {
    const int64_t tailStart = total_ - int64_t(tail_.size());
    return tail_.substr(size_t(std::max<int64_t>(position - tailStart, 0)));
}

bool ArchiveInput::readToEnd() {
    // What no one has read is passed over, but for the last bytes.
    while (!ended_) {
        fill(held_.size() - heldStart_ + readChunk);
        const size_t held = held_.size() - heldStart_;
        const size_t kept = size_t(holdBack_) + tailKept;
        if (!ended_ && held > kept) handOut(held - kept, nullptr);
    }
    if (readError_ == 0) return true;
    errno = readError_;
    return false;
}

int ArchiveInput::seekCookie(void* cookie, off64_t* offset, int whence) {
    ArchiveInput& input = *static_cast<ArchiveInput*>(cookie);
    if (whence == SEEK_CUR && *offset == 0) {
        *offset = input.handedOut_;
        return 0;
    }
    if (whence == SEEK_SET && *offset == input.handedOut_) return 0;
    if (whence == SEEK_END && *offset == 0 && input.readToEnd()) {
        input.handedOut_ = input.total_;  // nothing is read after this
        *offset = input.total_;
        return 0;
    }
    errno = ESPIPE;
    return -1;
}

}  // namespace zerva
