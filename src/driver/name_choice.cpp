// Matching stored names against the names a user chose, exactly as stored.
#include "driver/name_choice.h"

#include "driver/archive_header.h"
#include "platform/platform.h"

namespace zerva {

NameChoice chooseNames(const std::vector<std::string>& names) {
    return NameChoice{names, std::vector<bool>(names.size())};
}

bool isChosen(NameChoice& choice, const char* storedName) {
    if (choice.names.empty()) return true;
    bool chosen = false;
    for (size_t i = 0; i < choice.names.size(); ++i) {
        if (choice.names[i] != storedName) continue;
        choice.found[i] = true;
        chosen = true;
    }
    return chosen;
}

bool reportNamesNotStored(const NameChoice& choice) {
    bool allFound = true;
    for (size_t i = 0; i < choice.names.size(); ++i) {
        if (choice.found[i]) continue;
        reportError("%s: not in the archive\n", printableName(choice.names[i].c_str()).c_str());
        allFound = false;
    }
    return allFound;
}

}  // namespace zerva
