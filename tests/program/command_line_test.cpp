// The program's command line as a user meets it: the usage text, the level
// option check, and runs that leave nothing behind but the archive or the
// extracted files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

// The built-in dictionary's name as a file, which no run writes into the
// current directory.
const std::string dictionaryName = "temp_VRKT_dict1.dic";

// The usage text as a run without arguments prints it.
std::string usageText() {
    ScratchDirectory dir;
    return runZerva(dir.path(), {}).out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The words of a line without the punctuation around them: "(or --create:"
// gives "or" and "--create", "[NAME...]" gives "NAME".
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        const size_t first = word.find_first_not_of("([");
        const size_t last = word.find_last_not_of(")],;:.");
        if (first != std::string::npos && last != std::string::npos && first <= last)
            words.push_back(word.substr(first, last - first + 1));
    }
    return words;
}

// The options of the program's table, by their short and long forms (""
// where there is none).
struct OptionForms {
    std::string shortForm, longForm;
};
const OptionForms tableOptions[] = {
    {"-c", "--create"},    {"-x", "--extract"}, {"-t", "--test"},       {"-l", "--list"},
    {"-h", "--help"},      {"", "--version"},   {"-f", "--force"},      {"", "--null"},
    {"-C", "--directory"}, {"-T", "--threads"}, {"", "--segment-size"}, {"", "--no-extensions"},
    {"-q", "--quiet"},     {"", "--overwrite"},     {"", "--no-recursion"}, {"", "--name"},
    {"", "--filter"},      {"-d", "--decompress"}, {"", "--plan"},        {"", "--member"},
    {"", "--assemble"},    {"-o", "--output"},
};

// A way to run the program the usage text shows: "zerva OPTIONS... archive",
// the options with their values, and the word that stands for the archive
// ("archive", "ARCHIVE" or "-"; empty when the line names none).
struct Synopsis {
    std::vector<std::string> options;
    std::string archive;
};

bool namesTheArchive(const std::string& word) { return word == "archive" || word == "ARCHIVE" || word == "-"; }

std::vector<Synopsis> synopsesOf(const std::string& text) {
    std::vector<Synopsis> synopses;
    for (const std::string& line : linesOf(text)) {
        const std::vector<std::string> words = wordsOf(line);
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] != "zerva" || (i + 1 < words.size() && words[i + 1] == "archiver")) continue;
            Synopsis synopsis;
            for (++i; i < words.size() && words[i] != "zerva"; ++i) {
                if (namesTheArchive(words[i])) {
                    synopsis.archive = words[i];
                    break;
                }
                synopsis.options.push_back(words[i]);
            }
            if (i < words.size() && words[i] == "zerva") --i;
            synopses.push_back(synopsis);
        }
    }
    return synopses;
}

TEST(CommandLine, NoArgumentsPrintTheUsageText) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The version line first, then the rest.
    const RunResult version = runZerva(dir.path(), {"--version"});
    EXPECT_EQ(r.out.compare(0, version.out.size(), version.out), 0) << r.out;
    EXPECT_GT(r.out.size(), version.out.size() + 1);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_FALSE(exists(dir / dictionaryName));
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{});
}

// Every option of the table is named on a line that shows how to run the
// program with it, and the table here is the program's: each of its forms
// is taken, and every letter taken as an option is one of them.
TEST(UsageText, ShowsEveryOptionOfTheTable) {
    const std::vector<Synopsis> synopses = synopsesOf(usageText());
    for (const OptionForms& option : tableOptions) {
        bool shown = false;
        for (const Synopsis& synopsis : synopses) {
            for (const std::string& word : synopsis.options)
                shown = shown || word == option.shortForm || word == option.longForm;
        }
        EXPECT_TRUE(shown) << option.longForm << " is not shown in a way to run the program";
        EXPECT_TRUE(isOptionWord(option.longForm.c_str())) << option.longForm;
        if (!option.shortForm.empty()) {
            EXPECT_TRUE(isOptionWord(option.shortForm.c_str())) << option.shortForm;
        }
    }
    for (char letter = 'A'; letter <= 'z'; ++letter) {
        const std::string word = std::string("-") + letter;
        if (!std::isalpha(static_cast<unsigned char>(letter)) || !isOptionWord(word.c_str())) continue;
        const bool known = std::any_of(std::begin(tableOptions), std::end(tableOptions),
                                       [&](const OptionForms& option) { return option.shortForm == word; });
        EXPECT_TRUE(known) << word << " is an option this test does not know";
    }
}

