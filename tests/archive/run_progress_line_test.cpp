// The run's progress line: its words for given figures and widths, and the
// drawing on a descriptor: when it is drawn again (by a clock the test
// moves), how it is erased, and that it never comes back once finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "archive/progress_line_text.h"
#include "archive/run_progress_line.h"

namespace zerva {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

TEST(ProgressLineText, BinaryUnitsAndClockTimes) {
    EXPECT_EQ(binaryUnits(0), "0 B");
    EXPECT_EQ(binaryUnits(1023), "1023 B");
    EXPECT_EQ(binaryUnits(1024), "1.0 KiB");
    EXPECT_EQ(binaryUnits(12 * MiB + 3 * MiB / 10), "12.3 MiB");
    EXPECT_EQ(binaryUnits(3 * 1024 * MiB / 2), "1.5 GiB");
    EXPECT_EQ(clockTime(0), "0:00");
    EXPECT_EQ(clockTime(42), "0:42");
    EXPECT_EQ(clockTime(725), "12:05");
    EXPECT_EQ(clockTime(3723), "1:02:03");
}

struct TextCase {
    const char* name;
    ProgressFigures figures;
    size_t width;
    const char* text;
};

class ProgressLineTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressLineTextCases, SaysTheFiguresThatFit) {
    const TextCase& c = GetParam();
    const std::string text = progressLineText(c.figures, c.width);
    EXPECT_EQ(text, c.text);
    EXPECT_LT(text.size(), c.width) << "the line reaches the last column";
}

const TextCase textCases[] = {
    // Before a second has passed neither the speed nor the time left.
    {"start", {0, 80 * MiB, 0, 0, 0}, 80, "0 B of 80.0 MiB, 0%"},
    {"early", {5 * MiB, 80 * MiB, 999, 0, 0}, 80, "5.0 MiB of 80.0 MiB, 6%"},
    {"middle", {20 * MiB, 80 * MiB, 10000, 0, 0}, 80, "20.0 MiB of 80.0 MiB, 25%, 2.0 MiB/s, 0:30 left"},
    {"slow", {300 * 1024, 80 * MiB, 3000, 0, 0}, 80, "300.0 KiB of 80.0 MiB, 0%, 100.0 KiB/s, 13:37 left"},
    // Nothing done after a second: the rate is not known.
    {"unknown rate", {0, 80 * MiB, 5000, 0, 0}, 80, "0 B of 80.0 MiB, 0%"},
    {"end", {80 * MiB, 80 * MiB, 40000, 0, 0}, 80, "80.0 MiB of 80.0 MiB, 100%, 2.0 MiB/s"},
    {"past the end", {90 * MiB, 80 * MiB, 40000, 0, 0}, 80, "80.0 MiB of 80.0 MiB, 100%, 2.0 MiB/s"},
    {"nothing to do", {0, 0, 0, 0, 0}, 80, "0 B of 0 B, 100%"},
    {"members", {20 * MiB, 80 * MiB, 10000, 3, 12}, 80,
     "20.0 MiB of 80.0 MiB, 25%, 2.0 MiB/s, 0:30 left, 3 of 12 members running"},
    {"one member", {0, 80 * MiB, 0, 1, 1}, 80, "0 B of 80.0 MiB, 0%, 1 of 1 member running"},
    // Narrower: the speed goes first, then the members, the time left
    // and the sizes, and the rest is cut.
    {"no room for the speed", {20 * MiB, 80 * MiB, 10000, 3, 12}, 70,
     "20.0 MiB of 80.0 MiB, 25%, 0:30 left, 3 of 12 members running"},
    {"no room for the members", {20 * MiB, 80 * MiB, 10000, 3, 12}, 60, "20.0 MiB of 80.0 MiB, 25%, 0:30 left"},
    {"no room for the time left", {20 * MiB, 80 * MiB, 10000, 3, 12}, 30, "20.0 MiB of 80.0 MiB, 25%"},
    {"percent alone", {20 * MiB, 80 * MiB, 10000, 3, 12}, 20, "25%"},
    {"cut", {20 * MiB, 80 * MiB, 10000, 3, 12}, 3, "25"},
    {"no width", {20 * MiB, 80 * MiB, 10000, 3, 12}, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Figures, ProgressLineTextCases, ::testing::ValuesIn(textCases),
                         [](const ::testing::TestParamInfo<TextCase>& param) {
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// A line drawn into a pipe, with a clock the test sets.
class DrawnLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(ends_, O_NONBLOCK), 0);
    }
    void TearDown() override {
        close(ends_[0]);
        close(ends_[1]);
    }
    // What was written since the last look.
    std::string written() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
        return bytes;
    }
    RunProgressLine make(LinePlace place, uint64_t total = 100 * MiB, int columns = 80) {
        return RunProgressLine(ends_[1], place, total, [this] { return now_; }, columns);
    }

    int ends_[2] = {-1, -1};
    int64_t now_ = 0;
};

