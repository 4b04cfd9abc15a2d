// The player's side of an engine object for the engine's tests: the
// command, buffering and render callbacks, with an audio sink whose clock
// follows the wall clock from its first buffer, and a fixture that makes
// objects with all of them set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/tests/engine_media.h"

namespace engine_player {

// Records what the engine reports and plays the part of its audio output. EngineTest::create()
// registers the callbacks with a Player as their context; they write into it under its mutex and
// signal its condition, on which a test sleeps in wait_for(). The sink keeps no samples, only each
// buffer's time and length, and works out its position from this steady clock, in microseconds. A
// Player must outlive its object, so tests finish with close_and_wait() before it leaves scope.
inline int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The player's side of one engine object.
struct Player {
    // Not recursive: position(), expire() and count() don't take it, so that they can be called by
    // code that already holds it.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int, int>> commands;  // (callback id, result)
    // Entry i belongs to commands[i]; on_cmd() appends to both under one lock.
    std::vector<int> states_at_command;
    std::vector<int> buffering;
    std::vector<int> buffers_at_buffering;  // sound buffers played when each buffering call came
    int pictures = 0;
    std::vector<int64_t> picture_ts;
    // Positive when the picture came later than the sound; 0 is also stored while the sink has no
    // running clock.
    std::vector<int64_t> picture_lag;  // the sound's position less the picture's time, as each was shown
    std::vector<int64_t> picture_wall;  // when each was shown
    int audio_closes = 0;
    bool open_answer = true;
    int handle = 0;
    // Seeks queued from inside the pause callback (on the control thread,
    // so that all of them wait in the queue together).
    std::vector<int> seeks_on_pause;
    int64_t pos_while_pending = 0;

    // The audio sink: its clock runs from its first buffer.
    std::deque<std::pair<int64_t, int64_t>> queued;  // (ts, duration)
    // 0 means that no clock runs: a close or flush sets it so, and the next buffer starts a new
    // one.
    int64_t start_wall = 0;
    int64_t start_ts = 0;
    bool paused = false;
    int64_t paused_at = 0;
    int buffers = 0;

    int64_t position()
    {
        if (start_wall == 0)
            return -1;
        // With start_ts 2000000 and start_wall 10000000, a wall time of 10500000 gives 2500000.
        // While paused, paused_at replaces the wall time and the position stands still.
        return start_ts + ((paused ? paused_at : now_us()) - start_wall);
    }
    void expire()
    {
        const int64_t pos = position();
        // A buffer stays until its end is reached, so the one being played still counts as queued.
        while (!queued.empty() && queued.front().first + queued.front().second <= pos)
            queued.pop_front();
    }

    // `pred` runs with the lock held and must not take it again. The result is its last answer, so
    // false means that the time ran out.
    bool wait_for(const std::function<bool()> &pred, int ms = 15000)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::milliseconds(ms), pred);
    }
    int count(int id)
    {
        int n = 0;
        for (auto &c : commands)
            n += c.first == id;
        return n;
    }
};

inline void on_cmd(void *ctx, int handle, int result, int id)
{
    auto *p = static_cast<Player *>(ctx);
    int state = -1;
    // The engine is called before the lock is taken, so none of these calls runs with the Player's
    // mutex held. Reading the state first keeps the seeks below from affecting what is recorded.
    elm_obj_get_state(handle, &state);
    if (id == 5 && !p->seeks_on_pause.empty()) {
        for (int second : p->seeks_on_pause)
            elm_obj_seek(handle, second);
        // Emptied so that a later pause doesn't queue the same seeks again.
        p->seeks_on_pause.clear();
        elm_obj_get_play_pos_by_second(handle, &p->pos_while_pending);
    }
    std::lock_guard<std::mutex> g(p->lock);
    p->commands.emplace_back(id, result);
    p->states_at_command.push_back(state);
    p->cond.notify_all();
}

// The callback's signature carries no id, so each id gets its own instantiation that passes it on.
template <int Id>
void cmd_cb(void *ctx, int handle, int result)
{
    on_cmd(ctx, handle, result, Id);
}

inline void buffering_cb(void *ctx, int, int state)
{
    auto *p = static_cast<Player *>(ctx);
    std::lock_guard<std::mutex> g(p->lock);
    p->buffering.push_back(state);
    p->buffers_at_buffering.push_back(p->buffers);
    p->cond.notify_all();
}

