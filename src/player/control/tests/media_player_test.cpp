// The media player over the real engine: a clip played with picture and
// sound through openal-soft's wave writer, and the player's rules around
// loading, closing, rendering, the subtitle menu and the queries.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/MediaPlayer.h"
#include "player/control/UserPropertyList.h"
#include "player/control/tests/audio_env.h"
#include "player/control/tests/player_support.h"
#include "player/engine/elm_io/netdownload.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/tests/engine_media.h"

namespace {

// The controller's side: records each engine event with its thread.
class RecordingControl : public CPlayerControl {
public:
    explicit RecordingControl(int owner) { m_owner = owner; }
    struct Event {
        std::string name;
        int handle;
        long value;
        std::thread::id thread;
    };
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Event> events;
    subtitle_match_context_tag *last_list = nullptr;

    int add(const char *name, int h, long v)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back({name, h, v, std::this_thread::get_id()});
        cond.notify_all();
        return 0;
    }
    int PlayerPerformOpenCmdHandler(int h, long v) override { return add("open", h, v); }
    int PlayerPerformPlayCmdHandler(int h, long v) override { return add("play", h, v); }
    int PlayerPerformPauseCmdHandler(int h, long v) override { return add("pause", h, v); }
    int PlayerPerformSeekCmdHandler(int h, long v) override { return add("seek", h, v); }
    int PlayerPerformStopCmdHandler(int h, long v) override { return add("stop", h, v); }
    int PlayerPerformCloseCmdHandler(int h, long v) override { return add("close", h, v); }
    int PlayerPerformEffectCmdHandler(int h, long v) override { return add("effect", h, v); }
    int PlayerNotifyPlayFileEofCmdHandler(int h, long v) override { return add("eof", h, v); }
    int PlayerNotifyIoTaskFailedCmdHandler(int h, long v) override { return add("io_failed", h, v); }
    int PlayerNotifyBufferringStateHandler(int h, long v) override { return add("buffering", h, v); }
    int PlayerPerformSubtitleHandler(int h, subtitle_match_context_tag *list) override
    {
        last_list = list;
        return add("subtitles", h, 0);
    }
    int count(const std::string &name)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto &e : events)
            n += e.name == name;
        return n;
    }
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (auto &e : events)
            out.push_back(e.name);
        return out;
    }
    // Waits for an event while turning the main loop (the player's timer
    // requests wait for it).
    bool wait_for(const std::string &name, int n = 1, int ms = 20000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (count(name) >= n)
                return true;
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
        }
        return count(name) >= n;
    }
};

class MediaPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string home = std::filesystem::current_path().string() + "/media_player_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        RecordingAdapter::Register();
    }
    void SetUp() override
    {
        adapter = std::make_shared<RecordingAdapter>();
        owner = PlayerOwners::Add(adapter);
        control = std::make_unique<RecordingControl>(owner);
        player = std::make_unique<CMediaPlayer>(control.get());
        ASSERT_EQ(player->Init(), 0);
        player->SetVideoRenderObject(&view);
    }
    void TearDown() override
    {
        PlayerOwners::Remove(owner);
        platform::RunLoop::main().runUntilIdle();
    }
    // Closes and waits for the engine's object to be gone.
    void close_and_wait()
    {
        const int handle = player->GetCurrentElmHandle();
        player->Close();
        ASSERT_TRUE(control->wait_for("close"));
        for (int i = 0; i < 3000 && elm_find_obj(handle) != nullptr; ++i)
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(1));
        ASSERT_EQ(elm_find_obj(handle), nullptr);
    }

    RecordingView view;
    std::shared_ptr<RecordingAdapter> adapter;
    int owner = 0;
    std::unique_ptr<RecordingControl> control;
    std::unique_ptr<CMediaPlayer> player;
};

std::vector<std::string> reference_md5(const std::string &file)
{
    const std::string out = engine_media::capture("ffmpeg -hide_banner -loglevel error -i '" + file +
                                                  "' -an -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -");
    std::vector<std::string> md5;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            md5.push_back(line.substr(line.rfind(',') + 2));
    return md5;
}

