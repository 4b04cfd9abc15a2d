// The application requests: disk space, link-module tabs and icons, the
// pre-roll advertising span, the version-check answer and the abroad
// verdict, and the requests that start those checks.
#include <cstring>
#include <memory>

#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CLinkModules.h"
#include "logic/CLocal.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

constexpr uint64_t kKeptFree = 104857600; // 100 MiB

CApp *pcAppMiscApp() { return CVWX::cv_getModule<CApp>(0); }

// Reports the free space that is not yet spoken for: the disk's free bytes less what
// egm_get_all_task_need_space returns and less kKeptFree. Without module 6 nothing is subtracted
// and the plain free space is answered.
Value getRemainSpaceSize(platform::Object &, const Value &) {
    const uint64_t freeSpace = cv_getFreeDiskSpace();
    if (!CVWX::cv_getModule<CLocal>(6)) return Value(static_cast<unsigned long long>(freeSpace));
    const uint64_t need = egm_get_all_task_need_space() + kKeptFree;
    // Compares before subtracting, since an unsigned difference below zero would wrap to a huge
    // size. With tasks needing 250 MiB, need is 350 MiB: 500 MiB free answers 150 MiB, and 300 MiB
    // free answers 0.
    return Value(static_cast<unsigned long long>(freeSpace > need ? freeSpace - need : 0));
}

Value getTotalSpaceSize(platform::Object &, const Value &) {
    return Value(static_cast<unsigned long long>(cv_getTotalDiskSpace()));
}

Value getLinkModuleInfoByType(platform::Object &, const Value &type) {
    auto *links = CVWX::cv_getModule<CLinkModules>(13);
    if (!links || !type.isNumber()) return Value();
    const int64_t t = type.intValue();
    // Only 0 and 1 name a tab list, MAIN_FRAME_TAB_LINK and MAIN_FRAME_TAB_LINK2; another number
    // answers nil.
    if (t != 0 && t != 1) return Value();
    std::vector<tagLinkModuleTabInfo> tabs;
    // A nonzero return counts as failure and answers nil, whereas a successful call that finds no
    // tabs answers an empty array.
    if (links->getLinkModulesByTabType(t == 0 ? MAIN_FRAME_TAB_LINK : MAIN_FRAME_TAB_LINK2, tabs) != 0) return Value();
    Array out;
    for (const auto &tab : tabs)
        out.push_back(Value(Array{Value(tab.title), Value(tab.page_url), Value(tab.icon_path),
                                  Value(tab.icon_selected_path), Value(tab.index)}));
    return Value(std::move(out));
}

Value getPlayAdsParams(platform::Object &, const Value &) {
    CApp *a = pcAppMiscApp();
    if (!a) return Value();
    return Value(Array{Value(a->GetPlayAdsSpan())});
}

// Serves the getter and both version answers, which differ only in their selectors. The answers
// ignore their parameter and read what the application module holds, so the module must have
// stored the new version before an answer is delivered.
Value versionArray() {
    CApp *a = pcAppMiscApp();
    if (!a) return Value();
    // The six elements are read from this one local object, not from the module one by one.
    const UpdateVersionType v = a->copyUpdateVersion();
    return Value(Array{Value(v.latest_version), Value(v.value), Value(v.message), Value(v.latest_url),
                       Value(v.introduction), Value(v.description)});
}

Value getUpdateVersionParams(platform::Object &, const Value &) { return versionArray(); }
Value rspGotUpdateVersion(platform::Object &, const Value &) { return versionArray(); }
Value rspGotUpdateVersionInUserCenter(platform::Object &, const Value &) { return versionArray(); }

Value requestUpdateVersionInfo(platform::Object &, const Value &) {
    if (CApp *a = pcAppMiscApp()) a->requestUpdateVersionInfo(1);
    return Value();
}

Value rspGotUpdateIP(platform::Object &, const Value &) {
    CApp *a = pcAppMiscApp();
    if (!a) return Value();
    // The verdict is wrapped in an array here, while getIsAboardIp answers the bare value, so the
    // two results are not interchangeable.
    return Value(Array{Value(a->isAbroadIp())});
}

Value rspGotAbroadURL(platform::Object &, const Value &data) {
    // A parameter of another kind answers a string value and not nil, unlike the other answers
    // here.
    if (!data.isBytes()) return Value("");
    const platform::Bytes &b = data.bytesValue();
    const auto *text = reinterpret_cast<const char *>(b.data());
    // The bytes need not end in a zero, so the length stops at the first zero or at the buffer's
    // size: five bytes holding abc and two zeros give "abc", and three bytes holding abc without a
    // zero give the same.
    return Value(std::string(text, strnlen(text, b.size())));
}

Value rspGotLinkModuleIcons(platform::Object &, const Value &data) {
    auto *links = CVWX::cv_getModule<CLinkModules>(13);
    // The parameter carries the address of a heap int32_t. Taking ownership before the checks
    // frees it on each return path, including the one where the module is missing.
    std::unique_ptr<int32_t> index(static_cast<int32_t *>(const_cast<void *>(cv_recordAddressOf(data))));
    if (!links || !index) return Value();
    links->canSetLinkModuleIconPath(*index);
    std::string icon, selected;
    links->getLinkModuleIcons(*index, icon, selected);
    // Both pictures must be there; with just one of the two paths the answer is nil, so a caller
    // does not get half a pair.
    if (icon.empty() || selected.empty()) return Value();
    return Value(Array{Value(*index), Value(icon), Value(selected)});
}

Value getIsAboardIp(platform::Object &, const Value &) {
    CApp *a = pcAppMiscApp();
    if (!a) return Value();
    return Value(a->isAbroadIp());
}

Value requestAboardIp(platform::Object &, const Value &) {
    if (CApp *a = pcAppMiscApp()) a->checkAbroadIp();
    return Value();
}

} // namespace

void LMProtoCenter_registerAppMisc(platform::Class &c) {
    const struct {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        // Passed on with the handler when it is registered. It is false for the two selectors that
        // only start a check and whose handlers return an empty Value.
        bool returnsValue;
    } methods[] = {
        {"getRemainSpaceSize:", &getRemainSpaceSize, true},
        {"getTotalSpaceSize:", &getTotalSpaceSize, true},
        {"getLinkModuleInfoByType:", &getLinkModuleInfoByType, true},
        {"getPlayAdsParams:", &getPlayAdsParams, true},
        {"getUpdateVersionParams:", &getUpdateVersionParams, true},
        {"requestUpdateVersionInfo:", &requestUpdateVersionInfo, false},
        {"rspGotUpdateVersion:", &rspGotUpdateVersion, true},
        {"rspGotUpdateVersionInUserCenter:", &rspGotUpdateVersionInUserCenter, true},
        {"rspGotUpdateIP:", &rspGotUpdateIP, true},
        {"rspGotAbroadURL:", &rspGotAbroadURL, true},
        {"rspGotLinkModuleIcons:", &rspGotLinkModuleIcons, true},
        {"getIsAboardIp:", &getIsAboardIp, true},
        {"requestAboardIp:", &requestAboardIp, false},
    };
    for (const auto &m : methods) c.addMethod(platform::Selector(m.sel), {m.fn, m.returnsValue});
}
