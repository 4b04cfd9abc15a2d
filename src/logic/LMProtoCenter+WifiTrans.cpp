// The Wi-Fi transfer requests: the transfer pages start and stop the Wi-Fi
// transfer module's web server (module 5), read its address, its list of
// uploads and whether uploads run, delete a received file and keep the
// prompt switch. Its answers turn the module's records into arrays; the web
// server's events, copied on its thread, reach the module's handlers here
// on the main thread.
#include <cstring>
#include <memory>
#include <string>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"
#include "platform/foundation/strings.h"

using platform::Array;
using platform::Value;

namespace {

// The last non-empty address handed to a page; "" before the first.
std::string strLast;

CWifiTrans *wifiModule() { return CVWX::cv_getModule<CWifiTrans>(5); }

// A stored text for the pages ("" for bytes that are not UTF-8).
Value text(const std::string &bytes) { return Value(platform::isValidUtf8(bytes) ? bytes : std::string()); }
Value text(const char *bytes, size_t size) { return text(std::string(bytes, strnlen(bytes, size))); }

Value startWifiServer(platform::Object &, const Value &) {
    if (CWifiTrans *m = wifiModule()) {
        m->stop_wifi_server();
        m->start_wifi_server();
    }
    return Value();
}

Value stopWifiServer(platform::Object &, const Value &) {
    if (CWifiTrans *m = wifiModule()) m->stop_wifi_server();
    return Value();
}

// [address]: the module's address when it gave one, else the last one.
Value getWifiServerInfo(platform::Object &, const Value &form) {
    CWifiTrans *m = wifiModule();
    if (!m) return Value();
    char buffer[256] = {};
    const int rc = m->get_wifi_server_info(static_cast<int>(form.intValue()), buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    if (rc == 0 && buffer[0] != '\0') strLast = buffer;
    return Value(Array{Value(strLast)});
}

Value getWifiReport(platform::Object &, const Value &) {
    CWifiTrans *m = wifiModule();
    if (!m) return Value();
    Array out;
    for (const _WifiReportDataType &e : *m->getWifiReport())
        out.push_back(Value(Array{text(e.name), pcU64(e.total), text(e.state), Value(e.failed)}));
    return Value(std::move(out));
}

Value deleteWifiFile(platform::Object &, const Value &name) {
    CWifiTrans *m = wifiModule();
    if (!m || !name.isString()) return Value();
    return Value(m->delete_wifi_file(name.stringValue()));
}

Value setWifiIsPrompt(platform::Object &, const Value &value) {
    if (CWifiTrans *m = wifiModule()) m->setIsPrompt(static_cast<int>(value.intValue()));
    return Value();
}

Value getWifiIsPrompt(platform::Object &, const Value &) {
    CWifiTrans *m = wifiModule();
    if (!m) return Value();
    int value = 0;
    m->getIsPrompt(value);
    return Value(value);
}

// 1 when no upload runs, 0 while one or more do.
Value getIsTransfering(platform::Object &, const Value &) {
    CWifiTrans *m = wifiModule();
    if (!m) return Value();
    return Value(m->getTransferingFiles() == 0 ? 1 : 0);
}

// The whole list when the server starts: [name, total, state, failed,
// received] per entry.
Value rspWifiDataChanged(platform::Object &, const Value &) {
    CWifiTrans *m = wifiModule();
    if (!m) return Value();
    Array out;
    for (const _WifiReportDataType &e : *m->getWifiReport())
        out.push_back(Value(Array{text(e.name), pcU64(e.total), text(e.state), Value(e.failed), pcU64(e.received)}));
    return Value(std::move(out));
}

// [name, total, received, state, source] of one file; the record is freed.
Value rspFreshState(platform::Object &, const Value &data) {
    std::unique_ptr<WifiFreshStateRecord> r(
        static_cast<WifiFreshStateRecord *>(const_cast<void *>(cv_recordAddressOf(data))));
    if (!r) return Value(Array{});
    return Value(Array{text(r->name, sizeof r->name), pcU64(r->total), pcU64(r->received), text(r->state, sizeof r->state),
                       Value(static_cast<long long>(r->kind))});
}

// Hands the copied event to the handler of its number (another number
// calls nothing) and frees the copy. The copy names the module that posted
// it; it reaches only that module, and only while it is still loaded.
Value rspBoaHttpServerCallBack(platform::Object &, const Value &param) {
    std::unique_ptr<t_hnf> event(static_cast<t_hnf *>(const_cast<void *>(cv_recordAddressOf(param))));
    auto *wifi = wifiModule();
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

Value rspCanStopWifiServer(platform::Object &, const Value &) { return Value(); }

} // namespace

void LMProtoCenter_registerWifiTrans(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    };
    static const Entry entries[] = {
        {"startWifiServer:", &startWifiServer, true},
        {"stopWifiServer:", &stopWifiServer, false},
        {"getWifiServerInfo:", &getWifiServerInfo, true},
        {"getWifiReport:", &getWifiReport, true},
        {"deleteWifiFile:", &deleteWifiFile, true},
        {"setWifiIsPrompt:", &setWifiIsPrompt, false},
        {"getWifiIsPrompt:", &getWifiIsPrompt, true},
        {"getIsTransfering:", &getIsTransfering, true},
        {"rspWifiDataChanged:", &rspWifiDataChanged, true},
        {"rspFreshState:", &rspFreshState, true},
        {"rspBoaHttpServerCallBack:", &rspBoaHttpServerCallBack, true},
        {"rspCanStopWifiServer:", &rspCanStopWifiServer, true},
    };
    for (const Entry &e : entries) c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}
