// The everyday habits of creating an archive, as tar users expect them:
// options put after the archive name and a level for an archive that
// exists are refused before anything is made, leading "../" comes off
// when names are extracted, and a name met twice is stored once.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/available_resources.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

// The kind and name of each entry of a listing ("- tree/a", "d tree").
std::vector<std::string> listedEntries(const std::string& listing) {
    std::vector<std::string> entries;
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        const size_t nameAt = line.rfind("  ");
        if (!line.empty() && std::string("-dl").find(line[0]) != std::string::npos && nameAt != std::string::npos) {
            std::string name = line.substr(nameAt + 2);
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string::npos) name.resize(arrow);
            entries.push_back(std::string(1, line[0]) + " " + name);
        }
        start = end + 1;
    }
    return entries;
}

// A small tree: tree/a, tree/sub/b and the link tree/lnk -> a.
void makeTree(const ScratchDirectory& dir) {
    ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tree/sub").c_str(), 0755), 0);
    writeFile(dir / "tree/a", "a");
    writeFile(dir / "tree/sub/b", "b");
    ASSERT_EQ(symlink("a", (dir / "tree/lnk").c_str()), 0);
}

TEST(HabitsCreate, MistakesOfTheCommandLineAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
        bool created;  // new.zrv exists afterwards
    };
    const Case cases[] = {
        {"level after the archive",
         {"new.zrv", "-1", "f.txt"},
         "",
         1,
         "-1: options go before the archive name (use -- for a file named -1)\n",
         false},
        {"long option after the archive, with -c",
         {"-c", "new.zrv", "f.txt", "--test"},
         "",
         1,
         "--test: options go before the archive name (use -- for a file named --test)\n",
         false},
        {"option with its value attached", {"new.zrv", "f.txt", "-Cdir"}, "", 1,
         "-Cdir: options go before the archive name (use -- for a file named -Cdir)\n", false},
        {"-- among the names", {"new.zrv", "--", "-1"}, "", 0, "", true},
        {"-- before the archive", {"--", "new.zrv", "-1", "f.txt"}, "", 0, "", true},
        {"level for an archive that exists",
         {"-1", "old.zrv", "f.txt"},
         "",
         1,
         "old.zrv: archive exists (use -c -f to replace it, or leave out the level to compare)\n",
         false},
        {"mistyped archive name", {"typo.zrv"}, "", 1, "typo.zrv: no files to store (no archive of that name)\n",
         false},
        {"-c and no names", {"-c", "new.zrv"}, "", 1, "new.zrv: no files to store\n", false},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f.txt", "f");
        writeFile(dir / "-1", "minus one");
        const std::string old = "zerva -0\r\n\x1a";
        writeFile(dir / "old.zrv", old);
        RunOptions options;
        options.input = c.input;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(exists(dir / "new.zrv"), c.created) << c.what;
        EXPECT_EQ(readFile(dir / "old.zrv"), old) << c.what;
        if (c.created) {
            const RunResult listed = runZerva(dir.path(), {"-l", "new.zrv", "-1"});
            EXPECT_EQ(listed.status, 0) << c.what << ": " << listed.err;
        }
    }
}

// Names given with leading "../" are stored as given, said once, and come
// out below the directory extracted in; a chosen name matches them
// without the "../".
TEST(HabitsCreate, LeadingParentsComeOffWhenExtracted) {
    ScratchDirectory outer;
    makeTree(outer);
    ASSERT_EQ(mkdir((outer / "work").c_str(), 0755), 0);
    const RunResult created = runZerva(outer / "work", {"../s.zrv", "../tree", "../tree/a"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err,
              "1 name given more than once, stored once\n"
              "leading '../' is removed from stored names when they are extracted or compared\n")
        << "no word for each name";
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::string> made;  // below the target
    };
    const Case cases[] = {
        {{}, {"tree/a", "tree/sub/b"}},
        {{"tree/sub"}, {"tree/sub/b"}},
        {{"../tree/a"}, {"tree/a"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory target;
        ASSERT_EQ(mkdir((target / "deep").c_str(), 0755), 0);
        std::vector<std::string> args = {outer / "s.zrv"};
        args.insert(args.end(), c.chosen.begin(), c.chosen.end());
        const RunResult r = runZerva(target / "deep", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, outer / "s.zrv: leading '../' removed from stored names\n");
        for (const std::string& name : c.made) EXPECT_EQ(readFile(target / ("deep/" + name)), name.substr(name.size() - 1));
        EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"deep"}) << "nothing above the target";
    }
}

