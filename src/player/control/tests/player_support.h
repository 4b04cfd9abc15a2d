// A recording player adapter for the control tests: it answers "setTimer:"
// and "killTimer:" with an LMCTimer, as the real adapter does, and records
// every other call it gets.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/object.h"
#include "player/control/LMCTimer.h"
#include "player/control/LumoVideoViewWrapper.h"
#include "player/control/PlayerUtil.h"

extern "C" {
#include <libavutil/md5.h>
}

// A timer callback that does nothing.
inline void no_timer(uint32_t, void *) {}

// Each handler copies its call into calls_ under lock_, and the readers return copies taken under
// the same lock. A test can therefore look at the calls while other threads are still adding to
// them.
class RecordingAdapter : public platform::Object {
    PLATFORM_DECLARE_CLASS(RecordingAdapter)
public:
    // The thread is the one that ran the handler, so a test can check where an answer was
    // delivered as well as what it held.
    struct Call {
        std::string selector;
        platform::Value arg;
        std::thread::id thread;
    };

    // Binds each selector to its method on the shared class object, so it must run before a call
    // is sent by selector. Repeated calls do nothing, but the flag is a plain bool, so the first
    // call belongs on one thread.
    static void Register()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        platform::Class &c = staticClass();
        c.add("setTimer:", &RecordingAdapter::setTimer);
        c.add("killTimer:", &RecordingAdapter::killTimer);
        c.add("rspPlayResult:", &RecordingAdapter::rspPlayResult);
        c.add("rspLoadResult:", &RecordingAdapter::rspLoadResult);
        c.add("rspPauseResult:", &RecordingAdapter::rspPauseResult);
        c.add("rspSeekResult:", &RecordingAdapter::rspSeekResult);
        c.add("rspStopResult:", &RecordingAdapter::rspStopResult);
        c.add("rspCloseResult:", &RecordingAdapter::rspCloseResult);
        c.add("rspEOFResult:", &RecordingAdapter::rspEOFResult);
        c.add("rspPlayerBufferringState:", &RecordingAdapter::rspPlayerBufferringState);
        c.add("rspUpdateTitle:", &RecordingAdapter::rspUpdateTitle);
        c.add("rspPlayType:", &RecordingAdapter::rspPlayType);
        c.add("loadMovieTimeoutProc:", &RecordingAdapter::loadMovieTimeoutProc);
    }

    // The argument carries the raw bytes of a PlayerTimerRequest. Any other size is dropped
    // without being recorded, so a missing entry in calls() can also mean a malformed request.
    void setTimer(const platform::Value &arg)
    {
        PlayerTimerRequest req;
        if (arg.bytesValue().size() != sizeof req)
            return;
        std::memcpy(&req, arg.bytesValue().data(), sizeof req);
        // Recording comes before arming, so the request is already in the list when its callback
        // runs, however short the interval. It also comes before the held check, which keeps held
        // requests visible.
        record("setTimer:", arg);
        // Zero means that no timer is held. After holdTimer(3), a request with TimerId 3 stops
        // here, while one with TimerId 4 goes on to be armed.
        if (held_timer_.load() != 0 && req.TimerId == held_timer_.load())
            return;
        timer.setTimer(req.TimerId, req.Interval, req.Repeat != 0, req.Func, req.UserData);
    }
    // A timer the test drives itself: its requests are recorded, not armed.
    void holdTimer(uint32_t id) { held_timer_ = id; }
    // Takes exactly the four bytes of a timer id. A held id is passed on like the others, so a
    // timer armed before holdTimer() was called can still be stopped.
    void killTimer(const platform::Value &arg)
    {
        uint32_t id = 0;
        if (arg.bytesValue().size() != sizeof id)
            return;
        std::memcpy(&id, arg.bytesValue().data(), sizeof id);
        record("killTimer:", arg);
        timer.killTimer(id);
    }
    void rspPlayResult(const platform::Value &arg) { record("rspPlayResult:", arg); }
    void rspLoadResult(const platform::Value &arg) { record("rspLoadResult:", arg); }
    void rspPauseResult(const platform::Value &arg) { record("rspPauseResult:", arg); }
    void rspSeekResult(const platform::Value &arg) { record("rspSeekResult:", arg); }
    void rspStopResult(const platform::Value &arg) { record("rspStopResult:", arg); }
    void rspCloseResult(const platform::Value &arg) { record("rspCloseResult:", arg); }
    void rspEOFResult(const platform::Value &arg) { record("rspEOFResult:", arg); }
    void rspPlayerBufferringState(const platform::Value &arg) { record("rspPlayerBufferringState:", arg); }
    void rspUpdateTitle(const platform::Value &arg) { record("rspUpdateTitle:", arg); }
    void rspPlayType(const platform::Value &arg) { record("rspPlayType:", arg); }
    void loadMovieTimeoutProc(const platform::Value &arg) { record("loadMovieTimeoutProc:", arg); }

    // The calls of one selector, in order.
    std::vector<Call> calls(const std::string &selector)
    {
        // The matches are copied under the lock, so the result stays usable after later calls or a
        // clear().
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Call> out;
        for (const Call &c : calls_)
            if (c.selector == selector)
                out.push_back(c);
        return out;
    }
    std::vector<std::string> selectors()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        for (const Call &c : calls_)
            out.push_back(c.selector);
        return out;
    }
    // Forgets the recorded calls only; armed timers and the held id stay as they are.
    void clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        calls_.clear();
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

    LMCTimer timer;

