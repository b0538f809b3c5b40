// The words that end a file's line when it came out well, each padded to
// one width so that the lines of a run line up: one table for every path
// that extracts, compares or skips a file or an entry.
#pragma once

namespace zerva {

constexpr const char* extractedWord = "extracted  ";
constexpr const char* identicalWord = "identical  ";
constexpr const char* replacedWord = "replaced  ";  // --overwrite: a differing file taken over
constexpr const char* skippedWord = "skipped    ";
// A copy entry's line when it is stored or listed: "copy of ORIGINAL",
// "hard link to ORIGINAL".
constexpr const char* copyOfWords = "copy of";
constexpr const char* hardLinkToWords = "hard link to";

// What a file whose bytes match their checksum is said to be, after its
// good word, when the archive's header or trailer is damaged: its name may
// be the damage.
constexpr const char* nameNotCheckedText = "the header or trailer is damaged: its name is not checked";

}  // namespace zerva
