// Planning a segmented archive: the walked files examined and ordered once
// (planArchive), each one's status taken as it is listed, files of one
// content grouped into copies, each file's incompressible blocks found, and
// the members cut from the sizes and the stored runs in storage order.
#include "segments/archive_plan.h"

#include <climits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "files/copy_groups.h"
#include "files/file_access.h"
#include "files/file_to_store.h"
#include "format/archive_header.h"
#include "platform/platform.h"
#include "stream/incompressible_data.h"
#include "stream/stored_names.h"

namespace zerva {

namespace {

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The copy entry of a file whose content is that of stored file `index`
// (a hard link to it when it has its inode and more than one link).
ExtraEntry copyEntryOf(const std::string& name, const GroupedFile& file, uint32_t index, const GroupedFile& original) {
    ExtraEntry entry;
    entry.kind = copyEntryKind;
    entry.name = name;
    entry.entry = file.metadata;
    entry.original = index;
    if (file.device == original.device && file.inode == original.inode && file.links > 1)
        entry.flags |= copyHardLinkFlag;
    return entry;
}

// The files in storage order, each examined once for its filter.
Outcome takeFiles(ArchivePlan& plan, char option, WalkedNames walked, const SegmentRequest& request) {
    // Files of the same content as one listed before them become copy
    // entries (copy_groups.h), decided here once: a copy is marked as
    // changed when its stored file is no longer what the grouping saw.
    const bool copiesAllowed = (request.extensions & extensionCopies) != 0;
    const CopyGroups groups = copiesAllowed ? groupCopies(walked.files) : CopyGroups();
    std::unordered_map<std::string, size_t> walkedIndex;
    if (copiesAllowed)
        for (size_t i = 0; i < walked.files.size(); ++i) walkedIndex.emplace(walked.files[i], i);
    std::unordered_map<int32_t, std::pair<uint32_t, const GroupedFile*>> originalOfGroup;
    std::unordered_set<uint32_t> changedOriginals;  // stored files that changed since they were grouped
    bool lastWasCopy = false;
    const auto listFile = [&](const std::string& name) {
        lastWasCopy = false;
        const auto grouped = walkedIndex.find(name);
        const GroupedFile* group = grouped == walkedIndex.end() ? nullptr : &groups.files[grouped->second];
        // A copy is restored as one file's stream: 2 GiB at most.
        if (group && group->state.size > int64_t(INT32_MAX)) group = nullptr;
        if (group && group->group >= 0) {
            const auto original = originalOfGroup.find(group->group);
            if (original != originalOfGroup.end() && extraNameCanBeStored(name)) {
                plan.copies.push_back(copyEntryOf(name, *group, original->second.first, *original->second.second));
                lastWasCopy = true;
                return false;
            }
        }
        struct stat info;
        const int64_t length = lengthOfFileToStore(name.c_str(), &info);
        if (length < 0) {
            plan.everyFileStored = false;
            return false;
        }
        const uint32_t index = uint32_t(plan.files.size());
        if (group && group->group >= 0) {
            originalOfGroup.emplace(group->group, std::make_pair(index, group));
            if (!(group->state == InputState{int64_t(info.st_size),
                                             {int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec)},
                                             {int64_t(info.st_ctim.tv_sec), int64_t(info.st_ctim.tv_nsec)}}))
                changedOriginals.insert(index);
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
    // the first member and the last, and the copy entries with them.
    const bool inflate = option != '0' && (request.extensions & extensionInflate) != 0;
    StoragePlan storage =
        planArchive(std::move(walked), listFile, inflate, [&](const std::string&) { return lastWasCopy; });
    if (!storage.everyEntryTaken) plan.everyFileStored = false;
    plan.extras = std::move(storage.extras);
    for (size_t i = 0; i < storage.files.size() && i < plan.files.size(); ++i) {
        plan.files[i].choice = std::move(storage.files[i].choice);
        if (plan.files[i].choice.filterType == filterDeflate) plan.header.extensions |= extensionInflate;
    }
    for (ExtraEntry& copy : plan.copies) {
        if (changedOriginals.count(copy.original) != 0) copy.flags |= copyChangedFlag;
    }
    if (!plan.copies.empty()) plan.header.extensions |= extensionCopies;
    if (plan.files.empty() && plan.extras.empty() && plan.copies.empty())
        return failureOf("%s: no files to store\n", plan.archiveName.c_str());
    return std::nullopt;
}

// Which blocks of each file are incompressible; a file chosen for the
// inflate filter is modelled whole (its inflated streams are what the
// models gain on), and so is one too small to judge.  A file that cannot
// be opened here is modelled: its parts meet the failure when they are
// coded.
std::vector<std::vector<bool>> incompressibleBlocksOf(const ArchivePlan& plan, char option) {
    std::vector<std::vector<bool>> blocks(plan.files.size());
    if (option == '0') return blocks;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedSource& file = plan.files[i];
        if (file.choice.filterType == filterDeflate || file.size < smallestJudgedSample) continue;
        ClosedFile input(openInputFile(file.path.c_str()), std::fclose);
        if (!input) continue;
        blocks[i] = incompressibleBlocks(fileno(input.get()), file.size);
    }
    return blocks;
}

// The members' plan, from the files in storage order and their
// incompressible blocks.  For -T N the segment size shares out the bytes
// to model, which are the members' work: neither copies, which are not
// coded again, nor stored runs count.
Outcome cutMembers(ArchivePlan& plan, char option, const SegmentRequest& request) {
    SegmentedHeader& header = plan.header;
    header.level = option - '0';
    std::vector<uint64_t> sizes;
    for (const PlannedSource& file : plan.files) sizes.push_back(file.size);
    header.stored = storedRunsOf(sizes, incompressibleBlocksOf(plan, option));
    uint64_t modelled = plan.total;
    for (const StoredRun& run : header.stored) modelled -= run.length;
    header.segmentSize = request.segmentSize != 0 ? request.segmentSize : automaticSegmentSize;
    if (request.sizeFromThreads) header.segmentSize = segmentSizeForThreads(modelled, request.atOnce);
    const uint64_t memberCount = plannedMemberCount(plan.total, header.stored, header.segmentSize);
    const char* archiveName = plan.archiveName.c_str();
    if (memberCount > maxMemberCount)
        return failureOf("%s: more than %u segments; use a larger --segment-size\n", archiveName, maxMemberCount);
    header.memberCount = uint32_t(memberCount);
    // -T N over too little to cut in N: say once why there are fewer.
    if (request.sizeFromThreads && header.stored.empty() && header.memberCount < request.atOnce)
        reportError("%s: %u segment%s, not %u: at least %llu MiB each\n", archiveName, header.memberCount,
                    header.memberCount == 1 ? "" : "s", request.atOnce,
                    static_cast<unsigned long long>(header.segmentSize >> 20));
    for (const PlannedSource& file : plan.files) header.files.push_back({file.size, file.name});
    plan.members = membersOf(header);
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
    // "zerva inflate -cN" when a part is chosen for FilterType 5, "copies"
    // in the members that carry the copy entries.
    uint32_t extensions = 0;
    if (!plan.copies.empty() && (k == 0 || k + 1 == plan.members.size())) extensions |= extensionCopies;
    // A member of level 0 stores its parts as they are, never as type 5.
    const MemberPlan& member = plan.members[k];
    for (const SegmentPart& part : member.parts) {
        if (member.level != 0 && plan.files[part.file].choice.filterType == filterDeflate)
            extensions |= extensionInflate;
    }
    return memberHeaderBytes(plan.header, member, extensions);
}

bool sourceUnchanged(const PlannedSource& file, const struct stat& now) {
    return uint64_t(now.st_size) == file.size && sameTime(now.st_mtim, file.modified) &&
           sameTime(now.st_ctim, file.changed);
}

}  // namespace zerva