private:
    // Atomic because setTimer() reads it without taking lock_.
    std::atomic<uint32_t> held_timer_{0};
    void record(const char *sel, const platform::Value &arg)
    {
        std::lock_guard<std::mutex> g(lock_);
        // Calls from different threads are listed in the order in which they won the lock. The
        // thread id is the caller's, since this runs inside the handler.
        calls_.push_back({sel, arg, std::this_thread::get_id()});
    }
    std::mutex lock_;
    std::vector<Call> calls_;
};

// Undoes the packing of a response into bytes. If the size differs, nothing is copied and the
// result is a default-constructed PlayerResponse, so check the size first where that difference
// matters.
inline PlayerResponse response_of(const platform::Value &v)
{
    PlayerResponse r;
    if (v.bytesValue().size() == sizeof r)
        std::memcpy(&r, v.bytesValue().data(), sizeof r);
    return r;
}

inline std::string md5_hex(const void *data, size_t len)
{
    uint8_t sum[16];
    av_md5_sum(sum, static_cast<const uint8_t *>(data), len);
    // Two digits for each of the 16 bytes, plus the terminator.
    char hex[33];
    // Each step writes two digits and a terminator, which the next step overwrites. The last one
    // starts at offset 30 and leaves its terminator in hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

// A video view that records what it is sent.
class RecordingView : public LumoVideoViewProtocol {
public:
    struct Frame {
        std::string md5;
        int len, width, height, y, u, v;
        std::thread::id thread;
    };
    // Guards all the records below. A test that reads the vectors directly must hold it, or be
    // sure that no thread is still sending.
    std::mutex lock;
    std::vector<Frame> frames;
    std::vector<std::string> calls;
    std::vector<MW_RECT> rects;
    std::vector<int> own_buffer;
    int refreshes = 0;

    // Takes the lock itself, so it must not be called with the lock held: std::mutex is not
    // recursive.
    void note(const std::string &c)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(c);
    }
    int set_video_rect(MW_RECT rect, int own) override
    {
        std::lock_guard<std::mutex> g(lock);
        rects.push_back(rect);
        own_buffer.push_back(own);
        // Pushed directly instead of through note(), which would lock again. One lock over all
        // three pushes keeps rects and own_buffer in step.
        calls.push_back("set_video_rect");
        // No other method here answers 7, so a test can recognise this result when a caller passes
        // it on.
        return 7;
    }
    int clear_video_view() override { return note("clear_video_view"), 0; }
    int render_video(const void *data, int len, int w, int h, int y, int u, int v) override
    {
        // y, u and v are bytes per row, with the chroma planes at half height. For h 360 and rows
        // of 640, 320 and 320 this gives 230400 + 57600 + 57600 = 345600 bytes. The casts come
        // first so that the products are not computed in int.
        const size_t picture = static_cast<size_t>(y) * h + static_cast<size_t>(u) * (h / 2) +
                               static_cast<size_t>(v) * (h / 2);
        // The size is compared before hashing, so a buffer that is too small is marked "short" and
        // not read past its end. Row padding counts towards the sum, but bytes after the picture
        // do not. Hashing happens before the lock is taken, so it holds up no other thread.
        Frame f{picture <= static_cast<size_t>(len) ? md5_hex(data, picture) : "short", len, w, h, y, u, v,
                std::this_thread::get_id()};
        std::lock_guard<std::mutex> g(lock);
        frames.push_back(f);
        return 0;
    }
    int set_video_size_mode(int mode) override { return note("set_video_size_mode " + std::to_string(mode)), 5; }
    int get_video_size_mode() override { return note("get_video_size_mode"), 2; }
    int refresh_video() override
    {
        std::lock_guard<std::mutex> g(lock);
        // Counted only; a refresh leaves no entry in calls.
        ++refreshes;
        return 0;
    }
    int detect_TVout() override { return note("detect_TVout"), 1; }
    int setup_TVout(int on) override { return note("setup_TVout " + std::to_string(on)), 0; }
    int create_video_subtitle(int kind) override { return note("create_video_subtitle " + std::to_string(kind)), 0; }
    int destory_video_subtitle() override { return note("destory_video_subtitle"), 0; }
    int set_video_subtitle_attribute(const MW_RECT *, int, unsigned, unsigned) override
    {
        return note("set_video_subtitle_attribute"), 0;
    }
    int render_video_subtitle_image(const void *, int, int, const MW_RECT *) override
    {
        return note("render_video_subtitle_image"), 0;
    }
    int render_video_subtitle_text(const char *, const MW_RECT *) override
    {
        return note("render_video_subtitle_text"), 0;
    }
    void hide_video_subtitle_view() override { note("hide_video_subtitle_view"); }
    size_t frame_count()
    {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
};

