// The filter framework: every file passes through a StreamFilter on its way
// into and out of the archive.  encode() turns a whole file into a transformed
// stream; decode() gives back the file's bytes one at a time while pulling the
// stream.  The per-file operations built on them (compress with read-back
// check, extract, compare, skip) live here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/content_digest.h"
#include "framework/output_sink.h"
#include "framework/filter_type.h"
#include "models/archive_coder.h"

namespace zerva {

class StreamFilter {
public:
    // `type`: the FilterType the filter is made for, the type byte under
    // which compressFile stores its stream.
    StreamFilter(ArithmeticCoder& coder, int32_t type) : coder_(coder), type_(type) {}
    virtual ~StreamFilter() = default;
    StreamFilter(const StreamFilter&) = delete;
    StreamFilter& operator=(const StreamFilter&) = delete;

    // Reads `length` bytes of `input` from its start and writes the
    // transformed stream to scratchFile_.
    virtual void encode(std::FILE* input, int32_t length) = 0;
    // The next byte of the file (0..255), or -1 where a source ran dry.
    virtual int decode() = 0;
    // True when decoding could not restore the file (a text stream that could
    // not start or met a bad word code); such a file is not kept.
    virtual bool restoreFailed() const { return false; }
    // True when the last encode found nothing worth its transform (the
    // inflate filter without a stream it could make again): the file is
    // then stored as it is, without a read-back.
    virtual bool encodeDeclined() const { return false; }

    // A decode that returns -1 without pulling a byte has run dry: its
    // stream is used up, and every later call does the same (each filter
    // keeps to this).  The per-file operations stop there, so a damaged
    // header line that declares far more than the stream holds costs no
    // time; such a file is reported as "cannot be restored" (skipping it
    // just ends).

    // One transformed-stream byte: from scratchFile_ when set, else from the
    // coder.  Counts every call in bytesPulled_.
    int pullByte() {
        ++bytesPulled_;
        if (scratchFile_) {
            int c = getc_unlocked(scratchFile_);
            return c == EOF ? -1 : c;
        }
        return coder_.decompressByte();
    }

    // The four per-file operations the driver calls.  Each codes or decodes
    // exactly `length` bytes of the file, whatever happens on the output
    // side, so that the one coded stream stays in step for later files.
    // Decoding stops early only when the archive's body runs out
    // (bodyExhausted): the line then ends with the body's end verdict
    // ("archive is truncated" unless describeFailures says otherwise) and
    // the file counts as not restored (a comparison as differing).
    //
    // Every verdict that a file failed ("checksum mismatch", "differ at
    // ...") ends its line on standard output and, once describeFailures has
    // named the file, also goes to standard error as "NAME: verdict", so
    // that a log of errors holds every failure.
    //
    //
    // Each operation also computes the checksum of the file's bytes as
    // extraction gives them back (contentDigest).  When the archive carries
    // the file's checksum (expectDigest before the operation), a decoded
    // file whose checksum differs is reported with "checksum mismatch" and
    // counts as not restored (checksumFailed).
    //
    // compressFile: codes the file's FilterType byte and its stream, and
    // returns the FilterType stored: type(), or 0 when a transform does not
    // read back exactly or a text transform's stream is longer than the
    // file (the file is then stored as it is).
    int32_t compressFile(std::FILE* input, int32_t length);
    // extractFile: decodes into `output` (a file just created as `name`).
    // True when the file was restored and written completely, without a
    // result on its line: the caller says "extracted" once the file has
    // its name.  False after "cannot be restored", a checksum mismatch or a
    // write error (reported for `name`, and "skipped"), in which case the
    // caller removes the partial file.
    bool extractFile(std::FILE* output, const char* name, int32_t length);
    // compareFile: decodes and compares with an existing file.  True when
    // the file is the stored one ("identical").
    bool compareFile(std::FILE* existing, int32_t length);
    // skipFile: decodes and discards.
    void skipFile(int32_t length);
    // passOver: decodes and discards without a word, up to the end of the
    // body at most (a file the user did not ask for).
    void passOver(int32_t length);
    // testFile: decodes and discards, and says whether the file came out
    // whole ("ok" when its checksum matched, "ok, not checked" when the
    // archive has none by its kind).  True when it did.
    bool testFile(int32_t length);

