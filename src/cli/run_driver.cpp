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

// Create mode: the names given, or those on standard input, then the
// header and the coding pass.
Expected<int> createNewArchive(const CommandLine& line, const std::vector<std::string>& names, bool namesFollowed,
                               NewArchive& newArchive, const RunClock& clock) {
    bool everyNameTaken = true;
    const std::vector<std::string> given =
        namesFollowed ? names : namesFromStandardInput(line.archiveName, line.nullSeparated, everyNameTaken);
    // An empty list is most likely a mistyped extraction: no archive.
    if (given.empty()) return failureOf("%s: no files to store\n", line.archiveName);
    // Directories given are walked once, before the archive in work
    // exists (so it is never stored), and the total of what they hold
    // decides whether the archive is segmented.
    WalkedNames walked = walkNames(given);
    SegmentRequest segments = segmentRequestFor(line, walked.files);
    segments.standardOutput = newArchive.standardOutput;
    segments.extensions = line.extensions ? knownExtensions : 0;
    segments.progressOnTerminal = progressOnTerminal(line);
    segments.clock = clock;
    if (segments.segmentSize != 0) {
        const Expected<int> status = createSegmentedArchive(line.archiveName, line.option, std::move(walked), segments);
        if (!status) return status;
        return everyNameTaken ? status.value() : 1;
    }
    const uint32_t extensions = line.extensions ? knownExtensions : 0;
    Expected<WrittenHeader> written =
        writeArchiveHeader(line.archiveName, line.option, std::move(walked), newArchive, extensions);
    if (!written) return written.takeFailure();
    if (!everyNameTaken) written->everyFileListed = false;
    return runCreatingPass(line.archiveName, std::move(*written), &newArchive, progressOnTerminal(line), clock);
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
    if (line.directory) return failureOf("%s: -C applies only to extracting or comparing\n", line.directory);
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
Expected<std::FILE*> copyOfInput(const char* shown, ArchiveInput& input) {
    const std::string temporary = temporaryDirectory();
    const char* directory = temporary.c_str();
    // A failure names what the file was for: "copy of the segmented archive in DIR: ...".
    const std::string place = std::string("copy of the segmented archive in ") + directory;
    std::FILE* copy = openTemporaryFile();
    if (!copy) return systemFailureOf(place.c_str());
    reportError("%s: a segmented archive is read from a copy in %s\n", shown, directory);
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
        Expected<std::FILE*> copy = copyOfInput(shown, input);
        if (!copy) return copy.takeFailure();
        const SegmentedAction action = line.action == Action::test   ? SegmentedAction::test
                                       : line.action == Action::list ? SegmentedAction::list
                                                                     : SegmentedAction::extract;
        Expected<int> targetDirectory =
            action == SegmentedAction::extract ? targetDirectoryOf(line.directory) : Expected<int>(AT_FDCWD);
        if (!targetDirectory) return targetDirectory.takeFailure();
        return readSegmentedArchive(shown, *copy, chosen, {action, *targetDirectory, line.threads, nullptr, progressOnTerminal(line), clock});
    }
    if (line.action == Action::list) return listStandardInput(shown, input, chosen);
    const bool testing = line.action == Action::test;
    Expected<int> targetDirectory = testing ? Expected<int>(AT_FDCWD) : targetDirectoryOf(line.directory);
    if (!targetDirectory) return targetDirectory.takeFailure();
    return readArchiveFromPipe(shown, input, testing, *targetDirectory, chosen, line.quiet, clock);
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
        return readSegmentedArchive(shown, existing, chosen, {action, AT_FDCWD, line.threads, nullptr, progressOnTerminal(line), clock});
    }
    if (line.action == Action::test)
        return runTestPass(shown, existing, chosen, ReadingOptions{line.quiet, false, progressOnTerminal(line), clock});
    return listArchive(shown, existing, chosen);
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
        if (isSegmentedArchive(existing) && line.overwrite) {
            std::fclose(existing);
            return failureOf("%s: --overwrite applies only to a single-stream archive\n", shown);
        }
        if (isSegmentedArchive(existing))
            return readSegmentedArchive(shown, existing, chosen,
                                        {SegmentedAction::extract, *targetDirectory, line.threads, nullptr,
                                         progressOnTerminal(line), start.clock});
        return runCodingPass(shown, existing, CoderMode::decompress, chosen, *targetDirectory,
                             ReadingOptions{line.quiet, line.overwrite, progressOnTerminal(line), start.clock});
    }
    if (openError != ENOENT || line.action == Action::extract) {
        errno = openError;
        return openFailureOf(shown);
    }
    if (line.directory)
        return failureOf("%s: -C applies only to extracting or comparing (%s does not exist)\n", line.directory,
                         archiveName);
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
