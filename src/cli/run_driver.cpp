// One run of the program: the command line taken apart, the decision
// whether the run creates, extracts, compares, tests or lists, and which
// kind of archive it is, on a file or a pipe.  Every failure comes back
// here as a value; only runProgram prints the last words.
#include "cli/run_driver.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive_listing.h"
#include "archive/archive_reader.h"
#include "archive/archive_stream.h"
#include "archive/archive_writer.h"
#include "archive/pipe_reader.h"
#include "cli/command_line.h"
#include "cli/name_input.h"
#include "cli/segment_request.h"
#include "cli/standard_input_data.h"
#include "files/file_access.h"
#include "files/name_choice.h"
#include "files/target_directory.h"
#include "files/tree_walk.h"
#include "files/work_file.h"
#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "format/segmented_header.h"
#include "framework/filter_type.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "platform/printable_name.h"
#include "segments/segmented_reader.h"
#include "segments/member_jobs.h"
#include "segments/segmented_writer.h"
#include "platform/temporary_file.h"

namespace zerva {

namespace {

// The directory in which an archive is extracted or compared: the current
// one, or the one given with -C, made when it does not exist (one note).
Expected<int> targetDirectoryOf(const char* name) {
    if (!name) return AT_FDCWD;
    bool made = false;
    Expected<int> directory = openTargetDirectory(name, true, made);
    if (made) reportError("-C %s: directory made\n", printableName(name).c_str());
    return directory;
}

// No archive name: the usage text, unless the options asked for something
// that needs an archive; a script whose archive variable came out empty
// must not take the usage text for a test that passed.
int answerMissingArchive(const CommandLine& line) {
    switch (line.action) {
    case Action::test: reportError("No archive to test\n"); return 1;
    case Action::list: reportError("No archive to list\n"); return 1;
    case Action::create: reportError("No archive to create\n"); return 1;
    case Action::extract: reportError("No archive to extract\n"); return 1;
    default: break;
    }
    if (line.directory) {
        reportError("No archive to extract into %s\n", line.directory);
        return 1;
    }
    printUsage();
    return 0;
}

// Whether standard input may hold names a user meant for a new archive: a
// pipe, or a file with bytes left (not a terminal, not /dev/null).
bool inputMayHoldNames() {
    struct stat info;
    if (isatty(STDIN_FILENO) || fstat(STDIN_FILENO, &info) != 0) return false;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) return false;
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && info.st_size > at;
}




// The lines a run prints are its answer (a listing, a test's verdicts, the
// usage text): lost on a full disk or a closed pipe, they end the run with
// status 1, as for any other file that could not be written.
// The cause is known only when the last flush is the one that fails.
bool standardOutputWritten() {
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return true;
    if (flushed)
        reportError("standard output: write error\n");
    else
        reportSystemError("standard output");
    return false;
}

// What a run that answers on standard output shows: a listing, a test's
// verdicts, the usage text or the version; nullptr for a run whose result
// is the files it writes.
const char* answerShown(const CommandLine& line) {
    switch (line.action) {
    case Action::list: return "listing";
    case Action::test: return "test's results";
    case Action::help: return "usage text";
    case Action::version: return "version";
    default: break;
    }
    return line.archiveName || line.directory ? nullptr : "usage text";
}

// Standard output closed when the program started (now /dev/null): the
// answer of such a run would reach no one, which is no success.
bool answerCanBeShown(const CommandLine& line, const StandardDescriptors& descriptors) {
    const char* answer = answerShown(line);
    if (!answer || !descriptors.wasClosed(STDOUT_FILENO)) return true;
    reportError("standard output: closed when the program started, so the %s would be shown nowhere\n", answer);
    return false;
}

// Only on a terminal is the progress counter drawn (in a log or a pipe it
// would be noise), and not with -q.
bool progressOnTerminal(const CommandLine& line) { return !line.quiet && isatty(STDOUT_FILENO) != 0; }

bool sameTerminal(int one, int other) {
    struct stat first, second;
    return isatty(one) && isatty(other) && fstat(one, &first) == 0 && fstat(other, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

// The run's progress line goes to standard error when it is a terminal,
// except with -q and in filter mode (tar's run has a line of its own).
ProgressLineTarget progressLineOf(const CommandLine& line) {
    ProgressLineTarget target;
    if (line.quiet || line.filter || !isatty(STDERR_FILENO)) return target;
    target.descriptor = STDERR_FILENO;
    target.sharedWithFileLines = sameTerminal(STDOUT_FILENO, STDERR_FILENO);
    return target;
}

// The names given after a new archive's name.  One that is one of the
// program's options was most likely meant as one, put after the archive:
// the run stops before anything is made.  A "--" among them (or before the
// archive) ends that check, and is not a name itself.
Expected<std::vector<std::string>> namesToStore(const CommandLine& line, const std::vector<std::string>& names) {
    if (line.optionsEnded) return names;
    std::vector<std::string> taken;
    taken.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        if (std::strcmp(name, "--") == 0) {
            taken.insert(taken.end(), names.begin() + std::ptrdiff_t(i) + 1, names.end());
            break;
        }
        if (isOptionWord(name)) {
            const std::string shown = printableName(name);
            return failureOf("%s: options go before the archive name (use -- for a file named %s)\n", shown.c_str(),
                             shown.c_str());
        }
        taken.push_back(names[i]);
    }
    return taken;
}

// The directory the run works in.
Expected<std::string> currentDirectory() {
    std::string here(size_t(4096), '\0');
    while (!getcwd(&here[0], here.size())) {
        if (errno != ERANGE) return systemFailureOf("the current directory");
        here.resize(here.size() * 2);
    }
    here.resize(std::strlen(here.c_str()));
    return here;
}

// With -C DIR a new archive's names are taken inside DIR, and its own
// name where the command runs, as tar does: the run works in DIR from here
// on, and a relative archive name is given the directory it was run in.
// Returns the name the archive is made under.
Expected<std::string> enterDirectoryOfNames(const CommandLine& line, const NewArchive& newArchive) {
    std::string archive = line.archiveName;
    if (!line.directory) return archive;
    if (newArchive.standardOutput < 0 && archive[0] != '/') {
        Expected<std::string> here = currentDirectory();
        if (!here) return here.takeFailure();
        archive = joinedName(*here, archive);
    }
    if (chdir(line.directory) != 0) return systemFailureOf(line.directory);
    return archive;
}

// Create mode: the names given, or those on standard input, then the
// header and the coding pass.
Expected<int> createNewArchive(const CommandLine& line, const std::vector<std::string>& names, bool namesFollowed,
                               NewArchive& newArchive, const RunClock& clock) {
    bool everyNameTaken = true;
    Expected<std::vector<std::string>> fromLine = namesToStore(line, names);
    if (!fromLine) return fromLine.takeFailure();
    std::vector<std::string> given =
        namesFollowed ? *fromLine : namesFromStandardInput(line.archiveName, line.nullSeparated, everyNameTaken);
    // "-" stores the data of standard input as one file: it is spooled,
    // and the run takes it inside the spool's directory.
    SpooledInput spooled;
    CommandLine placedLine = line;
    const bool dataFromInput = namesFollowed && std::find(given.begin(), given.end(), "-") != given.end();
    if (dataFromInput && line.planName)
        return failureOf("-: standard input's data cannot be planned (member jobs read files)\n");
    if (dataFromInput) {
        if (given.size() != 1) return failureOf("-: standard input's data is stored alone (give no other names with it)\n");
        if (line.directory) return failureOf("-: standard input's data is not taken inside -C %s\n", line.directory);
        const std::string name = line.dataName ? line.dataName : "-";
        if (Outcome failed = spooled.spool(name)) return *failed;
        placedLine.directory = spooled.directory().c_str();
        given = {name};
    } else if (line.dataName) {
        return failureOf("Option --name goes with - as the file name (standard input's data)\n");
    }
    // An empty list is most likely a mistyped extraction: no archive.  When
    // the run chose to create because no archive had the name, the name
    // may be the mistyped one.
    if (given.empty()) {
        const bool archiveWasSought = line.action == Action::automatic && newArchive.standardOutput < 0;
        return failureOf("%s: no files to store%s\n", line.archiveName,
                         archiveWasSought ? " (no archive of that name)" : "");
    }
    Expected<std::string> placed = enterDirectoryOfNames(placedLine, newArchive);
    if (!placed) return placed.takeFailure();
    const char* archiveName = placed->c_str();
    // Directories given are walked once, before the archive in work
    // exists (so it is never stored), and the total of what they hold
    // decides whether the archive is segmented.
    WalkedNames walked = walkNames(given, {}, line.noRecursion ? Recursion::none : Recursion::walk);
    SegmentRequest segments = segmentRequestFor(line, walked.files);
    segments.standardOutput = newArchive.standardOutput;
    segments.extensions = line.extensions ? knownExtensions : 0;
    segments.progressOnTerminal = progressOnTerminal(line);
    segments.clock = clock;
    segments.quiet = line.quiet;
    segments.progressLine = progressLineOf(line);
    if (line.planName) {
        Expected<std::string> here = currentDirectory();
        if (!here) return here.takeFailure();
        const Expected<int> status =
            writeArchivePlan(line.planName, line.planShown, archiveName, line.option, std::move(walked), segments, *here);
        if (!status) return status;
        return everyNameTaken ? status.value() : 1;
    }
    if (segments.segmentSize != 0) {
        const Expected<int> status = createSegmentedArchive(archiveName, line.option, std::move(walked), segments);
        if (!status) return status;
        return everyNameTaken ? status.value() : 1;
    }
    const uint32_t extensions = line.extensions ? knownExtensions : 0;
    Expected<WrittenHeader> written =
        writeArchiveHeader(archiveName, line.option, std::move(walked), newArchive, extensions);
    if (!written) return written.takeFailure();
    if (!everyNameTaken) written->everyFileListed = false;
    newArchive.progressLine = progressLineOf(line);
    return runCreatingPass(archiveName, std::move(*written), &newArchive, progressOnTerminal(line), clock);
}

// The descriptor standard output had, and /dev/null in its place, so that
// the lines of a run (file lines, the summary) go nowhere: in filter mode
// standard output carries the data.
Expected<int> setStandardOutputAside() {
    const int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output < 0 || nothing < 0 || dup2(nothing, STDOUT_FILENO) < 0) {
        const Failure failure = systemFailureOf("standard output");
        if (output >= 0) close(output);
        if (nothing >= 0) close(nothing);
        return failure;
    }
    close(nothing);
    return output;
}

Expected<int> readStandardInput(const CommandLine& line, const std::vector<std::string>& names, const char* shown,
                                const RunClock& clock);

// --filter, as tar -I runs it: standard input's data coded to standard
// output as an archive that stores it as one file ("-", or --name), or
// with -d such an archive decoded and its file written to standard
// output once its checksum matched.  Only failures are said.
Expected<int> runFilter(const CommandLine& line, const RunClock& clock) {
    if (line.archiveName)
        return failureOf("%s: --filter takes no names (it reads standard input and writes standard output)\n",
                         printableName(line.archiveName).c_str());
    if (line.decompress ? isatty(STDIN_FILENO) : isatty(STDOUT_FILENO))
        return failureOf(line.decompress ? "will not read an archive from a terminal\n"
                                         : "will not write an archive to a terminal\n");
    Expected<int> output = setStandardOutputAside();
    if (!output) return output.takeFailure();
    signal(SIGPIPE, SIG_IGN);
    CommandLine filtering = line;
    filtering.archiveName = "-";
    filtering.optionsEnded = true;
    if (!line.decompress) {
        NewArchive newArchive;
        newArchive.standardOutput = *output;
        filtering.action = Action::create;
        return createNewArchive(filtering, {"-"}, true, newArchive, clock);
    }
    DecodingDirectory decoded;
    if (Outcome failed = decoded.make()) return *failed;
    filtering.action = Action::extract;
    filtering.directory = decoded.path().c_str();
    Expected<int> status = readStandardInput(filtering, {}, "standard input", clock);
    if (!status || *status != 0) return status;
    if (Outcome failed = writeSoleFile(decoded.path(), *output)) return *failed;
    if (close(*output) != 0) return systemFailureOf("standard output");
    return 0;
}

// An archive named "-", /dev/stdin or /dev/stdout is standard input or
// output.  "-" is the output of a new archive when -c is given or names
// follow it ("zerva - FILE... > a.zrv") without -C, and the input
// otherwise.
enum class StandardArchive { none, output, input };

Expected<StandardArchive> standardArchiveOf(const CommandLine& line, bool namesFollowed) {
    const char* name = line.archiveName;
    const bool dash = std::strcmp(name, "-") == 0;
    if (dash || std::strcmp(name, "/dev/stdout") == 0) {
        // With -C the run can only read.
        const bool automaticCreate = line.action == Action::automatic && !line.directory && (namesFollowed || !dash);
        if (line.action == Action::create || automaticCreate) return StandardArchive::output;
        if (!dash) return failureOf("%s: an archive is not read from standard output\n", name);
        return StandardArchive::input;
    }
    if (std::strcmp(name, "/dev/stdin") != 0) return StandardArchive::none;
    if (line.action == Action::create) return failureOf("%s: an archive is not written to standard input\n", name);
    return StandardArchive::input;
}

// A new archive on standard output, never on a terminal; the lines of the
// run go to standard error, and a closed pipe is a failed write (status 1).
Expected<int> createOnStandardOutput(const CommandLine& line, const std::vector<std::string>& names,
                                     bool namesFollowed, const RunClock& clock) {
    if (isatty(STDOUT_FILENO)) return failureOf("will not write an archive to a terminal\n");
    NewArchive newArchive;
    newArchive.quiet = line.quiet;
    newArchive.standardOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (newArchive.standardOutput < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return systemFailureOf("standard output");
    signal(SIGPIPE, SIG_IGN);
    return createNewArchive(line, names, namesFollowed, newArchive, clock);
}

// A segmented archive from a pipe needs its index, which comes after the
// header, before any member: it is copied to a file without a name in
// $TMPDIR (or /tmp) and read from there.
// In filter mode the copy is not said: only failures are.
Expected<std::FILE*> copyOfInput(const char* shown, ArchiveInput& input, bool said) {
    const std::string temporary = temporaryDirectory();
    const char* directory = temporary.c_str();
    // A failure names what the file was for: "copy of the segmented archive in DIR: ...".
    const std::string place = std::string("copy of the segmented archive in ") + directory;
    std::FILE* copy = openTemporaryFile();
    if (!copy) return systemFailureOf(place.c_str());
    if (said) reportError("%s: a segmented archive is read from a copy in %s\n", shown, directory);
    const auto failed = [&](const char* what) {
        const Failure failure = systemFailureOf(what);
        std::fclose(copy);
        return failure;
    };
    std::vector<char> buffer(size_t(64) * 1024);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), input.file())) > 0;) {
        if (std::fwrite(buffer.data(), 1, n, copy) != n) return failed(place.c_str());
    }
    if (std::ferror(input.file())) return failed(shown);
    if (std::fflush(copy) != 0 || fseeko(copy, 0, SEEK_SET) != 0) return failed(place.c_str());
    std::fclose(input.file());
    return copy;
}

