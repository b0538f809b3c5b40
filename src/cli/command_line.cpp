// The usage text, the table of options and the taking apart of the
// arguments.  An option is a row of optionRules: its short and long form,
// whether it takes a value, and what it sets; the checks of options that
// cannot go together come after the whole line has been read.
#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/archive_header.h"
#include "segments/segment_options.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {
// The literals are joined at compile time, so ZERVA_VERSION has to expand to a string literal.
constexpr const char* banner = "zerva archiver " ZERVA_VERSION "\n";
}  // namespace

void printUsage() {
    std::fputs(banner, stdout);
    // This text is a printf format: a percent sign meant for the reader has to be doubled, as in
    // "18.2%%". The one conversion is the default level, taken from its digit character: '4' - '0'
    // gives 4.
    std::printf(
        "\n"
        "To compress:\n"
        "  zerva -level archive files... (archive will be created)\n"
        "or:\n"
        "  find DIR -type f | zerva ARCHIVE  (file names read from input)\n"
        "  find DIR -type f -print0 | zerva --null ARCHIVE  (names ending with NUL)\n"
        "  find DIR | zerva --no-recursion ARCHIVE  (directories named are not walked)\n"
        "  zerva -c archive files...  (or --create: stop if archive exists)\n"
        "  zerva -c -f archive files...  (or --force: replace an existing archive)\n"
        "  zerva - files... > archive  (archive written to standard output)\n"
        "  zerva --no-extensions archive files...  (the older format, which every zerva\n"
        "  reads: deflate streams in files, as in .gz, PDF, PNG and ZIP files, are then\n"
        "  stored as they are; at levels 1 to 9 they are inflated otherwise)\n"
        "  zerva -C DIR archive files...  (names taken inside DIR; archive from here)\n"
        "  tar cf - DIR | zerva --name DIR.tar archive -  (- stores standard input)\n"
        "  zerva --filter < data > archive  (standard input's data to an archive)\n"
        "  zerva --filter -d < archive > data  (and back: what tar -I runs)\n"
        "  e.g. tar -I 'zerva --filter -T 0' -cf a.tar.zrv DIR; tar -I 'zerva --filter'\n"
        "\n"
        "Levels (-%d is default), measured on a 14.8 MB corpus of mixed files:\n"
        "  level  KB/s per core  MiB per member  corpus against xz -9e\n"
        "  -0     (stored as it is)      13\n"
        "  -1          440               47      18.2%% smaller\n"
        "  -2, -3                    53, 64\n"
        "  -4          105              150      31.4%% smaller\n"
        "  -5                           253\n"
        "  -6           96              459      31.5%% smaller\n"
        "  -7, -8                 871, 1695\n"
        "\n"
        "To use several processors (a segmented archive, coded and read in parallel):\n"
        "  zerva -T N archive files...  (or --threads N: N members at once)\n"
        "  zerva --segment-size SIZE archive files...  (1M to 1G; K, M, G suffixes)\n"
        "  -T N: memory is the level's times the members at once; for anything over\n"
        "  a few MB, -T 0 (one per processor) is the way.  -T N also limits reading.\n"
        "  -T makes large trees of photos and video fast: incompressible data goes\n"
        "  into members of level 0, stored as it is.\n"
        "  measured with -T 8 (76 MB tar, level 4): 2.8x as fast to compress,\n"
        "  6.4x to extract, archive 2.1%% larger than the single stream\n"
        "\n"
        "To code the members as jobs of a job runner (Slurm, Kubernetes, parallel):\n"
        "  zerva --plan PLAN [-T N | --segment-size SIZE] archive files...  (prints M)\n"
        "  zerva --member K [-o FILE] PLAN  (K from 0 to M-1, into PLAN.K)\n"
        "  zerva --assemble [-f] PLAN  (the archive, byte for byte as -T N makes it)\n"
        "\n"
        "To extract or compare:\n"
        "  zerva archive  (extracts to stored names)\n"
        "  zerva archive NAME...  (only these stored names; 'docs/*.txt' a pattern)\n"
        "  zerva -C DIR archive  (inside DIR, made if missing; or --directory DIR)\n"
        "  zerva -x archive  (or --extract: never create, archive must exist)\n"
        "  zerva --overwrite archive  (replace files that differ, never a link)\n"
        "  zerva - < archive  (archive read from standard input)\n"
        "\n"
        "To test (decode and check every file, write nothing):\n"
        "  zerva -t archive [NAME...]  (or --test)\n"
        "To list the stored files: zerva -l archive [NAME...]  (or --list)\n"
        "To view contents: more < archive\n"
        "\n"
        "  zerva -q archive  (or --quiet: no file lines; failures and the summary stay)\n"
        "Options go before the archive name; -- ends them.\n"
        "zerva --help shows this text, zerva --version the version.\n",
        defaultOption - '0');
}

