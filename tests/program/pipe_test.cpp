// "-" as the archive: a new archive written to standard output, and an
// archive read from standard input once, without seeking, its files kept
// without a name until the trailer at the end has checked them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "failure_lines.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace std::string_literals;

// A shell command line run in `directory`; "Z" in it is the program.
RunResult runShell(const std::string& directory, const std::string& command, const RunOptions& given = {}) {
    RunOptions options = given;
    options.program = "/bin/sh";
    return runZerva(directory, {"-c", "Z='" + std::string(ZERVA_BINARY) + "'; " + command}, options);
}

const std::vector<StoredFile> sampleFiles = {
    {"notes.txt", wordText(5000, 3)}, {"noise.bin", noiseBytes(3000, 8)}, {"empty", ""}, {"sub/one.ini", "one"}};

void writeSamples(const ScratchDirectory& dir) {
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    for (const StoredFile& f : sampleFiles) writeFile(dir / f.name, f.bytes);
}

std::vector<std::string> fileLinesOf(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();) {
        const size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        if (line.find('\t') != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(Pipe, RoundTripThroughAPipeAtEveryKindOfLevel) {
    for (const char* level : {"-0", "-1", "-4"}) {
        ScratchDirectory dir;
        writeSamples(dir);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        const RunResult r = runShell(
            dir.path(), "\"$Z\" " + std::string(level) + " - notes.txt noise.bin empty sub/one.ini | \"$Z\" -C out -");
        EXPECT_EQ(r.status, 0) << level << ": " << r.err;
        for (const StoredFile& f : sampleFiles) {
            EXPECT_EQ(readFile(dir / ("out/" + f.name)), f.bytes) << level << " " << f.name;
            EXPECT_NE(r.out.find("\t" + f.name + ": extracted  \n"), std::string::npos) << level << ": " << r.out;
        }
        EXPECT_EQ(entriesOf(dir / "out"), (std::vector<std::string>{"empty", "noise.bin", "notes.txt", "sub"}));
        // The writer's lines went to standard error, beside the archive.
        EXPECT_NE(r.err.find("\tnotes.txt: "), std::string::npos) << r.err;
    }
}

// The archive written to standard output is the one written to a file, and
// reading it from standard input says what reading the file says.
TEST(Pipe, StandardStreamsHoldTheSameArchiveAndGiveTheSameLines) {
    ScratchDirectory dir;
    writeSamples(dir);
    ASSERT_EQ(runZerva(dir.path(), {"-1", "named.zrv", "notes.txt", "noise.bin", "empty"}).status, 0);
    // Names given, or read from standard input (with -c, or for
    // /dev/stdout), the archive on standard output and nowhere else.
    const std::string commands[] = {
        "\"$Z\" -1 - notes.txt noise.bin empty > p.zrv",
        "\"$Z\" -1 /dev/stdout notes.txt noise.bin empty > p.zrv",
        "printf 'notes.txt\\nnoise.bin\\nempty\\n' | \"$Z\" -1 -c - > p.zrv",
        "printf 'notes.txt\\0noise.bin\\0empty\\0' | \"$Z\" --null -1 /dev/stdout > p.zrv",
    };
    for (const std::string& command : commands) {
        const RunResult r = runShell(dir.path(), command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(readFile(dir / "p.zrv"), readFile(dir / "named.zrv")) << command;
        EXPECT_EQ(entriesOf(dir.path()),
                  (std::vector<std::string>{"empty", "named.zrv", "noise.bin", "notes.txt", "p.zrv", "sub"}));
    }
    struct Case {
        std::string options, chosen;
    };
    // With -C the run can only read, names after "-" or not.
    const Case cases[] = {{"-t ", ""},
                          {"-l ", ""},
                          {"-x ", ""},
                          {"", ""},
                          {"-t ", " notes.txt"},
                          {"-x ", " noise.bin"},
                          {"-C . ", " noise.bin"}};
    for (const Case& c : cases) {
        const RunResult named = runShell(dir.path(), "\"$Z\" " + c.options + "named.zrv" + c.chosen);
        for (const char* name : {"-", "/dev/stdin"}) {
            const RunResult piped = runShell(dir.path(), "cat named.zrv | \"$Z\" " + c.options + name + c.chosen);
            const std::string what = c.options + name + c.chosen;
            EXPECT_EQ(piped.status, 0) << what << ": " << piped.err;
            EXPECT_EQ(named.status, 0) << what << ": " << named.err;
            EXPECT_EQ(piped.err, "") << what;
            // The same lines; a listing's first one names the archive.
            if (c.options == "-l ")
                EXPECT_EQ(piped.out.substr(piped.out.find(':')), named.out.substr(named.out.find(':'))) << what;
            else
                EXPECT_EQ(fileLinesOf(piped.out), fileLinesOf(named.out)) << what;
        }
    }
}

// Every file waits for the trailer: one whose checksum the trailer does not
// confirm never takes its name, though its bytes came out whole, and the
// files in work leave nothing behind.
TEST(Pipe, FilesTakeTheirNamesOnlyOnceTheTrailerHasCheckedThem) {
    const std::vector<StoredFile> files = {{"one.ini", "first"}, {"two.ini", "second"}, {"three.ini", "third"}};
    const std::string archive = checkedLevelZeroArchive(files, {"first", "SECOND", "third"});
    struct Case {
        const char* what;
        std::string options;
        std::vector<std::string> lines;
        std::vector<std::string> entries;  // in the directory afterwards
    };
    const Case cases[] = {
        {"extracting",
         "",
         {"5\tone.ini: extracted  ", "6\ttwo.ini: checksum mismatch", "5\tthree.ini: extracted  "},
         {"a.zrv", "one.ini", "three.ini"}},
        {"testing", "-t ", {"5\tone.ini: ok", "6\ttwo.ini: checksum mismatch", "5\tthree.ini: ok"}, {"a.zrv"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", archive);
        const RunResult r = runShell(dir.path(), "cat a.zrv | \"$Z\" " + c.options + "-");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(fileLinesOf(r.out), c.lines) << c.what << ": " << r.out;
        EXPECT_EQ(r.err, "two.ini: checksum mismatch\n") << c.what;
        EXPECT_EQ(entriesOf(dir.path()), c.entries) << c.what;
    }
    // Comparing through a pipe says what comparing with the archive file
    // says, the checksum's word included.
    const std::vector<std::vector<StoredFile>> existing = {
        {{"one.ini", "firsT"}, {"two.ini", "SECONd"}, {"three.ini", "third"}},  // differ, with and without damage
        {{"one.ini", "first and more"}, {"two.ini", "second and more"}},        // longer, the second damaged
    };
    for (const std::vector<StoredFile>& there : existing) {
        ScratchDirectory byName, byPipe;
        for (const ScratchDirectory* d : {&byName, &byPipe}) {
            writeFile(*d / "a.zrv", archive);
            for (const StoredFile& f : there) writeFile(*d / f.name, f.bytes);
        }
        const RunResult named = runZerva(byName.path(), {"a.zrv"});
        const RunResult piped = runShell(byPipe.path(), "\"$Z\" - < a.zrv");
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(fileLinesOf(piped.out), fileLinesOf(named.out)) << named.out;
        EXPECT_EQ(piped.err, named.err);
    }
    // Comparing: the copy that matches the file but not its checksum is not
    // "identical".
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    for (const StoredFile& f : files) writeFile(dir / f.name, f.bytes);
    const RunResult r = runShell(dir.path(), "\"$Z\" - < a.zrv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileLinesOf(r.out), (std::vector<std::string>{"5\tone.ini: identical  ", "6\ttwo.ini: checksum mismatch",
                                                            "5\tthree.ini: identical  "}));
}

// A damaged archive from a pipe: whatever the damage, no file that failed
// is left under its name, nor anything under a temporary one.
TEST(Pipe, DamagedArchiveFromAPipeLeavesNoFileUnderItsFinalName) {
    ScratchDirectory source;
    writeSamples(source);
    ASSERT_EQ(runZerva(source.path(), {"-1", "a.zrv", "notes.txt", "noise.bin"}).status, 0);
    const std::string made = readFile(source / "a.zrv");
    const size_t body = made.find('\x1a') + 1, end = bodyEnd(made);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in the body", made.substr(0, body + (end - body) / 2)},
        {"trailer lost", made.substr(0, end)},
    };
    for (size_t at = body + 5; at < end; at += (end - body) / 7) {
        std::string flipped = made;
        flipped[at] = char(flipped[at] ^ 0x04);
        cases.emplace_back("a byte flipped at " + std::to_string(at), flipped);
    }
    for (const auto& [what, bytes] : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", bytes);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        const RunResult r = runShell(dir.path(), "cat a.zrv | \"$Z\" -C out -");
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.err.find(failuresOnLines(r.out)), std::string::npos) << what << ": " << r.err;
        std::vector<std::string> kept;
        for (const char* name : {"noise.bin", "notes.txt"}) {
            if (r.out.find(std::string("\t") + name + ": extracted") == std::string::npos) continue;
            kept.push_back(name);
            const std::string original = readFile(source / name);
            EXPECT_EQ(readFile(dir / ("out/" + std::string(name))), original) << what;
        }
        EXPECT_EQ(entriesOf(dir / "out"), kept) << what << ": " << r.out;
        if (what == "trailer lost" || what == "cut in the body") {
            EXPECT_NE(r.out.find(": archive is truncated\n"), std::string::npos) << what << ": " << r.out;
            EXPECT_NE(r.err.find("Archive - is truncated or its end is damaged"), std::string::npos) << what;
        }
    }
}

