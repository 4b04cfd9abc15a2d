// The Wi-Fi transfer module's event hand-over: the web server's events,
// copied on its thread, reach the module's handlers here on the main thread.
#include <memory>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"

using platform::Value;

namespace {

// Hands the copied event to the handler of its number (another number
// calls nothing) and frees the copy. The copy names the module that posted
// it; it reaches only that module, and only while it is still loaded.
Value rspBoaHttpServerCallBack(platform::Object &, const Value &param) {
    std::unique_ptr<t_hnf> event(static_cast<t_hnf *>(const_cast<void *>(cv_recordAddressOf(param))));
    auto *wifi = CVWX::cv_getModule<CWifiTrans>(5);
    if (!event || !wifi || event->receiver != wifi) return Value();
    switch (event->event) {
    case HTTP_EVENT_NEW: wifi->wifi_file_add_new(event.get()); break;
    case HTTP_EVENT_RESUMED: wifi->wifi_file_recoming_new(event.get()); break;
    case HTTP_EVENT_PROGRESS: wifi->wifi_file_fresh_state(event.get()); break;
    case HTTP_EVENT_FINISHED: wifi->wifi_file_finish(event.get()); break;
    case HTTP_EVENT_READ_FAILED:
    case HTTP_EVENT_WRITE_FAILED: wifi->wifi_file_error(event.get(), event->event); break;
    default: break;
    }
    return Value();
}

} // namespace

void LMProtoCenter_registerWifiTrans(platform::Class &c) {
    c.addMethod(platform::Selector("rspBoaHttpServerCallBack:"), {&rspBoaHttpServerCallBack, true});
}
