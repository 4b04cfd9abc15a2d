// Network play: engine objects reading through the VOD reader, the real task
// manager and download engine from nginx on 127.0.0.1 (limit_rate slows the
// transfers down so that the engine waits for data). What loopback cannot
// produce (a full cache answered n times, a task turning failed) comes from
// a thin layer over the real egm_ calls; the other tests only watch what
// goes through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download_engine/build/eg_interface.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "egm/tests/egm_test_support.h"
#include "player/engine/elm_io/io_proxy.h"
#include "player/engine/elm_io/netdownload.h"
#include "player/engine/elm_player/elm_types.h"
#include "player/engine/tests/engine_player.h"
#include "test_support/test_nginx.h"

namespace {

using engine_player::EngineTest;
using engine_player::Player;

// What went through the task-manager calls, and the answers put in front
// of the real ones.
struct Watch {
    std::mutex lock;
    struct Read {
        uint64_t start;
        uint64_t length;
        int pictures;  // pictures shown when the read was made
    };
    std::vector<Read> reads;
    std::vector<t_egm_create_vod_task> creates;
    std::vector<std::string> create_cookies;
    std::vector<int32_t> create_answers;
    std::vector<uint32_t> create_ids;
    std::vector<uint32_t> failures_seen;  // failure codes of tasks the reader found failed
    std::vector<VOD_PLAY_REPORT> reports;
    std::vector<int32_t> report_answers;
    int no_space_answers = 0;          // creations answered 3173 before the real call
    std::string extra_server;          // a server address added to each task made
    std::atomic<bool> task_failed{false};  // the task reads as failed
    Player *player = nullptr;
};
Watch *g_watch = nullptr;

int32_t watch_create(const t_egm_create_vod_task *task, uint32_t *id)
{
    Watch &w = *g_watch;
    std::lock_guard<std::mutex> g(w.lock);
    w.creates.push_back(*task);
    w.create_cookies.emplace_back(task->cookie != nullptr ? std::string(task->cookie, task->cookie_len) : "");
    int32_t rc = 3173;
    if (w.no_space_answers > 0) {
        --w.no_space_answers;
        *id = 0;
    } else {
        rc = egm_create_vod_task(task, id);
        if (rc == 0 && !w.extra_server.empty()) {
            EG_TASK_RESOURCE res{};
            res.kind = 0;
            res.file_index = -1;
            res.server.url = w.extra_server.c_str();
            res.server.url_len = static_cast<uint32_t>(w.extra_server.size());
            EXPECT_EQ(egm_add_server_resource(*id, &res), 0);
        }
    }
    w.create_answers.push_back(rc);
    w.create_ids.push_back(*id);
    return rc;
}

int32_t watch_read(uint32_t id, uint64_t start, uint64_t length, char *buffer, uint32_t wait)
{
    Watch &w = *g_watch;
    if (w.task_failed)
        return EGM_ERR_NO_SUCH_TASK;
    int pictures = 0;
    if (w.player != nullptr) {
        std::lock_guard<std::mutex> g(w.player->lock);
        pictures = w.player->pictures;
    }
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.reads.push_back({start, length, pictures});
    }
    return egm_read_vod_file(id, start, length, buffer, wait);
}

int32_t watch_info(uint32_t id, t_egm_task_info *info)
{
    const int32_t rc = egm_get_task_info(id, info);
    if (rc == 0 && info->state == 4) {
        std::lock_guard<std::mutex> g(g_watch->lock);
        g_watch->failures_seen.push_back(info->failure_code);
    }
    if (g_watch->task_failed)
        info->state = 4;
    return rc;
}

int32_t watch_report(uint32_t id, const VOD_PLAY_REPORT *report)
{
    const int32_t rc = egm_vod_report(id, report);
    std::lock_guard<std::mutex> g(g_watch->lock);
    g_watch->reports.push_back(*report);
    g_watch->report_answers.push_back(rc);
    return rc;
}

// The pictures of a clip of `count` pictures `step` µs apart that the
// player did not show. Those dropped while it was behind the sound are
// counted as late: the picture shown before or after them was more than
// 40 ms late, or it came after a longer wait than their times took (the
// machine held the player's threads back; a loaded machine did so for up
// to 4 s). A player dropping pictures that were on time has neither.
struct Dropped {
    int late = 0;
    int on_time = 0;
    std::string runs;  // each run: after which time, how many, the lateness before and after, the wait
};
Dropped dropped_pictures(const Player &p, int count, int64_t step)
{
    Dropped d;
    const size_t n = p.picture_ts.size();
    const auto run = [&](int64_t after, int64_t missing, int64_t lag_before, int64_t lag_after, int64_t wait,
                         int64_t expected_wait) {
        if (missing <= 0)
            return;
        const bool late = lag_before > 40000 || lag_after > 40000 || wait > expected_wait + 40000;
        (late ? d.late : d.on_time) += static_cast<int>(missing);
        d.runs += " " + std::to_string(missing) + " after " + std::to_string(after / 1000) + " ms (" +
                  (late ? "late" : "on time") + ", lateness " + std::to_string(lag_before / 1000) + "/" +
                  std::to_string(lag_after / 1000) + " ms, wait " + std::to_string(wait / 1000) + " ms)";
    };
    if (n == 0) {
        d.on_time = count;
        return d;
    }
    run(-step, p.picture_ts[0] / step, 0, p.picture_lag[0], 0, 0);
    for (size_t i = 1; i < n; ++i) {
        const int64_t gap = p.picture_ts[i] - p.picture_ts[i - 1];
        run(p.picture_ts[i - 1], (gap + step / 2) / step - 1, p.picture_lag[i - 1], p.picture_lag[i],
            p.picture_wall[i] - p.picture_wall[i - 1], gap);
    }
    run(p.picture_ts[n - 1], count - 1 - p.picture_ts[n - 1] / step, p.picture_lag[n - 1], 0, 0, 0);
    return d;
}

