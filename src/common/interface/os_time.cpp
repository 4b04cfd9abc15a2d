/*
 * Reads the system clocks and writes the results to records the caller supplies. mw_local_time
 * passes the current wall time to mw_local_time_of, which splits it into calendar fields, while
 * the millisecond clock is independent of both.
 */
#include "common/interface/os_time.h"

#include <cerrno>
#include <ctime>

#include "common/common/errcode.h"

int32_t mw_time(uint32_t *seconds)
{
    if (seconds == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return errno;
    *seconds = static_cast<uint32_t>(now);
    return SUCCESS;
}

int32_t mw_time_ms(uint32_t *ms)
{
    if (ms == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A monotonic clock, so that timeouts and speeds are not thrown off when
    // the wall clock is set.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits, so only the final cast wraps: 4294967 s and 300 ms make 4294967300,
    // returned as 4.
    uint64_t total = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    *ms = static_cast<uint32_t>(total);
    return SUCCESS;
}

int32_t mw_local_time_of(int64_t seconds, TIME_INFO *info)
{
    if (info == nullptr)
        return SUCCESS;
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return errno != 0 ? errno : MW_ERR_INVALID_ARGUMENT;
    info->second = local.tm_sec;
    info->minute = local.tm_min;
    info->hour = local.tm_hour;
    info->day = local.tm_mday;
    // The system counts months from 0 and years from 1900.
    info->month = local.tm_mon + 1;
    info->year = local.tm_year + 1900;
    info->reserved[0] = 0;
    info->reserved[1] = 0;
    return SUCCESS;
}

int32_t mw_local_time(TIME_INFO *info) { return mw_local_time_of(time(nullptr), info); }
