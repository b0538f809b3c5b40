// How messages show a name: printable text as it is, control bytes escaped,
// so that no name moves or hides text on a terminal.
#pragma once

#include <string>

namespace zerva {

// The name as messages show it: control bytes (below 32, and 127), the C1
// controls (U+0080 to U+009F written in UTF-8, and bytes 0x80 to 0x9F that
// are not part of a UTF-8 character) and the backslash written as \xHH, so
// that a name never moves or hides text on a terminal.
std::string printableName(const char* name);

}  // namespace zerva
