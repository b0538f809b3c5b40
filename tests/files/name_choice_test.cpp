// Which stored names a name given after the archive chooses.
#include "files/name_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace zerva {
namespace {

TEST(NameChoice, ANameChoosesItselfAndEverythingUnderIt) {
    struct Case {
        const char* given;
        const char* stored;
        bool chosen;
    };
    const Case cases[] = {
        {"a.txt", "a.txt", true},   {"a.tx", "a.txt", false},       {"tree", "tree", true},
        {"tree", "tree/x", true},   {"tree/", "tree/x", true},      {"tree/", "tree", true},
        {"tree", "treetop", false}, {"tree/su", "tree/sub", false}, {"tree/sub", "tree/sub/deep/x", true},
        {"/etc/x", "etc/x", true},  {"etc", "/etc/x", true},        {"etc/x", "etc", false},
        {"/", "x", true},
    };
    for (const Case& c : cases) {
        NameChoice choice = chooseNames({c.given});
        testing::internal::CaptureStderr();
        EXPECT_EQ(isChosen(choice, c.stored), c.chosen) << c.given << " for " << c.stored;
        EXPECT_EQ(reportNamesNotStored(choice), c.chosen) << c.given;
        testing::internal::GetCapturedStderr();
    }
    NameChoice everything = chooseNames({});
    EXPECT_TRUE(isChosen(everything, "any/name"));
}

// A name with pattern characters is a pattern only once the stored names
// have shown that none is it (takePatterns): then '*' and '?' stay within
// one component, and a matched directory chooses what is under it.
TEST(NameChoice, PatternsMatchWhenNoStoredNameIsThem) {
    const std::vector<const char*> stored = {"d/a.txt", "d/b.c", "d/s/c.txt", "lit[1]"};
    struct Case {
        const char* given;
        std::vector<bool> chosen;  // for each stored name
    };
    const Case cases[] = {
        {"d/*.txt", {true, false, false, false}}, {"d/*", {true, true, true, false}},
        {"*/?.c", {false, true, false, false}},   {"d/[ab].*", {true, true, false, false}},
        {"lit[1]", {false, false, false, true}},  // stored as it is: not the pattern of "lit1"
        {"/d/s/*", {false, false, true, false}},  // leading slashes do not count
    };
    for (const Case& c : cases) {
        NameChoice choice = chooseNames({c.given});
        for (const char* name : stored) isChosen(choice, name);
        takePatterns(choice);
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(isChosen(choice, stored[i]), c.chosen[i]) << c.given << " for " << stored[i];
        EXPECT_TRUE(everyNameFound(choice)) << c.given;
    }
    NameChoice nothing = chooseNames({"x/*"});
    for (const char* name : stored) isChosen(nothing, name);
    takePatterns(nothing);
    for (const char* name : stored) EXPECT_FALSE(isChosen(nothing, name));
    EXPECT_FALSE(everyNameFound(nothing));
}

}  // namespace
}  // namespace zerva
