// Chooses each file's transform from its first bytes (x86 executables of
// Windows and Linux), its last extension and the text examination, and makes
// the filter for a FilterType (the one just chosen, or the one stored in the
// archive when extracting).
#include "stream/filter_selection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <string>
#include <utility>

#include "deflate/deflate_candidates.h"
#include "deflate/inflate_stream.h"
#include "files/file_access.h"
#include "filters/inflate_filter.h"
#include "filters/x86_filter.h"
#include "framework/pass_through_filter.h"
#include "framework/filter_type.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "wrt/dictionary_names.h"
#include "wrt/examination.h"
#include "wrt/wrt_filter.h"
#include "wrt/wrt_state.h"

namespace zerva {

namespace {

// Files with these extensions are stored without the text transform (and
// without examining them); an x86 executable still gets the x86 filter.
constexpr const char* excludedExtensions[11] = {
    ".dbf", ".mdb", ".tar", ".c", ".cpp", ".h", ".hpp", ".ps", ".hlp", ".ini", ".inf",
};

constexpr int32_t examinationSampleSize = 10240;
constexpr int32_t examinationSliceCount = 5;

// An x86 executable begins with "MZ" (Windows), or is a little-endian ELF
// file for i386 or x86-64 (Linux programs and shared libraries): the ELF
// magic, the data encoding at byte 5 and the 16-bit little-endian machine
// field at bytes 18 and 19, all within the first 20 bytes.
constexpr size_t x86HeaderPrefix = 20;
constexpr unsigned char elfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t elfDataEncodingAt = 5;
constexpr unsigned char elfLittleEndian = 1;
constexpr size_t elfMachineAt = 18;
constexpr uint16_t elfMachineI386 = 3;
constexpr uint16_t elfMachineX86_64 = 62;

bool isX86Elf(const unsigned char* head) {
    if (std::memcmp(head, elfMagic, sizeof elfMagic) != 0) return false;
    if (head[elfDataEncodingAt] != elfLittleEndian) return false;
    const uint16_t machine = uint16_t(head[elfMachineAt] | head[elfMachineAt + 1] << 8);
    return machine == elfMachineI386 || machine == elfMachineX86_64;
}

bool isX86Executable(std::FILE* file) {
    unsigned char head[x86HeaderPrefix];
    const size_t got = std::fread(head, 1, sizeof head, file);
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
    return got == sizeof head && isX86Elf(head);
}

// Reads the sample of an open text candidate with the dictionaries of
// `text` (found now if none are known yet).
void examineForText(std::FILE* file, WrtExamination& text, FileExamination& examination) {
    if (probeWordsEmpty(text)) findDictionaries(text, dictionaryFilePattern(), dictionaryDirectory());
    examination.examined = true;
    examination.fold = foldOf(text.charsets);
    examination.evidence = readSample(text, file, examination.fold, examinationSampleSize, examinationSliceCount);
    examination.filterType = textFilterType(decideText(text, examination.evidence, -1));
}

// A candidate counts when its stream inflates, up to a small cap, without
// an error: whole, with the checksum its container keeps, or going on past
// the cap.  Headers with a valid start occur by chance in binary files (a
// few in a megabyte of random bytes), and such a stream breaks down within
// a few hundred bytes.  Only the first few candidates are tried.
constexpr size_t plannedCandidates = 16;
constexpr uint64_t plannedInflateCap = 16384;

bool candidateInflates(const std::vector<uint8_t>& data, const DeflateCandidate& candidate, InflatedStream& stream) {
    InflateLimits limits;
    limits.maxInflated = plannedInflateCap;
    const uint8_t* start = data.data() + candidate.streamOffset;
    const size_t available = data.size() - size_t(candidate.streamOffset);
    inflateRawStream(start, available, limits, stream);
    if (stream.status == InflateStatus::TooLarge) return true;
    return stream.status == InflateStatus::Inflated &&
           containerCheckMatches(data.data(), data.size(), candidate, stream.bytes.data(), stream.bytes.size(),
                                 stream.compressedSize);
}

// Whether the open file holds a deflate stream the inflate filter may take:
// it is not larger than the filter takes, and the candidate scan finds one
// that inflates (candidateInflates).
bool holdsDeflateStream(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || info.st_size <= 0 || info.st_size > inflateMaxFileBytes) return false;
    std::vector<uint8_t> data(static_cast<size_t>(info.st_size));
    std::rewind(file);
    data.resize(std::fread(data.data(), 1, data.size(), file));
    CandidateScanLimits limits;
    limits.maxCandidates = plannedCandidates;
    std::vector<DeflateCandidate> found;
    findDeflateCandidates(data.data(), data.size(), limits, found);
    InflatedStream stream;
    for (const DeflateCandidate& candidate : found) {
        if (candidateInflates(data, candidate, stream)) return true;
    }
    return false;
}

template <class Filter, class... Arguments>
std::unique_ptr<StreamFilter> makeFilter(Arguments&&... arguments) {
    Filter* filter = new (std::nothrow) Filter(std::forward<Arguments>(arguments)...);
    if (!filter) failStreamOutOfMemory();
    return std::unique_ptr<StreamFilter>(filter);
}

}  // namespace

FileExamination examineFile(const char* name, WrtExamination& text, bool inflateStreams) {
    FileExamination examination;
    std::FILE* file = openInputFile(name);  // refuses directories
    if (!file) return examination;
    // A deflate stream that inflates is looked for before the text: the
    // sample of a .gz file or a PDF can read as text to the examination,
    // and their transform would not pay.
    if (isX86Executable(file))
        examination.filterType = filterX86;
    else if (inflateStreams && holdsDeflateStream(file))
        examination.filterType = filterDeflate;
    else if (!hasExcludedExtension(name))
        examineForText(file, text, examination);
    std::fclose(file);
    return examination;
}

bool reexamineFile(const char* name, const WrtExamination& text, const SampleFold& fold, SampleEvidence& evidence) {
    std::FILE* file = openInputFile(name);
    if (!file) return false;
    evidence = readSample(text, file, fold, examinationSampleSize, examinationSliceCount);
    std::fclose(file);
    return true;
}

std::unique_ptr<StreamFilter> makeCompressingFilter(const FilterChoice& choice, ArithmeticCoder& coder,
                                                    WrtState& text) {
    switch (choice.filterType) {
    case filterX86: return makeFilter<X86Filter>(coder);
    case filterDeflate: return makeFilter<InflateFilter>(coder);
    case filterBinaryText:
    case filterText: return makeFilter<WrtFilter>(coder, text, choice);
    default: return makeFilter<PassThroughFilter>(coder, choice.filterType);
    }
}

std::unique_ptr<StreamFilter> makeDecodingFilter(int32_t storedType, ArithmeticCoder& coder, WrtState& text,
                                                 bool inflateNamed) {
    switch (storedType) {
    case filterX86: return makeFilter<X86Filter>(coder);
    case filterDeflate: {
        std::unique_ptr<StreamFilter> filter = makeFilter<InflateFilter>(coder);
        if (!inflateNamed) static_cast<InflateFilter&>(*filter).refuseRestoring();
        return filter;
    }
    case filterBinaryText:
    case filterText: return makeFilter<WrtFilter>(coder, text, storedType);
    default: return makeFilter<PassThroughFilter>(coder, storedType);
    }
}

bool hasExcludedExtension(const char* name) {
    const char* extension = std::strrchr(name, '.');
    if (!extension) return false;
    for (const char* excluded : excludedExtensions) {
        if (equalIgnoringAsciiCase(extension, excluded)) return true;
    }
    return false;
}

}  // namespace zerva
