// The base layer: ring queues, parkable threads, the version comparison,
// the device services, the copy shims; the error table and the pure rules
// of the engine objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/environment.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_player/elm_control.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"

namespace {

TEST(ElmQueue, CapacityAndNullHandles)
{
    elm_queue_new *q = queue_create_new(3);
    ASSERT_NE(q, nullptr);
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(queue_push_new(q, &a), 0);
    EXPECT_EQ(queue_push_new(q, &b), 0);
    EXPECT_EQ(queue_push_new(q, &c), 0);
    EXPECT_EQ(queue_is_full_new(q), 1);
    EXPECT_EQ(queue_push_new(q, &d), -1);
    EXPECT_EQ(queue_pop_new(q), &a);
    EXPECT_EQ(queue_push_new(q, &d), 0);
    EXPECT_EQ(queue_get_len_new(q), 3u);
    EXPECT_EQ(queue_pre_pop_new(q), &b);
    EXPECT_EQ(queue_pop_new(q), &b);
    EXPECT_EQ(queue_pop_new(q), &c);
    EXPECT_EQ(queue_pop_new(q), &d);
    EXPECT_EQ(queue_pop_new(q), nullptr);
    queue_destory_new(q);

    EXPECT_EQ(queue_is_empty_new(nullptr), 1);
    EXPECT_EQ(queue_pop_new(nullptr), nullptr);
    EXPECT_EQ(queue_push_new(nullptr, &a), -1);
    EXPECT_EQ(queue_get_len_new(nullptr), 0u);
    EXPECT_EQ(queue_is_full_new(nullptr), 0);

    elm_queue *plain = elm_queue_create();
    ASSERT_EQ(elm_queue_alloc(plain), 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(elm_queue_push(plain, &a), 0) << i;
    EXPECT_EQ(elm_queue_push(plain, &a), -1);  // 51 slots hold 50 entries
    elm_queue_destroy(plain);
}

TEST(ElmQueue, OneProducerOneConsumerKeepOrder)
{
    elm_queue_new *q = queue_create_new(7);
    constexpr intptr_t kCount = 200000;
    std::thread producer([q] {
        for (intptr_t i = 1; i <= kCount; ++i)
            while (queue_push_new(q, reinterpret_cast<void *>(i)) != 0) {
            }
    });
    intptr_t expected = 1;
    while (expected <= kCount) {
        if (void *p = queue_pop_new(q)) {
            ASSERT_EQ(reinterpret_cast<intptr_t>(p), expected);
            ++expected;
        } else {
            queue_wait_new(q, 1000);
        }
    }
    producer.join();
    queue_destory_new(q);
}

TEST(ElmQueue, WaitEndsOnPush)
{
    elm_queue_new *q = queue_create_new(4);
    int x = 0;
    std::thread t([&] { queue_push_new(q, &x); });
    EXPECT_EQ(queue_wait_new(q, -1), 1);
    t.join();
    EXPECT_EQ(queue_pop_new(q), &x);
    EXPECT_EQ(queue_wait_new(q, 1000), 0);
    queue_destory_new(q);
}

struct ParkProbe {
    elm_thread *self = nullptr;
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
};

void *park_loop(void *arg)
{
    auto *p = static_cast<ParkProbe *>(arg);
    while (p->self == nullptr)
        std::this_thread::yield();
    while (!p->stop.load()) {
        elm_thread_check_status(p->self);
        p->passes.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return nullptr;
}

TEST(ElmThread, SuspendParksAtTheCheckAndResumeWakes)
{
    ParkProbe probe;
    elm_thread *t = elm_thread_create(park_loop, &probe);
    ASSERT_NE(t, nullptr);
    // A resume that comes before the thread parks leaves it running.
    elm_thread_suspend(t);
    elm_thread_resume(t);
    probe.self = t;
    while (probe.passes.load() < 5)
        std::this_thread::yield();
    elm_thread_suspend(t);
    // Parked: the count stops moving once the thread reached its check.
    int last = -1;
    while (last != probe.passes.load()) {
        last = probe.passes.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(elm_thread_is_suspended(t), 1);
    elm_thread_resume(t);
    while (probe.passes.load() < last + 3)
        std::this_thread::yield();
    probe.stop = true;
    EXPECT_EQ(elm_thread_join(t, nullptr), 0);
}

TEST(ElmBase, VersionCompare)
{
    struct Case {
        const char *a;
        const char *b;
        int want;
    } cases[] = {
        {"4.1", "4.1.0", 0}, {"8.0", "7.1.2", 1}, {"4.0", "4.1", -1}, {"10.0", "8.0", 1},
        {"7.1.2", "7.1.10", -1}, {"", "0", 0}, {nullptr, "1", -1}, {"1", nullptr, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    const char *same = "3.2";
    EXPECT_EQ(elm_version_cmp(same, same), 0);
}

TEST(ElmBase, HardwareTableRuleByVersion)
{
    struct Case {
        const char *version;
        int allows;
    } cases[] = {{"4.1", 1}, {"7.1.2", 1}, {"4.0", 0}, {"8.0", 0}, {"8.1", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(dec_version_allows_hardware(c.version), c.allows) << c.version;
    // This platform offers no video asset reader: the software table serves
    // whatever version the device reports.
    const std::string saved = platform::Device::current().systemVersion();
    platform::Device::current().setSystemVersion("7.1.2");
    elm_base_reset_device_cache();
    EXPECT_EQ(dec_enable_hardware_decode(), 0);
    decoder_proxy_init();
    int broken = 0;
    EXPECT_EQ(elm_is_hard_dec_broken(&broken), 0);
    EXPECT_EQ(broken, 1);
    platform::Device::current().setSystemVersion(saved);
    elm_base_reset_device_cache();
}

TEST(ElmBase, DeviceFacts)
{
    const platform::ScreenFacts saved = platform::Device::current().screen();
    platform::Device::current().setScreen({768, 1024, 2.0});
    elm_base_reset_device_cache();
    EXPECT_EQ(elm_get_screen_width(), 2048);  // the long side times the scale
    EXPECT_EQ(elm_get_screen_height(), 1536);
    platform::Device::current().setScreen(saved);
    elm_base_reset_device_cache();
    EXPECT_EQ(std::string(elm_get_home_path()), platform::AppFolders::documents() + "/.config/");
    EXPECT_EQ(std::string(elm_getcwd()), platform::AppFolders::documents() + "/.config//");
    EXPECT_GE(elm_get_cpu_count(), 1);
    const int64_t a = elm_get_time_in_microsecond();
    const int64_t b = elm_get_time_in_microsecond();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
}

TEST(ElmBase, CopyShimsTakeTheDestinationSize)
{
    char buf[8];
    EXPECT_EQ(elm_strcpy(buf, sizeof buf, "abcdefg"), buf);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(elm_strcpy(buf, sizeof buf, "abcdefgh"), nullptr);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(elm_strcpy(buf, sizeof buf, "ab"), buf);
    EXPECT_EQ(elm_strcat(buf, sizeof buf, "cdefg"), buf);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(elm_strcat(buf, sizeof buf, "h"), nullptr);
    EXPECT_EQ(elm_sprintf(buf, sizeof buf, "%d", 1234567), 7);
    EXPECT_EQ(elm_sprintf(buf, sizeof buf, "%d", 12345678), -1);
    EXPECT_EQ(elm_strncpy(buf, sizeof buf, "xyz123", 3), buf);
    EXPECT_STREQ(buf, "xyz");
}

TEST(ElmObj, ErrorTable)
{
    struct Row {
        int code;
        const char *message;
    } rows[] = {
        {0, "没有错误"},           {1, "失败"},
        {2, "请等下再调用"},       {65535, "未知错误"},
        {257, "无网络"},           {258, "无此文件"},
        {259, "传输中断"},         {260, "创建任务失败"},
        {513, "无数据"},           {514, "上次操作正在提交中"},
        {515, "已经在这个状态"},   {516, "不支持状态"},
        {517, "文件还没有打开"},   {518, "文件打开失败"},
        {519, "文件播完了"},       {520, "非正常跳帧超过60%"},
        {521, "播放的平均帧率低于5帧"}, {769, "文件编码不支持"},
        {1025, "接口未实现"},      {2049, "内存不足"},
        {2050, "磁盘不足"},        {2305, "播放器正在退出"},
        {2561, "转码失败"},        {4242, "未知错误"},
        {-1, "未知错误"},
    };
    for (const Row &r : rows)
        EXPECT_STREQ(elm_obj_error(r.code), r.message) << r.code;
}

TEST(ElmObj, ContainerKind)
{
    struct Case {
        const char *url;
        int kind;
    } cases[] = {
        {"/a/b.mp4", 1},
        {"/a/A.MP4", 1},
        {"/a/b.flv", 2},
        {"/a/A.FLV", 2},
        {"http://h/v.flv?start=0&token=1", 2},
        {"http://h/v.mp4?x.flv", 1},
        {"/a/b.mkv", 0},
        {"/a/bflv", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_container_kind(c.url), c.kind) << c.url;
}

TEST(ElmObj, VideoFrameTypeRequestIsRefused)
{
    EXPECT_EQ(elm_set_video_frame_type(8), 1);
    int type = -1;
    EXPECT_EQ(elm_get_video_frame_type(&type), 0);
    EXPECT_EQ(type, 3);
}

TEST(ElmTiming, PresentWaitDrop)
{
    struct Case {
        int64_t ts;
        int64_t t;
        bool post_seek;  // catching up
        bool more;
        int64_t since_shown;
        elm_present_action want;
    } cases[] = {
        {1000000, 1000000 - 19000, false, false, 40000, ELM_PRESENT},  // 19 ms early
        {1000000, 1000000 - 21000, false, false, 40000, ELM_WAIT},     // 21 ms early
        {1000000, 1000000 - 21000, false, false, 900000, ELM_WAIT},    // early, however long since one was shown
        {1000000, 1000000 + 80000, false, true, 40000, ELM_PRESENT},   // 80 ms late
        {1000000, 1000000 + 81000, false, true, 40000, ELM_DROP},      // 81 ms late, another queued
        {1000000, 1000000 + 900000, false, true, 199999, ELM_DROP},    // late, one shown within 200 ms
        {1000000, 1000000 + 900000, false, true, 200000, ELM_PRESENT}, // late, none shown for 200 ms
        {1000000, 1000000 + 81000, false, true, INT64_MAX, ELM_PRESENT}, // late, none shown yet
        {1000000, 1000000 + 81000, false, false, 40000, ELM_PRESENT},  // 81 ms late, none queued
        {1000000, 0, true, true, 40000, ELM_PRESENT},                  // catching up with the sound: at once
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_video_present_decision(c.ts, c.t, c.post_seek, c.more, c.since_shown), c.want)
            << c.ts - c.t << " " << c.since_shown;
    // After a seek a picture catches up only with sound that starts after it.
    EXPECT_TRUE(elm_video_catching_up(true, 2000000, 1960000));
    EXPECT_FALSE(elm_video_catching_up(true, 2000000, 2000000));
    EXPECT_FALSE(elm_video_catching_up(true, 0, 1960000));  // start not known yet, or no sound
    EXPECT_FALSE(elm_video_catching_up(false, 2000000, 1960000));
}

TEST(ElmTiming, AudioPieces)
{
    // 2 s at 176,400 bytes per second: fifty pieces of 7,056 bytes 40 ms apart.
    const auto pieces = elm_audio_split(352800, 5000000, 176400, 2000000);
    ASSERT_EQ(pieces.size(), 50u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].length, 7056u);
        EXPECT_EQ(pieces[i].offset, i * 7056);
        EXPECT_EQ(pieces[i].ts, 5000000 + static_cast<int64_t>(i) * 40000);
    }
    // A remainder forms the last piece; half a second or less goes whole.
    const auto odd = elm_audio_split(100000, 0, 176400, 566893);
    ASSERT_EQ(odd.size(), 15u);
    EXPECT_EQ(odd.back().length, 100000u - 14 * 7056);
    EXPECT_EQ(elm_audio_split(88200, 0, 176400, 500000).size(), 1u);
}

TEST(ElmTiming, AudioWaitsAndRestarts)
{
    const int64_t now = 10000000;
    const int64_t base = 0;  // media time = now
    struct Case {
        uint32_t queued;
        int64_t ts;
        bool wait;
    } cases[] = {
        {10, now + 5000000, false}, // 10 queued: never waits
        {11, now + 1000000, false}, // within 1 s of the clock
        {11, now + 1000001, true},  // beyond 1 s
        {90, now, false},
        {91, now, true},            // more than 90 queued
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_audio_should_wait(c.queued, c.ts, now, base), c.wait) << c.queued << " " << c.ts - now;

    // The 20th failed restart marks the hardware decoder broken, where
    // hardware decoding is enabled.
    int failures = 0;
    for (int i = 1; i <= 19; ++i) {
        const elm_restart_outcome o = elm_audio_restart_step(failures, false, true);
        EXPECT_FALSE(o.mark_hardware_broken) << i;
        failures = o.failures;
    }
    EXPECT_TRUE(elm_audio_restart_step(failures, false, true).mark_hardware_broken);
    EXPECT_FALSE(elm_audio_restart_step(failures, false, false).mark_hardware_broken);
    EXPECT_EQ(elm_audio_restart_step(failures, true, true).failures, 0);

    struct Rate {
        int64_t count;
        int64_t us;
        int want;
    } rates[] = {{50, 2000000, 25}, {59, 2999999, 29}, {12, 500000, 24}, {0, 0, 0}};
    for (const Rate &r : rates)
        EXPECT_EQ(elm_average_frame_rate(r.count, r.us), r.want) << r.count << "/" << r.us;
}

TEST(ElmTiming, PictureBufferSizes)
{
    struct Case {
        elm_video_plane plane;
        int type;
        uint32_t want;
    } cases[] = {
        {{640, 480, {640, 320, 320}}, 3, 640 * 480 * 2},
        {{640, 480, {640, 320, 320}}, 8, 640 * 480 * 4},
        {{640, 480, {640, 320, 320}}, 2, 640 * 480 * 3},
        {{1280, 720, {1280, 640, 640}}, 3, 720 * 2560},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_picture_buffer_size(c.plane, c.type), c.want) << c.plane.width << " type " << c.type;
}

} // namespace

// A network medium's buffered percentage: 75 queued video packets are half
// of the 150 that end a stall; the reader's own percentage counts during
// the initial buffering and for media without pictures; a finished download
// is 100 whatever is queued.
TEST(ElmStatus, NetworkBufferedPercent)
{
    struct Case {
        bool by_reader;
        int reader;
        uint32_t packets;
        bool finished;
        int want;
    } cases[] = {
        {false, 0, 0, false, 0},     {false, 0, 74, false, 49},   {false, 0, 75, false, 50},
        {false, 0, 150, false, 100}, {false, 0, 400, false, 100}, {false, 90, 30, false, 20},
        {true, 37, 75, false, 37},   {true, 100, 0, false, 100},  {false, 0, 3, true, 100},
        {true, 12, 0, true, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_network_buffered_percent(c.by_reader, c.reader, c.packets, c.finished), c.want)
            << c.by_reader << " " << c.reader << " " << c.packets << " " << c.finished;
}

// A stall begins only when little is left to play: more than 30 queued
// video packets hold it off, and for media without pictures more than 30
// queued audio packets (the demuxer empties the reader into the audio queue,
// so the reader runs dry long before the sound does).
TEST(ElmStatus, AStallBeginsOnlyWhenLittleIsQueued)
{
    struct Case {
        int state;
        uint32_t video, audio;
        bool no_video;
        bool may_start;
    } cases[] = {
        {ELM_STATE_PLAYING, 0, 0, false, true},       {ELM_STATE_PLAYING, 30, 0, false, true},
        {ELM_STATE_PLAYING, 31, 0, false, false},     {ELM_STATE_PLAYING, 0, 500, false, true},
        {ELM_STATE_PLAYING, 0, 30, true, true},       {ELM_STATE_PLAYING, 0, 31, true, false},
        {ELM_STATE_PLAYING, 0, 308, true, false},     {ELM_STATE_PAUSED, 0, 0, true, true},
        {ELM_STATE_BUFFERING, 0, 0, false, false},    {ELM_STATE_BUFFERING, 0, 0, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elm_stall_may_start(c.state, c.video, c.no_video, c.audio), c.may_start)
            << c.state << " " << c.video << " " << c.audio << " " << c.no_video;
}

// The position by state: while buffering it follows the last picture (or
// the last sound without pictures) as while playing; a timestamp within a
// second of 0, a pending seek and the seeking state answer the requested
// position; before playing it is 0; at the end the duration.
TEST(ElmStatus, PositionWhileBufferingAndAroundIt)
{
    struct Case {
        const char *what;
        int state;
        int no_video;
        int64_t video_ts;
        int64_t audio_ts;
        int seek_pending;
        int eof;
        int64_t want;
    } cases[] = {
        {"buffering", ELM_STATE_BUFFERING, 0, 12500000, 3000000, 0, 0, 12},
        {"playing", ELM_STATE_PLAYING, 0, 12500000, 3000000, 0, 0, 12},
        {"paused", ELM_STATE_PAUSED, 0, 12500000, 3000000, 0, 0, 12},
        {"buffering, no pictures", ELM_STATE_BUFFERING, 1, 0, 7900000, 0, 0, 7},
        {"buffering near 0", ELM_STATE_BUFFERING, 0, 500000, 0, 0, 0, 30},
        {"buffering, seek pending", ELM_STATE_BUFFERING, 0, 12500000, 0, 1, 0, 30},
        {"seeking", ELM_STATE_SEEKING, 0, 12500000, 0, 0, 0, 30},
        {"opened", ELM_STATE_OPENED, 0, 12500000, 0, 0, 0, 0},
        {"at the end", ELM_STATE_STOPPED, 0, 12500000, 0, 0, 1, 61},
    };
    for (const Case &c : cases) {
        auto obj = std::make_unique<elm_obj>();
        elm_st(obj->state, c.state);
        elm_st(obj->no_video, c.no_video);
        elm_st(obj->cur_video_ts, c.video_ts);
        elm_st(obj->cur_audio_ts, c.audio_ts);
        elm_st(obj->seek_pending, c.seek_pending);
        elm_st(obj->eof, c.eof);
        elm_st(obj->req_play_pos, static_cast<int64_t>(30));
        elm_st(obj->duration, static_cast<int64_t>(61));
        EXPECT_EQ(elm_position_seconds(obj.get()), c.want) << c.what;
    }
}
