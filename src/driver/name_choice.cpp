// Matching stored names against the names a user chose, exactly as stored.
#include "driver/name_choice.h"

#include "driver/archive_header.h"
#include "platform/platform.h"

namespace zerva {

NameChoice chooseNames(const std::vector<std::string>& names) {
    NameChoice choice{names, {}};
    choice.foundBy.reserve(names.size());
    // A name given twice gets a single entry, since emplace leaves an existing one alone.
    for (const std::string& name : names) choice.foundBy.emplace(name, false);
    return choice;
}

bool isChosen(NameChoice& choice, const char* storedName) {
    // No names given means every stored file is chosen, and nothing is marked.
    if (choice.names.empty()) return true;
    const auto match = choice.foundBy.find(storedName);
    if (match == choice.foundBy.end()) return false;
    match->second = true;
    return true;
}

bool reportNamesNotStored(const NameChoice& choice) {
    bool allFound = true;
    for (const std::string& name : choice.names) {
        // Going through `names` keeps the user's order. The lookup succeeds because chooseNames
        // entered each name.
        if (choice.foundBy.at(name)) continue;
        reportError("%s: not in the archive\n", printableName(name.c_str()).c_str());
        allFound = false;
    }
    return allFound;
}

}  // namespace zerva
