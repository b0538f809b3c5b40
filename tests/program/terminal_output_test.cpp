// What the program writes depends on where it writes: the progress counter
// only on a terminal, as the share of the file done; the prompt for names
// only when a person is typing them.  In a log the lines are plain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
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

// The run's progress line on a standard error that is a terminal: each
// drawing of it ("\r", the text, "\033[K") and each erasing ("\r\033[K").
const std::regex progressLinePiece("\r([^\r\x1b]*)\x1b\\[K");

std::vector<std::string> progressLinesDrawn(const std::string& err) {
    std::vector<std::string> drawn;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), progressLinePiece); it != std::sregex_iterator(); ++it)
        if ((*it)[1].length() > 0) drawn.push_back((*it)[1].str());
    return drawn;
}

// The summary's time and speed, which differ from run to run.
std::string withoutTimes(const std::string& out) {
    return std::regex_replace(out, std::regex(" in [0-9.]+ sec[^\n]*"), "");
}

struct ProgressLineCase {
    const char* name;
    std::vector<std::string> options;  // of creating
    const char* members;               // in every line drawn (empty: none)
};

class ProgressLineOnStandardError : public ::testing::TestWithParam<ProgressLineCase> {};

// Creating, testing and extracting with standard error on a terminal draw
// the line there and leave it erased; standard output, a file, has the
// same bytes as without the terminal; -q draws nothing.
TEST_P(ProgressLineOnStandardError, IsDrawnErasedAndLeavesStandardOutputAsItIs) {
    const ProgressLineCase& c = GetParam();
    ScratchDirectory dir;
    writeFile(dir / "words.txt", wordText(1536 * 1024));
    writeFile(dir / "noise.dat", noiseBytes(300000, 5));
    std::filesystem::create_directory(dir / "out1");
    std::filesystem::create_directory(dir / "out2");
    RunOptions onTerminal;
    onTerminal.errorToTerminal = true;
    const auto creating = [&](const std::string& archive, const std::vector<std::string>& more) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {archive, "words.txt", "noise.dat"});
        return args;
    };
    const std::vector<std::string> runs[][2] = {
        {creating("a.zrv", {}), creating("b.zrv", {})},
        {{"-t", "a.zrv"}, {"-t", "a.zrv"}},
        {{"-C", "out1", "a.zrv"}, {"-C", "out2", "a.zrv"}},
    };
    for (const auto& run : runs) {
        const std::string what = run[0][0] + " " + c.name;
        const RunResult drawn = runZerva(dir.path(), run[0], onTerminal);
        const RunResult plain = runZerva(dir.path(), run[1]);
        ASSERT_EQ(drawn.status, 0) << what << "\n" << drawn.err;
        ASSERT_EQ(plain.status, 0) << what << "\n" << plain.err;
        EXPECT_EQ(plain.err, "") << what;
        EXPECT_EQ(withoutTimes(drawn.out), withoutTimes(plain.out)) << what;
        const std::vector<std::string> lines = progressLinesDrawn(drawn.err);
        ASSERT_FALSE(lines.empty()) << what << "\n" << drawn.err;
        static const std::regex figures(R"([0-9.]+ (B|KiB|MiB) of 1\.8 MiB, \d{1,3}%.*)");
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, figures)) << what << ": " << line;
            EXPECT_LT(line.size(), 80u) << what << ": " << line;
            const bool membersSaid = line.find(*c.members ? c.members : "member") != std::string::npos;
            EXPECT_EQ(membersSaid, *c.members != '\0') << what << ": " << line;
        }
        // Every drawing erased, and nothing else on the terminal.
        EXPECT_EQ(std::regex_replace(drawn.err, progressLinePiece, ""), "") << what;
        const std::string erased = "\r\x1b[K";
        ASSERT_GE(drawn.err.size(), erased.size());
        EXPECT_EQ(drawn.err.substr(drawn.err.size() - erased.size()), erased) << what << ": not erased at the end";
    }
    std::vector<std::string> quiet = creating("q.zrv", {"-q"});
    const RunResult quietRun = runZerva(dir.path(), quiet, onTerminal);
    EXPECT_EQ(quietRun.status, 0);
    EXPECT_EQ(quietRun.err, "") << "-q draws the line";
}

const ProgressLineCase progressLineCases[] = {
    {"single_stream", {"-0"}, ""},
    {"segmented", {"-0", "-T", "2", "--segment-size", "1M"}, " of 2 members running"},
};

// A message on standard error comes after the line was erased, at the
// start of a row; in the middle of a run the line is drawn again after it.
TEST_P(ProgressLineOnStandardError, GivesWayToAMessage) {
    const ProgressLineCase& c = GetParam();
    ScratchDirectory dir;
    writeFile(dir / "words.txt", wordText(1536 * 1024));
    writeFile(dir / "noise.dat", noiseBytes(300000, 5));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a.zrv", "noise.dat", "words.txt"});
    const RunResult created = runZerva(dir.path(), args);
    ASSERT_EQ(created.status, 0);
    // The file stored first differs on disk: said before the other is
    // decoded (the lines of creating are in storage order).
    const std::string& order = created.out;
    const bool noiseFirst = order.find("noise.dat") < order.find("words.txt");
    const std::string first = noiseFirst ? "noise.dat" : "words.txt";
    writeFile(dir / first, "other");
    RunOptions onTerminal;
    onTerminal.errorToTerminal = true;
    const RunResult r = runZerva(dir.path(), {"a.zrv"}, onTerminal);
    EXPECT_EQ(r.status, 1);
    const size_t message = r.err.find(first + ": ");
    ASSERT_NE(message, std::string::npos) << r.err;
    const std::string erased = "\r\x1b[K";
    EXPECT_TRUE(message == 0 || (message >= erased.size() && r.err.compare(message - erased.size(), erased.size(), erased) == 0))
        << r.err;
    const size_t lineEnd = r.err.find('\n', message);
    ASSERT_NE(lineEnd, std::string::npos);
    // A segmented run says it once the file's members have ended, here the last.
    if (*c.members) return;
    EXPECT_FALSE(progressLinesDrawn(r.err.substr(lineEnd)).empty()) << "not drawn again: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(TerminalOutput, ProgressLineOnStandardError, ::testing::ValuesIn(progressLineCases),
                         [](const ::testing::TestParamInfo<ProgressLineCase>& param) { return param.param.name; });

}  // namespace
}  // namespace zerva
