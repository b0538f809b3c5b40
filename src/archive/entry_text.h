// An entry's metadata as a listing shows it: the type and permission bits
// in the form of ls -l, and the modification time to the second, in local
// time (TZ honoured) as ls -l shows it, or in UTC.
#pragma once

#include <cstdint>
#include <string>

namespace zerva {

// "drwxr-xr-x", "-rwsr-x--T", "lrwxrwxrwx": the type letter (- d l c b p s,
// '?' for any other) and the nine permission bits, with s/S, s/S and t/T
// for setuid, setgid and sticky.
std::string modeText(uint32_t mode);

// "2026-12-25 16:23:35": seconds since 1970 in UTC (negative ones too).
std::string utcTimeText(int64_t seconds);

// The same in local time (localtime_r, which honours TZ); in UTC for a
// time the local clock cannot show.
std::string localTimeText(int64_t seconds);

}  // namespace zerva
