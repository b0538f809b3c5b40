// The stored files a run handles when names follow the archive: extracting,
// comparing, testing and listing all take only those, and all report the
// names the archive does not hold in the same way.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace zerva {

// The names given after the archive (none: every stored file is chosen),
// and which of them the header has shown so far.  A stored name is looked
// up in a hash table, so that choosing many names from a large archive
// takes time in proportion to the two counts, not to their product.
// Whether a given name is one of the program's options (a name not found
// then gets a hint that options go before the archive name).
using OptionWordTest = bool (*)(const char* name);

struct NameChoice {
    std::vector<std::string> names;                 // as given, in order, repeats included
    std::unordered_map<std::string, bool> foundBy;  // each distinct name, without its slashes: matched
    OptionWordTest isOptionWord = nullptr;
    // Given names with '*', '?' or '[' that no stored name matched as they
    // are (takePatterns), matched as shell patterns.
    std::vector<std::string> patterns;
};

NameChoice chooseNames(const std::vector<std::string>& names, OptionWordTest isOptionWord = nullptr);

// True for a stored name that was asked for (every name when none was
// given): a name given as it is stored, or a directory above it (a given
// name that the stored one continues with '/').  Leading slashes do not
// count, as names are extracted without them, nor trailing ones of a
// given name ("/", like "", chooses every name); or one that a pattern
// (takePatterns) matches.  Marks the names it matches as found.
bool isChosen(NameChoice& choice, const char* storedName);

// Once every stored name has been through isChosen: each given name with
// '*', '?' or '[' that none matched as it is becomes a shell pattern
// (fnmatch with FNM_PATHNAME: '/' is matched only by itself), which
// isChosen then matches against a stored name and each directory above
// it, as a plain name is.  A stored name that is a pattern's text is
// chosen by it alone, as 7-Zip and unzip do.
void takePatterns(NameChoice& choice);

// True when `name` holds a shell pattern's special characters.
bool holdsPattern(const std::string& name);

// Reports each name that no stored name matched ("NAME: not in PLACE",
// PLACE "the archive" unless given, with a hint when the name is one of the
// program's options); true when there was none.
bool reportNamesNotStored(const NameChoice& choice, const char* place = "the archive");

// True when every name given has matched a stored name.
bool everyNameFound(const NameChoice& choice);

}  // namespace zerva
