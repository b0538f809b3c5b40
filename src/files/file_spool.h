// The spool of files that wait: read from a pipe, every extracted file's
// bytes go one after another into one unnamed file, and each is written
// out under its name only once the trailer has checked it, so that the
// descriptors held stay the same few whatever the number of files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/entry_restore.h"
#include "format/entry_metadata.h"
#include "framework/content_digest.h"

namespace zerva {

// One unnamed file in the target directory (where its file system has no
// unnamed files, one whose name is removed at once); nothing of it is left
// behind, whatever ends the run.
class FileSpool {
public:
    FileSpool() = default;
    ~FileSpool();
    FileSpool(const FileSpool&) = delete;
    FileSpool& operator=(const FileSpool&) = delete;

    // The stream the next file's bytes are written to, made unnamed beside
    // `directory` on first use; nullptr with errno set when it cannot be.
    std::FILE* stream(int directory);
    // Where the next byte goes.
    int64_t end() const;
    // After a file that failed: the stream can take the next one.
    void clearError();
    // Copies `length` bytes from `start` to `output`, their checksum to
    // `digest`; false with errno set.
    bool copyTo(std::FILE* output, int64_t start, int64_t length, uint64_t& digest) const;
    // The space of bytes written out (where the file system can give it
    // back; the offsets stay as they are).
    void release(int64_t start, int64_t length) const;

private:
    std::FILE* stream_ = nullptr;
};

// Where a spooled file is in the spool, and the checksum of its bytes as
// they were decoded (a copy that does not match it is never kept).
struct SpooledBytes {
    int64_t start = 0;
    int64_t length = 0;
    uint64_t digest = 0;
};

// Writes a spooled file out under the stored name `name` below `base`: its
// directories reached (or made) without following a symbolic link, a new
// file in work beside its name, its bytes (checked against their
// checksum), `metadata` (unless null) under
// `rules`, then its name, never in place of anything.  A failure is
// reported ("SHOWN: reason") and nothing is left; false then.
// `metadataRestored` tells whether the file kept got all of its metadata
// (that failure is reported too).
bool writeOutSpooledFile(int base, const char* name, const char* shown, const FileSpool& spool,
                         const SpooledBytes& bytes, const EntryMetadata* metadata, const RestoreRules& rules,
                         bool& metadataRestored);

}  // namespace zerva
