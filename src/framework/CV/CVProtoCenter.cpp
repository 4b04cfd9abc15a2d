/*
 * Routes calls by selector name between logic modules and screens. Requests run the centre's own
 * method at once and return its value. Answers travel as a message of name and optional parameter
 * to cv_internal_rsp_proc, either posted to the main run loop or called directly; it runs the
 * centre's method first and passes that result to the registered receivers. Free functions take
 * the centre from CVFramework, so one must be set there first, or they answer nil, false or 0.
 */
#include "framework/CV/CVProtoCenter.h"

#include <cstring>

#include "framework/CV/CVFramework.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "platform/foundation/run_loop.h"

using platform::Array;
using platform::ObjectPtr;
using platform::Selector;
using platform::Value;

namespace {
const char *const kRspProc = "__cv_internal_rsp_proc:";

std::shared_ptr<CVProtoCenter> centre() { return CVFramework::getObj()->protoCenter(); }

// A nil parameter is left out, and cv_internal_rsp_proc reads a message of one element as nil
// again.
Value buildMessage(Selector sel, const Value &param) {
    if (param.isNil()) return Value(Array{Value(sel.name())});
    return Value(Array{Value(sel.name()), param});
}

// The task holds the centre strongly, so it survives until delivery even if the framework gets
// another one. True means queued, not delivered.
bool postMessage(const std::shared_ptr<CVProtoCenter> &c, Value message) {
    platform::RunLoop::main().post([c, message = std::move(message)] { c->cv_internal_rsp_proc(message); });
    return true;
}
} // namespace

PLATFORM_DEFINE_CLASS(CVProtoCenter, platform::Object)

CVProtoCenter::CVProtoCenter() {
    // The method table belongs to the class, so one registration serves every instance.
    static std::once_flag once;
    std::call_once(once, [] { staticClass().add(kRspProc, &CVProtoCenter::cv_internal_rsp_proc); });
}

bool CVProtoCenter::registerObj(const ObjectPtr &obj, Selector sel) {
    if (!obj || !sel) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    auto &list = dictRspObjs[sel.name()];
    // A receiver that went away without unregistering leaves an expired
    // entry; drop those here so that a new object at the same address is
    // not mistaken for it.
    std::erase_if(list, [](const Entry &e) { return e.weak.expired(); });
    const platform::WeakObjectPtr weak = obj;
    for (const Entry &e : list)
        if (platform::sameObject(e.weak, weak)) return true;
    // The raw address is kept for unregisterObj, which gets a plain pointer and compares it
    // without needing a strong reference.
    list.push_back({weak, obj.get()});
    return true;
}

void CVProtoCenter::unregisterObj(const platform::Object *obj, Selector sel) {
    if (!sel) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dictRspObjs.find(sel.name());
    if (it == dictRspObjs.end()) return;
    auto &list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].address == obj) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            // One removal is enough, because registerObj refuses a second entry for the same
            // object.
            break;
        }
    }
    // Dropping the empty list makes hasReceiverList answer false after the last receiver leaves.
    if (list.empty()) dictRspObjs.erase(it);
}

Value CVProtoCenter::cv_internal_rsp_proc(const Value &message) {
    const Selector sel(message.at(0).stringValue());
    const Value param = message.count() > 1 ? message.at(1) : Value();

    // The centre's own method turns the module's answer into the screens' values.
    const Value r = perform(sel, param);

    // Receivers are held strongly for the whole delivery; changes to the
    // lists made by receivers apply to later answers only.
    std::vector<ObjectPtr> receivers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = dictRspObjs.find(sel.name());
        // Without a list the caller gets the centre's own result; once a list exists, only
        // receivers decide the return value.
        if (it == dictRspObjs.end()) return r;
        for (const Entry &e : it->second)
            if (auto strong = e.weak.lock()) receivers.push_back(std::move(strong)); // expired: skipped
    }
    // The last receiver whose method returns a value wins: with answers 1, none and 3 the result
    // is 3. It stays nil when no receiver returns one. The lock is free by now, so receivers may
    // register or unregister.
    Value x;
    for (const ObjectPtr &obj : receivers) {
        if (!obj->respondsTo(sel)) continue;
        if (obj->methodReturnsValue(sel)) x = obj->perform(sel, r);
        else obj->perform(sel, r);
    }
    return x;
}

// Expired entries count too, until the next registerObj for that name drops them.
size_t CVProtoCenter::receiverCount(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dictRspObjs.find(name);
    return it == dictRspObjs.end() ? 0 : it->second.size();
}

bool CVProtoCenter::hasReceiverList(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dictRspObjs.count(name) > 0;
}

Value cv_protoCallReq(Selector sel, const Value &param) {
    if (!sel) return Value();
    auto c = centre();
    if (!c || !c->respondsTo(sel)) return Value();
    return c->perform(sel, param); // nil for a method that returns nothing
}

Value cv_protoCallGet(Selector sel, const Value &param) { return cv_protoCallReq(sel, param); }

bool cv_protoCallRsp(Selector sel, const Value &param) {
    if (!sel) return false;
    auto c = centre();
    if (!c || !c->respondsTo(sel)) return false;
    return postMessage(c, buildMessage(sel, param));
}

// Delivers on the caller's thread before returning, so receivers run there and not on the main
// loop.
Value cv_protoCallRspDirectly(Selector sel, const Value &param) {
    if (!sel) return Value();
    auto c = centre();
    if (!c || !c->respondsTo(sel)) return Value();
    return c->cv_internal_rsp_proc(buildMessage(sel, param));
}

bool cv_protoRegHandlerOf(const ObjectPtr &self, Selector sel) {
    if (!sel) return false;
    auto c = centre();
    return c ? c->registerObj(self, sel) : false;
}

void cv_protoUnregHandlerOf(const platform::Object *self, Selector sel) {
    if (!sel) return;
    if (auto c = centre()) c->unregisterObj(self, sel);
}

bool cv_loadLogicModule(int32_t moduleId) { return CVWX::cv_loadModule(moduleId); }
void cv_unloadLogicModule(int32_t moduleId) { CVWX::cv_unloadModule(moduleId); }
uint64_t cv_getUniqueNumber() { return cv_getUniqueNumber_C(); }

int32_t cv_protoCallRsp_C(const char *name, const void *data, int32_t len) {
    if (!name) return 0;
    for (const char *p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return 0; // not ASCII
    const Selector sel(name);
    auto c = centre();
    if (!sel || !c || !c->respondsTo(sel)) return 0;
    Value message = (data && len > 0) ? Value(Array{Value(name), Value::bytes(data, static_cast<size_t>(len))})
                                      : Value(Array{Value(name)});
    return postMessage(c, std::move(message)) ? 1 : 0;
}

// The message carries the pointer's own bytes, not the record, so the record must stay alive until
// the main loop has delivered it. Receivers get the address back with cv_recordAddressOf.
int32_t cv_protoCallRspRecord_C(const char *name, const void *record) {
    return cv_protoCallRsp_C(name, &record, static_cast<int32_t>(sizeof record));
}

const void *cv_recordAddressOf(const Value &param) {
    const platform::Bytes &b = param.bytesValue();
    const void *p = nullptr;
    // Only data of exactly a pointer's size is accepted; memcpy then reads it without asking for
    // alignment.
    if (b.size() != sizeof p) return nullptr;
    std::memcpy(&p, b.data(), sizeof p);
    return p;
}
