// The three steps of a segmented archive made by member jobs, run as a job
// runner runs them: the plan, every member coded by a job of its own (side
// by side with xargs -P, or GNU parallel), and the assembly, which must give
// the bytes of the in-process writer; and what each step refuses: a file
// changed since the plan, a member missing or damaged, a job killed and run
// again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "test_inputs.h"

namespace zerva::programtest {
namespace {

constexpr size_t MiB = size_t(1) << 20;
constexpr const char* plan = "p.plan";

// Files and a small tree (a directory, a link and a file of the same
// content as another: the entries of the first and the last member), with
// fixed times.
std::vector<std::string> makeInputs(const ScratchDirectory& dir, size_t largeSize) {
    EXPECT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
    writeFile(dir / "words.txt", wordText(MiB + MiB / 3));
    writeFile(dir / "tree/again.txt", wordText(MiB + MiB / 3));
    writeFile(dir / "large.dat", noiseBytes(largeSize, 5));
    writeFile(dir / "empty", "");
    EXPECT_EQ(mkdir((dir / "tree/sub").c_str(), 0700), 0);
    writeFile(dir / "tree/run.sh", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(symlink("run.sh", (dir / "tree/link").c_str()), 0);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const char* name : {"words.txt", "large.dat", "empty", "tree/run.sh", "tree/again.txt", "tree/sub"})
        utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    return {"words.txt", "large.dat", "empty", "tree"};
}

// Runs `command` with sh in `dir`, with ZERVA naming the program; its status.
int shellIn(const ScratchDirectory& dir, const std::string& command) {
    const std::string line = "cd '" + dir.path() + "' && ZERVA='" + std::string(ZERVA_BINARY) + "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --plan with `options`: the run, and M from its last line.
RunResult makePlan(const ScratchDirectory& dir, const std::vector<std::string>& options,
                   const std::vector<std::string>& names, size_t& members) {
    std::vector<std::string> args = {"--plan", plan};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.zrv");
    args.insert(args.end(), names.begin(), names.end());
    const RunResult r = runZerva(dir.path(), args);
    const size_t lastLine = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    members = size_t(std::strtoull(r.out.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), nullptr, 10));
    return r;
}

// The in-process writer's archive of the same names, b.zrv.
std::string inProcessArchive(const ScratchDirectory& dir, const std::vector<std::string>& options,
                             const std::vector<std::string>& names) {
    std::vector<std::string> args = options;
    if (std::find(args.begin(), args.end(), "-T") == args.end()) args.insert(args.end(), {"-T", "4"});
    args.push_back("b.zrv");
    args.insert(args.end(), names.begin(), names.end());
    const RunResult r = runZerva(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir / "b.zrv");
}

std::string memberFile(size_t k) { return std::string(plan) + "." + std::to_string(k); }

void runEveryMember(const ScratchDirectory& dir, size_t members) {
    for (size_t k = 0; k < members; ++k) {
        const RunResult r = runZerva(dir.path(), {"--member", std::to_string(k), plan});
        ASSERT_EQ(r.status, 0) << k << ": " << r.err;
    }
}

struct PlanCase {
    const char* name;
    std::vector<std::string> options;  // the same for --plan and for -T 4
    size_t largeSize;
    size_t members;
};

const PlanCase planCases[] = {
    {"SegmentSize", {"-1", "--segment-size", "1M"}, 3 * MiB, 4},  // the noise in a member of level 0, past S
    {"ThreadCount", {"-0", "-T", "4"}, 9 * MiB, 3},
    {"OlderFormat", {"-2", "--no-extensions", "--segment-size", "2M"}, MiB, 4},  // the copy stored as a file
};

class MemberJobs : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MemberJobs, AssembleTheBytesOfTheInProcessWriterFromJobsSideBySide) {
    const PlanCase& c = GetParam();
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, c.largeSize);
    size_t members = 0;
    const RunResult planned = makePlan(dir, c.options, names, members);
    ASSERT_EQ(planned.status, 0) << planned.err;
    ASSERT_EQ(members, c.members) << planned.out;
    EXPECT_EQ(planned.out, std::string(plan) + ": " + std::to_string(members) + " members\n" +
                               std::to_string(members) + "\n");
    EXPECT_FALSE(exists(dir / "a.zrv")) << "nothing is coded by the plan";
    ASSERT_EQ(shellIn(dir, "seq 0 " + std::to_string(members - 1) +
                               " | xargs -P 4 -I{} \"$ZERVA\" --member {} p.plan > jobs.out"),
              0);
    const RunResult assembled = runZerva(dir.path(), {"--assemble", plan});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    const std::string archive = readFile(dir / "a.zrv");
    EXPECT_TRUE(archive == inProcessArchive(dir, c.options, names)) << "the assembled archive differs from -T 4's";
    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
}

