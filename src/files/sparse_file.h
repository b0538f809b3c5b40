// Files with holes: whether a file being stored has any (SEEK_HOLE finds one
// before its end), and, for an extracted file that had them, leaving its
// aligned blocks of zeros as holes again, as cp --sparse=auto does.  A file
// that had no holes is written in full, zero blocks and all.
#pragma once

#include <cstdint>

namespace zerva {

// True when the regular file open as `fd`, of `size` bytes, has a hole
// before its end.  The descriptor's offset is left where it was.  A file
// system that cannot say (no SEEK_HOLE) reports none.
bool fileHasHoles(int fd, uint64_t size);

// Makes holes of the runs of whole blocks of zeros (blocks of the file
// system's st_blksize, aligned to the file's start) of the file open as
// `fd`, which must be written out; its bytes stay the same.  Where the file
// system cannot punch holes the file stays as it is.  False only when the
// file cannot be read.
bool leaveZeroBlocksAsHoles(int fd);

}  // namespace zerva
