// A subtitle stream of a medium, end to end: a local MKV with an SRT track
// plays through the media player and the engine; the track is picked with
// LoadSubtitle, the engine answers its texts at their times, and the view
// is sent what the player's subtitle poll draws.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/MediaPlayer.h"
#include "player/control/tests/player_support.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/tests/engine_media.h"

namespace {

// Plays a short generated MKV through a CMediaPlayer and follows its subtitle track from the found
// list to the calls on the view. SubtitleControl collects the player's callbacks and SubtitleView
// its drawing calls, both behind a mutex, while the test thread turns the main run loop between
// steps so that posted work can arrive. The order matters: open, found list, play, choice of the
// track, seek back to the start, polling until the end of the file, close. The answers and the
// drawn calls are gathered during play and compared after everything has been torn down.
class SubtitleView : public LumoVideoViewProtocol {
public:
    std::mutex lock;
    std::vector<std::string> calls;

    void note(const std::string &c)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(c);
    }
    int set_video_rect(MW_RECT, int) override { return 0; }
    int clear_video_view() override { return 0; }
    int render_video(const void *, int, int, int, int, int, int) override { return 0; }
    int set_video_size_mode(int) override { return 0; }
    int get_video_size_mode() override { return 0; }
    int refresh_video() override { return 0; }
    int detect_TVout() override { return 0; }
    int setup_TVout(int) override { return 0; }
    // The comma operator records the call first, as note returns nothing, and then gives the 0 to
    // return.
    int create_video_subtitle(int kind) override { return note("create_video_subtitle:" + std::to_string(kind)), 0; }
    int destory_video_subtitle() override { return 0; }
    int set_video_subtitle_attribute(const MW_RECT *, int, unsigned, unsigned) override
    {
        return note("set_video_subtitle_attribute:"), 0;
    }
    int render_video_subtitle_image(const void *, int, int, const MW_RECT *) override { return 0; }
    int render_video_subtitle_text(const char *text, const MW_RECT *) override
    {
        // A null text is written as "(none)": appending a null pointer to a std::string is
        // undefined, and the last drawn entry the test looks for is such a null text.
        return note(std::string("render_video_subtitle_text:") + (text != nullptr ? text : "(none)")), 0;
    }
    void hide_video_subtitle_view() override {}
};

class SubtitleControl : public CPlayerControl {
public:
    explicit SubtitleControl(int owner) { m_owner = owner; }
    std::mutex lock;
    std::vector<std::string> events;
    // What the found list said, copied while the callback ran (the engine's
    // list lives only as long as that call).
    int inner_count = -1;
    std::string first_name;

    // Takes the lock itself, so a caller must not hold it: the mutex is not recursive.
    int add(const char *name)
    {
        std::lock_guard<std::mutex> g(lock);
        events.emplace_back(name);
        return 0;
    }
    int PlayerPerformOpenCmdHandler(int, long) override { return add("open"); }
    int PlayerPerformPlayCmdHandler(int, long) override { return add("play"); }
    int PlayerPerformCloseCmdHandler(int, long) override { return add("close"); }
    int PlayerPerformSeekCmdHandler(int, long) override { return add("seek"); }
    int PlayerNotifyPlayFileEofCmdHandler(int, long) override { return add("eof"); }
    int PlayerPerformSubtitleHandler(int, subtitle_match_context_tag *l) override
    {
        // The guard lives in this inner block so that the lock is free again before add takes it;
        // holding it across that call would deadlock.
        if (l != nullptr) {
            std::lock_guard<std::mutex> g(lock);
            inner_count = l->inner_count;
            // strnlen stops at the size of the name's array, so a name that fills it without a
            // terminator is not read past its end.
            first_name.assign(l->names[0], strnlen(l->names[0], sizeof l->names[0]));
        }
        return add("subtitles");
    }
    bool seen(const std::string &name)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string &e : events)
            if (e == name)
                return true;
        return false;
    }
    // The limit counts turns of the loop, not time on a clock: the default 20000 allows 2000 turns
    // of up to 10 ms. Events are not erased, so a name that was noted before the wait ends it at
    // once, and a second event of the same name cannot be waited for.
    bool wait_for(const std::string &name, int ms = 20000)
    {
        for (int i = 0; i < ms / 10 && !seen(name); ++i)
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
        return seen(name);
    }
};

struct Answer {
    int state;
    std::string text;
};

