// The program as an unlucky user or a local attacker meets it: closed
// standard descriptors, runs interrupted in the middle of a file, a
// directory swapped for a symbolic link while files are extracted into it,
// trees whose directories do not exist yet, -C, and archive or dictionary
// names that are not regular files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

// Names in `directory` that a run left under a temporary name.
std::vector<std::string> temporaryNames(const std::string& directory) {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf(directory)) {
        if (name[0] == '.' && name.find(".zerva-") != std::string::npos) found.push_back(name);
    }
    return found;
}

TEST(ClosedDescriptors, ArchiveNeverTakesThePlaceOfStandardOutputOrError) {
    const std::string text = wordText(40000), binary = noiseBytes(30000, 99);
    struct Case {
        const char* what;
        unsigned closed;  // bit n: descriptor n
    };
    const Case cases[] = {
        {"standard output closed", 1u << 1},
        {"standard error closed", 1u << 2},
        {"all three closed", 7u},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "t.txt", text);
        writeFile(dir / "b.bin", binary);
        RunOptions options;
        options.closedDescriptors = c.closed;
        // A name that cannot be opened makes an error message as well.
        const RunResult made = runZerva(dir.path(), {"-1", "a.zrv", "t.txt", "missing", "b.bin"}, options);
        EXPECT_EQ(made.status, 1) << c.what;

        ScratchDirectory target;
        writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
        const RunResult extracted = runZerva(target.path(), {"a.zrv"});
        EXPECT_EQ(extracted.status, 0) << c.what << ": " << extracted.out << extracted.err;
        EXPECT_EQ(readFile(target / "t.txt"), text) << c.what;
        EXPECT_EQ(readFile(target / "b.bin"), binary) << c.what;
    }
}

// A signal in the middle of an extracted file leaves nothing of it, and
// the program dies by that signal; so does SIGKILL, since the file has no
// name until it is complete (where the file system cannot make such files
// a temporary name is left then).  Either way the same command run again
// extracts the file, instead of comparing against a partial one.
TEST(InterruptedRun, ExtractionLeavesNoPartialFileUnderTheStoredName) {
    const std::string big = noiseBytes(300000, 99), small = "a small file\n";
    ScratchDirectory source;
    writeFile(source / "small.txt", small);
    writeFile(source / "big.tar", big);  // .tar: stored as it is, after small.txt
    ASSERT_EQ(runZerva(source.path(), {"-1", "a.zrv", "small.txt", "big.tar"}).status, 0);
    const std::string archive = readFile(source / "a.zrv");

    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGKILL}) {
        const std::string what = strsignal(signalNumber);
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", archive);
        {
            Child run(dir.path(), {"a.zrv"});
            ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 16 << 10)) << what << ": big.tar was never in work";
            kill(run.pid(), signalNumber);
            const RunResult r = run.finish();
            EXPECT_EQ(r.signal, signalNumber) << what;
        }
        EXPECT_FALSE(exists(dir / "big.tar")) << what;
        EXPECT_EQ(readFile(dir / "small.txt"), small) << what << ": the file before it is complete";
        const size_t leftOver = temporaryNames(dir.path()).size();
        EXPECT_EQ(leftOver, signalNumber == SIGKILL && !unnamedFilesSupported(dir.path()) ? 1u : 0u) << what;

        const RunResult again = runZerva(dir.path(), {"a.zrv"});
        EXPECT_EQ(again.status, 0) << what << ": " << again.out << again.err;
        EXPECT_NE(again.out.find("big.tar: extracted"), std::string::npos) << what << ": " << again.out;
        EXPECT_EQ(readFile(dir / "big.tar"), big) << what;
    }
}

// Something that takes the stored name, or the archive's name, while the
// file is in work is never replaced: the run says so and removes its copy.
TEST(InterruptedRun, NameTakenMeanwhileIsNeverReplaced) {
    const std::string big = noiseBytes(300000, 99);
    ScratchDirectory source;
    writeFile(source / "big.tar", big);
    const std::vector<std::string> creating{"-1", "a.zrv", "big.tar"};
    {
        Child run(source.path(), creating);
        ASSERT_TRUE(waitForFileInWork(run.pid(), source.path(), 16 << 10)) << "the archive was never in work";
        writeFile(source / "a.zrv", "made meanwhile");
        const RunResult r = run.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "a.zrv: File exists\n");
        EXPECT_EQ(readFile(source / "a.zrv"), "made meanwhile");
        EXPECT_EQ(entriesOf(source.path()), (std::vector<std::string>{"a.zrv", "big.tar"}));
    }
    ASSERT_EQ(unlink((source / "a.zrv").c_str()), 0);
    ASSERT_EQ(runZerva(source.path(), creating).status, 0);

    ScratchDirectory dir;
    writeFile(dir / "a.zrv", readFile(source / "a.zrv"));
    Child run(dir.path(), {"a.zrv"});
    ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 16 << 10)) << "big.tar was never in work";
    writeFile(dir / "big.tar", "made meanwhile");
    const RunResult r = run.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "big.tar: File exists\n");
    EXPECT_EQ(r.out.rfind("300000\tbig.tar: skipped    \n", 0), 0u) << "not extracted: " << r.out;
    EXPECT_EQ(readFile(dir / "big.tar"), "made meanwhile");
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "big.tar"}));
}

