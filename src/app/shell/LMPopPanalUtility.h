// The panels' do-not-remind flags in the user defaults: each is YES when the
// user ticked the panel's check button and pressed OK. A flag never written
// reads NO.
#pragma once

class LMPopPanalUtility {
public:
    // NOT "isShowWifiPanal".
    static bool isNeedToShowWifiTransferPopPanal();
    // NO, whatever "isShowDownLoadPanal" holds: the screens show the plain
    // "added" message instead of the network-advice panel.
    static bool isNeedToShowDownloadSuccessPopPanal();
    // Type 0 stores the flag under "isShowDownLoadPanal", type 1 under
    // "isShowWifiPanal", and the defaults go to disk at once; other types
    // change nothing.
    static void updatePanalShowDefaultsWithValue(bool value, int type);
};
