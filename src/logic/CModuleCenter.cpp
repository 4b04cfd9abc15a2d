/*
 * Creates the single centre, connects the logic modules to the module manager and later feeds some
 * of them with data held by module 0. Create registers the factories first and sets the callback
 * target last, after which loads are reported to onModuleLoaded. There module 1 gets the
 * application settings, while 2, 3, 8, 13 and 16 get main-frame tabs chosen by tab type; other ids
 * get nothing. Destroy undoes this through the destructor.
 */
#include "logic/CModuleCenter.h"

#include <new>
#include <vector>

#include "logic/CAds.h"
#include "logic/CApp.h"
#include "logic/CChannel.h"
#include "logic/CDetail.h"
#include "logic/CFeedback.h"
#include "logic/CHistory.h"
#include "logic/CLinkModules.h"
#include "logic/CLocal.h"
#include "logic/CNimbo.h"
#include "logic/CPoster.h"
#include "logic/CRcmmd.h"
#include "logic/CReport.h"
#include "logic/CSearch.h"
#include "logic/CSearch2.h"
#include "logic/CSetting.h"
#include "logic/CShare.h"
#include "logic/CUser.h"
#include "logic/CWifiTrans.h"

using CVWX::CCVModuleFactory;
using CVWX::CCVModuleManager;

CModuleCenter *CModuleCenter::m_pModuleCenter = nullptr;

int32_t CModuleCenter::Create() {
    if (m_pModuleCenter) return 0;
    m_pModuleCenter = new CModuleCenter();
    return m_pModuleCenter->CreateModules() == 0 ? 0 : -1;
}

// The pointer is cleared only after the destructor has run, so m_pModuleCenter still names the
// centre while its modules are being removed. Without a centre the delete does nothing.
int32_t CModuleCenter::Destroy() {
    delete m_pModuleCenter;
    m_pModuleCenter = nullptr;
    return 0;
}

CModuleCenter::~CModuleCenter() { DestroyModules(); }

namespace {
template <class T> bool addFactory(int32_t id) {
    auto *factory = new (std::nothrow) CCVModuleFactory<T>();
    if (!factory) return false;
    // A refused factory stays ours and is freed here, yet this still counts as success: an id
    // already registered does not break the && chain in CreateModules, only a failed allocation
    // does.
    if (CCVModuleManager::getOBJ()->AddModuleFactory(id, factory) != 0) delete factory; // already registered
    return true;
}
} // namespace

int32_t CModuleCenter::CreateModules() {
    const bool ok = addFactory<CApp>(0) && addFactory<CPoster>(1) && addFactory<CRcmmd>(2) &&
                    addFactory<CChannel>(3) && addFactory<CShare>(4) && addFactory<CNimbo>(14) &&
                    addFactory<CWifiTrans>(5) && addFactory<CLocal>(6) && addFactory<CHistory>(7) &&
                    addFactory<CSearch>(8) && addFactory<CSearch2>(16) && addFactory<CUser>(9) &&
                    addFactory<CDetail>(10) && addFactory<CFeedback>(11) && addFactory<CReport>(12) &&
                    addFactory<CLinkModules>(13) && addFactory<CSetting>(15) && addFactory<CAds>(17);
    if (!ok) return -1;
    CCVModuleManager::getOBJ()->SetCallBackTarget(this);
    return 0;
}

void CModuleCenter::DestroyModules() {
    // The modules go while this object is still the callback target, so an unload report finds a
    // live centre. The target is cleared afterwards, before the object dies, so that the manager
    // keeps no pointer to it.
    for (int32_t id = 0; id <= 18; ++id) CVWX::cv_removeModule(id);
    CCVModuleManager::getOBJ()->SetCallBackTarget(nullptr);
}

void CModuleCenter::onModuleLoaded(int32_t id) {
    CApp *app = CVWX::cv_getModule<CApp>(0);
    if (!app) return; // module 0 is loaded before every other one
    if (id == 1) {
        if (auto *m = CVWX::cv_getModule<CPoster>(1)) m->onGotPosterSettings(app->getAppSettings());
        return;
    }
    // Held until the method returns, because the tab pointers are read throughout the switch. The
    // modules' own setup calls therefore run under this lock too.
    std::lock_guard<CVWX::CLock> lock(app->tabsLock());
    const auto &tabs = app->tabs();
    switch (id) {
    case 2:
        if (auto *m = CVWX::cv_getModule<CRcmmd>(2))
            for (auto *t : tabs)
                if (t->tab_type == MAIN_FRAME_TAB_RECOMMEND) {
                    m->initWithFrameTab(t);
                    break;
                }
        break;
    case 3:
        if (auto *m = CVWX::cv_getModule<CChannel>(3)) {
            // Emptied first so that loading again does not add the tabs twice. Every channel tab
            // is then added, whereas module 2 stops at its first match.
            m->clear();
            for (auto *t : tabs)
                if (t->tab_type == MAIN_FRAME_TAB_CHANNEL) m->addChannelWithFrameTab(t);
        }
        break;
    case 8:
        if (auto *m = CVWX::cv_getModule<CSearch>(8))
            for (auto *t : tabs)
                if (t->tab_type == MAIN_FRAME_TAB_SEARCH) m->putVectorSearchTabInfo(t);
        break;
    case 13:
        if (auto *m = CVWX::cv_getModule<CLinkModules>(13)) {
            // The tab texts are copied into strings of this local list, which ends with the block;
            // the module gets only its address.
            std::vector<tagLinkModuleTabInfo> list;
            for (auto *t : tabs)
                if (t->tab_type == MAIN_FRAME_TAB_LINK || t->tab_type == MAIN_FRAME_TAB_LINK2) {
                    tagLinkModuleTabInfo info;
                    info.tab_type = t->tab_type;
                    info.title = lm_tab_text(t->title);
                    info.page_url = lm_tab_text(t->page_url);
                    info.icon_url = lm_tab_text(t->icon_url);
                    info.icon_url_selected = lm_tab_text(t->icon_url_selected);
                    list.push_back(std::move(info));
                }
            m->putLinkModuleList(&list);
        }
        break;
    case 16:
        if (auto *m = CVWX::cv_getModule<CSearch2>(16))
            for (auto *t : tabs)
                if (t->tab_type == MAIN_FRAME_TAB_SEARCH) {
                    m->initWithRootUrl(lm_tab_text(t->page_url));
                    break;
                }
        break;
    default: break;
    }
}

void CModuleCenter::onModuleUnloaded(int32_t) {}