std::vector<int16_t> read_pcm(const std::string &cmd)
{
    const std::string raw = engine_media::capture(cmd);
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// The samples of a wave file's data chunk.
std::vector<int16_t> read_wave(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const size_t data = all.find("data");
    if (data == std::string::npos || data + 8 > all.size())
        return {};
    std::vector<int16_t> s((all.size() - data - 8) / 2);
    std::memcpy(s.data(), all.data() + data + 8, s.size() * 2);
    return s;
}

// The stereo samples without their quiet runs of 32 frames or more: a
// starved output plays such runs (a loaded machine can starve any output
// that plays in real time), while the clip's tone crosses zero in a frame
// or two.
std::vector<int16_t> without_gaps(const std::vector<int16_t> &s)
{
    std::vector<int16_t> out;
    out.reserve(s.size());
    const size_t frames = s.size() / 2;
    size_t run = 0;  // quiet frames held back
    for (size_t f = 0; f < frames; ++f) {
        const bool quiet = std::abs(s[2 * f]) <= 64 && std::abs(s[2 * f + 1]) <= 64;
        if (quiet) {
            ++run;
            continue;
        }
        if (run < 32)
            out.insert(out.end(), s.begin() + static_cast<long>(2 * (f - run)), s.begin() + static_cast<long>(2 * f));
        run = 0;
        out.push_back(s[2 * f]);
        out.push_back(s[2 * f + 1]);
    }
    return out;
}

size_t first_loud(const std::vector<int16_t> &s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (std::abs(s[i]) > 64)
            return i;
    return s.size();
}

size_t last_loud(const std::vector<int16_t> &s)
{
    for (size_t i = s.size(); i > 0; --i)
        if (std::abs(s[i - 1]) > 64)
            return i - 1;
    return 0;
}

double correlation(const std::vector<int16_t> &a, size_t a0, const std::vector<int16_t> &b, size_t b0, size_t frames,
                   int channel)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    size_t n = 0;
    for (size_t f = 0; f < frames; ++f) {
        const size_t ia = a0 + 2 * f + channel, ib = b0 + 2 * f + channel;
        if (ia >= a.size() || ib >= b.size())
            break;
        const double x = a[ia], y = b[ib];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
        ++n;
    }
    if (n == 0)
        return 0;
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

TEST_F(MediaPlayerTest, PlaysAClipWithPictureAndSound)
{
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> ref = reference_md5(clip);
    ASSERT_EQ(ref.size(), 75u);
    const std::vector<int16_t> pcm =
        read_pcm("ffmpeg -hide_banner -loglevel error -i '" + clip + "' -vn -f s16le -ac 2 -ar 44100 -");
    ASSERT_GT(pcm.size(), 44100u * 2 * 2);
    ::unlink(audio_env::wave_path().c_str());

    ASSERT_EQ(player->Load(clip, "player_clip_3s.mp4", "", 0, 0), 0);
    const int handle = player->GetCurrentElmHandle();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(player->CheckResponseAvailable(handle));
    ASSERT_TRUE(control->wait_for("open"));
    EXPECT_TRUE(player->SetVideoRect());
    {
        std::lock_guard<std::mutex> g(view.lock);
        ASSERT_EQ(view.rects.size(), 1u);
        EXPECT_EQ(view.rects[0].left, 0);
        EXPECT_EQ(view.rects[0].top, 0);
        EXPECT_EQ(view.rects[0].right, 320);
        EXPECT_EQ(view.rects[0].bottom, 240);
        EXPECT_EQ(view.own_buffer[0], 0);
    }
    int64_t total = 0;
    EXPECT_EQ(player->GetTotalTime(&total), 0);
    EXPECT_EQ(total, 3);
    ASSERT_EQ(player->Play(), 0);
    ASSERT_TRUE(control->wait_for("eof", 1, 30000));
    close_and_wait();

    // Events in the routing table's order, each with the engine's handle.
    const std::vector<std::string> names = control->names();
    std::vector<std::string> main_events;
    for (const std::string &n : names)
        if (n != "buffering" && n != "subtitles")
            main_events.push_back(n);
    EXPECT_EQ(main_events, (std::vector<std::string>{"open", "play", "eof", "close"}));
    std::thread::id control_thread;
    for (auto &e : control->events) {
        EXPECT_EQ(e.handle, handle) << e.name;
        if (e.name == "open")
            control_thread = e.thread;
        if (e.name == "open" || e.name == "play" || e.name == "eof") {
            EXPECT_EQ(e.value, 0) << e.name;
        }
    }
    EXPECT_EQ(control->count("subtitles"), 1);  // the search after a picture's open
    EXPECT_EQ(player->m_llDuration, 3);

    // Pictures: on one engine thread (neither the main nor the control
    // thread), equal to ffmpeg's, in order. Late ones are dropped by rule
    // (tested on its own, as is the picture a player that is behind still
    // shows every 200 ms): a loaded machine makes some late, and a stalled
    // one has the player catch up, but more than half are shown (63 of 75
    // the fewest seen beside other suites at a load of 55-65).
    std::lock_guard<std::mutex> g(view.lock);
    ASSERT_GT(view.frames.size(), ref.size() / 2);
    size_t r = 0;
    for (const auto &f : view.frames) {
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.y, 320);
        EXPECT_EQ(f.u, 160);
        EXPECT_EQ(f.v, 160);
        EXPECT_EQ(f.thread, view.frames[0].thread);
        while (r < ref.size() && ref[r] != f.md5)
            ++r;
        ASSERT_LT(r, ref.size()) << "a picture that is not the clip's, or out of order";
        ++r;
    }
    EXPECT_NE(view.frames[0].thread, std::this_thread::get_id());
    EXPECT_NE(view.frames[0].thread, control_thread);

    // Sound: what left the device is the clip's audio, whole and in order
    // (the silence of a starved output aside).
    const std::vector<int16_t> wave = without_gaps(read_wave(audio_env::wave_path()));
    const std::vector<int16_t> clip_pcm = without_gaps(pcm);
    const size_t w0 = first_loud(wave) & ~size_t(1), w1 = last_loud(wave) | 1;
    const size_t p0 = first_loud(clip_pcm) & ~size_t(1), p1 = last_loud(clip_pcm) | 1;
    ASSERT_LT(w0, wave.size());
    const long span_wave = static_cast<long>((w1 - w0) / 2), span_pcm = static_cast<long>((p1 - p0) / 2);
    EXPECT_LE(std::labs(span_wave - span_pcm), 1024) << span_wave << " " << span_pcm;
    // Align on the best of a few frames around the first loud sample.
    double best = -1;
    long best_shift = 0;
    for (long shift = -64; shift <= 64; ++shift) {
        const long a0 = static_cast<long>(w0) + 2 * shift;
        if (a0 < 0)
            continue;
        const double c = correlation(wave, static_cast<size_t>(a0), clip_pcm, p0, 4410, 0);
        if (c > best) {
            best = c;
            best_shift = shift;
        }
    }
    const size_t a0 = static_cast<size_t>(static_cast<long>(w0) + 2 * best_shift);
    const size_t frames = static_cast<size_t>(span_pcm);
    EXPECT_GE(correlation(wave, a0, clip_pcm, p0, frames, 0), 0.99);
    EXPECT_GE(correlation(wave, a0, clip_pcm, p0, frames, 1), 0.99);
}