// `info` carries data both ways: pictures and sound come in through it, and the sink's answers go
// back in its fields.
inline void render_cb(void *ctx, tag_elm_render_info *info, int id)
{
    auto *p = static_cast<Player *>(ctx);
    std::lock_guard<std::mutex> g(p->lock);
    switch (id) {
    case ELM_RDR_VIDEO:
        if (info->data != nullptr && info->len != 0) {
            ++p->pictures;
            p->picture_ts.push_back(info->ts);
            p->picture_lag.push_back(p->start_wall != 0 ? p->position() - info->ts : 0);
            p->picture_wall.push_back(now_us());
            p->cond.notify_all();
        }
        break;
    case ELM_RDR_AUDIO_OPEN:
        info->data = reinterpret_cast<void *>(static_cast<intptr_t>(p->open_answer ? 1 : 0));
        break;
    case ELM_RDR_AUDIO_CLOSE:
        ++p->audio_closes;
        p->queued.clear();
        p->start_wall = 0;
        p->cond.notify_all();
        break;
    case ELM_RDR_AUDIO_PLAY: {
        // Only the first buffer sets the clock; later ones join the queue without moving it, even
        // when they come late.
        if (p->start_wall == 0) {
            p->start_wall = now_us();
            p->start_ts = info->ts;
            p->paused = false;
        }
        // 176400 bytes count as one second, so 4096 bytes last 23219 us. The length is widened
        // first because a product such as 8192 * 1000000 doesn't fit in 32 bits.
        const int64_t duration = static_cast<int64_t>(info->len) * 1000000 / 176400;
        p->queued.emplace_back(info->ts, duration);
        ++p->buffers;
        p->cond.notify_all();
        info->result = 0;
        break;
    }
    case ELM_RDR_AUDIO_FLUSH:
        p->queued.clear();
        p->start_wall = 0;
        break;
    case ELM_RDR_AUDIO_REPLAY:
        // Moves the start by the length of the pause, so the position goes on from where it
        // stopped: start 1000000, paused at 3000000 and resumed at 5000000 gives start 3000000.
        // After a flush there is no clock to move, and start_wall must stay 0.
        if (p->paused && p->start_wall != 0)
            p->start_wall += now_us() - p->paused_at;
        p->paused = false;
        break;
    case ELM_RDR_AUDIO_PAUSE:
        // A repeated pause keeps the first paused_at; otherwise the frozen position would jump
        // forward.
        if (!p->paused) {
            p->paused = true;
            p->paused_at = now_us();
        }
        break;
    case ELM_RDR_AUDIO_GET_TS:
        p->expire();
        // If the front buffer lies ahead of the clock, its own time is given; -1 says that nothing
        // is left to play.
        info->ts = p->queued.empty() ? -1 : std::max(p->queued.front().first, p->position());
        break;
    case ELM_RDR_AUDIO_GET_FRAME_COUNT:
        p->expire();
        info->frame_count = static_cast<uint32_t>(p->queued.size());
        break;
    case ELM_RDR_AUDIO_GET_PLAY_STATE:
        info->play_state = p->paused ? 0 : 1;
        break;
    default:
        break;
    }
}

template <int Id>
void rdr_cb(void *ctx, tag_elm_render_info *info)
{
    render_cb(ctx, info, Id);
}

// The engine's start, once for the whole test program.
inline int init_once()
{
    // The static runs the start a single time and keeps its result, which later suites check
    // again.
    static const int rc = elm_obj_init(engine_media::dir().c_str());
    return rc;
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(init_once(), 0);
    }

    int create(Player &p)
    {
        int handle = 0;
        EXPECT_EQ(elm_obj_creat(&handle), 0);
        p.handle = handle;
        // A test that needs its own handler for an id sets it after create(), and can call
        // on_cmd() from it to keep the record complete.
        elm_obj_set_perform_cmd_callback_function(handle, 2, cmd_cb<2>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 3, cmd_cb<3>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 4, cmd_cb<4>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 5, cmd_cb<5>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 6, cmd_cb<6>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 9, cmd_cb<9>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 10, cmd_cb<10>, &p);
        elm_obj_set_perform_cmd_callback_function(handle, 12, cmd_cb<12>, &p);
        elm_obj_set_notify_bufferring_state_callback_function(handle, buffering_cb, &p);
        elm_obj_set_render_callback_function(handle, 4, rdr_cb<4>, &p);
        elm_obj_set_render_callback_function(handle, 12, rdr_cb<12>, &p);
        elm_obj_set_render_callback_function(handle, 13, rdr_cb<13>, &p);
        for (int id = 14; id <= 20; ++id) {
            // Template arguments must be constants, so the loop picks from a table whose order has
            // to follow the ids: 14 is funcs[0], 20 is funcs[6].
            static const elm_render_callback_func funcs[] = {rdr_cb<14>, rdr_cb<15>, rdr_cb<16>, rdr_cb<17>,
                                                             rdr_cb<18>, rdr_cb<19>, rdr_cb<20>};
            elm_obj_set_render_callback_function(handle, id, funcs[id - 14], &p);
        }
        return handle;
    }

    static int state(int handle)
    {
        int s = -1;
        elm_obj_get_state(handle, &s);
        return s;
    }

    static bool wait_state(int handle, int want, int ms = 15000)
    {
        // Polls every 5 ms, so 300 ms means 60 looks; a state that comes and goes between two
        // looks can be missed.
        for (int i = 0; i < ms / 5; ++i) {
            if (state(handle) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Loads `file`, plays it and waits for more than `pictures` pictures;
    // the caller checks HasFailure().
    void play_until(Player &p, int handle, const std::string &file, int pictures)
    {
        ASSERT_EQ(elm_obj_load(handle, file.c_str()), 0);
        ASSERT_TRUE(wait_state(handle, 3));
        ASSERT_EQ(elm_obj_play(handle), 0);
        // The count runs over the Player's whole life, not from this play.
        ASSERT_TRUE(p.wait_for([&] { return p.pictures > pictures; }));
    }

    // Seeks and waits until the control thread has carried the seek out.
    static void seek_and_wait(int handle, int second)
    {
        elm_obj *obj = elm_find_obj(handle);
        ASSERT_NE(obj, nullptr);
        // Read before the seek is asked for, or a seek carried out quickly would go unnoticed.
        const int done = elm_ld(obj->seek_done_count);
        elm_obj_seek(handle, second);
        for (int i = 0; i < 3000 && elm_ld(obj->seek_done_count) == done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(elm_ld(obj->seek_done_count), done);
    }

    // Closes and waits until the slot is free again.
    static void close_and_wait(Player &p)
    {
        ASSERT_EQ(elm_obj_close(p.handle), 0);
        // Expects exactly one close callback, so a Player serves one object only.
        ASSERT_TRUE(p.wait_for([&] { return p.count(3) == 1; }));
        // The callback can come while the handle is still found, hence the second wait, of about 3
        // s or more.
        for (int i = 0; i < 3000 && elm_find_obj(p.handle) != nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(elm_find_obj(p.handle), nullptr);
    }
};

} // namespace engine_player
