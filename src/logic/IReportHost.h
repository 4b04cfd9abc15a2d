// The report interface the player controller calls once a pre-roll
// advertising batch has played. The report module implements it; the player
// holds it as a handle: the address of the module's IReportHost part,
// carried as a 64-bit number. No virtual destructor: a host is never deleted
// through it.
#pragma once

#include <cstdint>
#include <string>

struct ReportBeforeBatchAdsParams {
    int ReportFlag = 0;         // 1 adds "&c=1" to the batch report, anything else "&c=0"
    int PlaySeconds = 0;        // added as "&play_len="
    int SdkProvider = 0;        // how ReportUrl2 is reported: 0 plain HTTP, 1 monitoring, 2 measurement
    std::string ReportUrl;      // the batch report address
    std::string SpareUrl;       // not read by the report module
    std::string ReportUrl2;     // the measurement address
    std::string ReportUrl3;     // the monitoring address
};

class IReportHost {
public:
    virtual int ReportBeforeBatchAds(ReportBeforeBatchAdsParams *) { return 0; }

protected:
    ~IReportHost() = default;
};

inline uint64_t ReportHostHandle(IReportHost *host)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host));
}

inline IReportHost *ReportHostFromHandle(uint64_t handle)
{
    return reinterpret_cast<IReportHost *>(static_cast<uintptr_t>(handle));
}
