// Directory and link entries, made with mkdirat and symlinkat in the
// directory that the extraction walk reached without following a link.
#include "files/entry_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/archive_header.h"
#include "files/extraction_target.h"
#include "files/file_access.h"
#include "platform/platform.h"
#include "framework/verdict_words.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// A directory made from an entry is closed to others until it gets its
// stored mode at the end.  The sticky bit marks it as one in work: no one
// gives a private directory of their own that bit, so a directory of
// exactly this mode is taken as one an interrupted run left.
constexpr mode_t directoryModeInWork = 01700;
constexpr mode_t modeBits = 07777;

// The name without trailing slashes: "dir/" is the directory "dir".
std::string withoutTrailingSlashes(const char* name) {
    std::string trimmed(name);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

// True when the name has no component but "." (the target directory
// itself, which an entry never changes).
bool namesTargetItself(const std::string& name) {
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

const char* RelativeNames::relative(const char* storedName) {
    const char* afterSlashes = withoutLeadingSlashes(storedName);
    if (afterSlashes != storedName && !noted_) {
        reportError("%s: leading '/' removed from stored names\n", archiveName_);
        noted_ = true;
    }
    const char* relativeName = withoutLeadingParents(storedName);
    if (relativeName != afterSlashes && !parentsNoted_) {
        reportError("%s: leading '../' removed from stored names\n", archiveName_);
        parentsNoted_ = true;
    }
    return relativeName;
}

void printEntryLineStart(const ExtraEntry& entry, OutputSink& output) {
    output.print("%s\t%s: ", entry.kind == linkEntryKind ? "link" : "dir", printableName(entry.name.c_str()).c_str());
}

void EntryExtraction::fail(const char* result) {
    output_.print("%s\n", result);
    allSound_ = false;
}

void EntryExtraction::makeDirectories(const std::vector<ExtraEntry>& entries, NameChoice& choice) {
    for (const ExtraEntry& entry : entries)
        if (entry.kind == directoryEntryKind && isChosen(choice, entry.name.c_str())) makeDirectory(entry);
}

void EntryExtraction::makeLinks(const std::vector<ExtraEntry>& entries, NameChoice& choice) {
    for (const ExtraEntry& entry : entries)
        if (entry.kind == linkEntryKind && isChosen(choice, entry.name.c_str())) makeLinkEntry(entry);
}

void EntryExtraction::finish() {
    std::fflush(stdout);
    if (!pending_.applyAll(targetDirectory_, rules_)) allSound_ = false;
}

// The directory an entry is made in, reached without following a link;
// false, with the reason said and the entry skipped, when it cannot be.
bool EntryExtraction::openEntryTarget(const char* name, const char* shown, ExtractionTarget& target) {
    const TargetFailure failure =
        isUnsafePath(name) ? TargetFailure::throughLink : openExtractionTarget(targetDirectory_, name, target);
    if (failure == TargetFailure::none) return true;
    if (failure == TargetFailure::throughLink)
        reportError("%s: unsafe path\n", shown);
    else
        reportSystemError(shown);
    fail(skippedWord);
    return false;
}

void EntryExtraction::makeDirectory(const ExtraEntry& entry) {
    const std::string name = withoutTrailingSlashes(names_.relative(entry.name.c_str()));
    if (namesTargetItself(name)) return;
    printEntryLineStart(entry, output_);
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    ExtractionTarget target;
    if (!openEntryTarget(name.c_str(), shown, target)) return;
    if (mkdirat(target.directory, target.leaf.c_str(), directoryModeInWork) == 0) {
        pending_.add(name, entry.entry);
        output_.print("%s\n", extractedWord);
        return;
    }
    const int cause = errno;
    // A directory already there (also through a link the user made) is
    // compared with the entry; its time is not, since extracting into it
    // moves it.
    struct stat info;
    if (cause == EEXIST && fstatat(target.directory, target.leaf.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) {
        compareDirectory(target, name, shown, info, entry.entry);
        return;
    }
    errno = cause;
    reportSystemError(shown);
    fail(skippedWord);
}

// How an existing directory differs from its entry: its mode from the one
// it would be given, and as root its owner ("mode 0700, stored 0555");
// empty when it does not.
std::string EntryExtraction::differenceOf(const struct stat& info, const EntryMetadata& stored) const {
    std::string difference;
    char text[96];
    const mode_t mode = info.st_mode & modeBits, wanted = restoredMode(stored.mode, rules_);
    if (mode != wanted) {
        std::snprintf(text, sizeof text, "mode %04o, stored %04o", unsigned(mode), unsigned(wanted));
        difference = text;
    }
    if (rules_.privileged && (info.st_uid != uid_t(stored.uid) || info.st_gid != gid_t(stored.gid))) {
        std::snprintf(text, sizeof text, "%sowner %u:%u, stored %u:%u", difference.empty() ? "" : ", ",
                      unsigned(info.st_uid), unsigned(info.st_gid), unsigned(stored.uid), unsigned(stored.gid));
        difference += text;
    }
    return difference;
}

// An existing directory is "identical" only when it has what was stored;
// one of the mode a run gives the directories it makes while it works
// (itself, not through a link) was left by an interrupted run and gets its
// stored mode and time at the end like one made now.  Any other that
// differs is left as it is and said to differ.
void EntryExtraction::compareDirectory(const ExtractionTarget& target, const std::string& name, const char* shown,
                                       const struct stat& info, const EntryMetadata& stored) {
    const std::string difference = differenceOf(info, stored);
    comparedDirectories_.push_back(name);
    if (difference.empty()) {
        output_.print("%s\n", identicalWord);
        return;
    }
    struct stat itself;
    if ((info.st_mode & modeBits) == directoryModeInWork &&
        fstatat(target.directory, target.leaf.c_str(), &itself, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(itself.st_mode)) {
        comparedDirectories_.pop_back();  // left by an interrupted run: as made now
        pending_.add(name, stored);
        output_.print("%s\n", extractedWord);
        return;
    }
    reportError("%s: %s\n", shown, difference.c_str());
    fail(difference.c_str());
}

namespace {

// The names in the directory `name` below `base`, reached without following
// a link, sorted; empty when it cannot be read.
std::vector<std::string> namesInDirectory(int base, const std::string& name) {
    std::vector<std::string> names;
    ExtractionTarget target;
    if (openExtractionTarget(base, name.c_str(), target) != TargetFailure::none) return names;
    const int directory =
        openat(target.directory, target.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return names;
    DIR* listing = fdopendir(directory);
    if (!listing) {
        close(directory);
        return names;
    }
    while (const struct dirent* entry = readdir(listing)) {
        const std::string leaf = entry->d_name;
        if (leaf != "." && leaf != "..") names.push_back(leaf);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool EntryExtraction::reportOnlyOnDisk(const std::unordered_set<std::string>& storedNames) {
    bool none = true;
    std::fflush(stdout);
    for (const std::string& directory : comparedDirectories_) {
        for (const std::string& leaf : namesInDirectory(targetDirectory_, directory)) {
            const std::string name = directory + "/" + leaf;
            if (storedNames.count(name)) continue;
            reportError("%s: only on disk\n", printableName(name.c_str()).c_str());
            none = false;
        }
    }
    if (!none) allSound_ = false;
    return none;
}

void EntryExtraction::makeLinkEntry(const ExtraEntry& entry) {
    const char* name = names_.relative(entry.name.c_str());
    printEntryLineStart(entry, output_);
    const std::string shownName = printableName(entry.name.c_str());
    const char* shown = shownName.c_str();
    ExtractionTarget target;
    if (!openEntryTarget(name, shown, target)) return;
    if (makeLink(target, entry.target)) {
        if (!restoreLinkMetadata(target, entry.entry, rules_)) {
            reportError("%s: time or owner not restored: %s\n", shown, std::strerror(errno));
            allSound_ = false;
        }
        output_.print("%s\n", extractedWord);
        return;
    }
    if (errno != EEXIST) {
        reportSystemError(shown);
        fail(skippedWord);
        return;
    }
    // The name is taken: a link there is compared by its target; anything
    // else is left alone, as for a file whose name is taken.
    std::string existing(maxLinkTargetLength + 2, '\0');
    const ssize_t length = readlinkat(target.directory, target.leaf.c_str(), &existing[0], existing.size());
    if (length < 0) {
        errno = EEXIST;
        reportSystemError(shown);
        fail(skippedWord);
        return;
    }
    existing.resize(size_t(length));
    if (existing == entry.target) {
        output_.print("%s\n", identicalWord);
    } else {
        reportError("%s: differs\n", shown);
        fail("differs");
    }
}

}  // namespace zerva
