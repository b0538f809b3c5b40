// The words that end a file's line when it came out well, each padded to
// one width so that the lines of a run line up: one table for every path
// that extracts, compares or skips a file or an entry.
#pragma once

namespace zerva {

constexpr const char* extractedWord = "extracted  ";
constexpr const char* identicalWord = "identical  ";
constexpr const char* skippedWord = "skipped    ";

}  // namespace zerva
