// Measures how much of a tree's gzip files the inflate filter's search
// reproduces: every .gz file under the directories given (by default
// /usr/share/doc and /usr/share/man) is scanned for deflate streams as the
// filter scans it, and each stream is searched for its parameters.
// Built as build/deflate_coverage (not installed).
// usage: deflate_coverage [--zlib-only] [--list] [DIRECTORY...]
//   --zlib-only: count only streams the zlib flavour reproduces
//   --list: name each file with a stream not reproduced
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "deflate/deflate_candidates.h"
#include "deflate/inflate_stream.h"
#include "deflate/stream_reproduction.h"

using namespace zerva;

namespace {

// Running totals that measureFile adds to for each file read and main prints once at the end. A
// file without any accepted stream still counts in files and fileBytes, but not in the reproduced
// totals.
struct Coverage {
    uint64_t files = 0;
    uint64_t fileBytes = 0;
    uint64_t filesReproduced = 0;       // every stream found in them reproduced
    uint64_t fileBytesReproduced = 0;
    uint64_t streamBytes = 0;           // raw deflate bytes of the streams found
    uint64_t streamBytesReproduced = 0;
    // The key is the text from describe, so everything that tells two parameter sets apart must
    // appear in that text.
    std::map<std::string, uint64_t> parameterUse;  // streams reproduced by each parameter set
};

// A gzip result is named by its level alone, such as "gzip -6". A zlib result needs all four
// values, such as "zlib 6 window 15 memory 8 strategy 0".
std::string describe(const DeflateParameters& p) {
    std::string text = p.flavour == DeflateFlavour::Gzip ? "gzip -" : "zlib ";
    text += std::to_string(p.level);
    if (p.flavour == DeflateFlavour::Zlib) {
        text += " window " + std::to_string(p.windowBits) + " memory " + std::to_string(p.memoryLevel) +
                " strategy " + std::to_string(static_cast<int>(p.strategy));
    }
    return text;
}

// When the file can't be opened, data still holds the previous file, so the caller must not use it
// after false.
bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& data) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    data.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) != 0) data.insert(data.end(), buffer, buffer + got);
    std::fclose(in);
    return true;
}

// The streams of one file, searched as the filter searches them.
// Whether every stream found in the file was reproduced.
bool measureFile(const std::vector<uint8_t>& data, bool zlibOnly, ReproductionSearch& search, Coverage& coverage) {
    std::vector<DeflateCandidate> candidates;
    findDeflateCandidates(data.data(), data.size(), CandidateScanLimits{}, candidates);
    InflatedStream stream;
    uint64_t previousEnd = 0;
    bool all = true;
    bool any = false;
    for (const DeflateCandidate& candidate : candidates) {
        // Skips candidates that lie inside a stream already accepted, so no byte is counted twice.
        // After a stream at offset 10 with 500 compressed bytes, previousEnd is 510: a candidate
        // at 300 is skipped, one at 510 is tried.
        if (candidate.streamOffset < previousEnd) continue;
        const uint8_t* start = data.data() + candidate.streamOffset;
        const size_t available = data.size() - static_cast<size_t>(candidate.streamOffset);
        inflateRawStream(start, available, InflateLimits{}, stream);
        // A rejected candidate leaves previousEnd alone, so a later one that overlaps it still
        // gets its turn.
        if (stream.status != InflateStatus::Inflated || stream.compressedSize == 0) continue;
        if (!containerCheckMatches(data.data(), data.size(), candidate, stream.bytes.data(), stream.bytes.size(),
                                   stream.compressedSize)) {
            continue;
        }
        any = true;
        previousEnd = candidate.streamOffset + stream.compressedSize;
        coverage.streamBytes += stream.compressedSize;
        // The container only suggests the flavour: a gzip container suggests Gzip, and other
        // kinds, or --zlib-only, suggest Zlib.
        const DeflateFlavour likely =
            !zlibOnly && candidate.kind == DeflateContainer::Gzip ? DeflateFlavour::Gzip : DeflateFlavour::Zlib;
        std::optional<DeflateParameters> found =
            findReproducingParameters(search, stream.bytes.data(), stream.bytes.size(), start, stream.compressedSize,
                                      ReproductionLimits{}, likely);
        // The flavour passed above is not relied on to exclude the other one, so under --zlib-only
        // a Gzip result is dropped here and counts as not reproduced.
        if (found && zlibOnly && found->flavour != DeflateFlavour::Zlib) found.reset();
        if (!found) {
            // The file has failed as a whole, but the loop goes on so that its remaining streams
            // still enter the byte totals.
            all = false;
            continue;
        }
        coverage.streamBytesReproduced += stream.compressedSize;
        coverage.parameterUse[describe(*found)]++;
    }
    coverage.files++;
    coverage.fileBytes += data.size();
    // A file in which no stream was accepted also returns false, and so --list names it too.
    if (!any || !all) return false;
    coverage.filesReproduced++;
    coverage.fileBytesReproduced += data.size();
    return true;
}

// An empty total gives 0.0 instead of dividing by zero; 1 of 4 gives 25.0.
double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

}  // namespace

int main(int argc, char** argv) {
    bool zlibOnly = false;
    bool list = false;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zlib-only") == 0) {
            zlibOnly = true;
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else {
            // Any other argument is taken as a directory, even one that begins with dashes.
            roots.emplace_back(argv[i]);
        }
    }
    if (roots.empty()) roots = {"/usr/share/doc", "/usr/share/man"};

    Coverage coverage;
    ReproductionSearch search;
    std::vector<uint8_t> data;
    for (const std::string& root : roots) {
        // With an error code, a root that can't be opened is reported and skipped instead of
        // throwing, and the other roots are still measured.
        std::error_code error;
        std::filesystem::recursive_directory_iterator walk(root, error), end;
        if (error) {
            std::fprintf(stderr, "%s: %s\n", root.c_str(), error.message().c_str());
            continue;
        }
        for (; walk != end; walk.increment(error)) {
            if (error) break;
            const std::filesystem::directory_entry& entry = *walk;
            // is_regular_file follows links, so symlinks are ruled out separately; otherwise a
            // linked file could be counted more than once.
            if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".gz") continue;
            // Unreadable files stay out of every total, including the file count.
            if (!readFile(entry.path(), data)) continue;
            // measureFile must stay on the left of the &&, since it does the counting and has to
            // run without --list too.
            if (!measureFile(data, zlibOnly, search, coverage) && list) {
                std::printf("not reproduced: %s (%zu bytes)\n", entry.path().c_str(), data.size());
            }
        }
    }
    std::printf("files: %llu, reproduced whole: %llu (%.1f %%)\n", (unsigned long long)coverage.files,
                (unsigned long long)coverage.filesReproduced, percent(coverage.filesReproduced, coverage.files));
    std::printf("file bytes: %llu, in files reproduced whole: %llu (%.1f %%)\n",
                (unsigned long long)coverage.fileBytes, (unsigned long long)coverage.fileBytesReproduced,
                percent(coverage.fileBytesReproduced, coverage.fileBytes));
    std::printf("deflate stream bytes: %llu, reproduced: %llu (%.1f %%)\n", (unsigned long long)coverage.streamBytes,
                (unsigned long long)coverage.streamBytesReproduced,
                percent(coverage.streamBytesReproduced, coverage.streamBytes));
    // The map is sorted by text, so the gzip lines come before the zlib ones.
    for (const auto& [parameters, streams] : coverage.parameterUse) {
        std::printf("  %s: %llu streams\n", parameters.c_str(), (unsigned long long)streams);
    }
    return 0;
}
