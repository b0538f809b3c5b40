// Appending members and the bound index.
#include "segments/member_assembly.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/content_digest.h"

namespace zerva {

namespace {
// A stdio call can fail without setting errno; the fallback keeps such a failure from being
// reported as error 0.
int errorOr(int fallback) { return errno != 0 ? errno : fallback; }
}  // namespace

Outcome appendMemberBytes(int member, uint64_t length, std::FILE* archive, std::vector<char>& buffer,
                          IndexedMember& indexed, const char* archiveName) {
    ContentDigest digest;
    for (uint64_t at = 0; at < length;) {
        // Cleared so that a failure below cannot report a stale error from an earlier call.
        errno = 0;
        // With a 65536-byte buffer and full reads, 150000 bytes go as 65536, 65536 and 18928.
        const size_t wanted = size_t(std::min<uint64_t>(buffer.size(), length - at));
        // Reads at an explicit offset, so the descriptor's own position neither matters nor moves;
        // a short read just makes another round.
        const ssize_t got = pread(member, buffer.data(), wanted, off_t(at));
        // Zero means the member ends before `length`; it sets no errno, and going on would loop
        // forever.
        if (got <= 0) return systemFailureOf(archiveName, got < 0 ? errorOr(EIO) : EIO);
        if (std::fwrite(buffer.data(), 1, size_t(got), archive) != size_t(got))
            return systemFailureOf(archiveName, errorOr(EIO));
        digest.add(reinterpret_cast<const uint8_t*>(buffer.data()), size_t(got));
        at += uint64_t(got);
    }
    // Reached only after the whole copy, so a failure leaves `indexed` untouched.
    indexed.length = length;
    indexed.digest = digest.value();
    return std::nullopt;
}

Outcome writeBoundIndex(std::FILE* archive, const std::string& headerBytes, const std::vector<IndexedMember>& members,
                        const char* archiveName) {
    const std::string index = segmentIndexBytes(headerBytes, members);
    // Member bytes may still sit in the stream's buffer, so the flush can be where their write
    // error, such as a full disk, first shows.
    if (std::fwrite(index.data(), 1, index.size(), archive) != index.size() || std::fflush(archive) != 0 ||
        std::ferror(archive))
        return systemFailureOf(archiveName, errorOr(EIO));
    return std::nullopt;
}

}  // namespace zerva