TEST_F(MediaPlayerTest, LoadAndCloseRules)
{
    // A load while a close is under way answers -1 and creates nothing.
    player->SetPlayerClosing(true);
    EXPECT_EQ(player->Load("/nonexistent.mp4"), -1);
    EXPECT_EQ(player->Load("/nonexistent.mp4", "n", "", 0, 0), -1);
    EXPECT_TRUE(player->CheckResponseAvailable(-1));
    EXPECT_TRUE(control->events.empty());

    // A second close answers -1 and still stops the subtitle timer.
    player->SetPlayerClosing(false);
    adapter->timer.setTimer(kSubtitleTimerId, 0.2, true, CMediaPlayer::HandleSubtitleTimer, nullptr);
    EXPECT_EQ(player->Close(), 1);  // no engine object: the engine refuses
    EXPECT_FALSE(adapter->timer.hasTimer(kSubtitleTimerId));
    adapter->timer.setTimer(kSubtitleTimerId, 0.2, true, CMediaPlayer::HandleSubtitleTimer, nullptr);
    EXPECT_EQ(player->Close(), -1);
    EXPECT_FALSE(adapter->timer.hasTimer(kSubtitleTimerId));
    int64_t v = 99;
    EXPECT_EQ(player->GetCurrentPos(&v), -1);
    EXPECT_EQ(v, 99);  // refused queries leave their out-values alone
    EXPECT_EQ(player->GetSubtitleMatchContext(), nullptr);
    EXPECT_FALSE(player->GetMovieIsDownloaded());
    EXPECT_EQ(player->GetCurrentElmHandle(), -1);

    // Texts that do not fit their record fields are refused, not cut.
    player->initMiscParams();
    EXPECT_EQ(player->Load(std::string(2048, 'a'), "n", "", 0, 0), -1);
    EXPECT_EQ(player->Load("/x.mp4", std::string(1024, 'n'), "", 0, 0), -1);
    EXPECT_EQ(player->Load("/x.mp4", "n", std::string(1024, 'c'), 0, 0), -1);
    EXPECT_EQ(player->GetCurrentElmHandle(), -1);
}