class VodTest : public EngineTest {
protected:
    static void SetUpTestSuite()
    {
        EngineTest::SetUpTestSuite();
        // A clip with a keyframe every second whose index comes last (read
        // from the end before playing), the same with its index first, and
        // 30 s of audio-only FLV.
        ASSERT_TRUE(engine_media::make("vod_clip.mp4",
                                       "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 "
                                       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 -ac 2 "
                                       "-c:v libx264 -pix_fmt yuv420p -preset ultrafast -g 25 -c:a aac -shortest"));
        const std::string fast = engine_media::path("vod_clip.mp4");
        ASSERT_TRUE(engine_media::make("vod_faststart.mp4",
                                       "-i '" + fast + "' -c copy -movflags +faststart"));
        ASSERT_TRUE(engine_media::make("vod_tone.flv", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 "
                                                       "-ac 2 -c:a pcm_s16le"));
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("elm_vod_"));
        for (const char *folder : {"fast", "slow", "crawl"}) {
            nginx_->put(std::string(folder) + "/clip.mp4", read(fast));
            nginx_->put(std::string(folder) + "/start.mp4", read(engine_media::path("vod_faststart.mp4")));
        }
        nginx_->put("drip/tone.flv", read(engine_media::path("vod_tone.flv")));
        // /cut/ passes the files of /stall/ through nginx itself: /stall/
        // sends the first 64 KiB of an answer from the file's start (none of
        // an answer from further in), then a byte a second, which /cut/'s
        // 300 ms read time-out turns into a connection closed part way (or
        // a gateway time-out before any header).
        const std::string cut_lines =
            std::string(test_nginx::kBinaryTypes) +
            " map $http_range $vod_cut_after { default 0; \"\" 65536; \"~^bytes=0-\" 65536; }\n";
        ASSERT_TRUE(nginx_->start("  location /slow/ { limit_rate 256k; }\n"
                                  "  location /crawl/ { limit_rate 4k; }\n"
                                  "  location /drip/ { limit_rate 64k; }\n"
                                  "  location /gone/ { access_log " +
                                      nginx_->dir() +
                                      "/gone.log; }\n"
                                      "  location /cut/ { proxy_pass " +
                                      nginx_->url("/stall/") +
                                      "; proxy_read_timeout 300ms; proxy_buffering off; }\n"
                                      "  location /stall/ { alias " +
                                      nginx_->www() +
                                      "/fast/; limit_rate_after $vod_cut_after; limit_rate 1; }\n",
                                  {"127.0.0.1"}, cut_lines))
            << "nginx did not start";
        // The task manager, on its real clock, with a VOD cache folder and a
        // download folder.
        dir_ = new egm_test::TempDir;
        ASSERT_FALSE(dir_->path().empty());
        dir_->write("log.conf", "logger.default.level=0\n");
        ASSERT_EQ(egm_init(dir_->path().c_str(), static_cast<uint32_t>(dir_->path().size())), 0);
        const std::string cache = dir_->file("vod_cache");
        std::filesystem::create_directories(cache);
        ASSERT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
        // The running tasks' disk check looks at the download folder.
        const std::string downloads = dir_->file("downloads");
        std::filesystem::create_directories(downloads);
        ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        ASSERT_EQ(egm_init_network(0), 0);
        ASSERT_TRUE(egm_test::eventually([] { return egm_get_network_status() == 2; }, std::chrono::seconds(60)));
        ASSERT_TRUE(egm_test::tasks_loaded());
    }
    static void TearDownTestSuite()
    {
        egm_uninit();
        delete dir_;
        dir_ = nullptr;
        delete nginx_;
        nginx_ = nullptr;
    }

    void SetUp() override
    {
        g_watch = &watch_;
        nd_egm_ops ops = nd_egm_real_ops();
        ops.create_vod_task = watch_create;
        ops.read_vod_file = watch_read;
        ops.get_task_info = watch_info;
        ops.vod_report = watch_report;
        g_nd_egm = ops;
    }
    void TearDown() override
    {
        // An object a failed check left open is closed, so that the next
        // test can make its own.
        for (Player &p : players_) {
            if (p.handle != 0 && elm_find_obj(p.handle) != nullptr && p.count(3) == 0)
                close_and_wait(p);
        }
        g_nd_egm = nd_egm_real_ops();
        g_watch = nullptr;
    }

    static std::string read(const std::string &path) { return egm_test::TempDir::read_file(path); }
    // Each address names its own task (the query makes it another source
    // for the task manager; nginx serves the file).
    static std::string url(const std::string &path)
    {
        static std::atomic<int> n{0};
        return nginx_->url(path) + "?n=" + std::to_string(++n);
    }

    // What an object waits for, for the message of a failed check.
    std::string why(int handle)
    {
        std::string out = "state " + std::to_string(state(handle));
        net_reader *r = reader_of(handle);
        if (r != nullptr) {
            t_egm_task_info info{};
            egm_get_task_info(r->task_id, &info);
            out += ", task " + std::to_string(r->task_id) + " state " + std::to_string(info.state) + " failure " +
                   std::to_string(info.failure_code) + " downloaded " + std::to_string(info.downloaded_size) + "/" +
                   std::to_string(info.file_size) + ", ring " + std::to_string(LoopBufLen(&r->ring)) + " next " +
                   std::to_string(elm_ld(r->next_pos));
        }
        std::lock_guard<std::mutex> g(watch_.lock);
        out += ", " + std::to_string(watch_.reads.size()) + " reads";
        if (!watch_.reads.empty())
            out += ", last at " + std::to_string(watch_.reads.back().start) + " for " +
                   std::to_string(watch_.reads.back().length);
        return out;
    }

    static net_reader *reader_of(int handle)
    {
        elm_obj *obj = elm_find_obj(handle);
        io_handle *io = obj != nullptr ? elm_ld(obj->io) : nullptr;
        // While the object opens, its handle is known by the address only.
        if (io == nullptr && obj != nullptr)
            io = get_io_handle(obj->url);
        return io != nullptr ? io->reader : nullptr;
    }

    // A player that lives until the test's end.
    Player &player()
    {
        players_.emplace_back();
        return players_.back();
    }

    Watch watch_;
    std::deque<Player> players_;
    static test_nginx::Server *nginx_;
    static egm_test::TempDir *dir_;
};

