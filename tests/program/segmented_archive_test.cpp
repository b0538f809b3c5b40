// Segmented archives through the program: the options that ask for them,
// creating, reading, damage, and chosen names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/program_runner.h"
#include "program/test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

TEST(SegmentOptions, BadValuesAreRefusedBeforeAnythingIsWritten) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"-T", "257"}, "Bad thread count 257 (use -T 0 to -T 256)\n"},
        {{"-T-1"}, "Bad thread count -1 (use -T 0 to -T 256)\n"},
        {{"--threads=x\x01"}, "Bad thread count x\\x01 (use -T 0 to -T 256)\n"},
        {{"--segment-size", "1023K"}, "Bad segment size 1023K (use 1M to 1G)\n"},
        {{"--segment-size=2G"}, "Bad segment size 2G (use 1M to 1G)\n"},
        {{"-4", "--segment-size"}, "Option --segment-size needs a value\n"},
    };
    for (const auto& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "data");
        std::vector<std::string> arguments = c.arguments;
        if (arguments.back() != "--segment-size") arguments.insert(arguments.end(), {"a.zrv", "f"});
        const RunResult r = runZerva(dir.path(), arguments);
        EXPECT_EQ(r.status, 1) << arguments[0];
        EXPECT_EQ(r.err, c.message) << arguments[0];
        EXPECT_FALSE(exists(dir / "a.zrv")) << arguments[0];
    }
}

}  // namespace
}  // namespace zerva