// Whatever looks like an option in the text is one the program takes (but
// for the options of find, tar and xz, "-level" standing for a level, and
// "-", the archive on standard input or output).
TEST(UsageText, NamesOnlyOptionsTheProgramTakes) {
    for (std::string line : linesOf(usageText())) {
        const size_t find = line.find("find "), pipe = line.find("| ");
        if (find != std::string::npos && pipe != std::string::npos) line.erase(find, pipe - find);
        const std::vector<std::string> words = wordsOf(line);
        bool otherProgram = false;  // the words after "tar" or "xz" are its own
        for (const std::string& word : words) {
            if (word == "tar" || word == "xz") otherProgram = true;
            if (word == "zerva") otherProgram = false;
            if (otherProgram || word[0] != '-' || word == "-" || word == "-level") continue;
            EXPECT_TRUE(isOptionWord(word.c_str())) << word << " in: " << line;
        }
    }
}

// The ways to name the archive: by its name alone (created when it does
// not exist, extracted when it does), and as "-" for standard input or
// output.
TEST(UsageText, ShowsTheArchiveByNameAndAsStandardInputOrOutput) {
    const std::vector<Synopsis> synopses = synopsesOf(usageText());
    const auto showsAlone = [&](const std::string& archive) {
        return std::any_of(synopses.begin(), synopses.end(), [&](const Synopsis& synopsis) {
            return synopsis.archive == archive && synopsis.options.empty();
        });
    };
    EXPECT_TRUE(showsAlone("archive")) << "no line runs \"zerva archive\"";
    EXPECT_TRUE(showsAlone("-")) << "no line runs \"zerva -\"";
}

// Plain text for a terminal of 80 columns.
TEST(UsageText, FitsEightyColumns) {
    for (const std::string& line : linesOf(usageText())) {
        EXPECT_LE(line.size(), 80u) << line;
        for (char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << "a byte " << int(uint8_t(c)) << " in: " << line;
    }
}

TEST(CommandLine, HelpAndVersionAnswerWithStatusZeroAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string usage = usageText();
    const Case cases[] = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--help", "a.zrv", "f"}, usage},
        {{"--version"}, "zerva archiver 1.0\n"},
        {{"--version", "a.zrv", "f"}, "zerva archiver 1.0\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.args[0];
    }
}

TEST(CommandLine, OptionWithoutArchivePrintsTheUsageAndWritesNothing) {
    ScratchDirectory dir;
    const RunResult r = runZerva(dir.path(), {"-7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usageText());
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{});
}

// Every argument that is not an option is named in its message: a level
// of two digits is not taken as its first one, nor an unknown long option
// as a bad level.
TEST(CommandLine, BadOptionsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string argument;
        const char* message;
    };
    const Case cases[] = {
        {"-y", "Unknown option -y (zerva --help lists the options)\n"},
        {"-\x01", "Unknown option -\\x01 (zerva --help lists the options)\n"},  // control character escaped
        {"--4", "Unknown option --4 (zerva --help lists the options)\n"},
        {"-a5", "Unknown option -a5 (zerva --help lists the options)\n"},
        {"--jobs", "Unknown option --jobs (zerva --help lists the options)\n"},
        {"--jobs=4", "Unknown option --jobs=4 (zerva --help lists the options)\n"},
        {"-cf", "Unknown option -cf (zerva --help lists the options)\n"},  // one option per argument
        {"-12", "Bad option -12 (a level is one digit: -0 to -9)\n"},
        {"-57", "Bad option -57 (a level is one digit: -0 to -9)\n"},
        {"--create=yes", "Option --create takes no value\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), {c.argument, "a.zrv", "f"});
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, c.message) << c.argument;
        EXPECT_EQ(r.out, "") << c.argument;
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.argument;
    }
}

// Options that ask for two things are refused, and neither is taken as
// the archive's name ("-4 -6 a.zrv" makes no archive named "-6"); options
// that need another are refused without it.
TEST(CommandLine, OptionsThatCannotGoTogetherAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-4", "-t", "f"}, "Options -4 and -t cannot be combined\n"},
        {{"-1", "--help", "f"}, "Options -1 and --help cannot be combined\n"},
        {{"-t", "--list", "f"}, "Options -t and --list cannot be combined\n"},
        {{"-C", "d", "-l", "--version", "f"}, "Options -l and --version cannot be combined\n"},
        {{"-4", "-6", "a.zrv", "f"}, "Options -4 and -6 cannot be combined\n"},
        {{"-t", "-1", "a.zrv"}, "Options -t and -1 cannot be combined\n"},
        {{"-c", "-x", "a.zrv"}, "Options -c and -x cannot be combined\n"},
        {{"--extract", "-4", "a.zrv"}, "Options --extract and -4 cannot be combined\n"},
        {{"-x", "--null", "a.zrv"}, "Options -x and --null cannot be combined\n"},
        {{"-f", "a.zrv", "f"}, "Option -f goes with -c (--create): it lets a new archive replace an existing one\n"},
        {{"--force", "-x", "a.zrv"},
         "Option --force goes with -c (--create): it lets a new archive replace an existing one\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"}) << c.err;
    }
}