void printVersion() { std::fputs(banner, stdout); }

namespace {

// The line while it is read: what it sets, and which argument set each
// thing that an other option may clash with (for the messages).
struct ParsedLine {
    // The pointers below are nullptr until their option is read, then point at the argument as it
    // was typed, inside argv. They serve the checks and messages, while line holds what the caller
    // gets.
    CommandLine line;
    const char* actionGiven = nullptr;  // -c, -x, -t, -l, --help or --version
    const char* levelGiven = nullptr;   // -0 to -9
    const char* forceGiven = nullptr;
    const char* nullGiven = nullptr;
    const char* noRecursionGiven = nullptr;
    const char* directoryGiven = nullptr;
    const char* overwriteGiven = nullptr;
    const char* filterGiven = nullptr;
    const char* decompressGiven = nullptr;
    const char* nameGiven = nullptr;
    const char* threadsGiven = nullptr;      // -T or --threads
    const char* segmentSizeGiven = nullptr;  // --segment-size
    const char* jobStepGiven = nullptr;      // --plan, --member or --assemble
    const char* outputGiven = nullptr;       // -o or --output
    Outcome refusal;                         // the first thing refused: the line is not taken
};

// The first refusal is kept and later ones are dropped. Callers may therefore run several checks
// in a row without looking in between, and the order of those checks decides which message the
// user sees.
void refuse(ParsedLine& parsed, Failure failure) {
    if (!parsed.refusal) parsed.refusal = std::move(failure);
}

void refuseCombination(ParsedLine& parsed, const char* first, const char* second) {
    refuse(parsed, failureOf("Options %s and %s cannot be combined\n", first, second));
}

// A level goes with creating (-c) or with no action at all.
bool levelGoesWith(Action action) { return action == Action::create || action == Action::automatic; }

// The same action given twice is refused as well, so "-c -c" does not pass. The level is checked
// here for lines such as "-4 -t"; chooseLevel does the same for "-t -4", so the order of the two
// options makes no difference.
void chooseAction(ParsedLine& parsed, Action action, const char* given) {
    if (parsed.actionGiven) refuseCombination(parsed, parsed.actionGiven, given);
    if (parsed.levelGiven && !levelGoesWith(action)) refuseCombination(parsed, parsed.levelGiven, given);
    parsed.line.action = action;
    parsed.actionGiven = given;
}

// One step of the member jobs at a time.
void chooseJobStep(ParsedLine& parsed, const char* given) {
    // One field serves the three steps, so --plan with --member is refused, and so is --plan given
    // twice.
    if (parsed.jobStepGiven) refuseCombination(parsed, parsed.jobStepGiven, given);
    parsed.jobStepGiven = given;
}

// K of --member: a plain decimal number.
int64_t parseMemberNumber(const char* value) {
    int64_t number = 0;
    // "--member=" arrives as an empty text, which the loop would pass over and return as member 0.
    if (value[0] == '\0') return -1;
    for (const char* c = value; *c; ++c) {
        // The limit is tested before the multiplication: number is at most 2^40 here, so ten times
        // it plus a digit stays far inside 64 bits. A sign is not a digit, so "-1" and "+1" are
        // refused too. Whether the plan has such a member is not decided here.
        if (*c < '0' || *c > '9' || number > (int64_t(1) << 40)) return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

// The counterpart of chooseAction for a level that comes second. It relies on isLevelOption having
// accepted the argument, so given[1] is known to be a digit.
void chooseLevel(ParsedLine& parsed, const char* given) {
    if (parsed.levelGiven) refuseCombination(parsed, parsed.levelGiven, given);
    if (parsed.actionGiven && !levelGoesWith(parsed.line.action)) refuseCombination(parsed, parsed.actionGiven, given);
    // The level is kept as its character, '6' for "-6", like defaultOption.
    parsed.line.option = given[1];
    parsed.line.levelGiven = true;
    parsed.levelGiven = given;
}

// An option of the table.  One that takes a value has it attached ("-CDIR",
// "--directory=DIR") or as the next argument ("-C DIR").
struct OptionRule {
    char shortForm;         // 'c' for "-c"; 0 when there is none
    const char* longForm;   // "--create"; nullptr when there is none
    const char* valueName;  // what the value is ("a directory"); nullptr: no value
    // given is the whole argument, attached value included, so messages can repeat it. value is
    // nullptr for rows without a valueName and is set for the others; parseCommandLine sees to
    // both before the call, so the rows use value without testing it.
    void (*apply)(ParsedLine& parsed, const char* given, const char* value);
};

// matchRule takes the first row that fits, so a short or long form must not appear twice. Levels
// have no rows, as isLevelOption catches them earlier. A row records its argument in a field
// ending in Given when a later check or message needs it. Where a row has no test for repetition,
// a second value replaces the first: with "-C a -C b" the directory is b.
const OptionRule optionRules[] = {
    {'c', "--create", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::create, given); }},
    {'x', "--extract", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::extract, given); }},
    {'t', "--test", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::test, given); }},
    {'l', "--list", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::list, given); }},
    {'h', "--help", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::help, given); }},
    {0, "--version", nullptr,
     [](ParsedLine& p, const char* given, const char*) { chooseAction(p, Action::version, given); }},
    {'f', "--force", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         // Whether -f fits the action cannot be told yet, as -c may still follow;
         // checkCombinations decides.
         p.line.force = true;
         p.forceGiven = given;
     }},
    {0, "--no-extensions", nullptr,
     [](ParsedLine& p, const char*, const char*) { p.line.extensions = false; }},
    {0, "--null", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         p.line.nullSeparated = true;
         p.nullGiven = given;
     }},
    {'q', "--quiet", nullptr, [](ParsedLine& p, const char*, const char*) { p.line.quiet = true; }},
    {0, "--overwrite", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         p.line.overwrite = true;
         p.overwriteGiven = given;
     }},
    {0, "--no-recursion", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         p.line.noRecursion = true;
         p.noRecursionGiven = given;
     }},
    {0, "--filter", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         p.line.filter = true;
         p.filterGiven = given;
     }},
    {'d', "--decompress", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         p.line.decompress = true;
         p.decompressGiven = given;
     }},
    {0, "--name", "a name",
     [](ParsedLine& p, const char* given, const char* value) {
         // The text is checked in checkCombinations, after the whole line has been read.
         p.line.dataName = value;
         p.nameGiven = given;
     }},
    {'C', "--directory", "a directory",
     [](ParsedLine& p, const char* given, const char* value) {
         p.line.directory = value;
         p.directoryGiven = given;
     }},
    {'T', "--threads", "a value",
     [](ParsedLine& p, const char* given, const char* value) {
         // Given twice, as a second level would be, it is refused, not taken last.
         if (p.threadsGiven) refuseCombination(p, p.threadsGiven, given);
         p.threadsGiven = given;
         p.line.threads = parseThreadCount(value);
         // 0 is a valid count, so failure is told by a negative result. That is also the sign of
         // the field's unset value, but the refusal stops the parse before the two can be
         // confused.
         if (p.line.threads < 0)
             refuse(p, failureOf("Bad thread count %s (use -T 0 to -T %d)\n", printableName(value).c_str(),
                                 maxThreadOption));
     }},
    {0, "--plan", "a plan file",
     [](ParsedLine& p, const char* given, const char* value) {
         chooseJobStep(p, given);
         // A planName that is set also tells checkJobSteps that the step is --plan rather than
         // --member or --assemble.
         p.line.planName = value;
         // "--plan=" has an attached value that is empty rather than absent, so it gets this far
         // and has to be refused here.
         if (value[0] == '\0') refuse(p, failureOf("Option %s needs a plan file name\n", given));
     }},
    {0, "--member", "a member number",
     [](ParsedLine& p, const char* given, const char* value) {
         chooseJobStep(p, given);
         p.line.memberNumber = parseMemberNumber(value);
         // After this check a negative memberNumber in a line that was taken means that --member
         // was not given, which checkJobSteps relies on.
         if (p.line.memberNumber < 0)
             refuse(p, failureOf("Bad member number %s (members are numbered from 0)\n", printableName(value).c_str()));
     }},
    {0, "--assemble", nullptr,
     [](ParsedLine& p, const char* given, const char*) {
         chooseJobStep(p, given);
         p.line.assemble = true;
     }},
    {'o', "--output", "a file name",
     [](ParsedLine& p, const char* given, const char* value) {
         p.line.outputName = value;
         p.outputGiven = given;
         if (value[0] == '\0') refuse(p, failureOf("Option %s needs a file name\n", given));
     }},
    {0, "--segment-size", "a value",
     [](ParsedLine& p, const char* given, const char* value) {
         if (p.segmentSizeGiven) refuseCombination(p, p.segmentSizeGiven, given);
         p.segmentSizeGiven = given;
         p.line.segmentSize = parseSegmentSize(value);
         // 0 is the result for a bad size and also the field's mark for "not given", so without
         // this refusal a bad size would pass as no size at all.
         if (p.line.segmentSize == 0)
             refuse(p, failureOf("Bad segment size %s (use 1M to 1G)\n", printableName(value).c_str()));
     }},
};

