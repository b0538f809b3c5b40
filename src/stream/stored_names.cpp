// Planning a new archive: the storage order of what the walk found, and
// the warnings, which go with the names in the order they are stored.
#include "stream/stored_names.h"

#include <cstdint>
#include <utility>

#include "format/archive_header.h"
#include "files/file_access.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// A name that extraction refuses is still stored (it can be compared), but
// the user learns now that it will never come out.  One with a leading '/'
// or leading ".." components comes out relative to where it is extracted,
// which is said once for each.
class NameWarnings {
public:
    void warnFor(const char* name) {
        const char* afterSlashes = withoutLeadingSlashes(name);
        const char* relative = withoutLeadingParents(name);
        if (afterSlashes != name) sayOnce(absoluteSaid_, "leading '/' is removed from stored names when they are extracted or compared\n");
        if (relative != afterSlashes)
            sayOnce(parentsSaid_, "leading '../' is removed from stored names when they are extracted or compared\n");
        if (isUnsafePath(relative)) reportError("%s: .. names are never extracted\n", printableName(name).c_str());
    }

private:
    static void sayOnce(bool& said, const char* note) {
        if (!said) reportError("%s", note);
        said = true;
    }

    bool absoluteSaid_ = false;
    bool parentsSaid_ = false;
};

// A name given twice, or given and reached by a walk, is stored once; how
// many were is said once for the run.
void noteRepeatedNames(uint64_t repeated) {
    if (repeated == 1) reportError("1 name given more than once, stored once\n");
    if (repeated > 1)
        reportError("%llu names given more than once, each stored once\n", static_cast<unsigned long long>(repeated));
}

}  // namespace

StoragePlan planArchive(WalkedNames walked, const std::function<bool(const std::string&)>& list,
                        bool inflateStreams, const std::function<bool(const std::string&)>& storedAsCopy) {
    StoragePlan plan;
    plan.everyEntryTaken = walked.everyEntryTaken;
    plan.extras = std::move(walked.extras);
    noteRepeatedNames(walked.repeatedNames);
    NameWarnings warnings;
    for (const ExtraEntry& entry : plan.extras) warnings.warnFor(entry.name.c_str());
    plan.files = planStorage(walked.files, [&](const std::string& name) {
        const bool listed = list(name);
        if (listed || (storedAsCopy && storedAsCopy(name))) warnings.warnFor(name.c_str());
        return listed;
    }, inflateStreams);
    return plan;
}

}  // namespace zerva