// A listing from a pipe: the header, then the trailer among the last bytes.
Expected<int> listStandardInput(const char* shown, ArchiveInput& input, const NameChoice& chosen) {
    ArchiveHeader header;
    readArchiveHeader(input.file(), header);
    // However many files, their trailer's checksums and metadata stay.
    input.holdBack(zvc2MinimumSize(uint32_t(header.files.size())), nullptr);
    if (!input.readToEnd()) return systemFailureOf(shown);
    std::FILE* image = memoryFile(header.bytes + input.bytesFrom(header.bodyStart()));
    if (!image) return systemFailureOf("memory file for the archive's end");
    std::fclose(input.file());
    return listArchive(shown, image, chosen);
}

// An archive read from standard input, once, without seeking: decoded as it
// comes (the trailer held back), or for a listing, the header and then the
// trailer among the last bytes.
Expected<int> readStandardInput(const CommandLine& line, const std::vector<std::string>& names, const char* shown,
                                const RunClock& clock) {
    if (isatty(STDIN_FILENO)) return failureOf("will not read an archive from a terminal\n");
    if (line.overwrite) return failureOf("--overwrite applies only to an archive file, not to standard input\n");
    const NameChoice chosen = chooseNames(names, isOptionWord);
    ArchiveInput input(STDIN_FILENO);
    if (!input.file()) return systemFailureOf(shown);
    if (input.beginsWith(segmentedPrefix)) {
        Expected<std::FILE*> copy = copyOfInput(shown, input, !line.filter);
        if (!copy) return copy.takeFailure();
        const SegmentedAction action = line.action == Action::test   ? SegmentedAction::test
                                       : line.action == Action::list ? SegmentedAction::list
                                                                     : SegmentedAction::extract;
        Expected<int> targetDirectory =
            action == SegmentedAction::extract ? targetDirectoryOf(line.directory) : Expected<int>(AT_FDCWD);
        if (!targetDirectory) return targetDirectory.takeFailure();
        return readSegmentedArchive(shown, *copy, chosen, {action, *targetDirectory, line.threads, nullptr, progressOnTerminal(line), clock, line.quiet, false, progressLineOf(line)});
    }
    if (line.action == Action::list) return listStandardInput(shown, input, chosen);
    const bool testing = line.action == Action::test;
    Expected<int> targetDirectory = testing ? Expected<int>(AT_FDCWD) : targetDirectoryOf(line.directory);
    if (!targetDirectory) return targetDirectory.takeFailure();
    return readArchiveFromPipe(shown, input, testing, *targetDirectory, chosen, line.quiet, clock, progressLineOf(line));
}