test_nginx::Server *VodTest::nginx_ = nullptr;
egm_test::TempDir *VodTest::dir_ = nullptr;

TEST_F(VodTest, OpenBuffersPlaysToTheEndAndReportsThePlay)
{
    // Index first and index last, through a throttled transfer.
    for (const char *path : {"/slow/start.mp4", "/slow/clip.mp4"}) {
        SCOPED_TRACE(path);
        Player &p = player();
        watch_.player = &p;
        const int handle = create(p);
        ASSERT_EQ(elm_obj_load(handle, url(path).c_str()), 0);
        ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000)) << why(handle);
        ASSERT_EQ(p.commands[0], std::make_pair(2, 0));
        ASSERT_TRUE(wait_state(handle, 3));
        ASSERT_EQ(elm_obj_play(handle), 0);
        // Initial buffering ends at 100 %.
        ASSERT_TRUE(p.wait_for([&] { return p.pictures > 0; }, 60000)) << why(handle);
        int percent = 0;
        EXPECT_EQ(elm_obj_get_buffered_percents(handle, &percent), 0);
        EXPECT_EQ(percent, 100);
        ASSERT_TRUE(p.wait_for([&] { return p.count(10) == 1; }, 60000)) << why(handle);
        {
            // Two thirds of the clip's pictures are shown, apart from those
            // a stalled machine made late (see dropped_pictures).
            std::lock_guard<std::mutex> g(p.lock);
            const Dropped d = dropped_pictures(p, 150, 40000);
            EXPECT_GT(p.pictures + d.late, 100) << p.pictures << " shown; dropped:" << d.runs;
        }
        net_reader *r = reader_of(handle);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(netdownload_get_file_size(r), static_cast<int64_t>(read(engine_media::path("vod_clip.mp4")).size()));
        // The statistics record reaches the task manager at the close.
        close_and_wait(p);
        std::lock_guard<std::mutex> g(watch_.lock);
        ASSERT_EQ(watch_.reports.size(), 1u);
        EXPECT_EQ(watch_.report_answers[0], 0);
        EXPECT_GE(watch_.reports[0].play_duration, 5u);
        EXPECT_GT(watch_.reports[0].play_start_time, 1700000000u);
        EXPECT_EQ(watch_.reports[0].seek_count, 0u);
        watch_.reports.clear();
        watch_.report_answers.clear();
        watch_.player = nullptr;
    }
}

