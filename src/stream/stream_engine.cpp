// The engine's per-file steps: a filter made for the file's choice or its
// stored type, told how its verdict is reached, run once.
#include "stream/stream_engine.h"

#include <memory>

#include "framework/pass_through_filter.h"
#include "stream/filter_selection.h"

namespace zerva {

CodedInput StreamEngine::codeInput(std::FILE* input, int32_t length, const FilterChoice& choice) {
    const std::unique_ptr<StreamFilter> filter = makeCompressingFilter(choice, coder_, text_);
    filter->setSink(*sink_);
    filter->setMeter(meter_);
    if (meter_) meter_->startFile(length);
    const int64_t start = int64_t(ftello(archive_));
    CodedInput coded;
    coded.filterType = filter->compressFile(input, length);
    if (meter_) meter_->endFile();
    coded.digest = filter->contentDigest();
    coded.codedBytes = int64_t(ftello(archive_)) - start;
    return coded;
}

bool StreamEngine::beginFile() {
    storedType_ = coder_.decompressByte();
    return !coder_.bodyExhausted();
}

namespace {

// Runs the filter once as `how` says, its progress counted by `meter` (if any).
DecodedFile runDecoding(StreamFilter* filter, const FileDecoding& how, OutputSink& sink, ProgressMeter* meter) {
    filter->setSink(sink);
    filter->setMeter(meter);
    if (how.shownName && how.bodyEndVerdict) filter->describeFailures(how.shownName, *how.bodyEndVerdict);
    if (how.deferVerdict) filter->deferVerdict();
    if (how.digestExpected) filter->expectDigest(how.expectedDigest);
    if (how.missingDigestVerdict) filter->expectNoDigest(how.missingDigestVerdict);
    if (how.withheldVerdict) filter->withholdApproval(how.withheldVerdict);
    if (how.approvalCaveat) filter->approveWithCaveat(how.approvalCaveat);
    if (how.changedWhileStored) filter->markChangedWhileStored();
    if (how.fileOffset != 0) filter->startAtFileOffset(how.fileOffset);
    if (how.keepCopy) filter->keepCopyIn(how.keepCopy);
    if (meter) meter->startFile(how.length);
    DecodedFile decoded;
    switch (how.action) {
    case FileAction::extract: decoded.sound = filter->extractFile(how.file, how.shownName ? how.shownName : "", how.length); break;
    case FileAction::compare: decoded.sound = filter->compareFile(how.file, how.length); break;
    case FileAction::test: decoded.sound = filter->testFile(how.length); break;
    case FileAction::skip: filter->skipFile(how.length); break;
    case FileAction::passOver: filter->passOver(how.length); decoded.sound = true; break;
    }
    if (meter) meter->endFile();
    decoded.digest = filter->contentDigest();
    decoded.deferredDifference = filter->deferredDifference();
    return decoded;
}

}  // namespace

DecodedFile StreamEngine::decodeFile(const FileDecoding& how) {
    const std::unique_ptr<StreamFilter> filter =
        makeDecodingFilter(storedType_, coder_, text_, (extensions_ & extensionInflate) != 0);
    return runDecoding(filter.get(), how, *sink_, meter_);
}

DecodedFile StreamEngine::decodeKeptBytes(std::FILE* kept, int64_t offset, const FileDecoding& how) {
    // A coder of level 0 reads nothing when it is made, and its filter
    // pulls from the kept bytes alone.
    const std::unique_ptr<ArithmeticCoder> coder(new ArithmeticCoder(CoderMode::decompress, kept, 0));
    PassThroughFilter filter(*coder, filterNone);
    filter.setScratchFile(kept);
    // A seek that fails leaves other bytes to read, which their checksum
    // then refuses.
    (void)fseeko(kept, off_t(offset), SEEK_SET);
    return runDecoding(&filter, how, *sink_, meter_);
}

}  // namespace zerva
