/*
 * Keeps the tabs and fetches two icon files for each through the data pump. putLinkModuleList
 * stores the tabs and starts the requests; a finished download comes back in RDDoneProc, which
 * counts per tab and posts the tab's index when the count reaches two. canSetLinkModuleIconPath
 * fills in the paths that getLinkModuleIcons hands out. initModule has to run first, because file
 * names are joined to the folder it sets.
 */
#include "logic/CLinkModules.h"

#include "common/interface/os_fs.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"

CLinkModules::~CLinkModules() {
    // The pump holds this object as a bare callback target, so its open requests are dropped here;
    // a late completion would otherwise call RDDoneProc on a destroyed object.
    if (auto *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
}

int32_t CLinkModules::initModule() {
    const char *home = cv_get_home_path();
    if (!home) return -1;
    m_folder = home;
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
    m_folder += "TabPics/LinkModule/";
    return 0;
}

std::string CLinkModules::iconFileName(const std::string &address) {
    // A name that would be the folder itself or its parent is replaced by the
    // address's hash.
    const char *name = cv_get_file_name_from_path(address.c_str());
    const std::string n = name ? name : "";
    if (n.empty() || n == "." || n == "..") return address.empty() ? std::string() : getHashByUrl(address);
    return n;
}

void CLinkModules::putLinkModuleList(const std::vector<tagLinkModuleTabInfo> *list) {
    if (!list) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tabs.clear();
        int32_t index = 0;
        // Taken by value: the caller's list stays as it is, while the copy gets its position as
        // index, whatever index it came with.
        for (tagLinkModuleTabInfo tab : *list) {
            tab.index = index++;
            auto pathIfThere = [this](const std::string &address) {
                if (address.empty()) return std::string();
                const std::string path = m_folder + iconFileName(address);
                return mw_file_exist(path.c_str()) ? path : std::string();
            };
            tab.icon_path = pathIfThere(tab.icon_url);
            tab.icon_selected_path = pathIfThere(tab.icon_url_selected);
            m_tabs.push_back(std::move(tab));
        }
    }
    // Called after the lock is released, since reqLinkModulePictures takes the same non-recursive
    // mutex and would deadlock.
    reqLinkModulePictures();
}

int32_t CLinkModules::reqLinkModulePictures() {
    std::vector<tagLinkModuleTabInfo> tabs;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        tabs = m_tabs;
        // Reset before the first request goes out, so that no completion of this round is counted
        // and then wiped.
        for (const auto &t : tabs) m_counts[t.index] = 0;
    }
    for (const auto &t : tabs) {
        reqLinkModulePicture(t.index, t.icon_url, iconFileName(t.icon_url));
        reqLinkModulePicture(t.index, t.icon_url_selected, iconFileName(t.icon_url_selected));
    }
    return 0;
}

int32_t CLinkModules::reqLinkModulePicture(int32_t index, const std::string &address, const std::string &fileName) {
    if (address.empty()) return -1;
    CVWX::RFParams rf;
    rf.url = address;
    rf.folder = m_folder;
    rf.fileName = fileName;
    rf.reqId = 0;
    // The index travels in the pointer value itself, so nothing has to be allocated or freed;
    // RDDoneProc casts it back.
    rf.context = reinterpret_cast<void *>(static_cast<intptr_t>(index));
    rf.rdTarget = this;
    return CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

void CLinkModules::RDDoneProc(int reqId, void *context, int result) {
    // 304 is HTTP's Not Modified: the file already held is current, so it counts like a fresh
    // download.
    if (reqId != 0 || (result != 0 && result != 304)) return;
    const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
    bool both = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        both = ++m_counts[index] == 2;
    }
    if (both) {
        // The receiver takes the integer over; a refused post leaves it to be deleted here.
        auto *heapIndex = new int32_t(index);
        if (!cv_protoCallRspRecord_C("rspGotLinkModuleIcons:", heapIndex)) delete heapIndex;
    }
}

int32_t CLinkModules::getLinkModulesByTabType(MOVIE_DATA_MAIN_FRAME_TAB_TYPE type,
                                              std::vector<tagLinkModuleTabInfo> &out) {
    out.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto &t : m_tabs)
        if (t.tab_type == type) out.push_back(t);
    return out.empty() ? -1 : 0;
}

// Sets the paths without looking at the disk, so it belongs after the notice that both icons have
// arrived.
void CLinkModules::canSetLinkModuleIconPath(int32_t index) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto &t : m_tabs)
        if (t.index == index) {
            // An icon without address has no file.
            t.icon_path = t.icon_url.empty() ? std::string() : m_folder + iconFileName(t.icon_url);
            t.icon_selected_path =
                t.icon_url_selected.empty() ? std::string() : m_folder + iconFileName(t.icon_url_selected);
            return;
        }
}

int32_t CLinkModules::getLinkModuleIcons(int32_t index, std::string &iconPath, std::string &selectedIconPath) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto &t : m_tabs)
        if (t.index == index) {
            iconPath = t.icon_path;
            selectedIconPath = t.icon_selected_path;
            return 0;
        }
    return -1;
}