INSTANTIATE_TEST_SUITE_P(MemberJobs, MemberJobs, ::testing::ValuesIn(planCases),
                         [](const ::testing::TestParamInfo<PlanCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(MemberJobsRecipes, GnuParallelOnOneMachine) {
    if (std::system("command -v parallel > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    ASSERT_EQ(shellIn(dir, "M=$(\"$ZERVA\" --plan p.plan -1 --segment-size 1M a.zrv words.txt large.dat empty tree | "
                           "tail -n 1) && parallel --will-cite -j 4 \"$ZERVA\" --member {} p.plan ::: $(seq 0 "
                           "$((M-1))) > jobs.out && \"$ZERVA\" --assemble p.plan > assembled.out"),
              0);
    EXPECT_TRUE(readFile(dir / "a.zrv") == inProcessArchive(dir, {"-1", "--segment-size", "1M"}, names));
}

// A job killed while its member is in work leaves no member file; run
// again it codes the member, and a leftover file in work of an older try
// is of no matter.
TEST(MemberJobsRecipes, AJobKilledMidRunIsRunAgain) {
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    size_t members = 0;
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    {
        Child job(dir.path(), {"--member", "0", plan});
        ASSERT_TRUE(waitForFileInWork(job.pid(), dir.path(), 4096));
        kill(job.pid(), SIGKILL);
        const RunResult killed = job.finish();
        EXPECT_EQ(killed.signal, SIGKILL);
    }
    EXPECT_FALSE(exists(dir / memberFile(0)));
    writeFile(dir / ("." + memberFile(1) + ".zerva-AbC123"), "part of a member");
    runEveryMember(dir, members);
    const RunResult assembled = runZerva(dir.path(), {"--assemble", plan});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    EXPECT_TRUE(readFile(dir / "a.zrv") == inProcessArchive(dir, {"-1", "--segment-size", "1M"}, names));
    // Run again, a job leaves its whole member as it is.
    const std::string first = readFile(dir / memberFile(1));
    const RunResult again = runZerva(dir.path(), {"--member", "1", plan});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, memberFile(1) + ": member 1 of " + std::to_string(members) + ", already coded\n");
    EXPECT_TRUE(readFile(dir / memberFile(1)) == first);
}

TEST(MemberJobsRefusals, AFileChangedSinceThePlanStopsItsMember) {
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    size_t members = 0;
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    writeFile(dir / "words.txt", wordText(MiB + MiB / 3, 8));  // same size, other bytes
    // The members with a part of it are refused, the others coded.
    size_t refused = 0;
    for (size_t k = 0; k < members; ++k) {
        const RunResult r = runZerva(dir.path(), {"--member", std::to_string(k), plan});
        if (r.status == 0) continue;
        ++refused;
        EXPECT_EQ(r.err, "words.txt: changed since the plan\n");
        EXPECT_FALSE(exists(dir / memberFile(k)));
    }
    EXPECT_GE(refused, 1u);
    EXPECT_LT(refused, members);
}

TEST(MemberJobsRefusals, AMissingOrDamagedMemberIsNamedAndNoArchiveIsWritten) {
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    size_t members = 0;
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    ASSERT_EQ(members, 4u);
    runEveryMember(dir, members);
    std::string damaged = readFile(dir / memberFile(0));
    damaged[damaged.size() / 2] ^= 0x10;
    writeFile(dir / memberFile(0), damaged);
    const std::string cut = readFile(dir / memberFile(2));
    writeFile(dir / memberFile(2), cut.substr(0, cut.size() - 100));
    ASSERT_EQ(unlink((dir / memberFile(1)).c_str()), 0);
    const RunResult r = runZerva(dir.path(), {"--assemble", plan});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("member 0: damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("member 1: missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("member 2: damaged"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "a.zrv"));
    EXPECT_EQ(entriesOf(dir.path()),
              (std::vector<std::string>{"empty", "large.dat", plan, memberFile(0), memberFile(2), memberFile(3), "tree",
                                        "words.txt"}));
    // The jobs run again code the members that are not whole.
    runEveryMember(dir, members);
    ASSERT_EQ(runZerva(dir.path(), {"--assemble", plan}).status, 0);
    EXPECT_TRUE(readFile(dir / "a.zrv") == inProcessArchive(dir, {"-1", "--segment-size", "1M"}, names));
}

// A member coded from another plan of the same archive (the files planned
// again after a change) is not taken.
TEST(MemberJobsRefusals, AMemberOfAnotherPlanIsDamaged) {
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    size_t members = 0;
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    runEveryMember(dir, members);
    writeFile(dir / "empty", "now it holds bytes");
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    ASSERT_EQ(runZerva(dir.path(), {"--member", "0", plan}).status, 0);
    const RunResult r = runZerva(dir.path(), {"--assemble", plan});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("member 1: damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("member 0:"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "a.zrv"));
}

TEST(MemberJobsRefusals, AnExistingArchiveIsReplacedOnlyWithForce) {
    ScratchDirectory dir;
    const std::vector<std::string> names = makeInputs(dir, MiB);
    size_t members = 0;
    ASSERT_EQ(makePlan(dir, {"-1", "--segment-size", "1M"}, names, members).status, 0);
    runEveryMember(dir, members);
    writeFile(dir / "a.zrv", "older");
    const RunResult refused = runZerva(dir.path(), {"--assemble", plan});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("archive exists (use -f to replace it)"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(dir / "a.zrv"), "older");
    const RunResult forced = runZerva(dir.path(), {"--assemble", "-f", plan});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(runZerva(dir.path(), {"-t", "a.zrv"}).status, 0);
}

struct RefusedLine {
    std::vector<std::string> args;
    std::string message;
};

TEST(MemberJobsRefusals, OptionsThatTheStepsDoNotTakeAreRefused) {
    const RefusedLine cases[] = {
        {{"--member", "x", plan}, "Bad member number x (members are numbered from 0)\n"},
        {{"--member", "0", "--assemble", plan}, "Options --member and --assemble cannot be combined\n"},
        {{"--member", "0", "-4", plan}, "Option -4 does not go with --member: the plan holds every choice\n"},
        {{"-o", "m", plan}, "Option -o goes with --member: the file member K is coded into\n"},
        {{"--member", "0", plan, "more"}, "--member: takes the plan alone (no names after it)\n"},
        {{"--plan", plan, "-x", "a.zrv"}, "Options -x and --plan cannot be combined\n"},
        {{"--plan", plan, "-", "f"}, "-: a planned archive is a file (its members are assembled into it)\n"},
    };
    ScratchDirectory dir;
    writeFile(dir / "f", "data");
    for (const RefusedLine& c : cases) {
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.message) << c.args[0];
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"});
    }
}

}  // namespace
}  // namespace zerva::programtest