// A file reached both by a walk and by its own name, or named twice, is
// stored once, with one note counting the repeats; --no-recursion takes a
// list that names every entry, each as what it is.
TEST(HabitsCreate, NameMetTwiceIsStoredOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> names;  // empty: the input's lines
        std::string input;
        std::vector<std::string> entries;
        std::string err;
    };
    const std::vector<std::string> wholeTree = {"d tree", "- tree/a", "l tree/lnk", "d tree/sub", "- tree/sub/b"};
    const Case cases[] = {
        {"find's list", {}, {}, "tree\ntree/a\ntree/lnk\ntree/sub\ntree/sub/b\n", wholeTree,
         "4 names given more than once, each stored once\n"},
        {"a file before its directory", {}, {"tree/a", "tree", "tree/a"}, "", wholeTree,
         "2 names given more than once, each stored once\n"},
        {"no repeats", {}, {"tree"}, "", wholeTree, ""},
        {"find's list without recursion", {"--no-recursion"}, {}, "tree\ntree/a\ntree/lnk\ntree/sub\ntree/sub/b\n",
         wholeTree, ""},
        {"part of a tree without recursion", {"--no-recursion"}, {"tree", "tree/sub/b", "tree/lnk", "tree"}, "",
         {"d tree", "l tree/lnk", "- tree/sub/b"}, "1 name given more than once, stored once\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        makeTree(dir);
        std::vector<std::string> args = c.options;
        args.push_back("a.zrv");
        args.insert(args.end(), c.names.begin(), c.names.end());
        RunOptions options;
        options.input = c.input;
        const RunResult r = runZerva(dir.path(), args, options);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
        std::vector<std::string> entries = listedEntries(listed.out);
        std::sort(entries.begin(), entries.end(), [](const std::string& x, const std::string& y) {
            return x.substr(2) < y.substr(2);
        });
        EXPECT_EQ(entries, c.entries) << c.what << "\n" << listed.out;
    }
}

TEST(HabitsCreate, NoRecursionGoesWithCreatingOnly) {
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", "zerva -0\r\n\x1a");
    const RunResult r = runZerva(dir.path(), {"-t", "--no-recursion", "a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Options -t and --no-recursion cannot be combined\n");
}

// With -C DIR the names are taken inside DIR and the archive is made
// where the command runs, as tar does; for a segmented archive too.
TEST(HabitsCreate, DirectoryOptionWhenCreating) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> entries;  // listed from n.zrv, made in the current directory
    };
    const Case cases[] = {
        {{"-C", "tree", "n.zrv", "a", "sub"}, 0, "", {"- a", "d sub", "- sub/b"}},
        {{"-c", "--directory=tree/sub", "n.zrv", "b"}, 0, "", {"- b"}},
        {{"-0", "-T", "2", "--segment-size", "1M", "-Ctree", "n.zrv", "sub/b"}, 0, "", {"- sub/b"}},
        {{"-C", "nowhere", "n.zrv", "a"}, 1, "nowhere: No such file or directory\n", {}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        makeTree(dir);
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_FALSE(exists(dir / "tree/n.zrv")) << c.args[1];
        EXPECT_EQ(exists(dir / "n.zrv"), !c.entries.empty()) << c.args[1];
        if (c.entries.empty()) continue;
        const RunResult listed = runZerva(dir.path(), {"-l", "n.zrv"});
        EXPECT_EQ(listedEntries(listed.out), c.entries) << c.args[1] << "\n" << listed.out;
    }
}