// A level option: "-" and one digit.
bool isLevelOption(const char* argument) {
    // The tests run left to right and stop at the terminating NUL, so short arguments are not read
    // past their end. "-10" fails at the third character and goes on to the table.
    return argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9' && argument[2] == '\0';
}

// The rule an option argument names, and where its attached value starts
// (nullptr when none is attached).
struct RuleMatch {
    const OptionRule* rule = nullptr;
    const char* attachedValue = nullptr;
};

// The result has no rule when the argument names no option. That covers a plain name, "-" alone
// and an unknown form; the callers decide what it means.
RuleMatch matchRule(const char* argument) {
    RuleMatch match;
    if (argument[0] != '-' || argument[1] == '\0') return match;
    if (argument[1] == '-') {
        const char* equals = std::strchr(argument, '=');
        // The part before '=' has to equal a long form in full. For "--directory=DIR" the length
        // is 11 and the value starts at "DIR"; the shorter "--dir" matches nothing, since
        // abbreviations are not accepted.
        const size_t length = equals ? size_t(equals - argument) : std::strlen(argument);
        for (const OptionRule& rule : optionRules) {
            if (!rule.longForm || std::strlen(rule.longForm) != length ||
                std::strncmp(rule.longForm, argument, length) != 0)
                continue;
            match.rule = &rule;
            // "--directory=" yields an empty value, not nullptr, so the next argument is not taken
            // in its place. An option without a value is matched even with '=' attached, so that
            // parseCommandLine can say it takes none.
            match.attachedValue = equals ? equals + 1 : nullptr;
            return match;
        }
        // An argument with two dashes ends here and is not tried against the short forms.
        return match;
    }
    for (const OptionRule& rule : optionRules) {
        // Rows whose shortForm is 0 cannot match, as argument[1] is known not to be NUL by now.
        if (rule.shortForm != argument[1]) continue;
        // "-cf" is not "-c -f": only an option with a value takes what follows.
        if (argument[2] != '\0' && !rule.valueName) return match;
        match.rule = &rule;
        // For "-CDIR" the value is "DIR"; for "-C" it is nullptr and the next argument supplies
        // it. '=' has no special role in the short form, so "-C=DIR" names the directory "=DIR".
        match.attachedValue = argument[2] != '\0' ? argument + 2 : nullptr;
        return match;
    }
    return match;
}

