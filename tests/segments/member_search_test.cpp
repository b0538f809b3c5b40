// Finding members without the index: crafted archives whose members are a
// known header, a body and the last bytes of a trailer, searched as the
// reader searches them; each case says which members must be found where.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "segments/member_search.h"

namespace zerva {
namespace {

const std::string firstLine = "zerva -c0\r\n";

// A member: its header, its body, then a trailer of `parts` files that is
// its tag, some bytes, its length L and count F, and 8 bytes of checksum.
std::string member(const std::string& header, const std::string& body, uint32_t parts) {
    std::string trailer = std::string("\xff\xff\xffzvc2") + std::string(12, 't');
    const uint64_t length = trailer.size() + 20;
    for (int i = 0; i < 8; ++i) trailer.push_back(char(uint8_t(length >> (8 * i))));
    for (int i = 0; i < 4; ++i) trailer.push_back(char(uint8_t(parts >> (8 * i))));
    trailer += std::string(8, 'c');
    return header + body + trailer;
}

struct Crafted {
    std::string bytes;
    std::vector<ExpectedMember> expected;
    std::vector<MemberPlace> places;  // where the members really are
};

// A container header, three members (the middle two with the same header,
// as the middle members of one large file have) and an index tag.
Crafted crafted(const std::string& secondBody = "body of the second") {
    Crafted c;
    c.bytes = "zerva segments -c0 4 1048576\r\n...\x1a";
    const std::string headers[] = {firstLine + "5\ta\r\n9\tbig\r\n\x1a", firstLine + "9\tbig\r\n\x1a",
                                   firstLine + "9\tbig\r\n\x1a", firstLine + "2\tbig\r\n3\tz\r\n\x1a"};
    const std::string bodies[] = {"first body", secondBody, "body of the third", "last"};
    const uint32_t parts[] = {2, 1, 1, 2};
    for (int k = 0; k < 4; ++k) {
        const std::string bytes = member(headers[k], bodies[k], parts[k]);
        c.places.push_back({true, c.bytes.size(), bytes.size()});
        c.expected.push_back({{headers[k]}, parts[k]});
        c.bytes += bytes;
    }
    c.bytes += "zvs2" + std::string(72, 'i');
    return c;
}

std::vector<MemberPlace> search(const std::string& bytes, const std::vector<ExpectedMember>& expected) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fflush(file), 0);
    std::vector<MemberPlace> places;
    const size_t headerSize = bytes.find('\x1a') + 1;
    EXPECT_TRUE(findMembersByStructure(fileno(file), bytes.size(), headerSize, expected, places));
    std::fclose(file);
    return places;
}

void expectPlaces(const std::vector<MemberPlace>& found, const std::vector<MemberPlace>& wanted,
                  const std::string& what) {
    ASSERT_EQ(found.size(), wanted.size()) << what;
    for (size_t k = 0; k < wanted.size(); ++k) {
        EXPECT_EQ(found[k].found, wanted[k].found) << what << ": member " << k;
        if (!wanted[k].found || !found[k].found) continue;
        EXPECT_EQ(found[k].offset, wanted[k].offset) << what << ": member " << k;
        EXPECT_EQ(found[k].length, wanted[k].length) << what << ": member " << k;
    }
}

TEST(MemberSearch, FindsEachMemberByItsHeaderAndItsTrailer) {
    const Crafted intact = crafted();
    const size_t indexAt = intact.bytes.rfind("zvs2");
    Crafted withFirstLineInABody = crafted("a body with " + firstLine + "9\tbig\r\n\x1a in it");
    Crafted lost = crafted();
    lost.bytes[lost.places[3].offset + 2] ^= 1;  // the last member's first line
    // Without it, the member before it has no place to end either.
    std::vector<MemberPlace> lostPlaces = lost.places;
    lostPlaces[2].found = false;
    lostPlaces[3].found = false;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<ExpectedMember> expected;
        std::vector<MemberPlace> wanted;
    } cases[] = {
        {"with its index", intact.bytes, intact.expected, intact.places},
        {"index cut off", intact.bytes.substr(0, indexAt), intact.expected, intact.places},
        {"index cut in half", intact.bytes.substr(0, indexAt + 30), intact.expected, intact.places},
        {"a member's first line in a body", withFirstLineInABody.bytes, withFirstLineInABody.expected,
         withFirstLineInABody.places},
        {"a member's first line damaged", lost.bytes, lost.expected, lostPlaces},
    };
    for (const auto& c : cases) expectPlaces(search(c.bytes, c.expected), c.wanted, c.what);
}

}  // namespace
}  // namespace zerva
