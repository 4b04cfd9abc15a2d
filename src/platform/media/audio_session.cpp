/*
 * Keeps a simulated audio session in one mutex-guarded struct and passes the system volume through
 * to MediaVolume. Each session call takes the lock, works out the status its state would give,
 * hands that to record, and changes the state only when the status that comes back is no error.
 * The recorder's readers and switches take the same lock, so they may be used from another thread.
 * Initialising has to come first, or the other session calls answer not initialised. The volume
 * functions store nothing here; only a change from outside posts a notification.
 */
#include "platform/media/audio_session.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/media_volume.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(MusicPlayerController, "MPMusicPlayerController", Object)

namespace {

// The default member values are the fresh session, because reset simply assigns a new Session.
struct Session {
    bool initialized = false;
    bool active = false;
    uint32_t category = kAudioSessionCategory_SoloAmbientSound;
    uint32_t routeOverride = kAudioSessionOverrideAudioRoute_None;
    bool duck = false;
    bool mix = false;
    // A kind of call with an entry here answers that status; a missing entry leaves the state
    // check to decide.
    std::map<AudioSessionRecorder::Call, OSStatus> failures;
    std::vector<AudioSessionRecorder::Entry> calls;
};

// Guards all of g_session. It is not recursive, so record, which runs with it held, must not lock
// it again.
std::mutex g_mutex;
Session g_session;

// Records the call; the forced failure or the status check's answer.
OSStatus record(AudioSessionRecorder::Call call, uint32_t property, uint32_t value, OSStatus check) {
    // A forced failure wins over the check's own answer, even when the check had failed too. The
    // entry logged carries the status the caller gets.
    auto it = g_session.failures.find(call);
    const OSStatus status = it != g_session.failures.end() ? it->second : check;
    g_session.calls.push_back({call, property, value, status});
    return status;
}

} // namespace

OSStatus AudioSessionInitialize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    const OSStatus st = record(AudioSessionRecorder::Call::Initialize, 0, 0,
                               g_session.initialized ? kAudioSessionAlreadyInitialized : kAudioSessionNoError);
    // A repeated call answers already initialised and so skips this line, leaving the session as
    // it was.
    if (st == kAudioSessionNoError) g_session.initialized = true;
    return st;
}

OSStatus AudioSessionSetActive(bool active) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const OSStatus st = record(AudioSessionRecorder::Call::SetActive, 0, active,
                               g_session.initialized ? kAudioSessionNoError : kAudioSessionNotInitialized);
    // A failed call keeps the former activity: a refused deactivation leaves the session active.
    if (st == kAudioSessionNoError) g_session.active = active;
    return st;
}

OSStatus AudioSessionGetProperty(uint32_t property, uint32_t &value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t v = 0;
    OSStatus check = g_session.initialized ? kAudioSessionNoError : kAudioSessionNotInitialized;
    // The stored value is read even before initialisation, so the log shows it whatever the
    // status. The route override can be set but not read: asking for it lands in the unsupported
    // branch.
    if (property == kAudioSessionProperty_AudioCategory) v = g_session.category;
    else if (property == kAudioSessionProperty_OtherMixableAudioShouldDuck) v = g_session.duck;
    else if (property == kAudioSessionProperty_OverrideCategoryMixWithOthers) v = g_session.mix;
    else if (check == kAudioSessionNoError) check = kAudioSessionUnsupportedPropertyError;
    const OSStatus st = record(AudioSessionRecorder::Call::GetProperty, property, v, check);
    // On failure the caller's variable keeps what it held.
    if (st == kAudioSessionNoError) value = v;
    return st;
}

