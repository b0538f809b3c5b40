// Planning a new archive: the storage order of what the walk found, and
// the warnings, which go with the names in the order they are stored.
#include "stream/stored_names.h"

#include <unordered_set>
#include <utility>

#include "format/archive_header.h"
#include "files/file_access.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// A name that extraction refuses is still stored (it can be compared), but
// the user learns now that it will never come out; one with a leading '/'
// comes out relative to where it is extracted, which is said once; a name
// given again is stored again, as the format does, with a word each time.
class NameWarnings {
public:
    void warnFor(const char* name) {
        if (!stored_.insert(name).second)
            reportError("%s: given more than once, stored again\n", printableName(name).c_str());
        if (name[0] == '/') {
            if (!absoluteSaid_)
                reportError("leading '/' is removed from stored names when they are extracted or compared\n");
            absoluteSaid_ = true;
        }
        if (isUnsafePath(withoutLeadingSlashes(name)))
            reportError("%s: .. names are never extracted\n", printableName(name).c_str());
    }

private:
    bool absoluteSaid_ = false;
    std::unordered_set<std::string> stored_;
};

}  // namespace

StoragePlan planArchive(WalkedNames walked, const std::function<bool(const std::string&)>& list,
                        bool inflateStreams) {
    StoragePlan plan;
    plan.everyEntryTaken = walked.everyEntryTaken;
    plan.extras = std::move(walked.extras);
    NameWarnings warnings;
    for (const ExtraEntry& entry : plan.extras) warnings.warnFor(entry.name.c_str());
    plan.files = planStorage(walked.files, [&](const std::string& name) {
        if (!list(name)) return false;
        warnings.warnFor(name.c_str());
        return true;
    }, inflateStreams);
    return plan;
}

}  // namespace zerva
