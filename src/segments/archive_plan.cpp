// Planning a segmented archive: the walked files examined and ordered once
// (planArchive), each one's status taken as it is listed, and the members
// cut from the sizes in storage order.
#include "segments/archive_plan.h"

#include <utility>

#include "files/file_to_store.h"
#include "format/archive_header.h"
#include "platform/platform.h"
#include "stream/stored_names.h"

namespace zerva {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The files in storage order, each examined once for its filter.
Outcome takeFiles(ArchivePlan& plan, char option, WalkedNames walked, const SegmentRequest& request) {
    const auto listFile = [&](const std::string& name) {
        struct stat info;
        const int64_t length = lengthOfFileToStore(name.c_str(), &info);
        if (length < 0) {
            plan.everyFileStored = false;
            return false;
        }
        PlannedSource file;
        file.name = name;
        file.path = name;
        file.size = uint64_t(length);
        file.modified = info.st_mtim;
        file.changed = info.st_ctim;
        file.metadata = entryMetadataOf(info);
        plan.files.push_back(std::move(file));
        plan.total += uint64_t(length);
        return true;
    };
    // The directory and link entries of the walk travel in the trailers of
    // the first member and the last.
    const bool inflate = option != '0' && (request.extensions & extensionInflate) != 0;
    StoragePlan storage = planArchive(std::move(walked), listFile, inflate);
    if (!storage.everyEntryTaken) plan.everyFileStored = false;
    plan.extras = std::move(storage.extras);
    for (size_t i = 0; i < storage.files.size() && i < plan.files.size(); ++i) {
        plan.files[i].choice = std::move(storage.files[i].choice);
        if (plan.files[i].choice.filterType == filterDeflate) plan.header.extensions |= extensionInflate;
    }
    if (plan.files.empty() && plan.extras.empty())
        return failureOf("%s: no files to store\n", plan.archiveName.c_str());
    return std::nullopt;
}

// The members' plan, from the files in storage order.
Outcome cutMembers(ArchivePlan& plan, char option, const SegmentRequest& request) {
    SegmentedHeader& header = plan.header;
    header.level = option - '0';
    header.segmentSize = request.segmentSize != 0 ? request.segmentSize : automaticSegmentSize;
    const uint64_t memberCount = memberCountFor(plan.total, header.segmentSize);
    const char* archiveName = plan.archiveName.c_str();
    if (memberCount > maxMemberCount)
        return failureOf("%s: more than %u segments; use a larger --segment-size\n", archiveName, maxMemberCount);
    header.memberCount = uint32_t(memberCount);
    // -T N over too little to cut in N: say once why there are fewer.
    if (request.sizeFromThreads && header.memberCount < request.atOnce)
        reportError("%s: %u segment%s, not %u: at least %llu MiB each\n", archiveName, header.memberCount,
                    header.memberCount == 1 ? "" : "s", request.atOnce,
                    static_cast<unsigned long long>(header.segmentSize >> 20));
    std::vector<uint64_t> sizes;
    for (const PlannedSource& file : plan.files) {
        header.files.push_back({file.size, file.name});
        sizes.push_back(file.size);
    }
    plan.members = planSegments(sizes, header.segmentSize);
    plan.memberLevels.assign(plan.members.size(), header.level);
    return std::nullopt;
}

}  // namespace

Expected<ArchivePlan> planSegmentedArchive(const char* archiveName, char option, WalkedNames walked,
                                           const SegmentRequest& request) {
    ArchivePlan plan;
    plan.archiveName = archiveName;
    plan.extensionsAllowed = request.extensions;
    if (Outcome failure = takeFiles(plan, option, std::move(walked), request)) return std::move(*failure);
    if (Outcome failure = cutMembers(plan, option, request)) return std::move(*failure);
    return plan;
}

std::string memberHeaderBytesOf(const ArchivePlan& plan, uint32_t k) {
    // "zerva inflate -cN" when a part is chosen for FilterType 5.
    uint32_t extensions = 0;
    for (const SegmentPart& part : plan.members[k].parts) {
        if (plan.files[part.file].choice.filterType == filterDeflate) extensions |= extensionInflate;
    }
    return memberHeaderBytes(plan.header, plan.members[k], extensions);
}

bool sourceUnchanged(const PlannedSource& file, const struct stat& now) {
    return uint64_t(now.st_size) == file.size && sameTime(now.st_mtim, file.modified) &&
           sameTime(now.st_ctim, file.changed);
}

}  // namespace zerva
