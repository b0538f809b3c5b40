// The direct sink told to hold its lines (written out later, in order, with
// the texts inserted at their marks) or to drop them, its messages for
// standard error going out at once either way; and a collecting sink
// replayed into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/output_sink.h"

namespace zerva {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

std::string capturedOut() {
    std::fflush(stdout);
    return GetCapturedStdout();
}

TEST(OutputSink, HeldLinesComeOutInOrderWithTheirInsertsAndMessagesAtOnce) {
    CaptureStdout();
    CaptureStderr();
    {
        OutputSink sink(OutputSink::Kind::direct);
        sink.print("before\n");
        sink.holdOutput();
        sink.print("3\ta: ");
        const size_t first = sink.heldMark();
        sink.print("\n4\tb: ");
        const size_t second = sink.heldMark();
        sink.print("\nsummary\n");
        sink.reportError("a: said now\n");
        EXPECT_EQ(GetCapturedStderr(), "a: said now\n");
        CaptureStderr();
        // Inserts in any order land at their marks; two at one mark keep
        // the order they were given in.
        sink.insertAt(second, "ok");
        sink.insertAt(first, "identical");
        sink.insertAt(first, ", again");
        EXPECT_EQ(capturedOut(), "before\n") << "held lines written early";
        CaptureStdout();
        sink.releaseHeld();
        sink.print("after\n");
        EXPECT_FALSE(sink.holding());
    }
    EXPECT_EQ(capturedOut(), "3\ta: identical, again\n4\tb: ok\nsummary\nafter\n");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(OutputSink, HeldLinesComeOutWhenTheSinkGoes) {
    CaptureStdout();
    {
        OutputSink sink(OutputSink::Kind::direct);
        sink.holdOutput();
        sink.print("held\n");
    }
    EXPECT_EQ(capturedOut(), "held\n");
}

TEST(OutputSink, DroppedLinesGoNowhereAndMessagesStay) {
    CaptureStdout();
    CaptureStderr();
    OutputSink sink(OutputSink::Kind::direct);
    sink.dropOutput(true);
    sink.print("3\ta: ok\n");
    sink.reportError("b: differ at 0\n");
    // What a member collected, replayed into the dropping sink.
    OutputSink member;
    member.print("4\tc: ");
    member.reportError("c: checksum mismatch\n");
    member.print("checksum mismatch\n");
    member.replayInto(sink);
    EXPECT_EQ(member.collectedOutput(), "");
    sink.dropOutput(false);
    sink.print("summary\n");
    EXPECT_EQ(capturedOut(), "summary\n");
    EXPECT_EQ(GetCapturedStderr(), "b: differ at 0\nc: checksum mismatch\n");
}

}  // namespace
}  // namespace zerva
