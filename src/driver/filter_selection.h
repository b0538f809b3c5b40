// Chooses each file's transform: x86 executables ("MZ" files and
// little-endian ELF files for i386 or x86-64) get the x86 filter, files with
// an excluded extension none, and the rest are examined for the text
// transform.  When extracting, makes the filter of a stored FilterType.
#pragma once

#include <memory>

#include "framework/stream_filter.h"
#include "models/archive_coder.h"

namespace zerva {

// With a name, decides run.filterType afresh from the file (and runs the
// content examination where it applies).  Returns the filter for
// run.filterType when a coder is given, nullptr otherwise.
std::unique_ptr<StreamFilter> selectFilter(const char* name, ArithmeticCoder* coder);

// True when `name`'s last extension is one of the excluded ones (".dbf",
// ".mdb", ".tar", ".c", ".cpp", ".h", ".hpp", ".ps", ".hlp", ".ini", ".inf"),
// ASCII letter case not counted.
bool hasExcludedExtension(const char* name);

}  // namespace zerva