// The files that wait for the trailer hold no descriptors: under a limit
// of 64 open files, 50,000 files in ten directories all come out of a
// pipe, each under its name with its bytes.
TEST(Pipe, AnyNumberOfFilesComeOutUnderASmallDescriptorLimit) {
    constexpr int fileCount = 50000, directories = 10;
    std::vector<StoredFile> files;
    for (int i = 0; i < fileCount; ++i)
        files.push_back({"d" + std::to_string(i % directories) + "/f" + std::to_string(i), std::to_string(i)});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", checkedLevelZeroArchive(files));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const RunResult r = runShell(dir.path(), "ulimit -n 64 && cat a.zrv | \"$Z\" -C out -");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.substr(0, 400), "");
    const std::vector<std::string> lines = fileLinesOf(r.out);
    ASSERT_EQ(lines.size(), size_t(fileCount));
    const auto extracted = [](const std::string& line) { return line.find(": extracted  ") != std::string::npos; };
    EXPECT_EQ(size_t(std::count_if(lines.begin(), lines.end(), extracted)), size_t(fileCount));
    for (int d = 0; d < directories; ++d)
        EXPECT_EQ(entriesOf(dir / ("out/d" + std::to_string(d))).size(), size_t(fileCount / directories)) << d;
    for (const size_t i : {0, 1, 4099, 49999}) EXPECT_EQ(readFile(dir / ("out/" + files[i].name)), files[i].bytes);
}