TEST_F(VodTest, ANetworkSeekReadsSmallPiecesUntilItsFirstPicture)
{
    Player &p = player();
    watch_.player = &p;
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, url("/fast/start.mp4").c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000));
    ASSERT_EQ(p.commands[0].second, 0);
    ASSERT_TRUE(wait_state(handle, 3));
    // Once the reader has the whole file, nothing is in flight.
    net_reader *r = reader_of(handle);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(egm_test::eventually([&] { return elm_ld(r->next_pos) >= elm_ld(r->file_size); }));
    int pictures = 0;
    {
        std::lock_guard<std::mutex> g(watch_.lock);
        watch_.reads.clear();
    }
    {
        std::lock_guard<std::mutex> g(p.lock);
        pictures = p.pictures;
    }
    ASSERT_EQ(elm_obj_seek(handle, 3), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(6) == 1 && p.pictures > pictures; }, 60000))
        << why(handle) << ", seek callbacks " << p.count(6) << ", pictures " << p.pictures;
    // From the seek until its first picture: 16 KiB reads (the file's last
    // piece may be shorter), from the middle of the file on.
    {
        std::lock_guard<std::mutex> g(watch_.lock);
        const uint64_t size = static_cast<uint64_t>(elm_ld(r->file_size));
        int small = 0;
        for (const Watch::Read &read : watch_.reads) {
            if (read.pictures != pictures)
                break;
            EXPECT_TRUE(read.length == ND_SEEK_READ_SIZE || read.start + read.length == size)
                << read.length << " at " << read.start;
            ++small;
        }
        EXPECT_GT(small, 0);
        ASSERT_FALSE(watch_.reads.empty());
        EXPECT_GT(watch_.reads[0].start, size / 4);
    }
    watch_.player = nullptr;
    close_and_wait(p);
}

TEST_F(VodTest, CloseDuringABlockedRead)
{
    // At 4 KiB/s the analysis waits for data: the close still ends the
    // object, and no open callback comes.
    Player &p = player();
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, url("/crawl/clip.mp4").c_str()), 0);
    ASSERT_TRUE(wait_state(handle, 11));
    ASSERT_TRUE(egm_test::eventually([&] {
        std::lock_guard<std::mutex> g(watch_.lock);
        return watch_.reads.size() > 2;
    }));
    close_and_wait(p);
    EXPECT_EQ(p.count(2), 0);
    EXPECT_EQ(p.count(9), 1);
}

// A suspended network reader parks at the top of its loop: a reader waiting
// for data at 4 KiB/s asks the task again and again (each wait is capped),
// suspended it asks nothing until it is resumed.
TEST_F(VodTest, ASuspendedReaderParksUntilResumed)
{
    // Opened without an engine object: what elm_obj_load does first, the
    // test does here (an earlier object's close left its mark for readers
    // still waiting for a file size).
    g_need_interupt_get_filesize_loop = 0;
    net_reader *r = netdownload_open(url("/crawl/clip.mp4").c_str());
    ASSERT_NE(r, nullptr);
    auto reads = [&] {
        std::lock_guard<std::mutex> g(watch_.lock);
        return watch_.reads.size();
    };
    ASSERT_TRUE(egm_test::eventually([&] { return reads() > 5; }));
    netdownload_suspend_read_thread(r);
    // The read in flight ends (its wait is at most half a second); then
    // nothing more is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const size_t parked = reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(reads(), parked) << "a suspended reader went on reading";
    netdownload_resume_read_thread(r);
    EXPECT_TRUE(egm_test::eventually([&] { return reads() > parked + 2; }));
    netdownload_close(r);
}

TEST_F(VodTest, AFailedTaskEndsThePlayWithTheTaskFailure)
{
    Player &p = player();
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, url("/crawl/clip.mp4").c_str()), 0);
    ASSERT_TRUE(wait_state(handle, 11));
    // The first bytes arrived; from now on the task reads as failed.
    ASSERT_TRUE(egm_test::eventually([&] {
        std::lock_guard<std::mutex> g(watch_.lock);
        return !watch_.reads.empty();
    }));
    watch_.task_failed = true;
    ASSERT_TRUE(p.wait_for([&] { return p.count(12) >= 1; }, 60000)) << why(handle);
    {
        std::lock_guard<std::mutex> g(p.lock);
        for (const auto &c : p.commands) {
            if (c.first == 12) {
                EXPECT_EQ(c.second, 260);
            }
        }
    }
    close_and_wait(p);
}

// What the test below puts in front of the I/O layer: the reader's progress
// probes after its failed read, and the download failures told.
std::atomic<int> g_probes_after_failure{0};
std::atomic<int> g_failures_told{0};
std::atomic<io_handle *> g_failure_handle{nullptr};