// A thin layer in front of the engine's task-manager calls: the streaming
// task of a network medium is created, knows its size and then fails.
nd_egm_ops failing_task_ops()
{
    nd_egm_ops ops = g_nd_egm;
    ops.find_task = [](uint32_t, const char *, uint32_t, const char *, uint32_t *id) -> int32_t {
        *id = 0;
        return 0;
    };
    ops.create_vod_task = [](const t_egm_create_vod_task *, uint32_t *id) -> int32_t {
        *id = 0x80000007u;
        return 0;
    };
    ops.get_task_info = [](uint32_t, t_egm_task_info *info) -> int32_t {
        *info = t_egm_task_info{};
        info->file_size = 1u << 20;
        info->state = EGM_STATE_FAILED;
        return 0;
    };
    ops.read_vod_file = [](uint32_t, uint64_t, uint64_t, char *, uint32_t) -> int32_t { return 1624; };
    ops.stop_vod_task = [](uint32_t) -> int32_t { return 0; };
    ops.set_vod_buffer_time = [](uint32_t) -> int32_t { return 0; };
    ops.get_task_running_status = [](uint32_t, t_egm_running_status *status) -> int32_t {
        *status = t_egm_running_status{};
        return 0;
    };
    ops.vod_get_buffer_percent = [](uint32_t, uint32_t *percent) -> int32_t { return *percent = 0, 0; };
    ops.vod_get_download_position = [](uint32_t, uint64_t *position) -> int32_t { return *position = 0, 0; };
    ops.vod_get_bitrate = [](uint32_t, uint32_t, uint32_t *bitrate) -> int32_t { return *bitrate = 0, 0; };
    ops.vod_report = [](uint32_t, const VOD_PLAY_REPORT *) -> int32_t { return 0; };
    return ops;
}

TEST_F(MediaPlayerTest, AFailedDownloadReachesTheController)
{
    const nd_egm_ops saved = g_nd_egm;
    g_nd_egm = failing_task_ops();
    ASSERT_EQ(player->Load("http://127.0.0.1:9/movie.mp4", "movie.mp4", "", 0, 0), 0);
    const int handle = player->GetCurrentElmHandle();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(control->wait_for("io_failed"));
    {
        std::lock_guard<std::mutex> g(control->lock);
        for (const auto &e : control->events) {
            if (e.name == "io_failed") {
                EXPECT_EQ(e.handle, handle);
                EXPECT_EQ(e.value, 260);
            }
        }
    }
    close_and_wait();
    g_nd_egm = saved;
}

