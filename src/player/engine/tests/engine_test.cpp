// Engine objects on real threads: a short clip through elm_obj_*, with
// render callbacks standing for the audio output (a sink whose clock
// follows the wall clock from its first buffer) and the video view.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_control.h"
#include "player/engine/elm_sub/elm_subtitle.h"
#include "player/engine/tests/engine_player.h"

namespace {

using engine_player::EngineTest;
using engine_player::Player;
using engine_player::cmd_cb;
using engine_player::rdr_cb;

TEST_F(EngineTest, OpenPlayEndClose)
{
    const std::string clip = engine_media::clip(1.6);
    ASSERT_FALSE(clip.empty());
    Player p;
    const int handle = create(p);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(state(handle), 0);
    // A second object is refused while this one lives; nothing is written
    // but handle 0.
    int other = 99;
    EXPECT_EQ(elm_obj_creat(&other), 1);
    EXPECT_EQ(other, 0);
    ASSERT_EQ(elm_obj_load(handle, clip.c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }));
    {
        std::lock_guard<std::mutex> g(p.lock);
        EXPECT_EQ(p.commands[0], std::make_pair(2, 0));
        EXPECT_EQ(p.states_at_command[0], 11);
    }
    ASSERT_TRUE(wait_state(handle, 3));
    int width = 0, height = 0, rate = 0, channels = 0;
    elm_obj_get_video_width(handle, &width);
    elm_obj_get_video_height(handle, &height);
    elm_obj_get_audio_sample_rate(handle, &rate);
    elm_obj_get_audio_num_of_channels(handle, &channels);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    int64_t duration = 0;
    EXPECT_EQ(elm_obj_get_file_len_by_second(handle, &duration), 0);
    EXPECT_EQ(duration, 1);
    ASSERT_EQ(elm_obj_play(handle), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(10) == 1; }));
    EXPECT_EQ(state(handle), 13);
    {
        std::lock_guard<std::mutex> g(p.lock);
        EXPECT_EQ(p.count(4), 1);
        // 40 pictures in the clip; late ones are dropped by rule (tested on
        // its own), and a loaded machine makes many late.
        EXPECT_GT(p.pictures, 10);
        EXPECT_GT(p.buffers, 30);
        for (size_t i = 1; i < p.picture_ts.size(); ++i)
            EXPECT_GT(p.picture_ts[i], p.picture_ts[i - 1]);
    }
    int64_t pos = 0;
    EXPECT_EQ(elm_obj_get_play_pos_by_second(handle, &pos), 0);
    EXPECT_EQ(pos, 1);  // after the end: the duration
    close_and_wait(p);
    {
        std::lock_guard<std::mutex> g(p.lock);
        // 9 (closing, state 14) comes before 3 (closed).
        ASSERT_GE(p.commands.size(), 5u);
        const size_t n = p.commands.size();
        EXPECT_EQ(p.commands[n - 2].first, 9);
        EXPECT_EQ(p.states_at_command[n - 2], 14);
        EXPECT_EQ(p.commands[n - 1].first, 3);
        EXPECT_GE(p.audio_closes, 1);
    }
    // The slot is free and creation admitted again.
    Player q;
    const int next = create(q);
    EXPECT_NE(next, 0);
    EXPECT_NE(next, handle);
    close_and_wait(q);
}

// Commands that come while an object closes (a player that goes on after a
// close and closes again, a pause asked at the same time): a close held
// while it lets the decoder and its input go keeps a second close waiting
// until they are gone, and an object whose queues are gone answers every
// command as refused.
struct CloseWatch {
    Player *player = nullptr;
    std::mutex lock;
    std::condition_variable cond;
    bool closing = false;  // the report of the close is the one held
    bool held = false;
    bool released = false;
    std::vector<int> answers;  // play, pause, seek, close from the close callback
};

void hold_close_report(void *word, tag_elm_render_info *)
{
    auto *w = static_cast<CloseWatch *>(word);
    std::unique_lock<std::mutex> g(w->lock);
    if (!w->closing)
        return;
    w->held = true;
    w->cond.notify_all();
    w->cond.wait(g, [w] { return w->released; });
}