// What "-" cannot be: a terminal for the archive's bytes, or a terminal to
// read them from; a write that fails ends the run with status 1.
TEST(Pipe, TerminalsAndFailedWritesAreRefused) {
    ScratchDirectory dir;
    writeFile(dir / "f", "data");
    RunOptions toTerminal;
    toTerminal.outputToTerminal = true;
    RunOptions fromTerminal;
    fromTerminal.inputFromTerminal = true;
    fromTerminal.input = "zerva -c0\r\n";
    RunOptions full;
    full.outputPath = "/dev/full";
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        std::string err;
    };
    const Case cases[] = {
        {{"-0", "-", "f"}, toTerminal, "will not write an archive to a terminal\n"},
        {{"-c", "/dev/stdout", "f"}, toTerminal, "will not write an archive to a terminal\n"},
        {{"-x", "-"}, fromTerminal, "will not read an archive from a terminal\n"},
        {{"-t", "/dev/stdin"}, fromTerminal, "will not read an archive from a terminal\n"},
        {{"-c", "/dev/stdin", "f"}, {}, "/dev/stdin: an archive is not written to standard input\n"},
        {{"-t", "/dev/stdout"}, {}, "/dev/stdout: an archive is not read from standard output\n"},
        {{"-0", "-", "f"}, full, "-: No space left on device\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = runZerva(dir.path(), c.args, c.options);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.args[1];
    }
}

// A segmented archive needs its index first: from a pipe it is read from a
// copy in $TMPDIR, which the run says.
TEST(Pipe, SegmentedArchiveFromAPipeIsReadFromACopy) {
    ScratchDirectory dir, temporary;
    const std::string big = noiseBytes(2500000, 4);
    writeFile(dir / "big.bin", big);
    ASSERT_EQ(runZerva(dir.path(), {"-0", "--segment-size", "1M", "s.zrv", "big.bin"}).status, 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const RunResult r = runShell(dir.path(), "TMPDIR='" + temporary.path() + "' \"$Z\" -C out - < s.zrv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "-: a segmented archive is read from a copy in " + temporary.path() + "\n");
    EXPECT_EQ(readFile(dir / "out/big.bin"), big);
    EXPECT_EQ(entriesOf(temporary.path()), std::vector<std::string>{});
    // Without a place for the copy, the message says what it was for.
    const RunResult uncopied = runShell(dir.path(), "TMPDIR='" + temporary.path() + "/none' \"$Z\" -t - < s.zrv");
    EXPECT_EQ(uncopied.status, 1);
    EXPECT_EQ(uncopied.err,
              "copy of the segmented archive in " + temporary.path() + "/none: No such file or directory\n");
}

// A segmented archive is written to standard output as it is made, each
// member once it is complete and the index last: the same bytes as the
// archive file; a write that fails ends the run with status 1.
TEST(Pipe, SegmentedArchiveIsWrittenToStandardOutput) {
    ScratchDirectory dir;
    writeFile(dir / "big.bin", noiseBytes(2500000, 4));
    writeFile(dir / "w.txt", wordText(300000));
    const std::vector<std::string> made = {"-0", "--segment-size", "1M", "-T", "2"};
    std::vector<std::string> toFile = made, toOutput = made;
    toFile.insert(toFile.end(), {"s.zrv", "big.bin", "w.txt"});
    toOutput.insert(toOutput.end(), {"-", "big.bin", "w.txt"});
    ASSERT_EQ(runZerva(dir.path(), toFile).status, 0);
    RunOptions options;
    writeFile(dir / "p.zrv", "");
    options.outputPath = dir / "p.zrv";
    const RunResult written = runZerva(dir.path(), toOutput, options);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.err.find("; 3 segments of 1048576 bytes\n"), std::string::npos) << written.err;
    EXPECT_TRUE(readFile(dir / "p.zrv") == readFile(dir / "s.zrv"));
    options.outputPath = "/dev/full";
    const RunResult full = runZerva(dir.path(), toOutput, options);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("-: No space left on device\n"), std::string::npos) << full.err;
}

}  // namespace
}  // namespace zerva