// "--" ends the options, so that an archive or a file whose name begins
// with "-" can be named; the directory may be attached to -C.
TEST(CommandLine, DoubleDashEndsTheOptionsAndTheDirectoryMayBeAttached) {
    ScratchDirectory dir;
    writeFile(dir / "-f", "dash file");
    writeFile(dir / "-6", "six");
    const RunResult created = runZerva(dir.path(), {"-0", "--", "-a.zrv", "-f", "-6"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(exists(dir / "-a.zrv"));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-Cout", "--", "-a.zrv"}, std::vector<std::string>{"-x", "-Cout", "--", "-a.zrv"}}) {
        const RunResult r = runZerva(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(readFile(dir / "out/-f"), "dash file") << args[0];
        EXPECT_EQ(readFile(dir / "out/-6"), "six") << args[0];
    }
    // A chosen name that is an option stands after the archive: the hint
    // says where options go.
    const RunResult late = runZerva(dir.path(), {"--", "-a.zrv", "-C", "out", "--", "-4"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.err,
              "-C: not in the archive (options go before the archive name)\n"
              "out: not in the archive\n"
              "--: not in the archive (options go before the archive name)\n"
              "-4: not in the archive (options go before the archive name)\n");
}

// An empty name is said to be one, wherever it stands.
TEST(CommandLine, EmptyNamesAreCalledSo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-0", "new.zrv", "f", ""}, "empty name\n"},  // left out, f stored
        {{"old.zrv", "g", ""}, "empty name\n"},        // chosen: refused before reading
        {{"-t", "old.zrv", ""}, "empty name\n"},
        {{""}, "empty name given as the archive\n"},
        {{"-x", ""}, "empty name given as the archive\n"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "f");
        writeFile(dir / "old.zrv", levelZeroArchive({{"g", "g"}}));
        const RunResult r = runZerva(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    ScratchDirectory dir;
    writeFile(dir / "f", "f");
    ASSERT_EQ(runZerva(dir.path(), {"-0", "new.zrv", "f", ""}).status, 1);
    EXPECT_NE(readFile(dir / "new.zrv").find("\r\n1\tf\r\n\x1a"), std::string::npos);
}

// -c always creates and -x always reads, so that a command run a second
// time cannot silently do the other thing; -f lets -c replace an archive.
TEST(ExplicitMode, CreateAndExtractDoOnlyWhatTheySay) {
    const std::string oldArchive = levelZeroArchive({{"g", "old"}});
    struct Case {
        std::vector<std::string> args;
        bool archiveThere;
        int status;
        std::string err;
        std::string archiveStarts;  // the archive afterwards ("" when there is none)
    };
    const std::string made = "zerva -c0\r\n3\tf\r\n\x1a";
    const Case cases[] = {
        {{"-0", "-c", "a.zrv", "f"}, false, 0, "", made},
        {{"--create", "-0", "a.zrv", "f"}, false, 0, "", made},
        {{"-c", "a.zrv", "f"}, true, 1, "a.zrv: archive exists (use -f to replace it)\n", oldArchive},
        {{"-c", "-0", "-f", "a.zrv", "f"}, true, 0, "", made},
        {{"--force", "-0", "--create", "a.zrv", "f"}, true, 0, "", made},
        {{"-c", "-f", "-0", "a.zrv", "f"}, false, 0, "", made},
        {{"-x", "a.zrv"}, false, 1, "a.zrv: No such file or directory\n", ""},
        {{"--extract", "a.zrv", "f"}, false, 1, "a.zrv: No such file or directory\n", ""},
        {{"-x", "a.zrv"}, true, 0, "", oldArchive},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "new");
        if (c.archiveThere) writeFile(dir / "a.zrv", oldArchive);
        RunOptions options;
        options.input = "f\n";  // names -c must not read when it stops
        const RunResult r = runZerva(dir.path(), c.args, options);
        const std::string what = c.args[0] + " " + c.args[1] + (c.archiveThere ? " (archive there)" : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        const std::string archive = exists(dir / "a.zrv") ? readFile(dir / "a.zrv") : "";
        EXPECT_EQ(archive.substr(0, c.archiveStarts.size()), c.archiveStarts) << what;
        EXPECT_EQ(c.archiveStarts.empty(), archive.empty()) << what;
    }
    // -x reads the archive: g comes out.
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", oldArchive);
    ASSERT_EQ(runZerva(dir.path(), {"-x", "a.zrv"}).status, 0);
    EXPECT_EQ(readFile(dir / "g"), "old");
}

// A replacing run that fails leaves the old archive as it was: the new one
// is written beside it and takes its name only when complete.
TEST(ExplicitMode, FailedReplacementKeepsTheOldArchive) {
    ScratchDirectory dir;
    const std::string oldArchive = levelZeroArchive({{"g", "old"}});
    writeFile(dir / "a.zrv", oldArchive);
    writeFile(dir / "big", noiseBytes(200000, 3));
    RunOptions options;
    options.fileSizeLimit = 50000;
    const RunResult r = runZerva(dir.path(), {"-c", "-f", "-0", "a.zrv", "big"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a.zrv: "), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "a.zrv"), oldArchive);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "big"}));
    // Nor does -f replace a directory.
    ASSERT_EQ(mkdir((dir / "d.zrv").c_str(), 0755), 0);
    const RunResult onDirectory = runZerva(dir.path(), {"-c", "-f", "-0", "d.zrv", "big"});
    EXPECT_EQ(onDirectory.status, 1);
    EXPECT_EQ(onDirectory.err, "d.zrv: Is a directory\n");
}

// Replacing through a symbolic link writes the new archive in place of the
// link's target, as a shell's > does: the link stays, the old archive is
// gone, and a dangling link gets its target made.
TEST(ExplicitMode, ReplacingThroughASymbolicLinkWritesItsTarget) {
    const std::string made = "zerva -c0\r\n3\tf\r\n\x1a";
    for (const bool dangling : {false, true}) {
        ScratchDirectory dir;
        writeFile(dir / "f", "new");
        ASSERT_EQ(mkdir((dir / "kept").c_str(), 0755), 0);
        if (!dangling) writeFile(dir / "kept/old.zrv", levelZeroArchive({{"g", "old"}}));
        ASSERT_EQ(symlink("kept/old.zrv", (dir / "a.zrv").c_str()), 0);
        const RunResult r = runZerva(dir.path(), {"-c", "-f", "-0", "a.zrv", "f"});
        const char* what = dangling ? "dangling link" : "link to an archive";
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        struct stat info;
        ASSERT_EQ(lstat((dir / "a.zrv").c_str(), &info), 0) << what;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << what << ": the link stays";
        EXPECT_EQ(readFile(dir / "kept/old.zrv").substr(0, made.size()), made) << what;
        EXPECT_EQ(entriesOf(dir / "kept"), std::vector<std::string>{"old.zrv"}) << what;
    }
}

// An existing archive is read when no mode is given; when standard input
// holds names that a new archive would have taken, the run says once that
// it reads the archive instead.
TEST(ExplicitMode, ReadingAnExistingArchiveSaysThatTheNamesOnInputAreNotRead) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool notice;
    };
    const Case cases[] = {
        {{"a.zrv"}, "f\ng\n", true},
        {{"a.zrv"}, "", false},           // nothing there a user meant
        {{"a.zrv", "g"}, "f\n", false},   // names given: input is never read for them
        {{"-x", "a.zrv"}, "f\n", false},  // reading asked for
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "a.zrv", levelZeroArchive({{"g", "old"}}));
        writeFile(dir / "f", "f");
        RunOptions options;
        options.input = c.input;
        const RunResult r = runZerva(dir.path(), c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.notice
                             ? "a.zrv: the archive exists and is read; the names on standard input are not (use -c -f "
                               "to make it anew)\n"
                             : "")
            << c.args.size() << " " << c.input;
        EXPECT_EQ(readFile(dir / "g"), "old");
    }
}

TEST(CommandLine, RunsInEmptyDirectoriesLeaveOnlyTheArchiveOrTheExtractedFiles) {
    ScratchDirectory source, target, extracted;
    const std::string text = englishProse();
    writeFile(source / "notes.txt", text);
    writeFile(source / "empty", "");
    const std::string archive = target / "a.zrv";

    const RunResult created = runZerva(source.path(), {"-1", archive, "notes.txt", "empty"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("(text)"), std::string::npos) << created.out;  // examined
    EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"a.zrv"});
    EXPECT_EQ(entriesOf(source.path()), (std::vector<std::string>{"empty", "notes.txt"}));

    const RunResult restored = runZerva(extracted.path(), {archive});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(entriesOf(extracted.path()), (std::vector<std::string>{"empty", "notes.txt"}));
    EXPECT_EQ(readFile(extracted / "notes.txt"), text);
}

TEST(CommandLine, AFileNamedLikeTheBuiltinDictionaryIsLeftAlone) {
    ScratchDirectory dir;
    writeFile(dir / dictionaryName, "the user's own file");
    writeFile(dir / "notes.txt", englishProse());
    const RunResult r = runZerva(dir.path(), {"-1", "a.zrv", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / dictionaryName), "the user's own file");
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.zrv", "notes.txt", dictionaryName}));
}

}  // namespace
}  // namespace zerva
