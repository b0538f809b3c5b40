// An archive on standard input or standard output ("-"): a stream of its
// own over the descriptor that counts the bytes passing and answers the
// position questions of the coding pass (where it is, a seek to where it
// is, the end), and that, when reading, holds the last bytes of the input
// (the trailer) back from the decoder until the input has ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zerva {

// A write stream over `descriptor` (not owned) whose position is the
// number of bytes written; nullptr when none can be made.
std::FILE* openArchiveOutput(int descriptor);

// A stream for reading `bytes` kept in memory, with a descriptor of its own
// (fstat gives their size); nullptr with errno set when none can be made.
std::FILE* memoryFile(const std::string& bytes);

// A read stream over `descriptor` (not owned), read once from start to
// end.  Its position is that of the bytes read; the only seek it takes is
// one to the end (which reads the rest).  It
// is closed by whoever reads it, and must outlive that stream.
class ArchiveInput {
public:
    // Tells how long the trailer is at the end of the input, which has
    // ended (bytesFrom has its last bytes); 0 when there is none.
    using TrailerMeasure = std::function<int64_t()>;

    explicit ArchiveInput(int descriptor);
    ~ArchiveInput();
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;

    std::FILE* file() const { return file_; }

    // The header has been read (unbuffered, so that no byte after it has
    // gone): the stream is closed and a buffered one for the body takes its
    // place and is returned (nullptr with errno set when none can be made).
    std::FILE* startBody();

    // True when the input begins with `prefix`; nothing is read from the
    // stream for it.
    bool beginsWith(const std::string& prefix);

    // From now on the last `bytes` of the input reach the reader only once
    // the input has ended; then `measure` is asked how long the trailer is,
    // and the reader gets the bytes before the trailer and then the end.
    void holdBack(int64_t bytes, TrailerMeasure measure);

    // Reads the input to its end, passing over what no one has read but
    // for the last bytes; false on a read error (errno set).
    bool readToEnd();

    // Once the input has ended: its bytes from `position` to the end, as
    // far as they are kept (the held-back ones and the last megabyte
    // handed out, from `position` on).
    std::string bytesFrom(int64_t position) const;
    bool ended() const { return ended_; }
    int64_t total() const { return total_; }          // bytes of the input read so far
    int64_t handedOut() const { return handedOut_; }  // bytes given to the stream (ftello: those read)
    int64_t trailerLength() const { return trailerLength_; }
    int readError() const { return readError_; }

private:
    static ssize_t readCookie(void* cookie, char* buffer, size_t size);
    static int seekCookie(void* cookie, off64_t* offset, int whence);
    bool fill(size_t wanted);
    void handOut(size_t n, char* buffer);
    void endInput();
    size_t deliverable() const;

    int descriptor_;
    std::FILE* file_ = nullptr;
    std::string held_;  // read from the input, not yet handed out, from heldStart_
    size_t heldStart_ = 0;
    std::string tail_;  // the last bytes handed out, then (once ended) the held ones
    int64_t holdBack_ = 0;
    TrailerMeasure measure_;
    bool ended_ = false;
    int64_t total_ = 0;
    int64_t handedOut_ = 0;
    int64_t trailerLength_ = 0;
    int readError_ = 0;
};

}  // namespace zerva
