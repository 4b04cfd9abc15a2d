// The protocol centre: the one meeting point between the screens and the
// logic. A caller names a centre method by selector and passes one argument;
// a logic module answers from any thread by naming an answer selector and
// handing over bytes; the answer is carried to the main thread, run through
// the centre's own method of that name, and the centre's result is handed to
// every object registered for that answer selector.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/object.h"

// CVProtoCenter is the base of the application's centre; its subclass adds
// the request, getter and answer methods to its class's method table (the
// categories' registration functions). The optional CVFrameworkDelegate
// methods (cv_reportAction:, cv_reportActionOnAds:, cv_willShowAlertView:,
// cv_willDismissClickedAlertView:) are found by name like any other.
class CVProtoCenter : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVProtoCenter)
public:
    CVProtoCenter();

    // Adds obj for sel's name unless it is there already; YES in both cases.
    bool registerObj(const platform::ObjectPtr &obj, platform::Selector sel);
    // Removes the first entry of obj (by address; usable from obj's destructor).
    void unregisterObj(const platform::Object *obj, platform::Selector sel);
    // The answer dispatch of a message [name] or [name, parameter]; selector
    // "__cv_internal_rsp_proc:" in the method table.
    platform::Value cv_internal_rsp_proc(const platform::Value &message);

    // Receivers registered for a name, alive or not (for tests and diagnostics).
    size_t receiverCount(const std::string &selectorName) const;
    bool hasReceiverList(const std::string &selectorName) const;

private:
    struct Entry {
        platform::WeakObjectPtr weak; // never keeps the receiver alive
        const platform::Object *address;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Entry>> dictRspObjs;
};

// ---- protocol helpers (every object reaches the framework's centre) ----

platform::Value cv_protoCallReq(platform::Selector sel, const platform::Value &param = platform::Value());
platform::Value cv_protoCallGet(platform::Selector sel, const platform::Value &param = platform::Value());
bool cv_protoCallRsp(platform::Selector sel, const platform::Value &param = platform::Value());
platform::Value cv_protoCallRspDirectly(platform::Selector sel, const platform::Value &param = platform::Value());
bool cv_protoRegHandlerOf(const platform::ObjectPtr &self, platform::Selector sel);
void cv_protoUnregHandlerOf(const platform::Object *self, platform::Selector sel);
bool cv_loadLogicModule(int32_t moduleId);
void cv_unloadLogicModule(int32_t moduleId);
uint64_t cv_getUniqueNumber();
inline void cv_printObjInfo() {}

// The answer road of the logic modules, from any thread: copies len bytes at
// data and posts [name, bytes] (or [name] for no bytes) to the main thread.
// 1 when posted, 0 when name is null, not ASCII, or not a centre method.
int32_t cv_protoCallRsp_C(const char *name, const void *data, int32_t len);

// The record-address form: the answer carries the full address of a record
// that the module keeps alive until the centre's method has read it.
int32_t cv_protoCallRspRecord_C(const char *name, const void *record);
// The record address carried by such an answer's parameter, or null.
const void *cv_recordAddressOf(const platform::Value &param);
