/*
 * Gives tests control over process-wide state: the constructor resets the recorders, routes and
 * volume and notes the network source and device facts, which the destructor puts back. Calls that
 * simulate an outside change normally run the Driver until idle, so their notifications have gone
 * out by the time they return. The network is faked by a source that holds one snapshot and a pipe
 * for each listener; a new snapshot writes a byte to every pipe, which wakes whoever polls the
 * read end.
 */
#include "platform/media/media_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/foundation/environment.h"
#include "platform/foundation/media_volume.h"
#include "platform/media/audio_player.h"
#include "platform/media/eagl.h"
#include "platform/media/volume_view.h"
#include "platform/ui/window.h"

namespace platform {

// The once flag lets every MediaDriver constructor call this while the registrations run a single
// time per process.
void registerMediaClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerUiClasses();
        Class::registerClass<EAGLLayer>();
        Class::registerClass<VolumeView>();
        Class::registerClass<MusicPlayerController>();
        Class::registerClass<DocumentInteractionController>();
        Class::registerClass(AudioPlayer::staticClass());
        Class::registerClass(EAGLContext::staticClass());
    });
}

// The network as the driver sets it; each change makes every open change
// descriptor readable.
class FakeNetSource : public NetSource {
public:
    // The snapshot is replaced under the same mutex that snapshot() takes, so a listener woken by
    // its byte cannot read the old state.
    void set(NetSnapshot s) {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_ = std::move(s);
        for (const auto &p : pipes_) {
            // The pipes do not block: if one is full the byte is dropped, which loses nothing,
            // because the unread bytes already keep that descriptor readable.
            const char b = 1;
            (void)::write(p.second, &b, 1);
        }
    }
    bool snapshot(NetSnapshot &out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out = snapshot_;
        return true;
    }
    int openChangeDescriptor() override {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        std::lock_guard<std::mutex> lock(mutex_);
        pipes_.emplace_back(fds[0], fds[1]);
        return fds[0];
    }
    // Reads until the empty pipe makes read fail, which needs O_NONBLOCK; a blocking pipe would
    // hang here. Three changes leave three bytes, and one drain takes them all.
    void drainChanges(int fd) override {
        char buf[64];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
    // Listeners know a pipe by its read end, so that is the key; a descriptor not in the list is
    // ignored.
    void closeChangeDescriptor(int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pipes_.begin(); it != pipes_.end(); ++it)
            if (it->first == fd) {
                ::close(it->first);
                ::close(it->second);
                pipes_.erase(it);
                return;
            }
    }
    ~FakeNetSource() override {
        for (const auto &p : pipes_) {
            ::close(p.first);
            ::close(p.second);
        }
    }

private:
    std::mutex mutex_;
    NetSnapshot snapshot_;
    std::vector<std::pair<int, int>> pipes_;
};

MediaDriver::MediaDriver(Driver &driver) : driver_(driver) {
    registerMediaClasses();
    AudioSessionRecorder::reset();
    clearServiceRecords();
    DocumentInteractionController::clearRegistry();
    DocumentInteractionController::clearPresentations();
    VolumeView::setRoutesAvailable(false);
    MediaVolume::set(1.0f);
    // Has to be taken before setNetwork installs the fake, since the destructor hands this source
    // back.
    previousNet_ = currentNetSource();
    savedVersion_ = Device::current().systemVersion();
    savedMachine_ = Device::current().machine();
    savedModel_ = Device::current().model();
}

// disconnectScreen drops its screen from the list, so only the screens still connected through
// this driver are left to disconnect here.
MediaDriver::~MediaDriver() {
    for (const auto &s : screens_) Screen::disconnect(s);
    if (net_) setNetSource(previousNet_);
    VolumeView::setRoutesAvailable(false);
    Device::current().setSystemVersion(savedVersion_);
    Device::current().setMachine(savedMachine_);
    Device::current().setModel(savedModel_);
}

void MediaDriver::pressVolumeKey(int direction) {
    SystemVolume::pressVolumeKey(direction);
    driver_.runUntilIdle();
}

void MediaDriver::setSystemVolume(float volume, const std::string &reason) {
    SystemVolume::changeFromOutside(volume, reason);
    driver_.runUntilIdle();
}

void MediaDriver::setRoutesAvailable(bool available) {
    VolumeView::setRoutesAvailable(available);
    driver_.runUntilIdle();
}

void MediaDriver::setNetwork(const std::string &interfaceName, bool deliver) {
    // One fake source serves all calls, so descriptors opened on it keep announcing later changes.
    if (!net_) {
        net_ = std::make_shared<FakeNetSource>();
        setNetSource(net_);
    }
    NetSnapshot s;
    // Loopback is in every snapshot. An empty name leaves it alone with no default route; "wlan0"
    // adds a second interface that also carries the route.
    s.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
    if (!interfaceName.empty()) {
        s.interfaces.push_back({interfaceName, true, false, {"192.168.1.20"}});
        s.defaultRouteInterface = interfaceName;
    }
    net_->set(std::move(s));
    if (deliver) driver_.runUntilIdle();
}

std::shared_ptr<Screen> MediaDriver::connectScreen(Size size, CGFloat scale, const std::vector<Size> &modes) {
    auto s = Screen::connectExternal(size, scale, modes);
    screens_.push_back(s);
    driver_.runUntilIdle();
    return s;
}

void MediaDriver::disconnectScreen(const std::shared_ptr<Screen> &screen) {
    Screen::disconnect(screen);
    std::erase(screens_, screen);
    driver_.runUntilIdle();
}

// Pending work runs first, so that what it changes in the window is in the picture.
ImagePtr MediaDriver::snapshotWindow(Window &window, SnapshotState state) {
    driver_.runUntilIdle();
    return snapshotView(window, state, window.screen()->scale());
}

void MediaDriver::setSystemVersion(const std::string &v) { Device::current().setSystemVersion(v); }
void MediaDriver::setMachine(const std::string &m) { Device::current().setMachine(m); }
void MediaDriver::setModel(const std::string &m) { Device::current().setModel(m); }

void MediaDriver::setWantsFrames(bool on) {
    // Turning it on twice keeps the one consumer. It is of the Snapshots kind, so pictures also
    // stay on the GL path while it lives.
    if (on && !frames_) frames_ = std::make_unique<FrameConsumer>();
    if (!on) frames_.reset();
}

} // namespace platform