TEST_F(VodTest, ADownloadFailureTheReaderFindsBeforeItsHandleIsListedIsStillTold)
{
    // A task already failed when the medium opens, whose size is known: the
    // reader thread, started inside the open, finds the failure at its first
    // read, before the open has listed the handle it belongs to (the open is
    // held until the reader has gone past its failed read). The failure is
    // told all the same, once, and before the read that fails on it
    // answers: an engine object's open that fails on it reports after the
    // download's failure.
    nd_egm_ops ops = g_nd_egm;
    ops.find_task = [](uint32_t, const char *, uint32_t, const char *, uint32_t *id) -> int32_t {
        *id = 0;
        return 0;
    };
    ops.create_vod_task = [](const t_egm_create_vod_task *, uint32_t *id) -> int32_t {
        *id = 0x80000011u;
        return 0;
    };
    ops.get_task_info = [](uint32_t, t_egm_task_info *info) -> int32_t {
        *info = t_egm_task_info{};
        info->file_size = 1u << 20;
        info->state = 4;
        info->failure_code = 404;
        return 0;
    };
    ops.read_vod_file = [](uint32_t, uint64_t, uint64_t, char *, uint32_t) -> int32_t { return 1624; };
    ops.stop_vod_task = [](uint32_t) -> int32_t { return 0; };
    ops.set_vod_buffer_time = [](uint32_t) -> int32_t { return 0; };
    ops.vod_get_buffer_percent = [](uint32_t, uint32_t *p) -> int32_t { return *p = 0, 0; };
    ops.vod_get_download_position = [](uint32_t, uint64_t *p) -> int32_t {
        ++g_probes_after_failure;
        return *p = 0, 0;
    };
    ops.vod_get_bitrate = [](uint32_t, uint32_t, uint32_t *b) -> int32_t { return *b = 0, 0; };
    g_nd_egm = ops;
    g_probes_after_failure = 0;
    g_failures_told = 0;
    g_failure_handle = nullptr;
    set_io_interrupt_func([](const char *) {
        for (int i = 0; i < 4000 && g_probes_after_failure == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    });
    io_set_download_interrupted_callback(
        [](io_handle *h, void *) {
            ++g_failures_told;
            g_failure_handle = h;
        },
        nullptr);
    struct Restore {
        ~Restore()
        {
            set_io_interrupt_func(process_io_interrupt);
            io_set_download_interrupted_callback(io_di_cb, nullptr);
        }
    } restore;
    g_need_interupt_get_filesize_loop = 0;
    io_handle *h = io_open(url("/fast/gone.mp4").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_GT(g_probes_after_failure.load(), 0) << "the open was not held until the reader found the failure";
    char buffer[4096];
    EXPECT_EQ(io_read(buffer, sizeof buffer, h), -1);
    EXPECT_EQ(g_failures_told.load(), 1) << "the read failed before the download's failure was told";
    EXPECT_EQ(g_failure_handle.load(), h);
    // Further failed reads tell it no more.
    EXPECT_EQ(io_read(buffer, sizeof buffer, h), -1);
    EXPECT_EQ(g_failures_told.load(), 1);
    io_close(h);
}

TEST_F(VodTest, AMediumWhoseDownloadFailsEndsItsOpenAndLetsTheNextOneIn)
{
    // A medium the server does not have (404): its file size never comes.
    // When its task fails, the open ends with the task's failure (260) and
    // the failed open (518). While the task still runs (a slow server, the
    // index at the file's end), the open waits, and a close ends the wait. A medium whose task fails after its size came, while the open
    // waits for the index at its end (at 4 KiB/s), ends its open the same
    // way. Each time the object closes at once, and the next title, asked
    // for right after the close, opens.
    struct Case {
        const char *what;
        const char *path;
        bool task_fails;
        bool after_size;  // the task fails once its size came and data flows
    } cases[] = {{"slow, the task still runs: closed while opening", "/crawl/clip.mp4", false, false},
                 {"404, the task fails", "/slow/no_such_title.mp4", true, false},
                 {"cut short, the task fails", "/crawl/clip.mp4", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Player &p = player();
        const int handle = create(p);
        ASSERT_EQ(elm_obj_load(handle, url(c.path).c_str()), 0);
        ASSERT_TRUE(wait_state(handle, 11));
        // The reader has asked the task for its first bytes.
        ASSERT_TRUE(egm_test::eventually([&] {
            std::lock_guard<std::mutex> g(watch_.lock);
            return !watch_.reads.empty();
        }));
        if (c.task_fails) {
            if (c.after_size) {
                // Small reads, so that the first bytes reach the ring soon.
                ASSERT_TRUE(egm_test::eventually([&] {
                    net_reader *r = reader_of(handle);
                    return r != nullptr && elm_ld(r->file_size) != 0;
                })) << why(handle);
                netdownload_set_real_read_size(reader_of(handle), static_cast<int>(ND_SEEK_READ_SIZE));
                ASSERT_TRUE(egm_test::eventually([&] { return elm_ld(reader_of(handle)->next_pos) > 0; },
                                                 std::chrono::seconds(30)))
                    << why(handle);
            }
            watch_.task_failed = true;
            ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 30000)) << why(handle);
            // The reader reports the failure at each read it tries.
            std::lock_guard<std::mutex> g(p.lock);
            EXPECT_EQ(p.commands.front(), std::make_pair(12, 260)) << "the task's failure comes first";
            EXPECT_EQ(p.commands.back(), std::make_pair(2, 518));
        }
        ASSERT_EQ(elm_obj_close(handle), 0);
        Player &next = player();
        const int next_handle = create(next);
        ASSERT_NE(next_handle, 0) << "the failed object had not closed: " << why(handle);
        EXPECT_TRUE(p.wait_for([&] { return p.count(3) == 1; }));
        EXPECT_EQ(p.count(2), c.task_fails ? 1 : 0);
        watch_.task_failed = false;
        ASSERT_EQ(elm_obj_load(next_handle, url("/fast/start.mp4").c_str()), 0);
        ASSERT_TRUE(next.wait_for([&] { return next.count(2) == 1; }, 60000)) << why(next_handle);
        EXPECT_EQ(next.commands.back(), std::make_pair(2, 0));
        close_and_wait(next);
        std::lock_guard<std::mutex> g(watch_.lock);
        watch_.reads.clear();
    }
}

TEST_F(VodTest, AMediumItsOnlyServerCannotServeFailsItsTaskAndEndsTheOpen)
{
    // Nothing put in front of the task manager: the task itself must fail.
    // A server answering 404 refuses the file: the played task, with no
    // other source, fails with 404 at the server's first answer. A body cut
    // short (64 KiB of a clip whose index lies at its end, every later
    // request failing without a byte) fails the task at the second failure
    // in a row without a new byte, with the last one's error. Either way
    // the task's failure (260) is told, then the open ends with the failed
    // open (518), before the screen's 30 s load time-out, and the next title
    // opens. (A read of a failed task starts it again, so the failure is
    // checked as the reader found it.)
    struct Case {
        const char *what;
        const char *path;
        uint32_t failure;  // the origin's last error
    } cases[] = {{"404", "/gone/no_such_title.mp4", 404}, {"cut short", "/cut/clip.mp4", 504}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Player &p = player();
        const int handle = create(p);
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(elm_obj_load(handle, url(c.path).c_str()), 0);
        ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000)) << why(handle);
        // Within the screen's load time-out (about 20 s on a quiet machine).
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
        {
            std::lock_guard<std::mutex> g(p.lock);
            EXPECT_EQ(p.commands.front(), std::make_pair(12, 260)) << "the task's failure comes first";
            EXPECT_EQ(p.commands.back(), std::make_pair(2, 518));
        }
        {
            std::lock_guard<std::mutex> g(watch_.lock);
            ASSERT_FALSE(watch_.failures_seen.empty());
            EXPECT_EQ(watch_.failures_seen.front(), c.failure);
        }
        close_and_wait(p);
        Player &next = player();
        const int next_handle = create(next);
        ASSERT_NE(next_handle, 0);
        ASSERT_EQ(elm_obj_load(next_handle, url("/fast/start.mp4").c_str()), 0);
        ASSERT_TRUE(next.wait_for([&] { return next.count(2) == 1; }, 60000)) << why(next_handle);
        EXPECT_EQ(next.commands.back(), std::make_pair(2, 0));
        close_and_wait(next);
        std::lock_guard<std::mutex> g(watch_.lock);
        watch_.failures_seen.clear();
        watch_.reads.clear();
    }
}

