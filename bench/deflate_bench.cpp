// Measures the deflate layer on real files.  "speed FILE..." times the
// encoder and the system's zlib at levels 6 and 9 on each file (the fastest
// of a few runs) and checks that both give the same bytes.  "scan FILE..."
// times the candidate scan.  "reproduce" reads names of gzip files from
// standard input, inflates their members and says how many the
// reproduction search makes again, with which parameters.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "deflate/deflate_candidates.h"
#include "deflate/deflate_encoder.h"
#include "deflate/inflate_stream.h"
#include "deflate/stream_reproduction.h"

namespace {

using namespace zerva;
using Clock = std::chrono::steady_clock;

// fastestSeconds repeats the work this many times and reports the lowest time, so a higher value
// steadies the figures and lengthens the run in proportion.
constexpr int kRuns = 3;

// Replaces the contents of bytes with the whole file, read in 64 KiB pieces. An empty file gives
// true and an empty vector; when the open fails, bytes keeps its old contents.
bool readFile(const std::string& name, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    bytes.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return true;
}

// The negative window size asks zlib for a raw stream without header or checksum, the form that
// deflateRaw's output is compared with. The strategy goes over as a plain number, so the
// enumerators must keep zlib's numbering.
std::vector<uint8_t> zlibDeflate(const std::vector<uint8_t>& data, const DeflateParameters& p) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, p.level, Z_DEFLATED, -p.windowBits, p.memoryLevel, static_cast<int>(p.strategy));
    // Room for the worst case, so that the single deflate call with Z_FINISH can write the whole
    // stream without a loop for more output.
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Other work on the machine can only add time, so the minimum is the closest to the true cost. run
// is called kRuns times and must start afresh each time; what its last call leaves behind is what
// the caller then prints or compares.
template <typename Run>
double fastestSeconds(Run run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const Clock::time_point start = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    return best;
}

// One encoder and one output vector serve all files and levels, while zlib's time includes setting
// up its state and allocating its buffer on each run. The first unreadable file ends the run with
// status 1, after the rows already printed. A difference in bytes shows as NO in its row and
// leaves the status at 0.
int measureSpeed(int count, char** names) {
    DeflateEncoder encoder;
    std::vector<uint8_t> ours;
    std::vector<uint8_t> theirs;
    std::printf("%-28s %10s %5s %12s %12s %10s %s\n", "file", "bytes", "level", "ours MB/s", "zlib MB/s", "ratio",
                "same bytes");
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> data;
        if (!readFile(names[i], data)) {
            std::fprintf(stderr, "%s: cannot be read\n", names[i]);
            return 1;
        }
        for (int level : {6, 9}) {
            const DeflateParameters p = {level, 15, 8, DeflateStrategy::Default};
            const double oursSeconds = fastestSeconds([&] { deflateRaw(encoder, data.data(), data.size(), p, ours); });
            const double zlibSeconds = fastestSeconds([&] { theirs = zlibDeflate(data, p); });
            const double megabytes = static_cast<double>(data.size()) / 1e6;
            // The ratio is output over input: 250 bytes from 1000 print as 25.000%.
            std::printf("%-28s %10zu %5d %12.1f %12.1f %9.3f%% %s\n", names[i], data.size(), level,
                        megabytes / oursSeconds, megabytes / zlibSeconds,
                        100.0 * static_cast<double>(ours.size()) / static_cast<double>(data.size()),
                        ours == theirs ? "yes" : "NO");
        }
    }
    return 0;
}

int measureScan(int count, char** names) {
    std::vector<DeflateCandidate> candidates;
    std::printf("%-28s %10s %10s %12s\n", "file", "bytes", "candidates", "scan MB/s");
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> data;
        if (!readFile(names[i], data)) {
            std::fprintf(stderr, "%s: cannot be read\n", names[i]);
            return 1;
        }
        // The list is emptied inside the timed run, so each run begins with no candidates and the
        // count printed below belongs to the last one.
        const double seconds = fastestSeconds([&] {
            candidates.clear();
            findDeflateCandidates(data.data(), data.size(), CandidateScanLimits{}, candidates);
        });
        std::printf("%-28s %10zu %10zu %12.1f\n", names[i], data.size(), candidates.size(),
                    static_cast<double>(data.size()) / 1e6 / seconds);
    }
    return 0;
}

