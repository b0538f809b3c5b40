// Grouping a new archive's files by content: hard links by their inode,
// other files by size, digest and every byte; what stays alone.
#include "files/copy_groups.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zerva {
namespace {

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/zerva-groups-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CopyGroups, GroupsEqualContentAndHardLinksOnly) {
    Scratch dir;
    const std::string big(200000, 'x');
    std::string bigOther = big;
    bigOther[150000] = 'y';  // same size, differs late
    struct File {
        const char* name;
        std::string content;
        const char* linkOf;
        int group;  // by the order groups are expected to appear; -1 alone
    };
    const std::vector<File> files = {
        {"a", "same bytes", nullptr, 0},
        {"b", "same bytes", nullptr, 0},
        {"c", "other byte", nullptr, 3},  // same size as a, other content; c-link is its hard link
        {"big", big, nullptr, 1},
        {"big-other", bigOther, nullptr, -1},
        {"big-again", big, nullptr, 1},
        {"e1", "", nullptr, 2},  // empty files: only as hard links
        {"e2", "", nullptr, -1},
        {"e1-link", "", "e1", 2},
        {"lonely", "alone", nullptr, -1},
        {"c-link", "", "c", 3},
    };
    std::vector<std::string> names;
    for (const File& file : files) {
        if (file.linkOf)
            ASSERT_EQ(link((dir / file.linkOf).c_str(), (dir / file.name).c_str()), 0);
        else
            write(dir / file.name, file.content);
        names.push_back(dir / file.name);
    }
    names.push_back(dir / "missing");
    const CopyGroups groups = groupCopies(names);
    ASSERT_EQ(groups.files.size(), names.size());
    EXPECT_EQ(groups.files.back().group, -1);
    EXPECT_LT(groups.files.back().state.size, 0);
    // Group numbers as found; the same number for the same expected group.
    std::vector<int32_t> seen(4, -2);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const int expected = files[i].group;
        if (expected < 0) {
            EXPECT_EQ(groups.files[i].group, -1);
            continue;
        }
        EXPECT_GE(groups.files[i].group, 0);
        if (seen[size_t(expected)] == -2) seen[size_t(expected)] = groups.files[i].group;
        EXPECT_EQ(groups.files[i].group, seen[size_t(expected)]);
    }
    for (size_t i = 0; i < seen.size(); ++i)
        for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]);
    // Content compared was read; hard links were not.
    EXPECT_TRUE(groups.files[0].hashed);
    EXPECT_EQ(groups.files[0].digest, groups.files[1].digest);
    EXPECT_FALSE(groups.files[8].hashed);
    EXPECT_FALSE(groups.files[9].hashed);  // a size no other file has
    EXPECT_EQ(groups.files[8].inode, groups.files[6].inode);
    EXPECT_GT(groups.files[8].links, 1u);
}

TEST(CopyGroups, SameContentComparesEveryByte) {
    Scratch dir;
    write(dir / "a", std::string(70000, 'a'));
    write(dir / "b", std::string(70000, 'a'));
    write(dir / "c", std::string(69999, 'a') + "b");
    write(dir / "d", std::string(70001, 'a'));
    EXPECT_TRUE(sameContent((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_FALSE(sameContent((dir / "a").c_str(), (dir / "c").c_str()));
    EXPECT_FALSE(sameContent((dir / "a").c_str(), (dir / "d").c_str()));
    EXPECT_FALSE(sameContent((dir / "a").c_str(), (dir / "missing").c_str()));
}

}  // namespace
}  // namespace zerva
