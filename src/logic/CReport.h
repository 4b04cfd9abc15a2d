// Logic module 12, the report module: the player's report interface. Once a
// pre-roll advertising batch has played, the player hands it the batch
// report address with the play outcome and the advertisement's measurement
// addresses; the module appends the client information to the batch report
// and passes every address to the usage reporter's advertising side.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CVLogic/CVModuleManager.h"
#include "logic/IReportHost.h"

class CReport : public CVWX::ICVModule, public IReportHost {
public:
    // Keeps the engine's peer id; 0.
    int32_t initModule() override;
    int32_t uninitModule() override { return 0; }
    // Sends the batch report (when its address is not empty) with "&c=",
    // "&play_len=" and the client information through the plain advertising
    // queue, the measurement address by the record's kind and the monitoring
    // address with kind 1; 0.
    int ReportBeforeBatchAds(ReportBeforeBatchAdsParams *params) override;

    // Appends "&u1=" peer id, "&u2=" application version, "&u3=0" and
    // "&u4=" the device's system description, percent-encoded.
    static void appendAppIOSInfo(std::string &url);

    static std::string pPeerId;
};
