// CLinkModules, logic module 13: the main frame's link-module tabs (types 2
// and 5) with their two icons, downloaded into "TabPics/LinkModule/" of the
// home folder; "rspGotLinkModuleIcons:" tells the screens when both icons of
// a tab are on the device.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/LMAppTypes.h"

class CLinkModules : public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    CLinkModules() = default;
    ~CLinkModules() override;

    void RDDoneProc(int reqId, void *context, int result) override;
    int32_t initModule() override;
    int32_t uninitModule() override { return 0; }

    // Replaces the tabs (null does nothing) and requests their icons.
    virtual void putLinkModuleList(const std::vector<tagLinkModuleTabInfo> *list);
    int32_t reqLinkModulePictures();
    int32_t reqLinkModulePicture(int32_t index, const std::string &address, const std::string &fileName);
    // Copies of the tabs of a type in order; 0 when there is one, else -1.
    int32_t getLinkModulesByTabType(MOVIE_DATA_MAIN_FRAME_TAB_TYPE type, std::vector<tagLinkModuleTabInfo> &out);
    void canSetLinkModuleIconPath(int32_t index);
    int32_t getLinkModuleIcons(int32_t index, std::string &iconPath, std::string &selectedIconPath);

    const std::string &pictureFolder() const { return m_folder; }
    // The file an icon address is stored under in the picture folder.
    static std::string iconFileName(const std::string &address);

private:
    std::mutex m_lock; // the tabs and counts: written on the loading thread and the pump's worker
    std::vector<tagLinkModuleTabInfo> m_tabs;
    std::map<int32_t, int32_t> m_counts;
    std::string m_folder;
};