bool holdsEmptyName(const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), std::string()) != names.end();
}

// Testing and listing read an archive that must exist; they never create
// one, and write no file anywhere.
Expected<int> testOrList(const CommandLine& line, std::FILE* existing, int openError, const char* shown,
                         const NameChoice& chosen, const RunClock& clock) {
    if (!existing) {
        errno = openError;
        return openFailureOf(shown);
    }
    if (isSegmentedArchive(existing)) {
        const SegmentedAction action = line.action == Action::test ? SegmentedAction::test : SegmentedAction::list;
        return readSegmentedArchive(shown, existing, chosen, {action, AT_FDCWD, line.threads, nullptr, progressOnTerminal(line), clock, line.quiet, false, progressLineOf(line)});
    }
    if (line.action == Action::test)
        return runTestPass(shown, existing, chosen, ReadingOptions{line.quiet, false, progressOnTerminal(line), clock, progressLineOf(line)});
    return listArchive(shown, existing, chosen);
}

// --plan, --member and --assemble.  The plan's name is kept from where the
// run starts (-C moves the run to the names).
Expected<int> runJobStep(const CommandLine& line, int argc, char** argv, const RunClock& clock) {
    const char* step = line.planName ? "--plan" : line.assemble ? "--assemble" : "--member";
    if (!line.archiveName)
        return failureOf(line.planName ? "No archive to plan\n" : "%s: no plan named\n", step);
    if (line.archiveName[0] == '\0') return failureOf("empty name given as the %s\n", line.planName ? "archive" : "plan");
    const bool namesFollowed = line.firstName < argc;
    const std::vector<std::string> names(argv + std::min(line.firstName, argc), argv + argc);
    if (!line.planName) {
        if (namesFollowed) return failureOf("%s: takes the plan alone (no names after it)\n", step);
        if (line.assemble) return assembleArchive(line.archiveName, line.force);
        return runMemberJob(line.archiveName, uint64_t(line.memberNumber), line.outputName);
    }
    const char* archive = line.archiveName;
    if (std::strcmp(archive, "-") == 0 || std::strcmp(archive, "/dev/stdout") == 0 ||
        std::strcmp(archive, "/dev/stdin") == 0)
        return failureOf("%s: a planned archive is a file (its members are assembled into it)\n", archive);
    std::string planName = line.planName;
    if (planName[0] != '/') {
        Expected<std::string> here = currentDirectory();
        if (!here) return here.takeFailure();
        planName = joinedName(*here, planName);
    }
    CommandLine planning = line;
    planning.planName = planName.c_str();
    planning.planShown = line.planName;
    planning.action = Action::create;
    NewArchive newArchive;
    return createNewArchive(planning, names, namesFollowed, newArchive, clock);
}

