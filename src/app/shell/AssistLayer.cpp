/*
 * Passes reachability changes on to the rest of the program as a protocol broadcast. A
 * reachability notification leads to handleNetworkChange, which ignores the notification's content
 * and asks the watcher for the current status. The status last sent is shared by all layers in the
 * process, so a second layer does not repeat it.
 */
#include "app/shell/AssistLayer.h"

#include <atomic>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"

PLATFORM_DEFINE_CLASS(AssistLayer, platform::Object)

using platform::Value;

namespace {
std::atomic<int> g_lastStatus{-1};

void registerAssistLayerMethods() {
    // The static's initializer runs once, so later layers do not add the selectors again.
    static const bool once = [] {
        platform::Class &c = AssistLayer::staticClass();
        c.add("handleNetworkChange:", &AssistLayer::handleNetworkChange);
        c.add("onReceiveNotificationToAlert:", &AssistLayer::onReceiveNotificationToAlert);
        return true;
    }();
    (void)once;
}
} // namespace

std::shared_ptr<AssistLayer> AssistLayer::create() {
    auto layer = std::make_shared<AssistLayer>();
    layer->start();
    return layer;
}

void AssistLayer::start() {
    registerAssistLayerMethods();
    // weak_from_this needs an owning shared_ptr, so this cannot run from the constructor. The weak
    // capture keeps the observer from holding the layer alive.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNetworkReachabilityChangedNotification, nullptr, [weak](const platform::Notification &n) {
            if (auto self = std::static_pointer_cast<AssistLayer>(weak.lock()))
                self->handleNetworkChange(Value(n.object));
        });
    objReachability_ = CVReachability::reachabilityForInternetConnection();
    if (objReachability_) objReachability_->startNotifier();
}

AssistLayer::~AssistLayer() {
    // -1 means start() never registered an observer.
    if (observer_ >= 0) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

int AssistLayer::getNetworkStatus() const {
    return objReachability_ ? objReachability_->currentReachabilityStatus() : CVNotReachable;
}

std::string AssistLayer::statusName(int status) {
    switch (status) {
    case CVNotReachable: return "NotReachable";
    case CVReachableViaWiFi: return "ReachableViaWiFi";
    case CVReachableViaWWAN: return "ReachableViaWWAN";
    default: return "";
    }
}

int AssistLayer::lastBroadcastStatus() { return g_lastStatus.load(); }

void AssistLayer::handleNetworkChange(const Value &) {
    if (!objReachability_) return; // no watcher: nothing is broadcast
    const int status = getNetworkStatus();
    // exchange stores and compares in one atomic step, so two threads reporting the same change
    // broadcast it once. From -1, statuses 1, 1, 2 broadcast 1 and then 2.
    if (g_lastStatus.exchange(status) == status) return;
    cv_protoCallRsp(platform::Selector("onNetworkChanged:"),
                    Value(platform::Array{Value(status), Value(statusName(status))}));
}

void AssistLayer::onReceiveNotificationToAlert(const Value &text) {
    const Value name = platform::Bundle::main().infoValue("CFBundleName");
    CVCommonKits::MessageBox(text.stringValue(), name.stringValue());
}