TEST_F(VodTest, AnOriginAnswering404KeepsATaskThatHasAnotherSource)
{
    // The same missing medium, with a second server added to its task: the
    // origin's 404 is asked again and again, and the task keeps running for
    // the other source (which needs the file's size before it can serve);
    // the open waits until the close.
    {
        std::lock_guard<std::mutex> g(watch_.lock);
        watch_.extra_server = url("/fast/start.mp4");
    }
    Player &p = player();
    const int handle = create(p);
    const std::string address = url("/gone/no_such_title.mp4");
    ASSERT_EQ(elm_obj_load(handle, address.c_str()), 0);
    const std::string asked = address.substr(address.find("/gone/"));
    const auto origin_requests = [&] {
        std::ifstream in(nginx_->dir() + "/gone.log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(asked + " ") != std::string::npos ? 1 : 0;
        return n;
    };
    // Three 404s: a lone origin's task would have failed at the first.
    ASSERT_TRUE(egm_test::eventually([&] { return origin_requests() >= 3; }, std::chrono::seconds(40)))
        << origin_requests() << " requests; " << why(handle);
    uint32_t task_id = 0;
    {
        std::lock_guard<std::mutex> g(watch_.lock);
        ASSERT_EQ(watch_.create_ids.size(), 1u);
        task_id = watch_.create_ids[0];
        EXPECT_TRUE(watch_.failures_seen.empty());
    }
    t_egm_task_info info{};
    ASSERT_EQ(egm_get_task_info(task_id, &info), 0);
    EXPECT_EQ(info.state, 1u) << "failure " << info.failure_code;
    EXPECT_EQ(p.count(2), 0);
    close_and_wait(p);
}

TEST_F(VodTest, AFullCacheIsClearedThenTheTaskKeepsNothingOnDisk)
{
    // Creations answered 3173: once → the cache is cleared and the task
    // made as asked; twice → made keeping nothing on disk; three times →
    // the open fails.
    struct Case {
        int no_space;
        size_t creates;
        uint32_t last_pure_vod;
        bool opens;
    } cases[] = {{1, 2, 0, true}, {2, 3, 1, true}, {3, 3, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.no_space);
        {
            std::lock_guard<std::mutex> g(watch_.lock);
            watch_.creates.clear();
            watch_.create_answers.clear();
            watch_.no_space_answers = c.no_space;
        }
        Player &p = player();
        const int handle = create(p);
        ASSERT_EQ(elm_obj_load(handle, url("/fast/start.mp4").c_str()), 0);
        ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000));
        EXPECT_EQ(p.commands[0].second == 0, c.opens) << p.commands[0].second;
        {
            std::lock_guard<std::mutex> g(watch_.lock);
            ASSERT_EQ(watch_.creates.size(), c.creates);
            EXPECT_EQ(watch_.creates.back().pure_vod, c.last_pure_vod);
            EXPECT_EQ(watch_.create_answers.back() == 0, c.opens);
        }
        close_and_wait(p);
    }
}

