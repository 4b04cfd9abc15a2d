// The clocks: wall-clock seconds, the runtime's millisecond clock and the
// local calendar time.
#pragma once

#include <cstdint>

// Local calendar time.
struct TIME_INFO {
    int32_t second;
    int32_t minute;
    int32_t hour;   // 0 to 23
    int32_t day;    // day of the month
    int32_t month;  // 1 to 12
    int32_t year;   // full calendar year
    int32_t reserved[2];  // always 0
};

// Seconds since 1970.
int32_t mw_time(uint32_t *seconds);
// Milliseconds of a monotonic clock, truncated to 32 bits: the value wraps
// about every 49.7 days, so clock values are compared only by difference.
// Every timeout and speed measurement uses this clock.
int32_t mw_time_ms(uint32_t *ms);
// The current local date and time; a null record is ignored.
int32_t mw_local_time(TIME_INFO *info);
// The local date and time of the given seconds since 1970.
int32_t mw_local_time_of(int64_t seconds, TIME_INFO *info);