    // The archive says that the file changed while it was being stored:
    // its copy may be no version of the file, so testing says so instead
    // of "ok" and comparing instead of "identical" (both then false).
    void markChangedWhileStored() { changedWhileStored_ = true; }
    static constexpr const char* changedWhileStoredText =
        "changed while it was stored: this may not be any version of the file";

    // The place in the file of the first byte the filter codes (0 unless
    // set): a part of a file in several parts says where its file differs
    // at the place in the whole file.
    void startAtFileOffset(int64_t offset) { fileOffset_ = offset; }

    void expectDigest(uint64_t digest) {
        expectedDigest_ = digest;
        digestExpected_ = true;
    }
    // The archive should carry the file's checksum but does not (its
    // trailer is missing, or holds none for this file): testFile says
    // `verdict` instead of "ok, not checked", and fails.
    void expectNoDigest(const char* verdict) { missingDigestVerdict_ = verdict; }
    // The file cannot be vouched for even when its bytes match the checksum
    // expected (the header does not fit the trailer, so its name may not be
    // the one its bytes were stored under): testFile and compareFile say
    // `verdict` instead of "ok" or "identical", and fail.
    void withholdApproval(const char* verdict) { withheldVerdict_ = verdict; }
    // The file is good by its checksum, but its name is not vouched for
    // (the header or trailer is damaged): testing says "ok, but CAVEAT".
    void approveWithCaveat(const char* caveat) { approvalCaveat_ = caveat; }
    uint64_t contentDigest() { return digest_.value(); }
    // The error (errno) with which a scratch file of the file's stream could
    // not be written, 0 when there was none.  A file whose stream met one is
    // not restored: its line says "skipped" after the system error
    // ("scratch file in DIR: No space left on device"), never that the
    // archive is damaged.
    int scratchError() const { return scratchError_; }
    bool checksumFailed() const { return checksumFailed_; }

    // True once decoding has asked the coder for more than the archive's
    // body holds; nothing decoded from then on belongs to a stored file.
    bool bodyExhausted() const { return coder_.bodyExhausted(); }
    // How this file's failures are told: `shownName` (the name as messages
    // show it) goes with each one on standard error, and `bodyEndVerdict`
    // is what a body that runs out inside the file means ("archive is
    // truncated" or "archive is damaged"), read when it happens.  Both must
    // outlive the filter.
    void describeFailures(const char* shownName, const char* const& bodyEndVerdict) {
        shownName_ = shownName;
        bodyEndVerdict_ = &bodyEndVerdict;
    }
    // The checksum is checked later, by the caller (an archive read from a
    // pipe, whose trailer comes last): testing and comparing then leave the
    // verdict of a file that came out whole ("ok", "identical") to it.
    // A comparison then leaves a difference whose words depend on the
    // checksum ("differ at ...", "file is longer") unsaid, in
    // deferredDifference, and returns false.
    void deferVerdict() { verdictDeferred_ = true; }
    const std::string& deferredDifference() const { return deferredDifference_; }
    // Ends the file's line with `verdict` and, when `shownName` is given,
    // says "NAME: verdict" on standard error too.
    static void reportFailure(const char* shownName, const char* verdict, OutputSink& sink);
    static constexpr const char* truncatedVerdict = "archive is truncated";
    static constexpr const char* damagedVerdict = "archive is damaged";
    // decode(); `dry` tells whether that call ran dry (see above).
    int decodeUnlessDry(bool& dry) {
        const int32_t pulledBefore = bytesPulled_;
        const int c = decode();
        dry = c < 0 && bytesPulled_ == pulledBefore;
        return c;
    }
    // decodeUnlessDry, with the byte added to the file's checksum unless
    // the call ran dry.  Once per decoded byte: inline.
    int decodeCounted(bool& dry) {
        const int c = decodeUnlessDry(dry);
        if (!dry) {
            digest_.add(c & 255);
            if (keptCopy_) putc_unlocked(c & 255, keptCopy_);
        }
        return c;
    }
    // Every byte decoded also goes to `file` (the bytes of a stored file
    // that copy entries are made from); its errors are its owner's to see.
    void keepCopyIn(std::FILE* file) { keptCopy_ = file; }

