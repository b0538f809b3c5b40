// Matching stored names against the names a user chose: as stored, or as
// a directory above them, or by a shell pattern.  A stored name is looked
// up whole and then once for each directory above it.
#include "files/name_choice.h"

#include <fnmatch.h>

#include "files/file_access.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// What a given name is matched by: without its leading and trailing
// slashes ("/docs/" and "docs" choose the same).
std::string keyOf(const std::string& given) {
    std::string key(withoutLeadingSlashes(given.c_str()));
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

bool markFound(NameChoice& choice, const std::string& key) {
    const auto match = choice.foundBy.find(key);
    if (match == choice.foundBy.end()) return false;
    match->second = true;
    return true;
}

// Marks the patterns that match `key` (a stored name or a directory above it).
bool markPatterns(NameChoice& choice, const std::string& key) {
    bool matched = false;
    for (const std::string& pattern : choice.patterns) {
        if (fnmatch(pattern.c_str(), key.c_str(), FNM_PATHNAME) != 0) continue;
        choice.foundBy[pattern] = true;
        matched = true;
    }
    return matched;
}

}  // namespace

bool holdsPattern(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

void takePatterns(NameChoice& choice) {
    choice.patterns.clear();
    for (const auto& name : choice.foundBy)
        if (!name.second && holdsPattern(name.first)) choice.patterns.push_back(name.first);
}

NameChoice chooseNames(const std::vector<std::string>& names, OptionWordTest isOptionWord) {
    NameChoice choice{names, {}, isOptionWord, {}};
    choice.foundBy.reserve(names.size());
    for (const std::string& name : names) choice.foundBy.emplace(keyOf(name), false);
    return choice;
}

bool isChosen(NameChoice& choice, const char* storedName) {
    if (choice.names.empty()) return true;
    std::string key(withoutLeadingSlashes(storedName));
    const bool withPatterns = !choice.patterns.empty();
    bool chosen = markFound(choice, key);
    if (withPatterns && markPatterns(choice, key)) chosen = true;
    // Every directory above it: the name up to each '/'.
    for (size_t slash = key.rfind('/'); slash != std::string::npos; slash = key.rfind('/')) {
        key.resize(slash);
        if (markFound(choice, key)) chosen = true;
        if (withPatterns && markPatterns(choice, key)) chosen = true;
    }
    if (!key.empty() && markFound(choice, std::string())) chosen = true;  // "/" holds every name
    return chosen;
}

bool reportNamesNotStored(const NameChoice& choice, const char* place) {
    bool allFound = true;
    for (const std::string& given : choice.names) {
        if (choice.foundBy.at(keyOf(given))) continue;
        const char* name = given.c_str();
        reportError("%s: not in %s%s\n", printableName(name).c_str(), place,
                    choice.isOptionWord && choice.isOptionWord(name) ? " (options go before the archive name)" : "");
        allFound = false;
    }
    return allFound;
}

bool everyNameFound(const NameChoice& choice) {
    for (const auto& name : choice.foundBy)
        if (!name.second) return false;
    return true;
}

}  // namespace zerva