void commands_on_close(void *word, int handle, int result)
{
    auto *w = static_cast<CloseWatch *>(word);
    {
        std::lock_guard<std::mutex> g(w->lock);
        w->answers = {elm_obj_play(handle), elm_obj_pause(handle), elm_obj_seek(handle, 0), elm_obj_close(handle)};
    }
    engine_player::on_cmd(w->player, handle, result, 3);
}

TEST_F(EngineTest, CommandsWhileAnObjectClosesReachNothingItLetGo)
{
    Player p;
    const int handle = create(p);
    CloseWatch w;
    w.player = &p;
    elm_obj_set_render_callback_function(handle, ELM_RDR_REPORT, hold_close_report, &w);
    elm_obj_set_perform_cmd_callback_function(handle, 3, commands_on_close, &w);
    play_until(p, handle, engine_media::clip(30.0), 3);
    ASSERT_FALSE(HasFailure());
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.closing = true;
    }
    ASSERT_EQ(elm_obj_close(handle), 0);
    {
        std::unique_lock<std::mutex> g(w.lock);
        ASSERT_TRUE(w.cond.wait_for(g, std::chrono::seconds(15), [&] { return w.held; }));
    }
    std::atomic<bool> second_started{false};
    std::atomic<bool> second_done{false};
    std::atomic<bool> done_before_release{false};
    std::thread second([&] {
        second_started = true;
        elm_obj_close(handle);
        second_done = true;
    });
    while (!second_started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> g(w.lock);
        done_before_release = second_done.load();
        w.released = true;
        w.cond.notify_all();
    }
    second.join();
    EXPECT_FALSE(done_before_release) << "a second close went on while the first let the decoder and its input go";
    ASSERT_TRUE(p.wait_for([&] { return p.count(3) == 1; }));
    for (int i = 0; i < 3000 && elm_find_obj(handle) != nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(elm_find_obj(handle), nullptr);
    {
        std::lock_guard<std::mutex> g(w.lock);
        EXPECT_EQ(w.answers, (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(p.count(3), 1);
    }
    // The second close may hold the object's lock as the close ends: the slot
    // opens its next object all the same.
    Player q;
    const int next = create(q);
    ASSERT_NE(next, 0);
    ASSERT_EQ(elm_obj_load(next, engine_media::clip(1.6).c_str()), 0);
    EXPECT_TRUE(wait_state(next, 3)) << "state " << state(next);
    close_and_wait(q);
}

// A screen closes one title and makes the next object at once: the new
// object is made while the old one still closes, and its open waits for
// that close to end (however long it takes) instead of being refused. An
// object closed before its turn and one made after it keep their order.
TEST_F(EngineTest, AnObjectMadeWhileAnotherClosesOpensWhenTheCloseEnds)
{
    const std::string clip = engine_media::clip(1.6);
    Player p;
    const int first = create(p);
    CloseWatch w;
    w.player = &p;
    elm_obj_set_render_callback_function(first, ELM_RDR_REPORT, hold_close_report, &w);
    play_until(p, first, engine_media::clip(30.0), 3);
    ASSERT_FALSE(HasFailure());
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.closing = true;
    }
    ASSERT_EQ(elm_obj_close(first), 0);
    {
        std::unique_lock<std::mutex> g(w.lock);
        ASSERT_TRUE(w.cond.wait_for(g, std::chrono::seconds(15), [&] { return w.held; }));
    }
    auto release = [&] {
        std::lock_guard<std::mutex> g(w.lock);
        w.released = true;
        w.cond.notify_all();
    };
    // The first object's close stands still in the middle.
    Player q;
    int second = 0;
    EXPECT_EQ(elm_obj_creat(&second), 0);
    if (second == 0) {
        release();
        p.wait_for([&] { return p.count(3) == 1; });
        FAIL() << "an object made while another closes was refused";
    }
    q.handle = second;
    elm_obj_set_perform_cmd_callback_function(second, 2, engine_player::cmd_cb<2>, &q);
    elm_obj_set_perform_cmd_callback_function(second, 3, engine_player::cmd_cb<3>, &q);
    ASSERT_EQ(elm_obj_load(second, clip.c_str()), 0);
    // A live object (the second, not closing) still refuses a third.
    int refused = 99;
    EXPECT_EQ(elm_obj_creat(&refused), 1);
    EXPECT_EQ(refused, 0);
    // The second one closed before its turn; a third one made after it.
    ASSERT_EQ(elm_obj_close(second), 0);
    Player r;
    const int third = create(r);
    ASSERT_NE(third, 0);
    ASSERT_EQ(elm_obj_load(third, clip.c_str()), 0);
    EXPECT_FALSE(wait_state(third, 3, 300)) << "the third object opened while the first still closed";
    EXPECT_EQ(state(second), 0);
    release();
    ASSERT_TRUE(p.wait_for([&] { return p.count(3) == 1; }));
    EXPECT_TRUE(q.wait_for([&] { return q.count(3) == 1; }));
    EXPECT_TRUE(wait_state(third, 3)) << "state " << state(third);
    close_and_wait(r);
}

TEST_F(EngineTest, SeeksCoalesceClampAndReplayFromTheEnd)
{
    const std::string clip = engine_media::clip(1.6);
    Player p;
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, clip.c_str()), 0);
    ASSERT_TRUE(wait_state(handle, 3));
    elm_obj *obj = elm_find_obj(handle);
    const int done_before = obj->seek_done_count;
    // Three seeks back to back: one is executed, all three count as done.
    p.seeks_on_pause = {1, 1, -5};
    ASSERT_EQ(elm_obj_pause(handle), 0);
    ASSERT_TRUE(wait_state(handle, 5));
    EXPECT_EQ(p.pos_while_pending, -5);  // the last requested position while pending
    for (int i = 0; i < 3000 && elm_ld(obj->seek_done_count) < done_before + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(elm_ld(obj->seek_done_count), done_before + 3);
    EXPECT_EQ(p.count(6), 1);
    EXPECT_EQ(elm_ld(obj->seek_target), 0);  // -5 goes to 0
    elm_obj_seek(handle, 500);
    ASSERT_TRUE(p.wait_for([&] { return p.count(6) == 2; }));
    for (int i = 0; i < 3000 && elm_ld(obj->seek_done_count) < done_before + 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(elm_ld(obj->seek_target), 1);  // beyond the end: the duration
    // Play to the end, then a seek from the end plays again.
    elm_obj_seek(handle, 0);
    ASSERT_EQ(elm_obj_play(handle), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(10) == 1; }));
    ASSERT_TRUE(wait_state(handle, 13));
    const int pictures = p.pictures;
    elm_obj_seek(handle, 0);
    ASSERT_TRUE(wait_state(handle, 4));
    EXPECT_TRUE(p.wait_for([&] { return p.pictures > pictures + 5; }));
    close_and_wait(p);
}

