// Finding holes with lseek(SEEK_HOLE) and making them with
// fallocate(FALLOC_FL_PUNCH_HOLE), which keeps the file's size.
#include "files/sparse_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zerva {

namespace {

// One entry point asks the file system for the first hole; the other reads a file block by block,
// in the size holeBlockOf picks, and passes each finished run of zero blocks to punch. The first
// puts the descriptor's offset back, and the second reads with pread, which does not move it.
constexpr uint64_t defaultHoleBlock = 4096;
constexpr uint64_t largestHoleBlock = uint64_t(1) << 20;

uint64_t holeBlockOf(const struct stat& info) {
    const uint64_t size = uint64_t(info.st_blksize);
    // Only a power of two shares no bit with the number below it: 4096 & 4095 is 0, but 6144 &
    // 6143 is 4096, so 6144 falls back to the default.
    const bool powerOfTwo = size >= 512 && size <= largestHoleBlock && (size & (size - 1)) == 0;
    return powerOfTwo ? size : defaultHoleBlock;
}

bool allZero(const std::vector<char>& block, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (block[i] != 0) return false;
    return true;
}

// Punches [start, end); false when the file system cannot.
bool punch(int fd, uint64_t start, uint64_t end) {
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(start), off_t(end - start)) == 0;
}

}  // namespace

bool fileHasHoles(int fd, uint64_t size) {
    if (size == 0) return false;
    const off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0) return false;
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    lseek(fd, was, SEEK_SET);
    // The end of a file counts as a hole, so a file without any yields `size` itself.
    return hole >= 0 && uint64_t(hole) < size;
}

bool leaveZeroBlocksAsHoles(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    const uint64_t size = uint64_t(info.st_size);
    const uint64_t blockSize = holeBlockOf(info);
    std::vector<char> block(static_cast<size_t>(blockSize));
    uint64_t runStart = 0;
    bool inRun = false;
    // A partial last block is not looked at: with 10000 bytes and blocks of 4096, the last 1808
    // stay as written.
    for (uint64_t at = 0; at + blockSize <= size; at += blockSize) {
        const ssize_t got = pread(fd, block.data(), block.size(), off_t(at));
        if (got != ssize_t(blockSize)) return false;
        const bool zero = allZero(block, block.size());
        if (zero && !inRun) runStart = at;
        // A failed punch ends the work but is still a success, as the bytes are unchanged.
        if (!zero && inRun && !punch(fd, runStart, at)) return true;
        inRun = zero;
    }
    // A run reaching the last whole block has no later block to end it; 10000 bytes round down to
    // 8192.
    if (inRun) punch(fd, runStart, size / blockSize * blockSize);
    return true;
}

}  // namespace zerva
