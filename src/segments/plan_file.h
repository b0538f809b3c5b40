// The text form of an archive plan (PLAN of --plan, --member, --assemble):
// plain lines, a version line first, one record a line with its fields
// separated by single spaces, names escaped so that a field holds no space
// (docs/format.md lists every line).  Reading is strict: a plan damaged or
// edited by hand is refused with the number of the line at fault, never
// taken into parts outside its files.
#pragma once

#include <string>

#include "platform/failure.h"
#include "segments/archive_plan.h"

namespace zerva {

constexpr const char* planVersionLine = "zerva plan 1";

// The plan's text.  Names, paths and link targets are written as they are
// but for '%', bytes up to 0x20 (space, tab, line ends) and 0x7F, which are
// written %XX; an empty field is "-" (and "-" itself %2D).
std::string planText(const ArchivePlan& plan);

// Reads a plan's text; a failure says "PLAN: line N: what is wrong", with
// `shownName` for PLAN.
Expected<ArchivePlan> parsePlanText(const std::string& text, const char* shownName);

}  // namespace zerva
