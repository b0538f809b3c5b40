// Making one copy entry come out: tested, compared or extracted from the
// kept bytes of its stored file as that file would be, or, for a hard link
// whose stored file the run extracted, linked to it.  The single stream and
// the segmented reader both restore their copies through this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/entry_extraction.h"
#include "files/entry_restore.h"
#include "format/entry_metadata.h"
#include "framework/output_sink.h"
#include "stream/stream_engine.h"

namespace zerva {

// Where and how a run restores its copies.
struct CopyPlace {
    int targetDirectory = -1;
    bool testing = false;
    bool overwrite = false;        // --overwrite: a differing file is replaced
    bool metadataStored = false;   // the copies' modes, owners and times are to be restored
    bool namesUnchecked = false;   // the header or trailer is damaged (the extracted line says so)
    bool storedHadHoles = false;   // the stored file had holes: the copy's zero blocks become holes
    RestoreRules rules;
    RelativeNames* names = nullptr;
    OutputSink* sink = nullptr;
};

// Restores the copy `entry` from its stored file's bytes kept in `kept`
// from `offset` on; `how` holds the length, the names in messages, the
// checks (the expected checksum) and whether the copy changed while it was
// stored.  `extractedOriginal`: the stored file's name as extracted when
// the run extracted it, else null (a hard link is then made as a copy).
// Its line's start has been printed; the verdict ends it.  True when the
// copy came out good.
bool restoreCopyFromKept(StreamEngine& engine, std::FILE* kept, int64_t offset, FileDecoding how,
                         const ExtraEntry& entry, const char* extractedOriginal, const CopyPlace& place);

}  // namespace zerva
