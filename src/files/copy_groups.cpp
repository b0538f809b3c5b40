// Finding the files of a new archive that hold the same content: by inode
// first (hard links, nothing read), then by size, XXH64 and a comparison of
// every byte with the first file of each digest.
#include "files/copy_groups.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "framework/content_digest.h"

namespace zerva {

namespace {

constexpr size_t readBlock = 64 * 1024;

// Hashes the file's content; false when it cannot be read whole or it
// changed while it was read.
bool hashFile(const std::string& name, GroupedFile& file) {
    std::FILE* input = openInputFile(name.c_str());
    if (!input) return false;
    const InputState before = inputStateOf(input);
    ContentDigest digest;
    uint8_t block[readBlock];
    int64_t total = 0;
    for (size_t n; (n = std::fread(block, 1, sizeof block, input)) > 0;) {
        digest.add(block, n);
        total += int64_t(n);
    }
    const bool whole = !std::ferror(input) && total == before.size && inputStateOf(input) == before;
    std::fclose(input);
    if (!whole) return false;
    file.hashed = true;
    file.digest = digest.value();
    file.state = before;
    return true;
}

struct InodeKey {
    dev_t device;
    ino_t inode;
    bool operator<(const InodeKey& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// Joins file `i` to the group of file `first`, making that group when it
// has none.
void joinGroup(CopyGroups& groups, size_t first, size_t i, int32_t& groupCount) {
    if (groups.files[first].group < 0) groups.files[first].group = groupCount++;
    groups.files[i].group = groups.files[first].group;
}

}  // namespace

InputState inputStateOfName(const char* name, dev_t* device, ino_t* inode) {
    struct stat info;
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return InputState{};
    if (device) *device = info.st_dev;
    if (inode) *inode = info.st_ino;
    return inputStateOf(info);
}

bool sameContent(const char* first, const char* second) {
    std::FILE* a = openInputFile(first);
    std::FILE* b = a ? openInputFile(second) : nullptr;
    bool same = a && b;
    uint8_t blockA[readBlock], blockB[readBlock];
    while (same) {
        const size_t n = std::fread(blockA, 1, sizeof blockA, a);
        const size_t m = std::fread(blockB, 1, sizeof blockB, b);
        if (n != m || std::memcmp(blockA, blockB, n) != 0) same = false;
        if (n == 0 || std::ferror(a) || std::ferror(b)) {
            same = same && !std::ferror(a) && !std::ferror(b);
            break;
        }
    }
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return same;
}

CopyGroups groupCopies(const std::vector<std::string>& names) {
    CopyGroups groups;
    groups.files.resize(names.size());
    int32_t groupCount = 0;
    // Hard links: the same inode as an earlier name.
    std::map<InodeKey, size_t> firstOfInode;
    std::vector<size_t> inodeFirst(names.size());
    std::map<int64_t, std::vector<size_t>> bySize;  // first names of inodes with content
    for (size_t i = 0; i < names.size(); ++i) {
        GroupedFile& file = groups.files[i];
        inodeFirst[i] = i;
        struct stat info;
        if (stat(names[i].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        file.state = inputStateOf(info);
        file.metadata = entryMetadataOf(info);
        file.device = info.st_dev;
        file.inode = info.st_ino;
        file.links = uint64_t(info.st_nlink);
        const auto placed = firstOfInode.emplace(InodeKey{file.device, file.inode}, i);
        inodeFirst[i] = placed.first->second;
        if (placed.second && file.state.size > 0) bySize[file.state.size].push_back(i);
    }
    // Files of one size: by digest, then every byte against the first of
    // each content met with that digest.
    for (const auto& sized : bySize) {
        if (sized.second.size() < 2) continue;
        std::unordered_map<uint64_t, std::vector<size_t>> contentsOfDigest;
        for (size_t i : sized.second) {
            if (!hashFile(names[i], groups.files[i])) continue;
            std::vector<size_t>& contents = contentsOfDigest[groups.files[i].digest];
            bool joined = false;
            for (size_t first : contents) {
                if (!sameContent(names[first].c_str(), names[i].c_str())) continue;
                joinGroup(groups, first, i, groupCount);
                joined = true;
                break;
            }
            if (!joined) contents.push_back(i);
        }
    }
    // Every other name of an inode goes with its first one.
    for (size_t i = 0; i < names.size(); ++i) {
        if (inodeFirst[i] != i) joinGroup(groups, inodeFirst[i], i, groupCount);
    }
    return groups;
}

}  // namespace zerva
