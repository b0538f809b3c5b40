// What the program writes depends on where it writes: the progress counter
// only on a terminal, as the share of the file done; the prompt for names
// only when a person is typing them.  In a log the lines are plain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

const std::string prompt =
    "A new archive a.zrv will be created.\n"
    "Enter names of files to compress, followed by blank line\n";

// The percentages of the progress counter in the order shown.
std::vector<int> percentagesShown(const std::string& out) {
    static const std::regex frame(R"(( {0,2}\d{1,3})%\x08\x08\x08\x08)");
    std::vector<int> shown;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), frame); it != std::sregex_iterator(); ++it)
        shown.push_back(std::stoi((*it)[1].str()));
    return shown;
}

void expectRisingToNearlyAll(const std::vector<int>& shown, const std::string& what) {
    ASSERT_FALSE(shown.empty()) << what;
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << what;
    EXPECT_GE(shown.back(), 90) << what << ": the counter shows the share of the file, not of its stream";
    EXPECT_LE(shown.back(), 100) << what;
}

TEST(TerminalOutput, ProgressCounterOnlyOnATerminalAndAsTheShareOfTheFile) {
    const std::string text = wordText(600000);
    for (bool terminal : {false, true}) {
        const std::string what = terminal ? "terminal" : "file";
        ScratchDirectory source, target;
        writeFile(source / "notes.txt", text);
        RunOptions options;
        options.outputToTerminal = terminal;
        const RunResult created = runZerva(source.path(), {"-1", target / "a.zrv", "notes.txt"}, options);
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_NE(created.out.find("(text)"), std::string::npos) << created.out;
        const RunResult extracted = runZerva(target.path(), {"a.zrv"}, options);
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(readFile(target / "notes.txt"), text);
        if (terminal) {
            expectRisingToNearlyAll(percentagesShown(created.out), "creating");
            expectRisingToNearlyAll(percentagesShown(extracted.out), "extracting");
        } else {
            EXPECT_EQ(created.out.find('\b'), std::string::npos) << created.out;
            EXPECT_EQ(extracted.out.find('\b'), std::string::npos) << extracted.out;
            EXPECT_EQ(extracted.out.rfind("600", 0), 0u) << extracted.out;
            EXPECT_NE(extracted.out.find("\tnotes.txt: extracted  \n"), std::string::npos) << extracted.out;
        }
    }
}

// What a terminal shows of output with backspaces: each one moves back a
// column, and what follows overwrites.
std::string asShownOnATerminal(const std::string& out) {
    std::string shown, line;
    size_t column = 0;
    for (char c : out) {
        if (c == '\b') {
            if (column > 0) --column;
            continue;
        }
        if (c == '\n') {
            shown += line + "\n";
            line.clear();
            column = 0;
            continue;
        }
        if (c == '\r') continue;  // the terminal's own line end
        if (column < line.size())
            line[column] = c;
        else
            line.push_back(c);
        ++column;
    }
    return shown + line;
}

// A result shorter than the counter ("ok" of a test) leaves none of the
// counter's digits behind it.
TEST(TerminalOutput, ResultsOverwriteTheCounterWhole) {
    ScratchDirectory dir;
    writeFile(dir / "notes.txt", wordText(100000));
    ASSERT_EQ(runZerva(dir.path(), {"-1", "a.zrv", "notes.txt"}).status, 0);
    RunOptions options;
    options.outputToTerminal = true;
    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"}, options);
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_FALSE(percentagesShown(tested.out).empty()) << tested.out;
    const std::string shown = asShownOnATerminal(tested.out);
    std::string firstLine = shown.substr(0, shown.find('\n'));
    firstLine.erase(firstLine.find_last_not_of(' ') + 1);  // blanks look like nothing
    EXPECT_EQ(firstLine, "100000\tnotes.txt: ok") << shown;
}

// Output that cannot be written is a failed run: a listing or a test
// whose lines were lost answered nothing.  So is one whose standard output
// was closed at start (the program writes to /dev/null in its place); a
// run whose result is the files it writes still succeeds then.
TEST(TerminalOutput, LostOutputEndsTheRunWithStatusOne) {
    const bool haveFull = access("/dev/full", W_OK) == 0;
    const std::vector<std::string> runs[] = {{"-l", "a.zrv"}, {"-t", "a.zrv"}, {"--help"}, {"--version"}, {}};
    ScratchDirectory dir;
    writeFile(dir / "notes.txt", wordText(3000));
    ASSERT_EQ(runZerva(dir.path(), {"-0", "a.zrv", "notes.txt"}).status, 0);
    for (const std::vector<std::string>& args : runs) {
        const std::string what = args.empty() ? "no arguments" : args[0];
        RunOptions full;
        full.outputPath = "/dev/full";
        RunOptions closed;
        closed.closedDescriptors = 1u << 1;
        for (const RunOptions& options : {full, closed}) {
            if (!haveFull && !options.outputPath.empty()) continue;  // no /dev/full here
            const RunResult r = runZerva(dir.path(), args, options);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err.rfind("standard output: ", 0), 0u) << what << ": " << r.err;
        }
    }
    RunOptions closed;
    closed.closedDescriptors = 1u << 1;
    ScratchDirectory target;
    writeFile(target / "a.zrv", readFile(dir / "a.zrv"));
    EXPECT_EQ(runZerva(target.path(), {"a.zrv"}, closed).status, 0);
    EXPECT_EQ(readFile(target / "notes.txt"), wordText(3000));
}

TEST(TerminalOutput, PromptForNamesOnlyWhenTheyAreTypedOnATerminal) {
    for (bool terminal : {false, true}) {
        ScratchDirectory dir;
        writeFile(dir / "f.ini", "f");
        RunOptions options;
        options.input = "f.ini\n\n";
        options.inputFromTerminal = terminal;
        const RunResult r = runZerva(dir.path(), {"-0", "a.zrv"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string firstLine = "1\tf.ini:  ->    2   \n";
        EXPECT_EQ(r.out.substr(0, firstLine.size() + (terminal ? prompt.size() : 0)),
                  (terminal ? prompt : "") + firstLine);
        EXPECT_NE(readFile(dir / "a.zrv").find("\r\n1\tf.ini\r\n\x1a"), std::string::npos);
    }
}

// The text transform does not take an empty file (its stream would hold a
// header and no word); it is stored plain, without a word about it.
TEST(TerminalOutput, EmptyTextFileHasAnOrdinaryLine) {
    ScratchDirectory dir;
    writeFile(dir / "notes.txt", wordText(3000));
    writeFile(dir / "empty.txt", "");
    const RunResult r = runZerva(dir.path(), {"-1", "a.zrv", "notes.txt", "empty.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("skipping"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n0\tempty.txt:  -> +[0-9]+   \n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace zerva
