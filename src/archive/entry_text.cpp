// The listing's text for a mode and a time, worked out from the bits and
// the days since 1970 so that any stored value (also one no local clock or
// time_t could show) has one.
#include "archive/entry_text.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <limits>

namespace zerva {

namespace {

char typeLetter(uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return '-';
    case S_IFDIR: return 'd';
    case S_IFLNK: return 'l';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    default: return '?';
    }
}

// The execute position of one class: `special` shown over it.
char executeLetter(bool execute, bool special, char setLetter) {
    if (!special) return execute ? 'x' : '-';
    return execute ? setLetter : char(setLetter - 'a' + 'A');
}

// Year, month and day of a day count since 1970-01-01 (proleptic Gregorian).
void civilDate(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string modeText(uint32_t mode) {
    std::string text(10, '-');
    text[0] = typeLetter(mode);
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (0400u >> bit)) text[size_t(bit + 1)] = letters[bit];
    text[3] = executeLetter(mode & S_IXUSR, mode & S_ISUID, 's');
    text[6] = executeLetter(mode & S_IXGRP, mode & S_ISGID, 's');
    text[9] = executeLetter(mode & S_IXOTH, mode & S_ISVTX, 't');
    return text;
}

std::string utcTimeText(int64_t seconds) {
    constexpr int64_t secondsPerDay = 86400;
    int64_t days = seconds / secondsPerDay;
    int64_t rest = seconds % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilDate(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(year), month, day,
                  int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return text;
}

std::string localTimeText(int64_t seconds) {
    using Time = std::time_t;
    if (seconds < int64_t(std::numeric_limits<Time>::min()) || seconds > int64_t(std::numeric_limits<Time>::max()))
        return utcTimeText(seconds);
    const Time time = Time(seconds);
    struct tm local;
    char text[64];
    if (!localtime_r(&time, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return utcTimeText(seconds);
    return text;
}

}  // namespace zerva
