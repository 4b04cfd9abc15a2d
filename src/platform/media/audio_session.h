// The audio session and the system volume.
//
// There is no audio policy to negotiate with here, so the session keeps its
// state (initialised, active, category, route override, ducking) and
// records every call in order; a test can make any kind of call fail with a
// status of its choice, as the system would when another application holds
// the audio.
//
// The system volume is one value for the process, the music player's volume
// and the player's output volume alike (0.0 to 1.0). A volume key (pressed
// through the test driver, or by the window host) changes it and posts
// "AVSystemController_SystemVolumeDidChangeNotification" on the main thread
// with the new volume and the reason of the change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/object.h"

namespace platform {

using OSStatus = int32_t;
constexpr uint32_t fourCC(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

inline constexpr OSStatus kAudioSessionNoError = 0;
inline constexpr OSStatus kAudioSessionNotInitialized = static_cast<OSStatus>(fourCC("!ini"));
inline constexpr OSStatus kAudioSessionAlreadyInitialized = static_cast<OSStatus>(fourCC("init"));
inline constexpr OSStatus kAudioSessionBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kAudioSessionUnsupportedPropertyError = static_cast<OSStatus>(fourCC("pty?"));
inline constexpr OSStatus kAudioSessionIncompatibleCategory = static_cast<OSStatus>(fourCC("!cat"));

inline constexpr uint32_t kAudioSessionProperty_AudioCategory = fourCC("acat");
inline constexpr uint32_t kAudioSessionProperty_OtherMixableAudioShouldDuck = fourCC("duck");
inline constexpr uint32_t kAudioSessionProperty_OverrideAudioRoute = fourCC("ovrd");
// Whether this session's sound mixes with other applications' although its
// category would stop theirs (0 off, the default).
inline constexpr uint32_t kAudioSessionProperty_OverrideCategoryMixWithOthers = fourCC("cmix");

inline constexpr uint32_t kAudioSessionCategory_AmbientSound = fourCC("ambi");
inline constexpr uint32_t kAudioSessionCategory_SoloAmbientSound = fourCC("solo");
inline constexpr uint32_t kAudioSessionCategory_MediaPlayback = fourCC("medi");
inline constexpr uint32_t kAudioSessionCategory_RecordAudio = fourCC("reca");
inline constexpr uint32_t kAudioSessionCategory_PlayAndRecord = fourCC("plar");

inline constexpr uint32_t kAudioSessionOverrideAudioRoute_None = 0;
inline constexpr uint32_t kAudioSessionOverrideAudioRoute_Speaker = fourCC("spkr");

// The session's calls. Initialising twice answers "already initialised";
// the other calls answer "not initialised" before the first.
OSStatus AudioSessionInitialize();
OSStatus AudioSessionSetActive(bool active);
OSStatus AudioSessionGetProperty(uint32_t property, uint32_t &value);
OSStatus AudioSessionSetProperty(uint32_t property, uint32_t value);

// What tests and the driver read and set.
class AudioSessionRecorder {
public:
    enum class Call { Initialize, SetActive, GetProperty, SetProperty };
    struct Entry {
        Call call;
        uint32_t property = 0; // for the property calls
        uint32_t value = 0;    // the activity, or the property's value
        OSStatus status = 0;
    };
    static std::vector<Entry> calls();
    // Each call of the kind answers status (and changes nothing) until
    // cleared with kAudioSessionNoError.
    static void setFailure(Call call, OSStatus status);
    static bool isInitialized();
    static bool isActive();
    static uint32_t category();
    static uint32_t routeOverride();
    static bool ducksOthers();
    static bool mixesWithOthers();
    // A fresh session: not initialised, inactive, solo ambient, no
    // override, no failures, no calls recorded.
    static void reset();
};

inline constexpr const char *kSystemVolumeDidChangeNotification = "AVSystemController_SystemVolumeDidChangeNotification";
inline constexpr const char *kAudioVolumeNotificationParameter = "AVSystemController_AudioVolumeNotificationParameter";
inline constexpr const char *kAudioVolumeChangeReasonNotificationParameter =
    "AVSystemController_AudioVolumeChangeReasonNotificationParameter";

class SystemVolume {
public:
    static float get();
    // A change from outside the application (a volume key, a route
    // change): sets the volume (clamped) and posts the notification on the
    // main thread with the reason ("ExplicitVolumeChange", "RouteChange").
    static void changeFromOutside(float volume, const std::string &reason = "ExplicitVolumeChange");
    // One press of the volume key up (+1) or down (-1): a step of 1/16.
    static void pressVolumeKey(int direction);
};

// The shared music player, for its volume: the system volume, set without
// a notification (the application made the change).
class MusicPlayerController : public Object {
    PLATFORM_DECLARE_CLASS(MusicPlayerController)
public:
    static std::shared_ptr<MusicPlayerController> applicationMusicPlayer();
    float volume() const;
    void setVolume(float v);
};

} // namespace platform