TEST_F(VodTest, CookieTextAlwaysMakesATaskThatKeepsNothingOnDisk)
{
    // Records with cookie text (with and without the "Cookie:" head; the
    // record's no-disk word is 0), and a record without, which plays its
    // address as it is.
    struct Case {
        const char *cookie;
        uint32_t pure_vod;
        size_t cookie_len;
    } cases[] = {{"Cookie: a=1", 1, 11}, {"session=2", 1, ELM_MOVIE_INFO_SIZE}, {"", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cookie);
        {
            std::lock_guard<std::mutex> g(watch_.lock);
            watch_.creates.clear();
            watch_.create_cookies.clear();
        }
        std::vector<uint8_t> record(ELM_MOVIE_INFO_SIZE, 0);
        const std::string address = url("/fast/start.mp4");
        std::memcpy(record.data() + ELM_MI_URL, address.data(), address.size());
        std::memcpy(record.data() + ELM_MI_COOKIE, c.cookie, std::strlen(c.cookie));
        Player &p = player();
        const int handle = create(p);
        ASSERT_EQ(elm_obj_load_by_movie_info(handle, record.data()), 0);
        ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000));
        EXPECT_EQ(p.commands[0].second, 0);
        {
            std::lock_guard<std::mutex> g(watch_.lock);
            ASSERT_EQ(watch_.creates.size(), 1u);
            EXPECT_EQ(watch_.creates[0].pure_vod, c.pure_vod);
            EXPECT_EQ(watch_.create_cookies[0].size(), c.cookie_len);
        }
        close_and_wait(p);
    }
}

TEST_F(VodTest, AStallOfAudioOnlyMediaEndsOnTheReadersPercentage)
{
    // 16-bit PCM in FLV, audio only, delivered at 64 KiB/s, well below its
    // 172 KiB/s (at 128 KiB/s a slow open on a loaded machine put the first
    // stall near the end of the 30 s, or past it): the play stalls, the
    // percentage query answers the reader's percentage while it does (no
    // video packets ever queue), and the stall ends on that percentage, long
    // before the whole file is read. What the stall gathered then plays: the
    // demuxer has moved it from the reader into the audio packet queue, and
    // no new stall begins while that much sound is queued.
    Player &p = player();
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, url("/drip/tone.flv").c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000)) << why(handle);
    ASSERT_EQ(p.commands[0].second, 0);
    ASSERT_TRUE(wait_state(handle, 3));
    ASSERT_EQ(elm_obj_play(handle), 0);
    net_reader *r = reader_of(handle);
    ASSERT_NE(r, nullptr);
    // The stall: the first buffering start after sound has played (the
    // initial buffering comes before any), and the buffering end after it;
    // indexes into the buffering calls, -1 while not there.
    auto stall = [&p] {
        std::pair<int, int> at{-1, -1};
        for (size_t i = 0; i < p.buffering.size() && at.second < 0; ++i) {
            if (at.first < 0 && p.buffering[i] == 1 && p.buffers_at_buffering[i] > 0)
                at.first = static_cast<int>(i);
            else if (at.first >= 0 && p.buffering[i] == 0)
                at.second = static_cast<int>(i);
        }
        return at;
    };
    int highest = 0;
    std::pair<int, int> at{-1, -1};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (at.second < 0 && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> g(p.lock);
            at = stall();
        }
        if (at.first >= 0 && at.second < 0) {
            int percent = 0;
            elm_obj_get_buffered_percents(handle, &percent);
            highest = std::max(highest, percent);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(at.first, 0) << why(handle);
    ASSERT_GE(at.second, 0) << why(handle);
    const int64_t read_at_resume = elm_ld(r->next_pos);
    EXPECT_GT(highest, 0);
    EXPECT_LT(read_at_resume, elm_ld(r->file_size) * 3 / 4);
    // After the resume the gathered sound plays: 20 buffers (about half a
    // second) before any new stall.
    int resumed_with = 0;
    {
        std::lock_guard<std::mutex> g(p.lock);
        resumed_with = p.buffers_at_buffering[static_cast<size_t>(at.second)];
    }
    const size_t next = static_cast<size_t>(at.second) + 1;
    ASSERT_TRUE(p.wait_for([&] { return p.buffers >= resumed_with + 20 || p.buffering.size() > next; }, 60000))
        << why(handle);
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (p.buffering.size() > next)
            EXPECT_GE(p.buffers_at_buffering[next], resumed_with + 20) << "a new stall began at once";
    }
    EXPECT_EQ(p.count(12), 0);
    close_and_wait(p);
}

