// The shared pieces of the fuzz targets (see fuzz_support.h).
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "stream/file_order.h"
#include "stream/filter_selection.h"
#include "framework/filter_type.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "predict/coding_state.h"

namespace zerva::fuzz {
namespace {

// Set after the directory has been made and entered; while it is empty, removeScratchDirectory has
// nothing to do.
std::string scratchPath;

void removeScratchDirectory() {
    if (scratchPath.empty()) return;
    std::error_code ignored;
    // Leaves the tree before deleting it, since the process is still standing in its "work"
    // directory.
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(scratchPath, ignored);
}

}  // namespace

// Run from /home/u, "-dict=a.dict" becomes "-dict=/home/u/a.dict", and an existing "corpus"
// becomes "/home/u/corpus". It must run before enterScratchDirectory, which changes the directory
// that relative paths start from.
void makePathArgumentsAbsolute(int* argc, char*** argv) {
    const std::string here = std::filesystem::current_path().string() + "/";
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        std::string option, path = arg;
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
            if (arg.rfind(flag, 0) == 0) {
                option = flag;
                path = arg.substr(option.size());
            }
        }
        // Other flags and bare words that name nothing on disk stay as they are. A path behind one
        // of the three options is rewritten even when it does not exist yet, as an artifact file
        // may not.
        if (path.empty() || path[0] == '/' || (option.empty() && (arg[0] == '-' || !std::filesystem::exists(path))))
            continue;
        (*argv)[i] = strdup((option + here + path).c_str());  // kept for the process
    }
}

void enterScratchDirectory(const char* purpose) {
    std::string pattern = temporaryDirectory() + "/zerva-fuzz-" + purpose + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so from here on pattern holds the real path.
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
        std::perror("zerva fuzz: scratch directory");
        std::abort();
    }
    scratchPath = pattern;
    // Exit handlers do not run on abort, so after a finding the directory and its files stay on
    // disk.
    std::atexit(removeScratchDirectory);
    // The extra level keeps "../outside" within the scratch directory and lets checkSentinels list
    // whatever appears beside "work".
    if (mkdir("work", 0777) != 0 || chdir("work") != 0) {
        std::perror("zerva fuzz: working directory");
        std::abort();
    }
}

void clearScratchDirectory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(".", ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

namespace {
constexpr char existingBytes[] = "bytes that were here before the run\n";
constexpr char outsideBytes[] = "a file outside the working directory\n";

std::string fileBytes(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    // This text differs from both sentinel contents, so a deleted file fails the comparison too.
    if (!f) return "(missing)";
    std::string bytes = readWholeStream(f);
    std::fclose(f);
    return bytes;
}
}  // namespace

void placeSentinels() {
    clearScratchDirectory();
    writeWholeFile("existing", reinterpret_cast<const uint8_t*>(existingBytes), sizeof existingBytes - 1);
    // Rewritten for each input, because clearing the working directory does not reach it.
    writeWholeFile("../outside", reinterpret_cast<const uint8_t*>(outsideBytes), sizeof outsideBytes - 1);
    if (symlink("../outside", "link") != 0 || symlink("../nowhere", "dangling") != 0) {
        std::perror("zerva fuzz: sentinel links");
        std::abort();
    }
}

void checkSentinels() {
    require(fileBytes("existing") == existingBytes, "an existing file was changed");
    require(fileBytes("../outside") == outsideBytes, "a file was written through a symbolic link");
    struct stat info;
    // lstat looks at the link itself; stat would follow it and miss a link replaced by a regular
    // file.
    require(lstat("link", &info) == 0 && S_ISLNK(info.st_mode), "a symbolic link was replaced");
    require(lstat("dangling", &info) == 0 && S_ISLNK(info.st_mode), "a dangling link was replaced");
    std::error_code ignored;
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator("..", ignored)) {
        const std::string name = entry.path().filename().string();
        // Creating a file through "dangling" would make "../nowhere", which is caught here.
        require(name == "work" || name == "outside", "a file was made outside the working directory");
        ++entries;
    }
    require(entries == 2, "the working directory or the outside file went missing");
}

void silenceStandardOutput() {
    if (std::getenv("ZERVA_FUZZ_VERBOSE")) return;
    // Text still buffered must go out before descriptor 1 is redirected, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

std::FILE* memoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("zerva-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    size_t done = 0;
    // write may take fewer bytes than asked. With size 0 the loop is skipped, so data may then be
    // null.
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    // fdopen does not truncate, even with "w", so the bytes just written remain. The stream now
    // owns the descriptor.
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) std::abort();
    return f;
}

void writeWholeFile(const char* name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    // fclose is checked as well, since buffered bytes may fail to reach the file until then.
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(name);
        std::abort();
    }
}

std::string readWholeStream(std::FILE* f) {
    std::string bytes;
    std::rewind(f);
    int c;
    while ((c = getc_unlocked(f)) != EOF) bytes.push_back(char(c));
    return bytes;
}

int32_t requireLevelZeroRoundTrip(const char* name) {
    std::FILE* original = std::fopen(name, "rb");
    require(original != nullptr, "the file to store cannot be opened");
    const std::string file = readWholeStream(original);
    std::rewind(original);

    // A creating run examines every file once, before coding.
    const std::vector<PlannedFile> planned = planStorage({name}, [](const std::string&) { return true; });
    std::FILE* archive = memoryFile(nullptr, 0);
    int32_t storedType;
    {
        ArithmeticCoder coder(CoderMode::compress, archive, 0);
        WrtState text;
        std::unique_ptr<StreamFilter> filter = makeCompressingFilter(planned.front().choice, coder, text);
        storedType = filter->compressFile(original, int32_t(file.size()));
        coder.flush();
    }
    std::fclose(original);

    std::rewind(archive);
    std::FILE* output = memoryFile(nullptr, 0);
    {
        // A new coder and WrtState, so that nothing but the archive bytes passes from the storing
        // half to the extracting half.
        ArithmeticCoder coder(CoderMode::decompress, archive, 0);
        WrtState text;
        // The type byte comes first in the stream and must be read before the filter can be
        // chosen.
        const int32_t readType = coder.decompressByte();
        require(readType == storedType, "the stored FilterType byte reads back differently");
        std::unique_ptr<StreamFilter> filter = makeDecodingFilter(readType, coder, text);
        require(filter->extractFile(output, name, int32_t(file.size())), "a stored file was not restored");
        // A leftover byte fails the first test; a decoder that ran past the stored bytes fails the
        // second.
        require(getc_unlocked(archive) == EOF && !coder.bodyExhausted(),
                "extraction did not use up exactly the stored stream");
    }
    require(readWholeStream(output) == file, "a stored file extracts differently");
    std::fclose(output);
    std::fclose(archive);
    return storedType;
}


void propertyFailed(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "zerva fuzz: property failed: %s\n", what);
    std::abort();
}

}  // namespace zerva::fuzz