Expected<int> runArguments(int argc, char** argv, const ProgramStart& start) {
    installWorkFileCleanup();
    Expected<CommandLine> parsed = parseCommandLine(argc, argv);
    if (!parsed) return parsed.takeFailure();
    const CommandLine& line = *parsed;
    if (!answerCanBeShown(line, start.descriptors)) return 1;
    if (line.action == Action::help) {
        printUsage();
        return 0;
    }
    if (line.action == Action::version) {
        printVersion();
        return 0;
    }
    if (line.filter) return runFilter(line, start.clock);
    if (line.memberNumber >= 0 || line.assemble || line.planName) return runJobStep(line, argc, argv, start.clock);
    if (!line.archiveName) return answerMissingArchive(line);
    const char* archiveName = line.archiveName;
    if (archiveName[0] == '\0') return failureOf("empty name given as the archive\n");
    const bool namesFollowed = line.firstName < argc;
    const std::vector<std::string> names(argv + std::min(line.firstName, argc), argv + argc);
    const NameChoice chosen = chooseNames(names, isOptionWord);
    // An archive read here may come from elsewhere under any name (a loop
    // over downloaded files): its name goes into messages escaped.
    const std::string shownName = printableName(archiveName);
    const char* shown = shownName.c_str();

    Expected<StandardArchive> standard = standardArchiveOf(line, namesFollowed);
    if (!standard) return standard.takeFailure();
    switch (*standard) {
    case StandardArchive::output: return createOnStandardOutput(line, names, namesFollowed, start.clock);
    case StandardArchive::input:
        if (holdsEmptyName(names)) return failureOf("empty name\n");
        return readStandardInput(line, names, shown, start.clock);
    case StandardArchive::none: break;
    }

    // -c never reads an archive: one that is there stops the run before
    // anything is read, unless -f lets the new one replace it.
    NewArchive newArchive;
    newArchive.quiet = line.quiet;
    if (line.action == Action::create) {
        struct stat info;
        if (!line.force && lstat(archiveName, &info) == 0)
            return failureOf("%s: archive exists (use -f to replace it)\n", shown);
        newArchive.replace = line.force;
        return createNewArchive(line, names, namesFollowed, newArchive, start.clock);
    }

    std::FILE* existing = openRegularFile(AT_FDCWD, archiveName);
    const int openError = existing ? 0 : errno;
    // Names that choose stored files: an empty one would choose every file,
    // as "/" does.
    if ((existing || line.action != Action::automatic) && holdsEmptyName(names)) {
        if (existing) std::fclose(existing);
        return failureOf("empty name\n");
    }
    if (line.action == Action::test || line.action == Action::list)
        return testOrList(line, existing, openError, shown, chosen, start.clock);

    if (existing) {
        // A level is for a new archive: the user meant to create one, and
        // comparing instead would drop the level without a word.
        if (line.levelGiven && line.action == Action::automatic) {
            std::fclose(existing);
            return failureOf("%s: archive exists (use -c -f to replace it, or leave out the level to compare)\n",
                             shown);
        }
        // The same command run twice (a backup made from a list of names)
        // reads the archive the first run made: say so, once.
        if (line.action == Action::automatic && !namesFollowed && inputMayHoldNames())
            reportError(
                "%s: the archive exists and is read; the names on standard input are not (use -c -f to "
                "make it anew)\n",
                shown);
        Expected<int> targetDirectory = targetDirectoryOf(line.directory);
        if (!targetDirectory) {
            std::fclose(existing);
            return targetDirectory.takeFailure();
        }
        if (isSegmentedArchive(existing))
            return readSegmentedArchive(shown, existing, chosen,
                                        {SegmentedAction::extract, *targetDirectory, line.threads, nullptr,
                                         progressOnTerminal(line), start.clock, line.quiet, line.overwrite, progressLineOf(line)});
        return runCodingPass(shown, existing, CoderMode::decompress, chosen, *targetDirectory,
                             ReadingOptions{line.quiet, line.overwrite, progressOnTerminal(line), start.clock, progressLineOf(line)});
    }
    if (openError != ENOENT || line.action == Action::extract) {
        errno = openError;
        return openFailureOf(shown);
    }
    return createNewArchive(line, names, namesFollowed, newArchive, start.clock);
}

}  // namespace

int runProgram(int argc, char** argv, const ProgramStart& start) {
    Expected<int> status = 1;
    try {
        status = runArguments(argc, argv, start);
    } catch (const StreamFailure& failure) {
        // The one stream of the run could not go on: the run ends.
        status = Failure{failure.message, 1};
    }
    if (!status) {
        // The last words of a run that could not go on.
        std::fflush(stdout);
        std::fputs(status.failure().message.c_str(), stderr);
        return status.failure().status;
    }
    return standardOutputWritten() ? *status : 1;
}

}  // namespace zerva
