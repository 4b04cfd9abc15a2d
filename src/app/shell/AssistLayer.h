// The assist layer: watches the internet route's reachability and turns a
// change of status into the broadcast onNetworkChanged: ([status, name],
// queued to the main thread through the protocol centre). The last status
// broadcast is one value for the process, -1 at start: the first
// notification always broadcasts, then only changes do.
#pragma once

#include <memory>
#include <string>

#include "framework/CVAssist/CVReachability.h"
#include "platform/foundation/object.h"

class AssistLayer : public platform::Object {
    PLATFORM_DECLARE_CLASS(AssistLayer)
public:
    // Observes the reachability notification and starts the watcher on the
    // calling thread's run loop.
    static std::shared_ptr<AssistLayer> create();
    AssistLayer() = default;
    ~AssistLayer() override;

    // 0 not reachable, 1 Wi-Fi, 2 cellular; 0 without a watcher.
    virtual int getNetworkStatus() const;
    // The broadcast, when the status differs from the last one broadcast.
    void handleNetworkChange(const platform::Value &notification);
    // A message box with the text and the bundle's name as its title.
    void onReceiveNotificationToAlert(const platform::Value &text);

    // "NotReachable", "ReachableViaWiFi", "ReachableViaWWAN", or "" for others.
    static std::string statusName(int status);
    // The last status broadcast in this process (-1 before the first).
    static int lastBroadcastStatus();

    const std::shared_ptr<CVReachability> &objReachability() const { return objReachability_; }

protected:
    void start();

private:
    std::shared_ptr<CVReachability> objReachability_;
    int observer_ = -1;
};