    // Where the filter's lines, messages and progress go: the direct sink
    // unless the stream's coordinator gives another.
    void setSink(OutputSink& sink) {
        sink_ = &sink;
        countsProgress_ = sink.collecting() || sink.drawsProgress() || meter_;
    }
    // Where the progress of the file also goes, for the run's line: the
    // stream's meter (null: none).
    void setMeter(ProgressMeter* meter) {
        meter_ = meter;
        countsProgress_ = sink_->collecting() || sink_->drawsProgress() || meter_;
    }
    OutputSink& sink() const { return *sink_; }

    ArithmeticCoder& coder() { return coder_; }
    int32_t type() const { return type_; }
    std::FILE* scratchFile() const { return scratchFile_; }
    // For tests and tools: decode() pulls from `file`, an open stream,
    // instead of the coder.
    void setScratchFile(std::FILE* file) { scratchFile_ = file; }
    int32_t bytesPulled() const { return bytesPulled_; }

protected:
    // The progress counter of the file: `done` of `total` units (file or
    // stream bytes) are through.  On a terminal only, it shows the share
    // of the file in percent, drawn in place and never going back.
    void showProgress(int32_t done, int32_t total) {
        if (countsProgress_ && done > 0 && done % progressInterval == 0) noteProgress(done, total);
    }

    // False, with the error (errno) kept for scratchError(), when a
    // scratch file could not be made (`scratch` is null).
    bool scratchMade(std::FILE* scratch);
    // Flushes a scratch file the filter has written; false, with the error
    // kept for scratchError(), when it could not be written whole.
    bool scratchWritten(std::FILE* scratch);

    ArithmeticCoder& coder_;
    const int32_t type_;
    std::FILE* scratchFile_ = nullptr;
    std::FILE* keptCopy_ = nullptr;
    int32_t bytesPulled_ = 0;

private:
    // After decoding a whole file: compares its checksum with the expected
    // one, when there is one, and records the verdict.
    bool checksumMatches();
    // After decoding a whole file: false, with "cannot be restored" or
    // "checksum mismatch" on its line, when it did not come out as stored.
    bool restoredAsStored(bool dry);
    bool decodeDiscarding(int32_t length, bool& dry);
    // The scratch file's error on standard error, naming its directory.
    void reportScratchError() const;
    // Creating: the scratch file's error, and that the file goes in as it is.
    void reportUnusedTransform() const;

    ContentDigest digest_;
    uint64_t expectedDigest_ = 0;
    bool digestExpected_ = false;
    const char* missingDigestVerdict_ = nullptr;
    const char* withheldVerdict_ = nullptr;
    const char* approvalCaveat_ = nullptr;
    bool checksumFailed_ = false;
    bool changedWhileStored_ = false;
    int scratchError_ = 0;
    // Until a sink is set: a direct one without progress, the filter's own.
    OutputSink ownSink_{OutputSink::Kind::direct};
    OutputSink* sink_ = &ownSink_;
    ProgressMeter* meter_ = nullptr;
    bool countsProgress_ = false;
    const char* shownName_ = nullptr;
    const char* const* bodyEndVerdict_ = &truncatedVerdict;
    bool verdictDeferred_ = false;
    int64_t fileOffset_ = 0;
    std::string deferredDifference_;
    void reportFailure(const char* verdict) const { reportFailure(shownName_, verdict, *sink_); }

    static constexpr int32_t progressInterval = 16384;  // bytes between looks at the share done
    void drawProgress(int32_t done, int32_t total);
    // Draws the counter (the direct sink) or leaves the counts in the sink.
    void noteProgress(int32_t done, int32_t total);
    void eraseProgress();
    void storeWithoutTransform(std::FILE* input, int32_t length);
    int32_t percentShown_ = -1;
};

}  // namespace zerva