// The player screen pauses a medium's download with its play. A pause that
// comes while the control thread waits in a read for data the download no
// longer brings is carried out at once, and so is the play after it: the
// sound stops when asked, not when the data comes (which is never, while
// the download is paused).
TEST_F(VodTest, APauseAndAPlayWhileAReadWaitsForDataAreCarriedOutAtOnce)
{
    Player &p = player();
    const int handle = create(p);
    ASSERT_EQ(elm_obj_load(handle, url("/drip/tone.flv").c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }, 60000)) << why(handle);
    ASSERT_TRUE(wait_state(handle, 3));
    ASSERT_EQ(elm_obj_play(handle), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.buffers > 0; }, 60000)) << why(handle);
    net_reader *r = reader_of(handle);
    ASSERT_NE(r, nullptr);
    const uint32_t task = elm_ld(r->task_id);
    ASSERT_NE(task, 0u);
    ASSERT_EQ(egm_pause_task(task), 0);
    ASSERT_TRUE(egm_test::eventually([&] {
        t_egm_task_info info{};
        return egm_get_task_info(task, &info) == 0 && info.state == EGM_STATE_PAUSED;
    })) << why(handle);
    // The stall that follows never ends: its read waits for good.
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> g(p.lock);
        seen = p.buffering.size();
    }
    ASSERT_TRUE(p.wait_for([&] { return p.buffering.size() > seen && p.buffering.back() == 1; }, 60000))
        << why(handle);
    ASSERT_TRUE(wait_state(handle, ELM_STATE_BUFFERING)) << why(handle);
    // The answers come as each command is carried out.
    ASSERT_EQ(elm_obj_pause(handle), 0);
    EXPECT_TRUE(p.wait_for([&] { return p.count(5) == 1; })) << why(handle);
    ASSERT_EQ(elm_obj_play(handle), 0);
    EXPECT_TRUE(p.wait_for([&] { return p.count(4) == 2; })) << why(handle);
    // Still waiting for data, the object plays on once it comes.
    ASSERT_EQ(egm_resume_task(task), 0);
    int buffers = 0;
    {
        std::lock_guard<std::mutex> g(p.lock);
        buffers = p.buffers;
    }
    EXPECT_TRUE(p.wait_for([&] { return p.buffers > buffers + 10; }, 60000)) << why(handle);
    close_and_wait(p);
}

// The pure rules of the reader.
TEST(VodRules, SourceOfAnAddress)
{
    const std::string cid = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        std::string url;
        uint32_t type;
        std::string cid;
        uint64_t size;
        bool share;
    } cases[] = {
        {"http://ipadlumo:192.168.1.5:1562/" + cid + "/734003200.mkv", 6, cid, 734003200, true},
        {"http://ipadlumo:10.0.0.2:1562/" + cid + "/12.avi?x=1", 6, cid, 12, true},
        // A share address without its size or with a short id is a plain URL.
        {"http://ipadlumo:10.0.0.2:1562/" + cid + "/movie.mkv", 0, "", 0, false},
        {"http://ipadlumo:10.0.0.2:1562/0123/5.mkv", 0, "", 0, false},
        // Sizes up to 64 bits; past them it is no share address either.
        {"http://ipadlumo:10.0.0.2:1562/" + cid + "/18446744073709551615.mkv", 6, cid, UINT64_MAX, true},
        {"http://ipadlumo:10.0.0.2:1562/" + cid + "/18446744073709551616.mkv", 0, "", 0, false},
        {"http://ipadlumo:10.0.0.2:1562/" + cid + "/18446744073709551626.mkv", 0, "", 0, false},
        {"http://127.0.0.1:8080/a/b.mp4", 0, "", 0, false},
        {"ftp://127.0.0.1/a.flv", 0, "", 0, false},
        {"http://cid=" + cid, 2, cid, 0, false},
        {cid, 2, cid, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const nd_source s = nd_classify_url(c.url);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.cid, c.cid);
        EXPECT_EQ(s.file_size, c.size);
        EXPECT_EQ(s.share, c.share);
    }
}

TEST(VodRules, IntraPercentages)
{
    struct Case {
        uint64_t buffered;
        uint32_t bitrate;
        int percent;
    } cases[] = {
        // Unknown bitrate: 320 KiB is 100 %.
        {0, 0, 0}, {163840, 0, 50}, {327680, 0, 100}, {10u << 20, 0, 100},
        // Known bitrate (bits per second): five seconds of media is 100 %.
        {40000, 64000, 100}, {20000, 64000, 50}, {1000, 64000, 2},
        // A bitrate of 512 Kbit/s and above is taken for unknown.
        {163840, 524288, 50}, {81920, 262144, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffered << " at " << c.bitrate);
        EXPECT_EQ(nd_intra_percent(c.buffered, c.bitrate), c.percent);
    }
}

} // namespace
