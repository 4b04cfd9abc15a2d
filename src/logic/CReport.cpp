/*
 * Builds the report addresses of a played advertising batch and passes them to the usage reporter.
 * initModule stores the peer id that appendAppIOSInfo later writes into the batch address, so it
 * has to run before the first report for "u1" to carry a value. The measurement and monitoring
 * addresses go out exactly as received.
 */
#include "logic/CReport.h"

#include <cstring>
#include <memory>

#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "egm/build_em/egm_interface.h"
#include "logic/CApp.h"
#include "logic/ReportManager.h"

std::string CReport::pPeerId;

int32_t CReport::initModule()
{
    // A std::string must not be assigned from a null pointer, so a null id becomes the empty
    // string.
    const char *peer = egm_get_peerid();
    pPeerId = peer ? peer : "";
    return 0;
}

void CReport::appendAppIOSInfo(std::string &url)
{
    char os[256] = {};
    mw_get_os(os, sizeof os);
    os[sizeof os - 1] = '\0';
    // Every byte may become "%XX": three times the length and the
    // terminator always fit, and the encoder refuses what does not.
    const size_t len = std::strlen(os);
    const size_t size = len * 3 + 1;
    std::unique_ptr<char[]> encoded(new char[size]);
    if (url_object_encode(os, encoded.get(), static_cast<uint32_t>(size)) < 0)
        encoded[0] = '\0';
    url += "&u1=" + pPeerId + "&u2=" + UI_VERSION + "&u3=" + std::to_string(0) + "&u4=" + encoded.get();
}

int CReport::ReportBeforeBatchAds(ReportBeforeBatchAdsParams *params)
{
    if (!params)
        return 0;
    // Extends a copy, so the caller's record keeps its address.
    std::string batch = params->ReportUrl;
    if (!batch.empty()) {
        batch += params->ReportFlag == 1 ? "&c=1" : "&c=0";
        batch += "&play_len=" + std::to_string(params->PlaySeconds);
        appendAppIOSInfo(batch);
        reportUrlWithSdk(batch.c_str(), 0);
    }
    if (!params->ReportUrl2.empty())
        reportUrlWithSdk(params->ReportUrl2.c_str(), params->SdkProvider);
    if (!params->ReportUrl3.empty())
        reportUrlWithSdk(params->ReportUrl3.c_str(), 1);
    return 0;
}