TEST_F(MediaPlayerTest, MovieInfoRecordRules)
{
    struct Case {
        const char *url, *name, *extra;
        uint32_t task, by_task;
        const char *want_url, *want_extra;
        uint32_t want_task, want_flag;
    };
    const Case cases[] = {
        {"http://h/v.mp4", "v.mp4", "Cookie: a=1", 9, 0, "http://h/v.mp4", "Cookie: a=1", 0, 1},
        {"http://h/v.mp4", "v.mp4", "", 9, 0, "http://h/v.mp4", "", 0, 0},
        {"http://h/v.mp4", "v.mp4", "", 9, 1, "", "", 9, 0},
        {"", "v.mp4", "", 12, 0, "", "", 12, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> rec(ELM_MOVIE_INFO_SIZE, 0xEE);
        ASSERT_TRUE(CMediaPlayer::BuildMovieInfo(rec.data(), c.url, c.name, c.extra, c.task, c.by_task));
        EXPECT_EQ(elm_mi_u32(rec.data(), 0), 0u);
        EXPECT_STREQ(reinterpret_cast<const char *>(rec.data() + 4), c.want_url);
        EXPECT_STREQ(reinterpret_cast<const char *>(rec.data() + 2052), c.name);
        EXPECT_EQ(elm_mi_u32(rec.data(), 3076), c.want_task);
        for (size_t i = 3080; i < 3092; ++i)
            EXPECT_EQ(rec[i], 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(rec.data() + 3092), c.want_extra);
        EXPECT_EQ(elm_mi_u32(rec.data(), 4116), c.want_flag);
    }
    // The longest texts that fit keep a terminating zero.
    std::vector<uint8_t> rec(ELM_MOVIE_INFO_SIZE);
    ASSERT_TRUE(CMediaPlayer::BuildMovieInfo(rec.data(), std::string(2047, 'u'), std::string(1023, 'n'),
                                             std::string(1023, 'c'), 0, 0));
    EXPECT_EQ(rec[4 + 2047], 0);
    EXPECT_EQ(rec[2052 + 1023], 0);
    EXPECT_EQ(rec[3092 + 1023], 0);
}

// Whether the engine has analysed the medium (its answer to the open comes next).
bool analysed(int handle)
{
    for (int i = 0; i < 2000; ++i) {
        int w = 0;
        if (elm_obj_get_video_width(handle, &w) == 0 && w == 320)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(MediaPlayerTest, BackgroundOpenWaitEndsWithRefreshOrClose)
{
    const std::string clip = engine_media::clip(2.0);
    ASSERT_FALSE(clip.empty());
    // In the background the open is answered once refresh is on again.
    elm_global_video_refresh_enabled(0);
    ASSERT_EQ(player->Load(clip), 0);
    const int h1 = player->GetCurrentElmHandle();
    ASSERT_TRUE(analysed(h1));
    for (int i = 0; i < 30; ++i)  // the open's answer is held meanwhile
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    EXPECT_EQ(control->count("open"), 0);
    elm_global_video_refresh_enabled(1);
    ASSERT_TRUE(control->wait_for("open"));
    close_and_wait();

    // A close during the wait ends it without an answer.
    RecordingControl second(owner);
    CMediaPlayer p2(&second);
    p2.Init();
    elm_global_video_refresh_enabled(0);
    p2.SetBackgroundMode(true);
    ASSERT_EQ(p2.Load(clip), 0);
    const int h2 = p2.GetCurrentElmHandle();
    ASSERT_TRUE(analysed(h2));
    p2.Close();
    ASSERT_TRUE(second.wait_for("close"));
    EXPECT_EQ(second.count("open"), 0);
    elm_global_video_refresh_enabled(1);
    for (int i = 0; i < 3000 && elm_find_obj(h2) != nullptr; ++i)
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(1));
    ASSERT_EQ(elm_find_obj(h2), nullptr);
}

TEST_F(MediaPlayerTest, NoSubtitleSearchWithoutAPicture)
{
    ASSERT_TRUE(engine_media::make("player_tone.m4a",
                                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a aac"));
    ASSERT_EQ(player->Load(engine_media::path("player_tone.m4a")), 0);
    ASSERT_TRUE(control->wait_for("open"));
    int w = -1;
    player->GetMovieWidth(&w);
    EXPECT_EQ(w, 0);
    close_and_wait();
    EXPECT_EQ(control->count("subtitles"), 0);
    EXPECT_EQ(player->m_llDuration, 1);
}

TEST_F(MediaPlayerTest, RenderRecordsQueriesAndVolume)
{
    // Without an engine object.
    tag_elm_render_info empty{};
    CMediaPlayer::MediaPlayerVideoRenderHandler(player.get(), &empty);
    EXPECT_EQ(view.refreshes, 0);  // nothing drawn yet: nothing to redraw
    std::vector<uint8_t> frame(320 * 240 * 3 / 2, 0x40);
    tag_elm_render_info picture{};
    picture.data = frame.data();
    picture.len = static_cast<uint32_t>(frame.size());
    CMediaPlayer::MediaPlayerVideoRenderHandler(player.get(), &picture);
    EXPECT_EQ(view.frame_count(), 1u);
    CMediaPlayer::MediaPlayerVideoRenderHandler(player.get(), &empty);
    EXPECT_EQ(view.refreshes, 1);
    player->SetDisableVideoRender(true);
    CMediaPlayer::MediaPlayerVideoRenderHandler(player.get(), &picture);
    EXPECT_EQ(view.frame_count(), 1u);
    player->SetDisableVideoRender(false);
    player->initMiscParams();  // a new load: no frame drawn since
    CMediaPlayer::MediaPlayerVideoRenderHandler(player.get(), &empty);
    EXPECT_EQ(view.refreshes, 1);

    // Without an audio output the clock is unknown and nothing is queued.
    tag_elm_render_info q{};
    CMediaPlayer::MediaPlayerAudioGetTimeStampHandler(player.get(), &q);
    EXPECT_EQ(q.ts, -1);
    q.frame_count = 9;
    CMediaPlayer::MediaPlayerAudioGetFrameCountHandler(player.get(), &q);
    EXPECT_EQ(q.frame_count, 0u);

    int64_t total = 42;
    EXPECT_EQ(player->GetTotalTime(&total), -1);  // no object: below state 3
    EXPECT_EQ(total, 42);

    EXPECT_EQ(player->SetVolume(0.5f), 0);
    float vol = 0;
    EXPECT_EQ(player->GetVolume(&vol), 0);
    EXPECT_FLOAT_EQ(vol, 0.5f);
    player->SetVolume(1.0f);

    EXPECT_EQ(player->SetPlayerMovieMode(1), 5);
    int mode = 0;
    EXPECT_EQ(player->GetPlayerMovieMode(&mode), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_TRUE(player->DetectHmdi());
    EXPECT_EQ(player->OpenMirror(), 0);
    EXPECT_EQ(player->CloseHMDI(), 0);
    EXPECT_EQ(CMediaPlayer::TranslateErrorCode(518), "文件打开失败");
    CMediaPlayer bare(nullptr);
    EXPECT_EQ(bare.SetPlayerMovieMode(1), -1);
    EXPECT_EQ(bare.OpenHMDI(), -1);

    // Every wrapper function sends nothing to a null view and answers 0.
    EXPECT_EQ(set_video_rect(nullptr, MW_RECT{0, 0, 1, 1}, 0), 0);
    EXPECT_EQ(render_video(nullptr, frame.data(), 1, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(detect_hdmi(nullptr), 0);
    EXPECT_EQ(render_video_subtitle_text(nullptr, "x", nullptr), 0);
    hide_video_subtitle_view(nullptr);
    std::lock_guard<std::mutex> g(view.lock);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"set_video_size_mode 1", "get_video_size_mode", "detect_TVout",
                                                    "setup_TVout 1", "setup_TVout 0"}));
}

TEST_F(MediaPlayerTest, SubtitleMenuIndexes)
{
    auto list = std::make_unique<subtitle_match_context_tag>();
    std::memset(list.get(), 0, sizeof *list);
    // A = 2 inner, B = 2 online, C = 5 names (2 inner + 3 files).
    list->inner_count = 2;
    list->online_count = 2;
    list->name_count = 5;
    std::strcpy(list->online[0].id, "AAAA");
    std::strcpy(list->online[1].id, "BBBB");
    const char *names[] = {"inner 0", "inner 1", "/m/a.srt", "/m/b.ass", "/m/c.ssa"};
    for (int i = 0; i < 5; ++i)
        std::strcpy(list->names[i], names[i]);

    std::string path;
    int local = -1;
    unsigned online = 0;
    EXPECT_EQ(player->LoadSubtitle(3, &local, &online, path, true), -1);  // no found list yet
    CMediaPlayer::MediaPlayerPerformSubtitleFoundHandler(player.get(), -1, list.get());
    EXPECT_EQ(control->last_list, list.get());
    // The player keeps its own copy: the list given lives only for the call.
    list.reset();
    control->last_list = nullptr;

    struct Case {
        int index;
        bool use_online;
        int local;
        unsigned online;
        const char *path;
        bool accepted;
    };
    const Case cases[] = {
        {1, true, 1, 0, "", true},          // inner 0
        {2, true, 2, 0, "", true},          // inner 1
        {3, true, -1, 1, "AAAA", true},     // online 1
        {4, true, -1, 2, "BBBB", true},     // online 2
        {5, true, 3, 0, "/m/a.srt", true},  // number = index - B
        {7, true, 5, 0, "/m/c.ssa", true},  // B + C = 7 is the highest accepted
        {8, true, -1, 0, "", false},
        {7, false, 7, 0, "", false},        // without online: 7 - 1 >= C
        {5, false, 5, 0, "/m/c.ssa", true},
        {6, false, -1, 0, "", false},
    };
    for (const Case &c : cases) {
        path.clear();
        local = -1;
        online = 0;
        // The engine has no object here: an accepted pick reaches it and is
        // refused there (1); a refused pick answers -1 before.
        const int ret = player->LoadSubtitle(c.index, &local, &online, path, c.use_online);
        EXPECT_EQ(ret, c.accepted ? 1 : -1) << c.index << " " << c.use_online;
        if (!c.accepted)
            continue;
        EXPECT_EQ(local, c.local) << c.index;
        EXPECT_EQ(online, c.online) << c.index;
        EXPECT_EQ(path, c.path) << c.index;
    }
    // Index 0 unloads.
    EXPECT_EQ(player->LoadSubtitle(0, &local, &online, path, true), elm_obj_unload_subtitle(-1));
}

TEST_F(MediaPlayerTest, SubtitleTimerAndTextAttributes)
{
    // A loaded subtitle starts the 200 ms poll through the adapter.
    CMediaPlayer::MediaPlayerPerformSubtitleLoadHandler(player.get(), -1, nullptr);
    EXPECT_TRUE(adapter->timer.hasTimer(kSubtitleTimerId));
    player->SetSeek(5);
    {
        std::lock_guard<std::mutex> g(view.lock);
        EXPECT_EQ(view.calls.back(), "hide_video_subtitle_view");
    }
    std::string path;
    player->LoadSubtitle(1, nullptr, nullptr, path, false);  // a new pick stops the poll
    EXPECT_FALSE(adapter->timer.hasTimer(kSubtitleTimerId));

    platform::Device &dev = platform::Device::current();
    const platform::ScreenFacts screen = dev.screen();
    dev.setScreen({768, 1024, 1.0});
    ::unlink((platform::AppFolders::caches() + "/iLumoSetting.xml").c_str());
    player->SetSubtitleTextAttribute();
    const subtitle_info_tag &s = player->SubtitleInfo();
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 1024);
    EXPECT_EQ(s.top, 768 - 200);
    EXPECT_EQ(s.bottom, 768);
    EXPECT_EQ(s.screen_width, 1024);
    EXPECT_EQ(s.screen_height, 768);
    EXPECT_EQ(s.font_size, 32);
    EXPECT_EQ(s.font_type, 0);
    EXPECT_EQ(s.color, 0xFFFFFFFFu);
    setting_set_int_value(40, "UIFontSizeKey", "iLumoSetting.xml");
    setting_set_int_value(3, "UIFontColorKey", "iLumoSetting.xml");
    setting_set_int_value(100, "UISubtitleYPositionKey", "iLumoSetting.xml");
    player->SetSubtitleTextAttribute();
    EXPECT_EQ(s.font_size, 40);
    EXPECT_EQ(s.color, 0xFF0000FFu);
    EXPECT_EQ(s.top, 100);
    EXPECT_EQ(s.bottom, 300);
    dev.setScreen(screen);
    ::unlink((platform::AppFolders::caches() + "/iLumoSetting.xml").c_str());
}

} // namespace
