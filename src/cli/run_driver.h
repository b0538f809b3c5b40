// The run driver: one run of the program.  It decides from the existence of
// the archive whether the run creates or extracts, writes a new archive's
// header, and drives the one coding pass over every file the header lists.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coder/arithmetic_coder.h"
#include "format/archive_header.h"
#include "format/entry_metadata.h"
#include "files/name_choice.h"
#include "files/tree_walk.h"
#include "wrt/filter_choice.h"

namespace zerva {

// The whole run for the arguments after the program name; returns the exit
// status (failures that end the run early exit at once with status 1).
int runProgram(int argc, char** argv);

// Create mode before the coding pass: takes the names as walked
// (walkNames), creates the archive under a temporary name beside
// `archiveName` (which must not exist), orders the files,
// writes the first line with `option`, their header lines and the end
// byte, and returns the archive positioned after them; `header` is what
// was written, `choices` the FilterChoice of each listed file in header
// order (each file is examined once, here), `extraEntries` the
// directories and links for the trailer.  everyFileListed becomes false
// when a listed file or an entry of the walk was reported and left out.  A
// list of which nothing can be stored ends the run with "no files to
// store" and status 1, and no archive is left.
std::FILE* writeArchiveHeader(const char* archiveName, char option, WalkedNames walked, bool& everyFileListed,
                              ArchiveHeader& header, std::vector<FilterChoice>& choices,
                              std::vector<ExtraEntry>& extraEntries);

// The coding pass over an open archive (update mode when creating, reading
// when extracting) at its start: reads and checks the header, sets the level, then codes or
// decodes every listed file and prints the summary.  Extract mode handles
// only the stored files named in `chosen` (all when it is empty; the others
// are decoded without a line) and reports chosen names the archive does
// not hold.  Files are extracted or compared relative to
// `targetDirectory` (a descriptor, or AT_FDCWD).  A new archive made by
// writeArchiveHeader takes its name when the pass succeeds.  Closes the
// archive and returns the exit status.
int runCodingPass(const char* archiveName, std::FILE* archive, CoderMode mode, const NameChoice& chosen,
                  int targetDirectory = AT_FDCWD);

// The coding pass of create mode over a new archive whose `header` and
// `choices` writeArchiveHeader has made: each file is coded with its
// choice (the pass examines no file; a file without one, as in a header
// made elsewhere, is stored as it is).  The trailer carries `extraEntries`
// (the directories and links stored besides the files, valid by
// extraEntryIsValid) after the files' checksums and metadata.
int runCreatingPass(const char* archiveName, std::FILE* archive, const ArchiveHeader& header,
                    const std::vector<FilterChoice>& choices, std::vector<ExtraEntry> extraEntries = {});

// The coding pass of test mode over an archive open for reading: decodes
// every file and checks its checksum, writes no file; only the stored
// files named in `chosen` get a line (all when it is empty), as when
// extracting.  Returns the exit status: 0 when every chosen file came out
// whole (and matched its checksum) and every chosen name was found.
int runTestPass(const char* archiveName, std::FILE* archive, const NameChoice& chosen);

}  // namespace zerva