Failure unknownOption(const char* argument) {
    // Arguments such as "-10" or "-4x" begin like a level without being one, so they get the hint
    // about levels.
    if (argument[1] >= '0' && argument[1] <= '9')
        return failureOf("Bad option %s (a level is one digit: -0 to -9)\n", printableName(argument).c_str());
    return failureOf("Unknown option %s (zerva --help lists the options)\n", printableName(argument).c_str());
}

// A name the data of standard input can be stored under: one component,
// neither "." nor "..".
bool isDataNameText(const char* name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

// The steps of member jobs: --plan creates (and takes the options of
// creating); --member and --assemble read a plan, which holds every choice.
void checkJobSteps(ParsedLine& parsed) {
    const char* step = parsed.jobStepGiven;
    // This comes before the return below so that -o is refused both with no job step and with a
    // step other than --member.
    if (parsed.outputGiven && parsed.line.memberNumber < 0)
        refuse(parsed, failureOf("Option %s goes with --member: the file member K is coded into\n", parsed.outputGiven));
    if (!step) return;
    // Creating may be spelled out with --plan, so -c passes here; the stricter test for the other
    // two steps follows further down.
    if (parsed.actionGiven && parsed.line.action != Action::create) refuseCombination(parsed, parsed.actionGiven, step);
    if (parsed.filterGiven) refuseCombination(parsed, parsed.filterGiven, step);
    if (parsed.overwriteGiven) refuseCombination(parsed, parsed.overwriteGiven, step);
    // Since chooseJobStep admits a single step, what remains after this return is --member or
    // --assemble.
    if (parsed.line.planName) return;
    // Here even -c is refused, since these steps work from a plan that is already made.
    if (parsed.actionGiven) refuseCombination(parsed, parsed.actionGiven, step);
    // As refuse keeps the first failure, the order of this list decides which option is named when
    // several are wrong: "--member 0 -4 -T 2" is told about -4.
    for (const char* other : {parsed.levelGiven, parsed.threadsGiven, parsed.segmentSizeGiven, parsed.directoryGiven,
                              parsed.nullGiven, parsed.noRecursionGiven, parsed.nameGiven})
        if (other) refuse(parsed, failureOf("Option %s does not go with %s: the plan holds every choice\n", other, step));
    if (parsed.forceGiven && !parsed.line.assemble) refuseCombination(parsed, parsed.forceGiven, step);
}

// The checks of options that need or exclude another, once all are known.
void checkCombinations(ParsedLine& parsed) {
    // An action other than automatic was set by chooseAction, which also sets actionGiven. The
    // branches below that test for a certain action can therefore pass actionGiven to a message
    // without a null test.
    const Action action = parsed.line.action;
    // -f is let through with --help and --version, and with --assemble, which writes an archive
    // without -c being given. With no action at all it is refused, so "-f archive files" needs -c.
    if (parsed.forceGiven && action != Action::create && action != Action::help && action != Action::version &&
        !parsed.line.assemble)
        refuse(parsed, failureOf("Option %s goes with -c (--create): it lets a new archive replace an existing one\n",
                                 parsed.forceGiven));
    if (parsed.nullGiven && (action == Action::extract || action == Action::test || action == Action::list))
        refuseCombination(parsed, parsed.actionGiven, parsed.nullGiven);
    // Extracting and the automatic action pass, since the latter may turn out to read an archive.
    if (parsed.overwriteGiven && (action == Action::create || action == Action::test || action == Action::list))
        refuseCombination(parsed, parsed.actionGiven, parsed.overwriteGiven);
    if (parsed.noRecursionGiven && (action == Action::extract || action == Action::test || action == Action::list))
        refuseCombination(parsed, parsed.actionGiven, parsed.noRecursionGiven);
    if (parsed.decompressGiven && !parsed.filterGiven)
        refuse(parsed, failureOf("Option %s goes with --filter: it decodes standard input to standard output\n",
                                 parsed.decompressGiven));
    // A filter run takes its direction from --decompress, so no action may be named and action
    // stays automatic.
    if (parsed.filterGiven && parsed.actionGiven) refuseCombination(parsed, parsed.actionGiven, parsed.filterGiven);
    if (parsed.filterGiven && parsed.directoryGiven)
        refuseCombination(parsed, parsed.directoryGiven, parsed.filterGiven);
    // Level and name describe data being stored, so neither goes with decoding.
    if (parsed.decompressGiven && parsed.levelGiven) refuseCombination(parsed, parsed.levelGiven, parsed.decompressGiven);
    if (parsed.decompressGiven && parsed.nameGiven) refuseCombination(parsed, parsed.nameGiven, parsed.decompressGiven);
    if (parsed.nameGiven && (action == Action::extract || action == Action::test || action == Action::list))
        refuseCombination(parsed, parsed.actionGiven, parsed.nameGiven);
    // dataName is set in the same row as nameGiven, so it is not null here.
    if (parsed.nameGiven && !isDataNameText(parsed.line.dataName))
        refuse(parsed, failureOf("Bad name %s for standard input's data (one name without '/')\n",
                                 printableName(parsed.line.dataName).c_str()));
    // The checks above come first, so their messages win over those for the job steps.
    checkJobSteps(parsed);
    // Without an archive the run says that one is missing instead.
    if (parsed.directoryGiven && parsed.line.archiveName && (action == Action::test || action == Action::list))
        refuse(parsed, failureOf("%s: -C applies only to creating, extracting or comparing\n", parsed.line.directory));
}

}  // namespace