// `zerva a.zrv | head -c 0`: the first write to standard output ends the
// run (lines reach a pipe in blocks, so that may be at its very end), and
// what is on disk then is complete or not there at all.
TEST(InterruptedRun, ClosedOutputPipeEndsTheRunWithoutAPartialFile) {
    ScratchDirectory source;
    const std::string big = noiseBytes(100000, 99), small = "a small file\n";
    writeFile(source / "small.txt", small);
    writeFile(source / "big.tar", big);
    ASSERT_EQ(runZerva(source.path(), {"-1", "a.zrv", "small.txt", "big.tar"}).status, 0);

    ScratchDirectory dir;
    writeFile(dir / "a.zrv", readFile(source / "a.zrv"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // nobody reads
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(ends[1], 1);
        signal(SIGPIPE, SIG_DFL);
        execl(ZERVA_BINARY, ZERVA_BINARY, "a.zrv", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
    if (exists(dir / "big.tar")) {
        EXPECT_EQ(readFile(dir / "big.tar"), big);
    }
    if (exists(dir / "small.txt")) {
        EXPECT_EQ(readFile(dir / "small.txt"), small);
    }
}

// Runs the program with standard output and error in files of `directory`
// and a file size limit, with SIGXFSZ at its default action (which would
// end the program): the program must not die of it.
int runWithFileSizeLimit(const std::string& directory, rlim_t limit, const std::vector<const char*>& args,
                         std::string& err) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        const int out = open("../out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open("../err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || errFd < 0) _exit(126);
        dup2(out, 1);
        dup2(errFd, 2);
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char*> argv{const_cast<char*>(ZERVA_BINARY)};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(ZERVA_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    err = readFile(directory + "/../err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FullDisk, FileSizeLimitIsAWriteErrorThatLeavesNothing) {
    ScratchDirectory outer;
    const std::string dir = outer / "work";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string big = noiseBytes(100000, 99);
    writeFile(dir + "/big.tar", big);
    std::string err;
    EXPECT_EQ(runWithFileSizeLimit(dir, 20000, {"-0", "a.zrv", "big.tar"}, err), 1) << err;
    EXPECT_EQ(err, "a.zrv: File too large\n");
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"big.tar"});

    writeFile(dir + "/a.zrv", levelZeroArchive({{"out/big.tar", big}}));
    EXPECT_EQ(runWithFileSizeLimit(dir, 50000, {"a.zrv"}, err), 1) << err;
    EXPECT_EQ(err, "out/big.tar: File too large\n");
    EXPECT_TRUE(entriesOf(dir + "/out").empty());
}

TEST(Extraction, MissingDirectoriesAreMadeInsideTheTree) {
    ScratchDirectory dir;
    const std::string archive = levelZeroArchive({{"src/lib/a.c", "int a;\n"},
                                                  {"src/lib/b.c", "int b;\n"},
                                                  {"./doc//guide/intro.txt", "hello\n"},
                                                  {"top.txt", "top\n"}});
    writeFile(dir / "a.zrv", archive);
    const mode_t mask = umask(0);
    umask(mask);
    RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "src/lib/a.c"), "int a;\n");
    EXPECT_EQ(readFile(dir / "src/lib/b.c"), "int b;\n");
    EXPECT_EQ(readFile(dir / "doc/guide/intro.txt"), "hello\n");
    EXPECT_EQ(readFile(dir / "top.txt"), "top\n");
    struct stat info;
    ASSERT_EQ(stat((dir / "src/lib").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);
    EXPECT_TRUE(temporaryNames(dir / "src/lib").empty());

    // The same command again compares every file.
    r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("extracted"), std::string::npos) << r.out;
}

