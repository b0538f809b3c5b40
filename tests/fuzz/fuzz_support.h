// Shared pieces of the fuzz targets: a scratch directory to run in,
// in-memory files, and a guard that turns the end of a failed run into a
// reported finding.  What coding and planning use is made afresh for each
// stream and each plan, so that each input behaves as in a fresh run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>


namespace zerva::fuzz {

// The targets run in a scratch directory, so the paths libFuzzer reads
// after LLVMFuzzerInitialize (inputs, corpus directories, artifact prefix)
// are made absolute first.  Call at the start of LLVMFuzzerInitialize.
void makePathArgumentsAbsolute(int* argc, char*** argv);

// Makes a fresh directory under $TMPDIR (or /tmp) for this process with a
// working directory "work" inside it, enters "work", and removes it all
// when the process ends normally.
void enterScratchDirectory(const char* purpose);
// Removes every entry of the working directory.
void clearScratchDirectory();

// Things an extraction must leave alone, set up in an emptied working
// directory: a file "existing" with known bytes, a symbolic link "link" to
// the file "../outside" and a dangling link "dangling" to "../nowhere".
// The seeds store files of these names.
void placeSentinels();
// Aborts unless the sentinels are as placed and nothing was made beside the
// working directory.
void checkSentinels();

// Sends standard output to /dev/null (the program prints a line per file),
// unless ZERVA_FUZZ_VERBOSE is set.
void silenceStandardOutput();

// A stream open for reading and writing that holds `size` bytes, positioned
// at its start; in memory, closed with fclose.
std::FILE* memoryFile(const uint8_t* data, size_t size);
// Writes the bytes to a file of that name in the current directory.
void writeWholeFile(const char* name, const uint8_t* data, size_t size);
// Everything that is left in the stream from its start.
std::string readWholeStream(std::FILE* f);

// Stores the named file of the working directory as a creating run does at
// level 0 (the filter selection with its examination, then compressFile
// with its read-back check), extracts it from those archive bytes as an
// extracting run does, and aborts unless that gives the file back exactly
// and uses up the body.  Returns the FilterType the file was stored with.
int32_t requireLevelZeroRoundTrip(const char* name);

// Aborts with a message when a property of the program does not hold.
[[noreturn]] void propertyFailed(const char* what);
inline void require(bool holds, const char* what) {
    if (!holds) propertyFailed(what);
}

}  // namespace zerva::fuzz