TEST(SubtitlePlay, InnerSrtTrackThroughTheEngineAndThePlayer)
{
    const std::string home = std::filesystem::current_path().string() + "/subtitle_play_home";
    platform::AppFolders::setRoot(home);
    platform::AppFolders::create();
    RecordingAdapter::Register();

    const std::string srt = engine_media::path("play_track.srt");
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // out and the file closed before the MKV is made from it.
    std::ofstream(srt) << "1\n00:00:02,000 --> 00:00:03,000\nFirst\n\n"
                          "2\n00:00:05,000 --> 00:00:06,000\nSecond\nline\n";
    // Eight seconds of picture and sound reach past the second text, which ends at 6 s. The title
    // given to the subtitle stream is the "Talk" expected in the found list.
    ASSERT_TRUE(engine_media::make("play_srt.mkv",
                                   "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 "
                                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 -i '" +
                                       srt +
                                       "' -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                       "-c:a aac -c:s srt -metadata:s:s:0 title=Talk"));

    auto adapter = std::make_shared<RecordingAdapter>();
    // The engine hands a text's appearance (2) and its end (1) to whoever
    // asks first: the player's own subtitle poll is not armed, so that the
    // test's questions are the only ones, and the test runs the poll itself.
    adapter->holdTimer(kSubtitleTimerId);
    const int owner = PlayerOwners::Add(adapter);
    SubtitleControl control(owner);
    SubtitleView view;
    // The player gets plain pointers to control and view. Both are declared before it and so
    // outlive it, even when a failed ASSERT leaves the test early.
    auto player = std::make_unique<CMediaPlayer>(&control);
    ASSERT_EQ(player->Init(), 0);
    player->SetVideoRenderObject(&view);

    ASSERT_EQ(player->Load(engine_media::path("play_srt.mkv")), 0);
    // Kept in a local because it is still needed after Close, to see when the engine's object has
    // gone.
    const int handle = player->GetCurrentElmHandle();
    ASSERT_TRUE(control.wait_for("open"));
    ASSERT_TRUE(control.wait_for("subtitles"));
    {
        std::lock_guard<std::mutex> g(control.lock);
        ASSERT_EQ(control.inner_count, 1);
        EXPECT_EQ(control.first_name, "内嵌字幕 - Talk");
    }
    ASSERT_EQ(player->Play(), 0);
    ASSERT_TRUE(control.wait_for("play"));

    std::string path;
    // Starts at -1 so that the 1 checked after LoadSubtitle must have been written by the call.
    int local = -1;
    unsigned online = 0;
    ASSERT_EQ(player->LoadSubtitle(1, &local, &online, path, true), 0);
    EXPECT_EQ(local, 1);
    for (int i = 0; i < 500 && elm_obj_get_subtitle_exist_type(handle) != 1; ++i)
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    ASSERT_EQ(elm_obj_get_subtitle_exist_type(handle), 1);
    // Packets of a stream not chosen were dropped while the demuxer read
    // ahead: play again from the start.
    player->SetSeek(0);
    ASSERT_TRUE(control.wait_for("seek"));

    // Up to 4 s of play the engine is asked directly; afterwards the
    // player's poll asks and draws.
    std::vector<Answer> answers;
    // Bounds the loop if the end of the file is not reported; the check for "eof" after the loop
    // then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int64_t pos = 0;
    while (std::chrono::steady_clock::now() < deadline && !control.seen("eof")) {
        elm_obj_get_play_pos_by_second(handle, &pos);
        // The border at 4 s lies in the gap between the texts: the first ends at 3 s and the
        // second begins at 5 s, so each has one asker for its whole life.
        if (pos < 4) {
            subtitle_info_tag info{};
            elm_obj_get_subtitle_info(handle, &info);
            if (info.state != 0)
                answers.push_back({info.state, info.data != nullptr ? static_cast<const char *>(info.data) : ""});
        } else {
            player->HandleSubtitleTimerProc();
        }
        // With waits of up to 50 ms a text of one second is asked for about twenty times, enough
        // to meet state 3 between its appearance and its end.
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(control.seen("eof"));

    player->Close();
    EXPECT_TRUE(control.wait_for("close"));
    // The engine's object may outlive the close callback, so the loop is turned until the handle
    // is no longer found, for at most 3000 turns.
    for (int i = 0; i < 3000 && elm_find_obj(handle) != nullptr; ++i)
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(1));
    player.reset();
    PlayerOwners::Remove(owner);
    // Runs what is still queued while control and view exist.
    platform::RunLoop::main().runUntilIdle();

    // Serves as the failure message below, listing the answers as state and text.
    std::string seen;
    for (const Answer &a : answers)
        seen += std::to_string(a.state) + ":" + a.text + " ";

    // State 2 with the text, then 3 while it lasts, then 1.
    std::vector<Answer> changes;
    // Keeps the first answer of each run of equal states: 2, 3, 3, 3, 1 becomes 2, 3, 1.
    for (const Answer &a : answers)
        if (changes.empty() || changes.back().state != a.state)
            changes.push_back(a);
    ASSERT_GE(changes.size(), 3u) << seen;
    // Passes over changes before the first appearance, such as a leading 1. If no state 2 exists,
    // first ends at the size and the next ASSERT stops the test before an index goes out of range.
    size_t first = 0;
    while (first < changes.size() && changes[first].state != 2)
        ++first;
    ASSERT_LT(first + 2, changes.size());
    EXPECT_EQ(changes[first].text, "First");
    EXPECT_EQ(changes[first + 1].state, 3);
    EXPECT_EQ(changes[first + 1].text, "First");
    EXPECT_EQ(changes[first + 2].state, 1);

    {
        std::lock_guard<std::mutex> g(view.lock);
        std::vector<std::string> drawn;
        // Equal calls in a row count as one, so the number of polls does not matter.
        for (const std::string &c : view.calls)
            if (drawn.empty() || drawn.back() != c)
                drawn.push_back(c);
        const std::vector<std::string> want = {"create_video_subtitle:0", "set_video_subtitle_attribute:",
                                               "render_video_subtitle_text:Second\nline",
                                               "render_video_subtitle_text:(none)"};
        // Matches want as a subsequence: at moves on when the next wanted call turns up, and other
        // calls in between are ignored. Reaching 4 means that all four came in this order.
        size_t at = 0;
        for (const std::string &c : drawn)
            if (at < want.size() && c == want[at])
                ++at;
        EXPECT_EQ(at, want.size()) << ::testing::PrintToString(drawn);
    }
}

} // namespace
