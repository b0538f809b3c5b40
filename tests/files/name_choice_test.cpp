// Which stored names a name given after the archive chooses.
#include "files/name_choice.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zerva