// "-" as the one name stores standard input's data as a file, named by
// --name (or "-"); what cannot go with it is refused before anything is made.
TEST(HabitsCreate, StandardInputDataIsStoredAsOneFile) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string listedAs;  // the stored name, empty when nothing is made
    };
    const Case cases[] = {
        {{"a.zrv", "-"}, 0, "", "-"},
        {{"--name", "dir.tar", "-1", "a.zrv", "-"}, 0, "", "dir.tar"},
        {{"--name=x", "-T", "2", "--segment-size", "1M", "a.zrv", "-"}, 0, "", "x"},
        {{"a.zrv", "-", "f.txt"}, 1, "-: standard input's data is stored alone (give no other names with it)\n", ""},
        {{"--name", "a/b", "a.zrv", "-"}, 1, "Bad name a/b for standard input's data (one name without '/')\n", ""},
        {{"--name", "x", "a.zrv", "f.txt"}, 1, "Option --name goes with - as the file name (standard input's data)\n",
         ""},
        {{"-C", "sub", "a.zrv", "-"}, 1, "-: standard input's data is not taken inside -C sub\n", ""},
    };
    const std::string data = noiseBytes(5000, 3) + "the end";
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f.txt", "f");
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        RunOptions options;
        options.input = data;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(exists(dir / "a.zrv"), !c.listedAs.empty()) << c.args[0];
        if (c.listedAs.empty()) continue;
        const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
        EXPECT_EQ(listedEntries(listed.out), std::vector<std::string>{"- " + c.listedAs}) << listed.out;
        ScratchDirectory target;
        const RunResult extracted = runZerva(target.path(), {dir / "a.zrv"});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(readFile(target / c.listedAs), data) << c.args[0];
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "f.txt", "sub"})) << "no spool left";
    }
}

// --filter codes standard input to standard output, and --filter -d gives
// the data back only when its checksum matched.
TEST(HabitsCreate, FilterModeRoundTrip) {
    struct Case {
        std::vector<std::string> options;
        bool damaged;
    };
    const Case cases[] = {
        {{"--filter"}, false},
        {{"--filter", "-1"}, false},
        {{"--filter", "-0", "-T", "0", "--segment-size", "1M"}, false},
        {{"--filter", "-0"}, true},
    };
    const std::string small = noiseBytes(size_t(100) << 10, 11), large = noiseBytes(size_t(3) << 20, 12);
    for (const Case& c : cases) {
        ScratchDirectory dir;
        RunOptions options;
        // Only a stored (-0) stream is large enough to be segmented here.
        const std::string& data = c.options.size() > 1 && c.options[1] == "-0" ? large : small;
        options.input = data;
        const RunResult coded = runZerva(dir.path(), c.options, options);
        ASSERT_EQ(coded.status, 0) << coded.err;
        EXPECT_EQ(coded.err, "");
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{}) << "the filter writes no file";
        options.input = coded.out;
        if (c.damaged) options.input[options.input.size() / 2] ^= 1;
        const RunResult decoded = runZerva(dir.path(), {"--filter", "-d"}, options);
        if (c.damaged) {
            EXPECT_EQ(decoded.status, 1);
            EXPECT_EQ(decoded.err, "-: checksum mismatch\n");
            EXPECT_EQ(decoded.out, "") << "no data that failed its checksum";
        } else {
            EXPECT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_EQ(decoded.err, "");
            EXPECT_TRUE(decoded.out == data) << c.options.size();
        }
    }
    ScratchDirectory dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--filter", "a.zrv"}, std::vector<std::string>{"-d", "a.zrv"},
          std::vector<std::string>{"--filter", "-d", "-4"}, std::vector<std::string>{"--filter", "-x"}}) {
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_NE(r.err, "") << args[0] << " " << args[1];
    }
}