// The text doubles as the map key in measureReproduction, so sets that differ in any one field get
// separate rows. The strategy indexes the table and must lie between 0 and 4.
std::string describe(const DeflateParameters& p) {
    static const char* const kStrategies[] = {"default", "filtered", "huffman-only", "rle", "fixed"};
    return "level " + std::to_string(p.level) + ", window " + std::to_string(p.windowBits) + ", memory " +
           std::to_string(p.memoryLevel) + ", " + kStrategies[static_cast<int>(p.strategy)];
}

// Sums for one outcome row. The total over input files uses the same type, with members counting
// files and compressedBytes their full sizes.
struct Tally {
    uint64_t members = 0;
    uint64_t compressedBytes = 0;
    uint64_t inflatedBytes = 0;
};

// A name that cannot be read is passed over and not counted. The buffers and the search object are
// kept from file to file.
int measureReproduction() {
    std::map<std::string, Tally> byOutcome;
    Tally files;
    std::vector<uint8_t> data;
    std::vector<DeflateCandidate> candidates;
    InflatedStream inflated;
    ReproductionSearch search;
    uint64_t candidatesTried = 0;
    const Clock::time_point start = Clock::now();
    std::string name;
    while (std::getline(std::cin, name)) {
        if (!readFile(name, data)) continue;
        ++files.members;
        files.compressedBytes += data.size();
        candidates.clear();
        findDeflateCandidates(data.data(), data.size(), CandidateScanLimits{}, candidates);
        size_t next = 0;  // members follow each other: a candidate inside one found is skipped
        for (const DeflateCandidate& candidate : candidates) {
            if (candidate.kind != DeflateContainer::Gzip || candidate.offset < next) continue;
            inflateRawStream(data.data() + candidate.streamOffset, data.size() - candidate.streamOffset,
                             InflateLimits{}, inflated);
            // Bytes that merely look like a gzip header may even inflate, so the container's own
            // check must match too. A rejected candidate leaves next alone, and later ones that
            // overlap it still get their turn.
            if (inflated.status != InflateStatus::Inflated ||
                !containerCheckMatches(data.data(), data.size(), candidate, inflated.bytes.data(),
                                       inflated.bytes.size(), inflated.compressedSize)) {
                continue;
            }
            // A gzip member ends with 8 bytes, CRC and length. With the stream at offset 10 and
            // 100 compressed bytes, next becomes 118, and a member starting exactly there is
            // accepted.
            next = static_cast<size_t>(candidate.streamOffset) + inflated.compressedSize + 8;
            const std::optional<DeflateParameters> found = findReproducingParameters(
                search, inflated.bytes.data(), inflated.bytes.size(), data.data() + candidate.streamOffset,
                inflated.compressedSize, ReproductionLimits{});
            // Added before the result is looked at, so failed searches count as well.
            candidatesTried += search.candidatesTried;
            Tally& tally = byOutcome[found ? describe(*found) : "not reproduced"];
            ++tally.members;
            tally.compressedBytes += inflated.compressedSize;
            tally.inflatedBytes += inflated.bytes.size();
        }
    }
    // Covers reading, scanning, inflating and searching, and also any wait for names on standard
    // input.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%llu files, %llu bytes, %.1f s, %llu parameter sets tried\n",
                static_cast<unsigned long long>(files.members), static_cast<unsigned long long>(files.compressedBytes),
                seconds, static_cast<unsigned long long>(candidatesTried));
    std::printf("%-40s %8s %14s %14s\n", "outcome", "members", "stream bytes", "inflated bytes");
    // Rows come in the text order of their keys, not by number: window 15 is listed before window
    // 9 at the same level.
    for (const auto& [outcome, tally] : byOutcome) {
        std::printf("%-40s %8llu %14llu %14llu\n", outcome.c_str(), static_cast<unsigned long long>(tally.members),
                    static_cast<unsigned long long>(tally.compressedBytes),
                    static_cast<unsigned long long>(tally.inflatedBytes));
    }
    return 0;
}

}  // namespace

// Status 2 means wrong usage, 1 an unreadable file in the speed or scan mode. Those two need at
// least one file name, while reproduce accepts no further argument.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "speed") == 0) return measureSpeed(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) return measureScan(argc - 2, argv + 2);
    if (argc == 2 && std::strcmp(argv[1], "reproduce") == 0) return measureReproduction();
    std::fprintf(stderr,
                 "usage: deflate_bench speed FILE...\n"
                 "       deflate_bench scan FILE...\n"
                 "       find DIR -name '*.gz' | deflate_bench reproduce\n");
    return 2;
}
