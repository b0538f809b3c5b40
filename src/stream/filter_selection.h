// Chooses each file's transform: x86 executables ("MZ" files and
// little-endian ELF files for i386 or x86-64) get the x86 filter, files with
// an excluded extension none, and the rest are examined for the text
// transform.  Makes the filter that codes a file with its FilterChoice, and
// when extracting the filter of a stored FilterType.
#pragma once

#include <memory>

#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "wrt/examination.h"
#include "wrt/filter_choice.h"
#include "wrt/wrt_state.h"

namespace zerva {

// What one look at a file finds: its FilterType, and for a text candidate
// what the reading of its sample found (its choices are made from that
// with decideText, in storage order: see file_order.h).
struct FileExamination {
    int32_t filterType = filterNone;
    bool examined = false;  // the sample was read (FilterType 3 or 4)
    SampleFold fold = {};   // how the sample's letters were read
    SampleEvidence evidence;
};

// Looks at the file once: its first bytes, its extension and, for the
// rest, its sample with the dictionaries of `text` (found first if none are
// known yet).  With `inflateStreams`, a file that is not an x86 executable
// and that holds a deflate stream (the candidate scan, and the first of its
// streams inflated up to 16 KiB without an error) gets FilterType 5.  A
// file that cannot be opened gets FilterType 0.
FileExamination examineFile(const char* name, WrtExamination& text, bool inflateStreams = false);

// Reads the sample of the file again with another `fold`; false when the
// file cannot be opened.
bool reexamineFile(const char* name, const WrtExamination& text, const SampleFold& fold, SampleEvidence& evidence);

// The filter that compresses a file with `choice` through `coder`; a text
// transform keeps its state in `text`.  The coder and the text state are
// one stream's (see StreamEngine): filters of different streams may run at
// the same time.
std::unique_ptr<StreamFilter> makeCompressingFilter(const FilterChoice& choice, ArithmeticCoder& coder, WrtState& text);
// The filter that decodes a file stored with FilterType `storedType`.
// FilterType 5 in an archive whose first line does not name "inflate"
// (`inflateNamed` false) is damage: the file is decoded, to keep the
// stream in step, but not restored.
std::unique_ptr<StreamFilter> makeDecodingFilter(int32_t storedType, ArithmeticCoder& coder, WrtState& text,
                                                 bool inflateNamed = true);

// True when `name`'s last extension is one of the excluded ones (".dbf",
// ".mdb", ".tar", ".c", ".cpp", ".h", ".hpp", ".ps", ".hlp", ".ini", ".inf"),
// ASCII letter case not counted.
bool hasExcludedExtension(const char* name);

}  // namespace zerva