TEST_F(DrawnLine, DrawsAtOnceThenAtMostEveryRedrawInterval) {
    RunProgressLine line = make(LinePlace::cursorRow);
    line.show(0);
    EXPECT_EQ(written(), "\r0 B of 100.0 MiB, 0%\033[K");
    now_ = RunProgressLine::redrawInterval - 1;
    line.show(10 * MiB);
    EXPECT_EQ(written(), "") << "drawn again before the interval";
    now_ = RunProgressLine::redrawInterval;
    line.show(10 * MiB);
    EXPECT_EQ(written(), "\r10.0 MiB of 100.0 MiB, 10%\033[K");
    // A figure that goes back is not shown.
    now_ = 1000;
    line.show(5 * MiB);
    EXPECT_EQ(written(), "\r10.0 MiB of 100.0 MiB, 10%, 10.0 MiB/s, 0:09 left\033[K");
}

TEST_F(DrawnLine, ErasedToGiveWayAndDrawnAgainAtTheNextShow) {
    RunProgressLine line = make(LinePlace::cursorRow);
    line.erase();
    EXPECT_EQ(written(), "") << "erased before it was ever drawn";
    line.show(MiB, 2, 4);
    EXPECT_EQ(written(), "\r1.0 MiB of 100.0 MiB, 1%, 2 of 4 members running\033[K");
    line.erase();
    EXPECT_EQ(written(), "\r\033[K");
    EXPECT_FALSE(line.drawn());
    line.erase();
    EXPECT_EQ(written(), "") << "erased twice";
    EXPECT_TRUE(line.due()) << "an erased line waits for the interval";
    line.show(MiB, 1, 4);
    EXPECT_EQ(written(), "\r1.0 MiB of 100.0 MiB, 1%, 1 of 4 members running\033[K");
}

TEST_F(DrawnLine, GoneForGoodWhenFinished) {
    RunProgressLine line = make(LinePlace::cursorRow);
    line.show(MiB);
    written();
    line.finish();
    EXPECT_EQ(written(), "\r\033[K");
    now_ = 10000;
    EXPECT_FALSE(line.due());
    line.show(2 * MiB);
    line.erase();
    line.finish();
    EXPECT_EQ(written(), "");
}

// On the row below the cursor's, which is kept: a row made below (index,
// reverse index), the cursor saved, the line, the cursor restored.
TEST_F(DrawnLine, BelowTheFileLineInWorkTheCursorStaysWhereItIs) {
    RunProgressLine line = make(LinePlace::rowBelow);
    line.show(0);
    EXPECT_EQ(written(), "\033D\033M\0337\033[B\r0 B of 100.0 MiB, 0%\033[K\0338");
    line.erase();
    EXPECT_EQ(written(), "\0337\033[B\r\033[K\0338");
}

TEST_F(DrawnLine, NeverAsWideAsTheTerminal) {
    for (const int columns : {20, 33, 80}) {
        RunProgressLine line = make(LinePlace::cursorRow, 100 * MiB, columns);
        now_ = 10000;
        line.show(20 * MiB, 3, 12);
        std::string text = written();
        ASSERT_GE(text.size(), 4u);
        text = text.substr(1, text.size() - 4);  // without "\r" and "\033[K"
        EXPECT_LT(text.size(), size_t(columns)) << text;
        line.finish();
        written();
    }
}

// Asked of a descriptor that is no terminal, the width is the usual 80.
TEST_F(DrawnLine, EightyColumnsWhenTheDescriptorDoesNotSay) {
    RunProgressLine line = make(LinePlace::cursorRow, 100 * MiB, 0);
    now_ = 10000;
    line.show(20 * MiB, 3, 12);
    const std::string text = written();
    EXPECT_EQ(text, "\r20.0 MiB of 100.0 MiB, 20%, 2.0 MiB/s, 0:40 left, 3 of 12 members running\033[K");
}

}  // namespace
}  // namespace zerva