// tar -I runs the filter both ways: a tree packed and unpacked through it,
// as one stream and segmented.
TEST(HabitsCreate, GnuTarUsesTheFilter) {
    if (std::system("tar --version 2>/dev/null | grep -q 'GNU tar'") != 0)
        GTEST_SKIP() << "GNU tar is not installed (tools/install-deps.sh installs it)";
    for (const char* threads : {"", " -0 -T 0 --segment-size 1M"}) {
        ScratchDirectory dir;
        makeTree(dir);
        writeFile(dir / "tree/big.bin", noiseBytes(threads[0] ? size_t(3) << 20 : size_t(50) << 10, 4));
        const std::string filter = std::string(ZERVA_BINARY) + " --filter" + threads;
        const std::string pack = "cd '" + dir.path() + "' && tar -I '" + filter + "' -cf a.tar.zrv tree";
        ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        const std::string unpack = "cd '" + dir.path() + "/out' && tar -I '" + std::string(ZERVA_BINARY) +
                                   " --filter' -xf ../a.tar.zrv && diff -r ../tree tree";
        EXPECT_EQ(std::system(unpack.c_str()), 0) << unpack;
        EXPECT_EQ(readFile(dir / "out/tree/big.bin"), readFile(dir / "tree/big.bin"));
    }
}

// -T 0 counts the processors the run may use: under an affinity mask of
// one processor (taskset -c N) it codes one stream, under two it segments.
TEST(HabitsCreate, ThreadsZeroCountsTheProcessorsOfTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    struct Case {
        size_t processors;
        bool segmented;
    };
    for (const Case c : {Case{1, false}, Case{2, true}}) {
        if (allowed.size() < c.processors) {
            std::printf("only %zu processors: the case of %zu is left out\n", allowed.size(), c.processors);
            continue;
        }
        ScratchDirectory dir;
        writeFile(dir / "big.bin", noiseBytes(size_t(3) << 20, 5));
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (size_t i = 0; i < c.processors; ++i) CPU_SET(allowed[i], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        if (usableProcessors() < c.processors) {
            ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
            std::printf("a CPU quota below %zu processors: the case is left out\n", c.processors);
            continue;
        }
        const RunResult r = runZerva(dir.path(), {"-0", "-T", "0", "a.zrv", "big.bin"});
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir / "a.zrv").rfind("zerva segments -c", 0) == 0, c.segmented) << c.processors;
    }
}

// -T N over too little to cut into N segments of the smallest size says
// once why there are fewer.
TEST(HabitsCreate, FewerSegmentsThanThreadsAreExplainedOnce) {
    ScratchDirectory dir;
    writeFile(dir / "five.bin", noiseBytes(size_t(5) << 20, 7));
    const RunResult r = runZerva(dir.path(), {"-0", "-T", "8", "a.zrv", "five.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "a.zrv: 2 segments, not 8: at least 4 MiB each\n");
}

// -T N shares out the bytes to model: a copy, which is not coded again,
// does not count (6 MiB, its copy and 2 MiB at -T 2: segments of 4 MiB for
// the 8 MiB to model, not of 7 MiB for the 14 MiB walked).
TEST(HabitsCreate, ThreadsShareOutTheBytesToModelNotTheCopies) {
    ScratchDirectory dir;
    const std::string six = noiseBytes(size_t(6) << 20, 3);
    writeFile(dir / "a.bin", six);
    writeFile(dir / "b.bin", six);
    writeFile(dir / "c.bin", noiseBytes(size_t(2) << 20, 4));
    const RunResult r = runZerva(dir.path(), {"-0", "-T", "2", "a.zrv", "a.bin", "b.bin", "c.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("; 2 segments of 4194304 bytes\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zerva
