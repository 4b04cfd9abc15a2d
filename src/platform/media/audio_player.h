// The audio player: one sound file decoded with FFmpeg (resampled to 16-bit
// stereo) and played through an OpenAL context of its own. The context is
// made current per thread (alcSetThreadContext) on the player's own feeding
// thread, so the process-wide context of the video player's audio output is
// never touched.
//
// The position follows the samples OpenAL has consumed. When no output
// device opens, the player still keeps time: its position then follows the
// main run loop's clock, and it finishes when that clock reaches the end.
//
// Main-thread object: every call comes from the main thread, and the
// delegate hears the end of playing on the main loop, once per play to the
// end (never for stop); the position is back at 0 then.
//
// The process's end closes the output of every player still alive (its
// thread stopped, its device closed) before OpenAL itself ends; such a
// player keeps time on the clock afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"

namespace platform {

class AudioPlayer;

// The domain of the player's errors (codes: 1 no file, 2 not readable as
// media, 3 no audio in it).
inline constexpr const char *kAudioPlayerErrorDomain = "AudioPlayerErrorDomain";

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying_successfully(AudioPlayer &, bool) {}
};

class AudioPlayer : public Object {
    PLATFORM_DECLARE_CLASS(AudioPlayer)
public:
    // A player of the file at url: a file URL ("file:///a%20b.mp3") or a
    // path, percent-escaped or not. Nil, with the error, when the file is
    // missing, cannot be read as media or holds no audio.
    static std::shared_ptr<AudioPlayer> initWithContentsOfURL(const std::string &url, ErrorPtr *error);
    ~AudioPlayer() override;

    // The device the players open (empty: the default one). Players made
    // afterwards use it.
    static void setOutputDeviceName(const std::string &name);

    double duration() const { return duration_; }
    // Seconds into the file; set clamps to 0 .. duration.
    double currentTime() const;
    void setCurrentTime(double t);

    // Opens the output and fills its queue; true when the player can play.
    bool prepareToPlay();
    bool play();
    void pause();
    // Stops and gives up the output; the position stays.
    void stop();
    bool isPlaying() const { return playing_; }

    // 0 plays once, n plays n + 1 times, any negative number without end.
    int numberOfLoops() const { return loops_; }
    void setNumberOfLoops(int n);
    float volume() const { return volume_; }
    void setVolume(float v);

    // Whether an output device opened (otherwise the clock keeps time).
    bool hasOutput() const { return hasOutput_; }

    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }

    const std::string &path() const { return path_; }

    AudioPlayer();

private:
    struct Decoder;
    struct Output;
    void feedLoop(const std::weak_ptr<AudioPlayer> &self);
    void startThread();
    void stopThread();
    void finishOnMain();
    // The process-wide list of open outputs (closed at the process's end):
    // keepOutput adds this player's (false once the end has come),
    // forgetOutput takes it out.
    bool keepOutput();
    void forgetOutput();
    static void closeOutputsAtExit();
    double clockSeconds() const;
    void armClockFinish();

    std::string path_;
    double duration_ = 0;
    int loops_ = 0;
    float volume_ = 1.0f;
    bool playing_ = false;
    bool prepared_ = false;
    bool hasOutput_ = false;
    WeakObjectPtr delegate_;

    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Output> output_;

    // Shared with the feeding thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;
    bool runFeed_ = false;       // the source should be playing
    bool seekPending_ = false;
    double seekTo_ = 0;
    double position_ = 0;        // the last position the thread saw
    bool volumeChanged_ = false;
    uint64_t generation_ = 0;    // rises with each play, so a stale end is ignored

    // Without an output: the clock's reading at the last start, and the
    // position then.
    double clockBase_ = 0;
    double positionBase_ = 0;
    TimerId finishTimer_ = 0;
};

} // namespace platform