TEST_F(EngineTest, SuspendAndResume)
{
    const std::string clip = engine_media::clip(3.0);
    Player p;
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, clip.c_str()), 0);
    ASSERT_TRUE(wait_state(handle, 3));
    ASSERT_EQ(elm_obj_play(handle), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.pictures > 3; }));
    ASSERT_EQ(elm_obj_suspend_all(handle), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.audio_closes == 1; }));  // render callback 13
    elm_obj *obj = elm_find_obj(handle);
    for (int i = 0; i < 2000 && elm_ld(obj->suspended) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(elm_ld(obj->suspended), 1);
    ASSERT_EQ(elm_obj_resume_all(handle), 0);
    const int pictures = p.pictures;
    EXPECT_TRUE(p.wait_for([&] { return p.pictures > pictures + 5; }));
    close_and_wait(p);
}

TEST_F(EngineTest, CloseWhileOpeningGivesNoOpenCallback)
{
    // A named pipe keeps the open waiting until the close was asked for.
    const std::string fifo = engine_media::path("opening.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Player p;
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, fifo.c_str()), 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the engine's open
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(wait_state(handle, 11));
    ASSERT_EQ(elm_obj_close(handle), 0);
    ::close(writer);  // the input ends: the analysis fails after the close
    ASSERT_TRUE(p.wait_for([&] { return p.count(3) == 1; }));
    EXPECT_EQ(p.count(2), 0);
    EXPECT_EQ(p.count(9), 1);
    for (int i = 0; i < 3000 && elm_find_obj(handle) != nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::unlink(fifo.c_str());
}

TEST_F(EngineTest, SwitchedOffAudioAndAMissingOutputStillReachTheEnd)
{
    ASSERT_TRUE(engine_media::make("h264_ac3.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1.2 "
                                                   "-f lavfi -i sine=duration=1.2 -c:v libx264 -preset ultrafast "
                                                   "-pix_fmt yuv420p -c:a ac3"));
    struct Case {
        std::string file;
        bool open_answer;
    } cases[] = {{engine_media::path("h264_ac3.mkv"), true}, {engine_media::clip(1.6), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Player p;
        p.open_answer = c.open_answer;
        const int handle = create(p);
        ASSERT_EQ(elm_obj_load(handle, c.file.c_str()), 0);
        ASSERT_TRUE(wait_state(handle, 3));
        ASSERT_EQ(elm_obj_play(handle), 0);
        EXPECT_TRUE(p.wait_for([&] { return p.count(10) == 1; }));
        EXPECT_GT(p.pictures, 20);
        close_and_wait(p);
    }
}

TEST_F(EngineTest, RenderingSwitchedOffPausesAndBackOnReplaysLongMedia)
{
    // Switching rendering off pauses a playing object; switching it back on
    // seeks a medium of a minute or more to where it was and plays it again,
    // while a shorter one stays paused.
    ASSERT_TRUE(engine_media::make("long_70s.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=70 "
                                                   "-f lavfi -i sine=duration=70 -ac 2 -c:v libx264 -preset ultrafast "
                                                   "-pix_fmt yuv420p -g 25 -c:a aac"));
    struct Case {
        std::string file;
        bool replays;
    } cases[] = {{engine_media::path("long_70s.mp4"), true}, {engine_media::clip(3.0), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Player p;
        const int handle = create(p);
        // More than a second in, so that there is a position to go back to.
        play_until(p, handle, c.file, 40);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(elm_enable_video_refresh(0), 0);
        EXPECT_EQ(elm_is_global_video_refresh_enabled(), 0);
        EXPECT_TRUE(wait_state(handle, 5));
        EXPECT_EQ(elm_ld(elm_find_obj(handle)->current_video_renderring), 0);
        const int seeks = p.count(6);
        const int pictures = p.pictures;
        ASSERT_EQ(elm_enable_video_refresh(1), 0);
        EXPECT_EQ(elm_is_global_video_refresh_enabled(), 1);
        if (c.replays) {
            EXPECT_TRUE(p.wait_for([&] { return p.count(6) == seeks + 1 && p.pictures > pictures + 5; }))
                << p.count(6) << " seeks, " << p.pictures << " pictures from " << pictures << ", state " << state(handle);
            EXPECT_TRUE(wait_state(handle, 4));
        } else {
            EXPECT_EQ(state(handle), 5);
            EXPECT_EQ(p.count(6), seeks);
        }
        close_and_wait(p);
    }
}

TEST_F(EngineTest, OpenErrorsAndRefusedAddresses)
{
    Player p;
    const int handle = create(p);
    const std::string missing = engine_media::path("nothing_here.mp4");
    ASSERT_EQ(elm_obj_load(handle, missing.c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }));
    EXPECT_EQ(p.commands[0].second, 518);
    EXPECT_EQ(state(handle), 13);
    // An address longer than the engine's field is refused, never cut.
    const std::string too_long = "/" + std::string(ELM_URL_MAX, 'a');
    EXPECT_EQ(elm_obj_load(handle, too_long.c_str()), 1);
    // A forged movie-info address names no live record: the open fails.
    const std::string forged = "http://lumo-movie-info/12345/4120/http://127.0.0.1:1/x.mp4";
    ASSERT_EQ(elm_obj_load(handle, forged.c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 2; }));
    EXPECT_EQ(p.commands[1].second, 518);
    EXPECT_EQ(elm_obj_set_render_callback_function(handle, 30, rdr_cb<4>, &p), 1);
    elm_render_callback_func f = nullptr;
    void *ctx = nullptr;
    EXPECT_EQ(elm_obj_get_render_callback_function(handle, 30, &f, &ctx), 516);
    EXPECT_EQ(elm_obj_set_perform_cmd_callback_function(handle, 13, cmd_cb<2>, &p), 1);
    EXPECT_EQ(elm_obj_set_perform_subtitle_callback_function(handle, 3, nullptr, nullptr), 1);
    close_and_wait(p);
}

// A seek empties the subtitle queue before the demuxer reads from the new
// position. The subtitle thread is held back here as a busy machine holds
// it: the seek is done and the text due at 2 s is read again before that
// thread runs, and it must not throw that packet away when it catches up.
TEST_F(EngineTest, ASeekKeepsTheSubtitlesReadFromTheNewPosition)
{
    const std::string srt = engine_media::path("seek_track.srt");
    std::ofstream(srt) << "1\n00:00:02,000 --> 00:00:03,000\nFirst\n\n"
                          "2\n00:00:05,000 --> 00:00:06,000\nSecond\n";
    ASSERT_TRUE(engine_media::make("seek_srt.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 "
                                                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 -i '" +
                                                       srt +
                                                       "' -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                                                       "-pix_fmt yuv420p -c:a aac -c:s srt"));
    Player p;
    const int handle = create(p);
    play_until(p, handle, engine_media::path("seek_srt.mkv"), 3);
    ASSERT_FALSE(HasFailure());
    subtitle_load_request inner{};
    ASSERT_EQ(elm_obj_load_subtitle(handle, &inner), 0);
    for (int i = 0; i < 1000 && elm_obj_get_subtitle_exist_type(handle) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(elm_obj_get_subtitle_exist_type(handle), 1);

    elm_obj *obj = elm_find_obj(handle);
    elm_thread_suspend(obj->subtitle_thread);
    // Past its wait of 50 ms, the thread stops before its next message.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    seek_and_wait(handle, 0);
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < 3000 && queue_is_empty_new(obj->subtitle_packets) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue_is_empty_new(obj->subtitle_packets), 0);
    elm_thread_resume(obj->subtitle_thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    subtitle_info_tag info{};
    elm_mutex_lock(obj->subtitle_mutex);
    elm_subtitle_get_text_at_time(obj, 2500000, &info);
    const std::string text = info.data != nullptr ? static_cast<const char *>(info.data) : "";
    elm_mutex_unlock(obj->subtitle_mutex);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(text, "First");
    close_and_wait(p);
}

// The text the object's subtitle query answers now ("" for none).
std::string subtitle_text(int handle)
{
    subtitle_info_tag info{};
    if (elm_obj_get_subtitle_info(handle, &info) != 1 || info.kind != 0 || info.data == nullptr)
        return "";
    return static_cast<const char *>(info.data);
}

// Polls the subtitle query until it answers `text` (a few seconds at most).
bool subtitle_shows(int handle, const std::string &text)
{
    for (int i = 0; i < 2000; ++i) {
        if (subtitle_text(handle) == text)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string write_srt(const std::string &name, const std::string &text)
{
    const std::string path = engine_media::path(name);
    std::ofstream(path) << "1\n00:00:00,000 --> 00:01:00,000\n" << text << "\n";
    return path;
}

subtitle_load_request file_request(const std::string &path)
{
    subtitle_load_request request{};
    request.from_file = 1;
    std::snprintf(request.path, sizeof request.path, "%s", path.c_str());
    return request;
}

// The player asks for its subtitle on the open answer: a load asked from
// within the open callback is taken, and the subtitle shows.
struct LoadOnOpen {
    Player *player = nullptr;
    std::string path;
    int answer = -1;
};

void load_on_open(void *ctx, int handle, int result)
{
    auto *l = static_cast<LoadOnOpen *>(ctx);
    if (result == 0) {
        const subtitle_load_request request = file_request(l->path);
        l->answer = elm_obj_load_subtitle(handle, &request);
    }
    engine_player::on_cmd(l->player, handle, result, 2);
}

TEST_F(EngineTest, ASubtitleAskedInTheOpenCallbackShows)
{
    Player p;
    const int handle = create(p);
    LoadOnOpen load;
    load.player = &p;
    load.path = write_srt("on_open.srt", "From the open");
    elm_obj_set_perform_cmd_callback_function(handle, 2, load_on_open, &load);
    play_until(p, handle, engine_media::clip(30.0), 3);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(load.answer, 0);
    EXPECT_TRUE(subtitle_shows(handle, "From the open"));
    EXPECT_EQ(elm_obj_get_subtitle_exist_type(handle), ELM_SUBTITLE_FILE_TEXT);
    close_and_wait(p);
}

// A subtitle file is read while queries go on: held after its read, a load
// lets every query answer at once with what was shown before, and the new
// subtitle replaces it whole when the load goes on.
struct HeldRead {
    std::mutex lock;
    std::condition_variable cond;
    bool held = false;
    bool released = false;
    void release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cond.notify_all();
    }
};

void hold_read(void *word)
{
    auto *h = static_cast<HeldRead *>(word);
    std::unique_lock<std::mutex> g(h->lock);
    h->held = true;
    h->cond.notify_all();
    h->cond.wait(g, [h] { return h->released; });
}

TEST_F(EngineTest, AQueryDuringASubtitleLoadAnswersWithWhatWasShown)
{
    Player p;
    const int handle = create(p);
    play_until(p, handle, engine_media::clip(30.0), 3);
    ASSERT_FALSE(HasFailure());
    const subtitle_load_request before = file_request(write_srt("before.srt", "Before"));
    ASSERT_EQ(elm_obj_load_subtitle(handle, &before), 0);
    ASSERT_TRUE(subtitle_shows(handle, "Before"));

    HeldRead held;
    elm_subtitle_set_read_hook(hold_read, &held);
    struct Unhold {
        HeldRead &h;
        ~Unhold()
        {
            h.release();
            elm_subtitle_set_read_hook(nullptr, nullptr);
        }
    } unhold{held};
    const subtitle_load_request after = file_request(write_srt("after.srt", "After"));
    ASSERT_EQ(elm_obj_load_subtitle(handle, &after), 0);
    {
        std::unique_lock<std::mutex> g(held.lock);
        ASSERT_TRUE(held.cond.wait_for(g, std::chrono::seconds(15), [&] { return held.held; }));
    }
    // The bound only keeps a regression from hanging the test: the query
    // answers at once.
    auto query = std::async(std::launch::async, [handle] { return subtitle_text(handle); });
    const bool answered = query.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.release();
    EXPECT_TRUE(answered) << "the query waited for the load";
    EXPECT_EQ(query.get(), "Before");
    EXPECT_TRUE(subtitle_shows(handle, "After"));
    close_and_wait(p);
}

// After a seek the pictures keep their times: a medium without sound has no
// audio to end the synchronisation after a seek, and one whose sound starts
// before its pictures ends it only when the audio thread has looked; neither
// may show its pictures faster than they play.
TEST_F(EngineTest, PicturesAfterASeekPlayAtTheirTimes)
{
    ASSERT_TRUE(engine_media::make("pictures_only.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 "
                                                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    struct Case {
        std::string file;
    } cases[] = {{engine_media::path("pictures_only.mp4")}, {engine_media::clip(6.0)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Player p;
        const int handle = create(p);
        play_until(p, handle, c.file, 10);
        seek_and_wait(handle, 0);
        ASSERT_FALSE(HasFailure());
        elm_obj *obj = elm_find_obj(handle);
        const auto seek_done = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double played =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - seek_done).count();
        const double at = static_cast<double>(elm_ld(obj->cur_video_ts)) / 1e6;
        // A second of play from 0 shows about a second of pictures (a slow
        // start only makes it less); running ahead shows most of the six.
        EXPECT_LT(at, played + 0.5) << "pictures at " << at << " s after " << played << " s of play";
        close_and_wait(p);
    }
}


// A player whose decoder is behind: on a loaded machine the decoder hands
// on a picture as soon as one is dropped, so a late picture always has
// another queued behind it, as late. The pictures are still dropped, but
// one is shown at least every 200 ms, and a picture on time is shown at
// once. The presenter's passes run here one after the other, with the
// decoder's refill between them, as a loaded machine orders them.
struct ShownPictures {
    std::vector<int64_t> at;  // wall time of each picture shown
    std::vector<int64_t> ts;
};

void record_shown(void *word, tag_elm_render_info *info)
{
    auto *shown = static_cast<ShownPictures *>(word);
    shown->at.push_back(elm_get_time_in_microsecond());
    shown->ts.push_back(info->ts);
}

TEST_F(EngineTest, APlayerBehindDropsLatePicturesButNeverFreezes)
{
    auto *obj = static_cast<elm_obj *>(std::calloc(1, sizeof(elm_obj)));
    ASSERT_NE(obj, nullptr);
    obj->pictures = queue_create_new(8);
    obj->empty_pictures = queue_create_new(8);
    std::vector<elm_video_frame> frames(3);
    std::vector<uint8_t> data(64, 1);
    for (elm_video_frame &f : frames) {
        f.info.data = data.data();
        f.info.len = static_cast<uint32_t>(data.size());
        f.capacity = f.info.len;
        queue_push_new(obj->empty_pictures, &f);
    }
    ShownPictures shown;
    obj->render_cb[ELM_RDR_VIDEO] = {record_shown, &shown};
    obj->video_render_allowed = 1;
    // The sound is at 10 s and goes on; each picture the decoder hands on
    // is a second behind it.
    const int64_t start = elm_get_time_in_microsecond();
    obj->clock_base = start - 10000000;
    int64_t behind = 1000000, last_ts = 0, offered = 0;
    int passes = 0;
    // The longest time between two passes: how long the machine held this
    // loop up at most.
    int64_t held = 0, last_pass = start;
    const auto refill = [&] {
        while (auto *f = static_cast<elm_video_frame *>(queue_pop_new(obj->empty_pictures))) {
            last_ts = f->info.ts = std::max(last_ts + 1, elm_get_time_in_microsecond() - obj->clock_base - behind);
            ++offered;
            queue_push_new(obj->pictures, f);
        }
    };
    while (elm_get_time_in_microsecond() - start < 1500000) {
        refill();
        const int64_t now = elm_get_time_in_microsecond();
        held = std::max(held, now - last_pass);
        last_pass = now;
        elm_render_video_playing(obj);
        ++passes;
        // Real time must pass here: the presenter reads the engine's clock,
        // which is the system's, and keeps a picture by how long none was
        // shown. The pause paces the passes as a decoder hands on pictures
        // (a millisecond each); nothing waits on it for a state.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t end = elm_get_time_in_microsecond();
    // Most late pictures are dropped: a picture at most every 200 ms is
    // kept (the first at once), and the shown ones are in order.
    ASSERT_FALSE(shown.at.empty()) << passes << " passes, every picture dropped";
    EXPECT_LE(shown.at.size(), 1 + 1500000 / 200000 + 1) << offered << " offered";
    EXPECT_GT(offered, static_cast<int64_t>(shown.at.size()) * 4);
    int64_t longest = shown.at.front() - start, prev = shown.at.front();
    for (size_t i = 1; i < shown.at.size(); ++i) {
        EXPECT_GT(shown.ts[i], shown.ts[i - 1]);
        longest = std::max(longest, shown.at[i] - prev);
        prev = shown.at[i];
    }
    longest = std::max(longest, end - prev);
    // 200 ms between pictures, and the longest hold-up of this loop on a
    // loaded machine (up to 580 ms seen beside other suites), as the pass
    // that may show the next picture comes only after it; without the rule
    // no picture at all is shown in the 1.5 s while the passes come every
    // millisecond or two.
    EXPECT_LE(longest, 200000 + held + 20000)
        << shown.at.size() << " shown of " << offered << "; the loop was held up to " << held << " us";
    EXPECT_EQ(elm_ld(obj->cur_video_ts), shown.ts.back());

    // Caught up: a picture at its time is shown at once, with another
    // queued behind it.
    while (void *f = queue_pop_new(obj->pictures))
        queue_push_new(obj->empty_pictures, f);
    const size_t before = shown.at.size();
    behind = 0;
    refill();
    elm_render_video_playing(obj);
    EXPECT_EQ(shown.at.size(), before + 1);

    while (queue_pop_new(obj->pictures) != nullptr) {
    }
    queue_destory_new(obj->pictures);
    queue_destory_new(obj->empty_pictures);
    std::free(obj);
}

} // namespace
