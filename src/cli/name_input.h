// The names of a new archive's files read from standard input: one per
// line (or ending with NUL bytes, for find -print0), with a prompt when a
// person types them on a terminal.
#pragma once

#include <string>
#include <vector>

namespace zerva {

// Reads the names for the new archive `archiveName` from standard input.
// Lines end with a line feed (a CR before it is part of the line end), or
// with a NUL byte when `nullSeparated`; a last name without its end is
// used.  On a terminal the prompt names the archive to be created and an
// empty line ends the list; otherwise empty lines are skipped and the
// input is read to its end.  Lines are taken whole, whatever they hold, so
// that a name a header line cannot carry is reported and left out like
// one given on the command line; a line with a NUL byte, which no name can
// hold, is reported and left out here (clears everyNameTaken).
std::vector<std::string> namesFromStandardInput(const char* archiveName, bool nullSeparated, bool& everyNameTaken);

}  // namespace zerva