// Works in two passes: the loop applies options one by one until the archive name, "--" or a
// refusal, then checkCombinations judges them together. The strings in the result point into argv,
// which has to outlive it. For "zerva -C out a.zrv x" the loop stops at index 3, so archiveName is
// "a.zrv" and firstName is 4.
Expected<CommandLine> parseCommandLine(int argc, char** argv) {
    ParsedLine parsed;
    int next = 1;
    while (next < argc) {
        const char* argument = argv[next];
        if (argument[0] != '-' || argument[1] == '\0') break;  // the archive ("-" included)
        // next moves on before the option is handled, so it already stands on the argument that
        // may be its value.
        ++next;
        if (std::strcmp(argument, "--") == 0) {
            // next now stands on the archive, whatever that begins with. When "--" is the last
            // argument, archiveName stays nullptr.
            parsed.line.optionsEnded = true;
            break;
        }
        if (isLevelOption(argument)) {
            chooseLevel(parsed, argument);
            // Stopping at the first refusal means the user hears of the leftmost problem, and
            // nothing after it is applied.
            if (parsed.refusal) return *parsed.refusal;
            continue;
        }
        const RuleMatch match = matchRule(argument);
        if (!match.rule) return unknownOption(argument);
        const OptionRule& rule = *match.rule;
        const char* value = match.attachedValue;
        // Only a long form with '=' gets here, such as "--quiet=1"; matchRule has already turned
        // away "-q1". The rule's own name is shown, without the value.
        if (!rule.valueName && value) return failureOf("Option %s takes no value\n", printableName(rule.longForm).c_str());
        if (rule.valueName && !value) {
            if (next >= argc) return failureOf("Option %s needs %s\n", printableName(argument).c_str(), rule.valueName);
            // The next argument is taken whatever it looks like: in "-C -q archive" the directory
            // is "-q", and quiet is not set.
            value = argv[next++];
        }
        rule.apply(parsed, argument, value);
        if (parsed.refusal) return *parsed.refusal;
    }
    if (next < argc) {
        parsed.line.archiveName = argv[next];
        // With no names after the archive this equals argc, so it has to be compared with argc
        // before it is used as an index.
        parsed.line.firstName = next + 1;
    }
    // This has to follow the lines above, as one of the checks looks at archiveName.
    checkCombinations(parsed);
    if (parsed.refusal) return *parsed.refusal;
    return parsed.line;
}

// Only the form is judged, not whether the option would be accepted: "-C" without a value and
// "--quiet=1" both count, while "-cf" and "-" do not. It uses the same matching as
// parseCommandLine, so a new row in optionRules is known here as well.
bool isOptionWord(const char* argument) {
    if (std::strcmp(argument, "--") == 0 || isLevelOption(argument)) return true;
    return matchRule(argument).rule != nullptr;
}

}  // namespace zerva
