// The per-file operations of the filter framework: compressing with the
// read-back check and its fallback, extracting, comparing and skipping, and
// the progress counter they all show.
#include "framework/stream_filter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/filter_type.h"
#include "platform/platform.h"
#include "framework/verdict_words.h"
#include "platform/temporary_file.h"

namespace zerva {

namespace {

int readByte(std::FILE* f) {
    int c = getc_unlocked(f);
    return c == EOF ? -1 : c;
}

// A text transform escapes every byte it has no word or letter for, so on
// files of few Latin words (fonts, images, libraries, non-Latin text) its
// stream grows; where it is longer than the file it costs more than it
// saves, and the file is stored as it is.
bool textStreamLengthensFile(int32_t filterType, int32_t size, int32_t length) {
    return (filterType == filterBinaryText || filterType == filterText) && size > length;
}

// The label compressFile prints for a transformed file; none for types
// without their own filter.
void printTransformLabel(OutputSink& sink, int32_t filterType, int32_t size) {
    switch (filterType) {
    case filterX86: sink.print("-> %d (x86) ", size); break;
    case filterBinaryText: sink.print("-> %d (binary+text) ", size); break;
    case filterText: sink.print("-> %d (text) ", size); break;
    case filterDeflate: sink.print("-> %d (inflate) ", size); break;
    default: break;
    }
}

const char* transformName(int32_t filterType) {
    switch (filterType) {
    case filterX86: return "x86";
    case filterDeflate: return "inflate";
    default: return "text";
    }
}

}  // namespace

void StreamFilter::noteProgress(int32_t done, int32_t total) {
    if (meter_) meter_->note(done, total);
    if (sink_->collecting()) {
        sink_->progressTotal = total;
        sink_->progressDone = done;
        return;
    }
    if (sink_->drawsProgress()) drawProgress(done, total);
}

void StreamFilter::drawProgress(int32_t done, int32_t total) {
    const int32_t percent = total > 0 ? int32_t(int64_t(done) * 100 / total) : 0;
    if (percent <= percentShown_) return;
    percentShown_ = percent;
    // Four characters and four backspaces: the file's result overwrites it.
    sink_->print("%3d%%\b\b\b\b", percent);
    sink_->flush();
}

// Before a result shorter than the counter: blanks it, so that no digits
// are left after the result on the terminal.
void StreamFilter::eraseProgress() {
    if (percentShown_ < 0) return;
    sink_->print("    \b\b\b\b");
}

// Codes the FilterType byte 0 and then `length` bytes of the input as they
// are; an input that ends early goes on as bytes 0xFF (compressByte(-1)),
// which is also what the checksum sees.
void StreamFilter::storeWithoutTransform(std::FILE* input, int32_t length) {
    digest_.reset();
    coder_.compressByte(filterNone);
    for (int32_t i = 0; i < length; ++i) {
        showProgress(i, length);
        const int b = readByte(input);
        digest_.add(b & 255);
        coder_.compressByte(b);
    }
}

int32_t StreamFilter::compressFile(std::FILE* input, int32_t length) {
    if (type_ == filterNone) {
        storeWithoutTransform(input, length);
        return filterNone;
    }

    // A stream that could not be written whole, or had no scratch file to
    // go to (a full disk, a file size limit, a TMPDIR that is not there), is
    // a fault of the system, not of the transform: said as such, and the
    // file is stored as it is.
    std::FILE* scratch = openTemporaryFile();
    if (!scratchMade(scratch)) {
        reportUnusedTransform();
        storeWithoutTransform(input, length);
        return filterNone;
    }
    scratchFile_ = scratch;
    encode(input, length);
    const int64_t streamSize = scratchWritten(scratch) ? int64_t(ftello(scratch)) : -1;
    if (streamSize < 0 || streamSize > INT32_MAX || encodeDeclined()) {
        if (streamSize < 0) reportUnusedTransform();
        std::fclose(scratch);
        scratchFile_ = nullptr;
        std::rewind(input);
        storeWithoutTransform(input, length);
        return filterNone;
    }
    const int32_t size = int32_t(streamSize);
    std::rewind(scratch);
    std::rewind(input);

    // Read-back check: the stream must decode to the file exactly, and the
    // decoder must take exactly the bytes the encoder wrote.  The bytes it
    // reads are those extraction will give back: the file's checksum.  A
    // file that gives fewer bytes than `length` has shrunk while it was
    // read: it is stored as it is, padded as any short input is, so that
    // its copy decodes to exactly `length` bytes (the caller reports it).
    bool readsBack = true;
    digest_.reset();
    for (int32_t i = 0; i < length; ++i) {
        const int b = readByte(input);
        if (b < 0) {
            readsBack = false;
            break;
        }
        const int c = decode();
        digest_.add(c & 255);
        if (b != c) {
            sink_->print("filter %d failed at %d: %d -> %d, skipping\n", type_, i, b, c);
            readsBack = false;
            break;
        }
    }
    if (readsBack && bytesPulled_ != size) {
        // An empty file keeps the plain form without a word: its line
        // reads like any other file's.
        if (length > 0) sink_->print("filter %d reads %d/%d bytes, skipping\n", type_, bytesPulled_, size);
        readsBack = false;
    }

    const bool stored = readsBack && !textStreamLengthensFile(type_, size, length);
    if (stored) {
        std::rewind(scratch);
        printTransformLabel(*sink_, type_, size);
        coder_.compressByte(type_);
        for (int32_t j = 0; j < size; ++j) {
            showProgress(j, size);
            coder_.compressByte(readByte(scratch));
        }
    } else {
        std::rewind(input);
        storeWithoutTransform(input, length);
    }
    std::fclose(scratch);
    if (scratchFile_ == scratch) scratchFile_ = nullptr;
    return stored ? type_ : filterNone;
}

bool StreamFilter::scratchMade(std::FILE* scratch) {
    if (scratch) return true;
    if (scratchError_ == 0) scratchError_ = errno ? errno : EIO;
    return false;
}

bool StreamFilter::scratchWritten(std::FILE* scratch) {
    if (std::fflush(scratch) == 0 && !std::ferror(scratch)) return true;
    if (scratchError_ == 0) scratchError_ = errno ? errno : EIO;
    return false;
}

void StreamFilter::reportScratchError() const {
    errno = scratchError_;
    sink_->reportSystemError(scratchFilePlace().c_str());
}

void StreamFilter::reportUnusedTransform() const {
    sink_->reportError("%s: %s (the %s transform was not used: the file is stored as it is)\n",
                       scratchFilePlace().c_str(), std::strerror(scratchError_), transformName(type_));
}

bool StreamFilter::extractFile(std::FILE* output, const char* name, int32_t length) {
    // After the first failed write nothing more is written, but every byte
    // is still decoded so that the coder stays in step.
    int writeError = 0;
    bool dry = false;
    for (int32_t i = 0; i < length && !dry; ++i) {
        const int c = decodeCounted(dry);
        if (bodyExhausted()) break;
        if (writeError == 0 && !dry && putc_unlocked(c & 255, output) == EOF) writeError = errno ? errno : EIO;
        showProgress(i, length);
    }
    if (bodyExhausted()) {
        reportFailure(*bodyEndVerdict_);
        return false;
    }
    if (writeError == 0 && std::fflush(output) != 0) writeError = errno ? errno : EIO;
    if (writeError != 0) {
        errno = writeError;
        sink_->reportSystemError(name);
        sink_->print("%s\n", skippedWord);
        return false;
    }
    if (!restoredAsStored(dry)) return false;
    return true;  // "extracted" is for the caller to say, once the file has its name
}

bool StreamFilter::compareFile(std::FILE* existing, int32_t length) {
    // The first difference is reported once the whole file is decoded, so
    // that its line can also say whether the archive's copy is damaged.
    bool differs = false;
    int32_t differsAt = 0;
    int fileByte = 0, archiveByte = 0;
    bool dry = false;
    for (int32_t i = 0; i < length && !dry; ++i) {
        showProgress(i, length);
        const int a = differs ? -1 : readByte(existing);
        const int c = decodeCounted(dry);
        if (bodyExhausted()) {
            reportFailure(*bodyEndVerdict_);
            return false;
        }
        if (a != c && !differs) {
            differs = true;
            differsAt = i;
            fileByte = a;
            archiveByte = c;
        }
    }
    // Decoded bytes that do not match the stored checksum: the archive's
    // copy is damaged, whatever the existing file holds.
    if (scratchError_ != 0) return restoredAsStored(dry);  // nothing to say of the file
    const bool damaged = !dry && !restoreFailed() && !checksumMatches();
    if (differs) {
        // An existing file that ends first is said to end there: -1 is no byte.
        char fileSide[32];
        if (fileByte < 0)
            std::snprintf(fileSide, sizeof fileSide, "file ends there,");
        else
            std::snprintf(fileSide, sizeof fileSide, "file=%d", fileByte);
        char verdict[128];
        std::snprintf(verdict, sizeof verdict, "differ at %lld: %s archive=%d%s",
                      static_cast<long long>(fileOffset_ + differsAt), fileSide, archiveByte,
                      damaged ? ", checksum mismatch" : "");
        // Whether the archive's copy is damaged too is for the checksum to
        // say, later.
        if (verdictDeferred_ && !dry && !restoreFailed()) {
            deferredDifference_ = verdict;
            return false;
        }
        reportFailure(verdict);
        return false;
    }
    // A stream that holds less than the stored length, or that the
    // transform could not undo, is not what the archive stored, even when
    // the bytes so far match the file.
    if (!restoredAsStored(dry)) return false;
    if (readByte(existing) >= 0) {
        // A copy that fails its checksum is said as such first.
        if (verdictDeferred_)
            deferredDifference_ = "file is longer";
        else
            reportFailure("file is longer");
        return false;
    }
    if (changedWhileStored_) {
        sink_->print("%s\n", changedWhileStoredText);  // standard error has it from the driver
        return false;
    }
    if (withheldVerdict_) {
        reportFailure(withheldVerdict_);
        return false;
    }
    if (!verdictDeferred_) sink_->print("%s\n", identicalWord);
    return true;
}

// Decodes the file and discards its bytes; false, with "archive is
// truncated" on its line, when the body runs out first.
bool StreamFilter::decodeDiscarding(int32_t length, bool& dry) {
    dry = false;
    for (int32_t i = 0; i < length && !dry; ++i) {
        decodeCounted(dry);
        if (bodyExhausted()) {
            reportFailure(*bodyEndVerdict_);
            return false;
        }
        showProgress(i, length);
    }
    return true;
}

void StreamFilter::skipFile(int32_t length) {
    bool dry;
    if (decodeDiscarding(length, dry)) sink_->print("%s\n", skippedWord);
}

void StreamFilter::passOver(int32_t length) {
    bool dry = false;
    for (int32_t i = 0; i < length && !dry && !bodyExhausted(); ++i) decodeCounted(dry);
}

bool StreamFilter::testFile(int32_t length) {
    bool dry;
    if (!decodeDiscarding(length, dry) || !restoredAsStored(dry)) return false;
    if (changedWhileStored_) {
        eraseProgress();
        sink_->print("%s\n", changedWhileStoredText);  // standard error has it from the driver
        return false;
    }
    if (verdictDeferred_) return true;
    if (withheldVerdict_) {
        eraseProgress();
        reportFailure(withheldVerdict_);
        return false;
    }
    if (digestExpected_) {
        eraseProgress();
        if (approvalCaveat_)
            sink_->print("ok, but %s\n", approvalCaveat_);
        else
            sink_->print("ok\n");
    } else if (missingDigestVerdict_) {
        reportFailure(missingDigestVerdict_);
        return false;
    } else {
        sink_->print("ok, not checked\n");
    }
    return true;
}

void StreamFilter::reportFailure(const char* shownName, const char* verdict, OutputSink& sink) {
    sink.print("%s\n", verdict);
    if (shownName) sink.reportError("%s: %s\n", shownName, verdict);
}

bool StreamFilter::restoredAsStored(bool dry) {
    if (scratchError_ != 0) {
        reportScratchError();
        sink_->print("%s\n", skippedWord);
        return false;
    }
    if (dry || restoreFailed()) {
        reportFailure("cannot be restored");
        return false;
    }
    if (!checksumMatches()) {
        reportFailure("checksum mismatch");
        return false;
    }
    return true;
}

bool StreamFilter::checksumMatches() {
    checksumFailed_ = digestExpected_ && digest_.value() != expectedDigest_;
    return !checksumFailed_;
}

}  // namespace zerva