TEST(Extraction, StoredNamesInMessagesHaveTheirControlBytesEscaped) {
    ScratchDirectory dir;
    writeFile(dir / "plain", "a file");
    writeFile(dir / "a.zrv", levelZeroArchive({{"in/../../\x1b[2Jgone", "x"},
                                               {"plain/\x07"
                                                "bell",
                                                "y"}}));
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in/../../\\x1b[2Jgone: unsafe path\nplain/\\x07bell: Not a directory\n");
}

TEST(Extraction, DirectoryOptionExtractsAndComparesThere) {
    ScratchDirectory dir;
    const std::string archive = levelZeroArchive({{"src/a.c", "int a;\n"}, {"b.txt", "bee\n"}});
    writeFile(dir / "a.zrv", archive);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-C", "out", "a.zrv"}, std::vector<std::string>{"--directory", "out", "a.zrv"},
          std::vector<std::string>{"--directory=out", "a.zrv"}, std::vector<std::string>{"-Cout", "a.zrv"}}) {
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(readFile(dir / "out/src/a.c"), "int a;\n") << args[0];
        EXPECT_EQ(readFile(dir / "out/b.txt"), "bee\n") << args[0];
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "out"})) << "nothing in the current directory";
    writeFile(dir / "out/b.txt", "wasp\n");
    RunResult r = runZerva(dir.path(), {"-C", "out", "a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("b.txt: differ at 0"), std::string::npos) << r.out;

    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const Refusal refusals[] = {
        {{"-C", "a.zrv/nowhere", "a.zrv"}, "-C a.zrv/nowhere: Not a directory\n"},
        {{"-C", "a.zrv", "a.zrv"}, "-C a.zrv: Not a directory\n"},
        // After the archive's name: a stored name to extract.
        {{"a.zrv", "-C"}, "-C: not in the archive (options go before the archive name)\n"},
        {{"-C"}, "Option -C needs a directory\n"},
        {{"-C", "out", "-x", "new.zrv"}, "new.zrv: No such file or directory\n"},
    };
    for (const Refusal& c : refusals) {
        writeFile(dir / "out/b.txt", "bee\n");
        r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.args[0] << ": " << r.err;
    }
    EXPECT_FALSE(exists(dir / "new.zrv"));
}

// A local user swaps a directory of the tree for a link to elsewhere and
// back, as fast as the system allows, while the run extracts into it.
// Whatever the timing, no file is made, changed or removed outside the
// tree.
TEST(Extraction, DirectorySwappedForALinkDuringTheRunNeverLeadsOutside) {
    constexpr int files = 300, runs = 4;
    std::vector<StoredFile> stored;
    for (int i = 0; i < files; ++i) stored.push_back({"d/f" + std::to_string(i), "file " + std::to_string(i)});
    const std::string archive = levelZeroArchive(stored);
    for (int round = 0; round < runs; ++round) {
        ScratchDirectory outer;
        const std::string work = outer / "work", outside = outer / "outside";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        writeFile(outside + "/f7", "must stay");
        ASSERT_EQ(mkdir((work + "/d").c_str(), 0755), 0);
        ASSERT_EQ(symlink("../outside", (work + "/swap").c_str()), 0);
        writeFile(work + "/a.zrv", archive);

        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        const std::string a = work + "/d", b = work + "/swap";
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
            GTEST_SKIP() << "the file system cannot exchange names (renameat2 RENAME_EXCHANGE)";
        std::thread swapper([&] {
            while (!stop) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            }
        });
        // On a busy machine the thread may not run at all before the
        // extraction ends: the run starts once it has swapped.
        while (swaps.load() == 0) std::this_thread::yield();
        const RunResult r = runZerva(work, {"a.zrv"});
        stop = true;
        swapper.join();
        EXPECT_EQ(entriesOf(outside), std::vector<std::string>{"f7"}) << "round " << round << "\n" << r.out;
        EXPECT_EQ(readFile(outside + "/f7"), "must stay");
        EXPECT_NE(r.out.find(" -> "), std::string::npos) << "the run ends normally";
    }
}

TEST(NotRegularFile, ArchiveNameThatIsNotARegularFileIsRefusedWithoutWaiting) {
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo((dir / "pipe.zrv").c_str(), 0644), 0);
    writeFile(dir / "f.txt", "a regular file\n");
    RunOptions options;
    options.seconds = 20;
    struct Case {
        std::vector<std::string> args;
        bool outputToPipe;
        std::string err;
    };
    const Case cases[] = {
        {{"pipe.zrv"}, false, "pipe.zrv: not a regular file\n"},
        {{"pipe.zrv", "f.txt"}, false, "pipe.zrv: not a regular file\n"},
        {{"-t", "pipe.zrv"}, false, "pipe.zrv: not a regular file\n"},
        // /dev/stdout and /dev/stdin are standard output and input, as "-"
        // is (pipe_test.cpp).
        {{"/dev/null", "f.txt"}, false, "/dev/null: not a regular file\n"},
        {{"."}, false, ".: Is a directory\n"},
    };
    for (const Case& c : cases) {
        options.outputToPipe = c.outputToPipe;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_FALSE(r.hung) << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"f.txt", "pipe.zrv"}));
}

TEST(NotRegularFile, DictionaryThatIsANamedPipeIsLeftOut) {
    // The program looks for dictionaries beside itself: a copy of it in a
    // directory that holds a named pipe of a dictionary's name.
    ScratchDirectory programDir, dir;
    const std::string program = programDir / "zerva";
    std::filesystem::copy_file(ZERVA_BINARY, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((programDir / "temp_VRKT_dictpipe.dic").c_str(), 0644), 0);
    const std::string text = wordText(20000);
    writeFile(dir / "t.txt", text);
    RunOptions options;
    options.program = program;
    options.seconds = 30;
    const RunResult made = runZerva(dir.path(), {"-1", "a.zrv", "t.txt"}, options);
    EXPECT_FALSE(made.hung) << "the run waited for a writer of the pipe";
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("(text)"), std::string::npos) << made.out;

    ScratchDirectory target;
    writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
    const RunResult extracted = runZerva(target.path(), {"a.zrv"}, options);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(readFile(target / "t.txt"), text);
}

}  // namespace
}  // namespace zerva