OSStatus AudioSessionSetProperty(uint32_t property, uint32_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    OSStatus check = g_session.initialized ? kAudioSessionNoError : kAudioSessionNotInitialized;
    const bool known = property == kAudioSessionProperty_AudioCategory ||
                       property == kAudioSessionProperty_OtherMixableAudioShouldDuck ||
                       property == kAudioSessionProperty_OverrideCategoryMixWithOthers ||
                       property == kAudioSessionProperty_OverrideAudioRoute;
    // Not initialised takes precedence, so an unknown property is reported as such only once the
    // session is initialised.
    if (check == kAudioSessionNoError && !known) check = kAudioSessionUnsupportedPropertyError;
    // The speaker override belongs to the play-and-record category.
    if (check == kAudioSessionNoError && property == kAudioSessionProperty_OverrideAudioRoute &&
        value == kAudioSessionOverrideAudioRoute_Speaker && g_session.category != kAudioSessionCategory_PlayAndRecord)
        check = kAudioSessionIncompatibleCategory;
    const OSStatus st = record(AudioSessionRecorder::Call::SetProperty, property, value, check);
    if (st != kAudioSessionNoError) return st;
    if (property == kAudioSessionProperty_AudioCategory) {
        g_session.category = value;
        // Leaving play-and-record drops the override, which keeps the rule that the speaker route
        // is set only in that category. Going back to play-and-record later does not restore it.
        if (value != kAudioSessionCategory_PlayAndRecord) g_session.routeOverride = kAudioSessionOverrideAudioRoute_None;
    } else if (property == kAudioSessionProperty_OtherMixableAudioShouldDuck) {
        // Any nonzero value counts as on and reads back as 1.
        g_session.duck = value != 0;
    } else if (property == kAudioSessionProperty_OverrideCategoryMixWithOthers) {
        g_session.mix = value != 0;
    } else {
        // Only the route override reaches this branch: an unknown property has a failing check,
        // and failures never holds no error, so it has already returned.
        g_session.routeOverride = value;
    }
    return st;
}

std::vector<AudioSessionRecorder::Entry> AudioSessionRecorder::calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.calls;
}

void AudioSessionRecorder::setFailure(Call call, OSStatus status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erasing instead of storing no error matters: a stored zero would turn a failed check into
    // success.
    if (status == kAudioSessionNoError) g_session.failures.erase(call);
    else g_session.failures[call] = status;
}

bool AudioSessionRecorder::isInitialized() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.initialized;
}
bool AudioSessionRecorder::isActive() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.active;
}
uint32_t AudioSessionRecorder::category() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.category;
}
uint32_t AudioSessionRecorder::routeOverride() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.routeOverride;
}
bool AudioSessionRecorder::ducksOthers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.duck;
}
bool AudioSessionRecorder::mixesWithOthers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session.mix;
}
void AudioSessionRecorder::reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Also drops the log and the forced failures, as both live in the struct.
    g_session = Session{};
}

// ---- the system volume --------------------------------------------------------

float SystemVolume::get() { return MediaVolume::get(); }

void SystemVolume::changeFromOutside(float volume, const std::string &reason) {
    MediaVolume::set(volume);
    // Read back after the set, so the notification carries the volume in force and not the one
    // asked for.
    const float now = MediaVolume::get();
    // Captures by value, because the closure may run after this function has returned.
    auto post = [now, reason] {
        NotificationCenter::defaultCenter().post(
            kSystemVolumeDidChangeNotification, ObjectPtr(),
            Value(Dictionary{{kAudioVolumeNotificationParameter, Value(static_cast<double>(now))},
                             {kAudioVolumeChangeReasonNotificationParameter, Value(reason)}}));
    };
    // On the main thread the observers hear of the change before this returns; from another thread
    // it is queued.
    if (RunLoop::isMainThread()) post();
    else dispatchMain(post);
}

void SystemVolume::pressVolumeKey(int direction) {
    const float step = 1.0f / 16;
    const float v = MediaVolume::get() + (direction > 0 ? step : direction < 0 ? -step : 0);
    // Snaps to the grid of sixteenths: from 0.53 one press up gives 0.5925, times 16 is 9.48,
    // rounded 9, so 0.5625. A direction of 0 only snaps, but still posts.
    changeFromOutside(std::round(v * 16) / 16);
}

std::shared_ptr<MusicPlayerController> MusicPlayerController::applicationMusicPlayer() {
    // Made at the first call and shared by all later ones; the language makes this initialisation
    // safe across threads.
    static auto player = std::make_shared<MusicPlayerController>();
    return player;
}

float MusicPlayerController::volume() const { return MediaVolume::get(); }
void MusicPlayerController::setVolume(float v) { MediaVolume::set(v); }

} // namespace platform
