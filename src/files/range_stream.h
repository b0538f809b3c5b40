// A stream over a byte range of an open file: a part of a stored file read
// as an input of its own, a member of a segmented archive read as an
// archive, or a part of an extracted file written at its offset.  The
// range's first byte is the stream's position 0; every read and write is a
// pread or pwrite at the range's place, so that streams of one file (in
// one process or several) never share a file position.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zerva {

// `length` bytes of descriptor `fd` from `offset` (the descriptor is not
// owned and must stay open while the stream is).  Reading ends at the
// range's end (or the file's, if it comes first); writing past the range's
// end fails.  `writable` opens for reading and writing.  nullptr with errno
// set when no stream can be made.
std::FILE* openRangeStream(int fd, uint64_t offset, uint64_t length, bool writable = false);

}  // namespace zerva
