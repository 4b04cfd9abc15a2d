// The test driver's media and system part: beside a Driver (which it needs,
// on the main thread) it presses volume keys, makes routes available, sets
// the network the reachability monitor sees, connects external screens,
// sets the device's facts, asks for video frames, and reads the recorders:
// the audio session's calls, the analytics and measurement packages, the
// "open in" presentations, and the application's opened addresses, badge,
// notifications, background tasks, idle timer and status bar (through
// Application::sharedApplication()). Every test starts from fresh recorders,
// full volume, no routes and no external screens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/media/audio_session.h"
#include "platform/media/os_services.h"
#include "platform/net/reachability.h"
#include "platform/ui/compositor.h"
#include "platform/ui/driver.h"
#include "platform/ui/screen.h"

namespace platform {

class FrameConsumer;

// Enters the media library's classes in the registry (with the UI ones).
void registerMediaClasses();

class MediaDriver {
public:
    explicit MediaDriver(Driver &driver);
    ~MediaDriver();
    MediaDriver(const MediaDriver &) = delete;
    MediaDriver &operator=(const MediaDriver &) = delete;

    // ---- sound ----
    // A volume key up (+1) or down (-1); the notification is delivered.
    void pressVolumeKey(int direction);
    // The volume changed from outside, for a reason ("RouteChange").
    void setSystemVolume(float volume, const std::string &reason = "ExplicitVolumeChange");
    // Shown on every volume view's route button (alpha 1 or 0).
    void setRoutesAvailable(bool available);

    // ---- network ----
    // The reachability monitor's facts from now on: an interface named
    // name (none: no network) carrying the default route; the change is
    // announced and delivered. Reachability handles made after the first
    // call see the driver's network.
    // deliver false: the change is only announced; its notice waits for the
    // next turn of the main loop (a change that comes while a touch is
    // being handled).
    void setNetwork(const std::string &interfaceName, bool deliver = true);

    // ---- screens ----
    std::shared_ptr<Screen> connectScreen(Size size, CGFloat scale = 1, const std::vector<Size> &modes = {});
    void disconnectScreen(const std::shared_ptr<Screen> &screen);
    // A window as its own screen shows it, at that screen's scale.
    ImagePtr snapshotWindow(Window &window, SnapshotState state = SnapshotState::Presentation);

    // ---- device facts ----
    void setSystemVersion(const std::string &version);
    void setMachine(const std::string &machine);
    void setModel(const std::string &model);

    // ---- video ----
    // While on, presents read their frames back for the compositor.
    void setWantsFrames(bool on);

    // ---- recorders ----
    std::vector<AudioSessionRecorder::Entry> audioSessionCalls() const { return AudioSessionRecorder::calls(); }
    std::vector<ServiceRecord> serviceRecords() const { return platform::serviceRecords(); }
    std::vector<DocumentInteractionController::Presentation> openInPresentations() const {
        return DocumentInteractionController::presentations();
    }

private:
    Driver &driver_;
    std::unique_ptr<FrameConsumer> frames_;
    std::shared_ptr<class FakeNetSource> net_;
    std::shared_ptr<NetSource> previousNet_;
    std::vector<std::shared_ptr<Screen>> screens_;
    std::string savedVersion_, savedMachine_, savedModel_;
};

} // namespace platform
