// The storage order of a new archive (sortKey, stable for equal keys) and
// the stored names that extraction refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_access.h"
#include "stream/file_order.h"

namespace zerva {
namespace {

// The four arguments a, b, t and f enter the key as (524271 - 16a - 128t - b) * 2048 - f. With -1,
// -1, 4 and 1229 that is 523776 * 2048 - 1229. The last case passes 32 bits: 2124271 * 2048 is
// 4350507008, which wraps to 55539712.
TEST(SortKey, FormulaInSigned32BitArithmetic) {
    // Nothing examined yet: A = B = F = 0.
    EXPECT_EQ(sortKey(0, 0, 0, 0), 524271 * 2048);
    EXPECT_EQ(sortKey(0, 0, 4, 0), (524271 - 512) * 2048);
    EXPECT_EQ(sortKey(-1, -1, 4, 1229), (524271 + 16 - 512 + 1) * 2048 - 1229);
    EXPECT_EQ(sortKey(3, 2, 2, 0xC0), (524271 - 48 - 256 - 2) * 2048 - 0xC0);
    // Wraps instead of overflowing.
    EXPECT_EQ(sortKey(-100000, 0, 0, 0), int32_t(uint32_t(524271 + 1600000) * 2048u));
}

// Storage goes by ascending key, so whatever lowers the key comes first. Before the factor 2048,
// dict has 523744, the texts 523760, exe 524016 and ini 524272. Among the texts, text2 leads
// because 0x4CD takes more off than 0xC0; text1 and text3 have equal keys and must keep their
// input order.
TEST(SortKey, OrderIsTypeAndDictionariesDescendingThenFlagsThenInput) {
    struct File {
        const char* name;
        int32_t a, b, t, f;
    };
    const File files[] = {
        {"text1", 0, -1, 4, 0xC0},  {"exe", 0, -1, 2, 0xC0},   {"ini", 0, -1, 0, 0xC0},
        {"text2", 0, -1, 4, 0x4CD}, {"text3", 0, -1, 4, 0xC0}, {"dict", 1, -1, 4, 0xC0},
    };
    std::vector<KeyedName> keyed;
    for (const File& f : files) keyed.push_back({sortKey(f.a, f.b, f.t, f.f), f.name});
    orderForStorage(keyed);
    std::vector<std::string> order;
    for (const KeyedName& k : keyed) order.push_back(k.name);
    const std::vector<std::string> expected = {"dict", "text2", "text1", "text3", "exe", "ini"};
    EXPECT_EQ(order, expected);
}

// Only a leading slash or a component that is exactly ".." is refused, even where the path would
// stay inside, as in "a/..". Dots that are part of a longer component pass.
TEST(UnsafePath, AbsoluteOrDotDotComponent) {
    struct Case {
        const char* name;
        bool unsafe;
    };
    const Case cases[] = {
        {"/etc/passwd", true}, {"../x", true},       {"a/../../x", true}, {"a/..", true},  {"..", true},
        {"//x", true},         {"a/b/c.txt", false}, {"..x", false},      {"x..", false},  {"a/..b/c", false},
        {"./x", false},        {"", false},          {"...", false},      {"a//b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUnsafePath(c.name), c.unsafe) << c.name;
}

}  // namespace
}  // namespace zerva
