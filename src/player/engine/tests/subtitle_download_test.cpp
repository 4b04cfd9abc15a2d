// Online subtitles downloaded through the real task manager from nginx on
// 127.0.0.1: a file that is fetched and then loaded, a missing one, one
// larger than the loader accepts, one cut off while it runs since it grows
// past that, and a download ended by a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "egm/tests/egm_test_support.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_sub/elm_subtitle.h"
#include "platform/foundation/environment.h"
#include "test_support/test_nginx.h"

namespace {

namespace fs = std::filesystem;

// Runs each download against one nginx shared by the whole suite, while the subtitle state, the
// folders and the item list are built anew for each test. SetUp publishes the list before a test
// asks for an id, since the requests name their files by id alone. fetch() blocks on a second
// thread while the test thread moves the clock, then the tests compare its answer with the files
// on disk and with what the loader returns.
class SubtitleDownloadTest : public egm_test::TaskManagerTest {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("lumo_subdl_"));
        nginx_->put("subs/a.srt", "1\n00:00:01,000 --> 00:00:02,000\nfrom the site\n");
        // One byte over the limit, the smallest size that must be refused.
        nginx_->put("subs/big.srt", std::string(ELM_SUBTITLE_DOWNLOAD_MAX + 1, 'x'));
        // At 20 KiB/s these 400000 bytes take about 19 s, which leaves the cancel a running
        // download to hit.
        nginx_->put("slow/s.srt", std::string(400000, 'y'));
        // Sent fast up to past the limit, then slowly: whole, it would take
        // minutes, so only a cut-off ends it in time.
        nginx_->put("huge/h.srt", std::string(kHugeSize, 'z'));
        // After the first 6 MiB, the other 18 MiB of the huge file would need 288 s at 64 KiB/s.
        // Its location has a log of its own, so the first line there belongs to that request.
        ASSERT_TRUE(nginx_->start("  location /slow/ { limit_rate 20k; }\n"
                                  "  location /huge/ { limit_rate_after 6m; limit_rate 64k; access_log " +
                                  nginx_->dir() + "/huge.log; }\n"))
            << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        ASSERT_TRUE(egm_test::connect_network());
        platform::AppFolders::setRoot(dir_.path() + "/home");
        platform::AppFolders::create();
        elm_base_reset_device_cache();
        folder_ = dir_.path() + "/home/OnlineSubtitle/";
        obj_ = std::make_unique<elm_obj>();
        // This zeroes the whole object, so fields can only be set after it.
        std::memset(obj_.get(), 0, sizeof(elm_obj));
        obj_->subtitle_msg = ELM_STATE_PLAYING;
        elm_subtitle_open();

        subtitle_match_context_tag list{};
        // Each row is id, path on the server and extension. MISSING names a path that was never
        // put there, so the server has nothing to send for it.
        const char *items[][3] = {{"ABC123", "subs/a.srt", "srt"},
                                  {"MISSING", "subs/none.srt", "srt"},
                                  {"BIG", "subs/big.srt", "srt"},
                                  {"SLOW", "slow/s.srt", "srt"},
                                  {"HUGE", "huge/h.srt", "srt"}};
        // The bound here and online_count below must both match the number of rows above.
        for (int i = 0; i < 5; ++i) {
            subtitle_online_item &it = list.online[i];
            std::snprintf(it.id, sizeof it.id, "%s", items[i][0]);
            std::snprintf(it.id_copy, sizeof it.id_copy, "%s", items[i][0]);
            std::snprintf(it.url, sizeof it.url, "%s", nginx_->url("/" + std::string(items[i][1])).c_str());
            std::snprintf(it.ext, sizeof it.ext, "%s", items[i][2]);
            std::snprintf(it.folder, sizeof it.folder, "%s", folder_.c_str());
        }
        list.online_count = 5;
        ASSERT_EQ(elm_subtitle_set_online_subtitle(&list), 0);
    }
    void TearDown() override
    {
        elm_subtitle_cancel_load_by_path();
        elm_subtitle_close();
        TaskManagerTest::TearDown();
        elm_base_reset_device_cache();
    }

    // Runs the download wait on its own thread while the task manager's
    // clock moves; its answer.
    int fetch(const char *id, bool cancel_midway = false)
    {
        // -2 means the worker has not answered yet, and -3 below means it did not answer in time;
        // neither may become a real answer of the call.
        std::atomic<int> result{-2};
        std::thread t([&] { result = elm_subtitle_fetch_online(id); });
        if (cancel_midway) {
            // Waiting for a file on disk makes the cancel land after the transfer has begun. The
            // outcome is not checked, so the cancel is sent even if no file shows up.
            egm_test::eventually([&] { return fs::exists(folder_ + id + ".srt.part") || fs::exists(folder_ + id + ".srt"); },
                                 std::chrono::seconds(10));
            for (int i = 0; i < 5; ++i)
                egm_test::tick();
            elm_subtitle_cancel_load_by_path();
        }
        const bool ended = egm_test::eventually([&] {
            egm_test::advance_clock(100);
            return result.load() != -2;
        });
        // Without this cancel a stuck worker would leave the join below waiting.
        if (!ended)
            elm_subtitle_cancel_load_by_path();
        // The worker writes to a local by reference, so it must end before this function returns.
        t.join();
        return ended ? result.load() : -3;
    }

    static constexpr size_t kHugeSize = 24u << 20;
    static test_nginx::Server *nginx_;
    std::string folder_;
    std::unique_ptr<elm_obj> obj_;
};

test_nginx::Server *SubtitleDownloadTest::nginx_ = nullptr;

TEST_F(SubtitleDownloadTest, MissingFileIsDownloadedThenLoaded)
{
    // 1 says only that a download was waited for, since failed ones give it too; 0 means the file
    // was already there.
    EXPECT_EQ(fetch("ABC123"), 1);
    ASSERT_TRUE(fs::exists(folder_ + "ABC123.srt"));
    ASSERT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "ABC123", 0), 0);
    subtitle_info_tag info{};
    // 1500000 microseconds is 1.5 s, inside the cue that runs from 1 s to 2 s.
    elm_subtitle_get_text_at_time(obj_.get(), 1500000, &info);
    EXPECT_EQ(info.state, 2);
    ASSERT_NE(info.data, nullptr);
    EXPECT_STREQ(static_cast<const char *>(info.data), "from the site");
    // Present now: no second download.
    EXPECT_EQ(fetch("ABC123"), 0);
}

TEST_F(SubtitleDownloadTest, FailedRefusedAndCancelledDownloadsLeaveNoFile)
{
    // The answer is 1 here as well, so the absent file and the loader's -1 are what show the
    // failure.
    EXPECT_EQ(fetch("MISSING"), 1);
    EXPECT_FALSE(fs::exists(folder_ + "MISSING.srt"));
    EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "MISSING", 0), -1);

    EXPECT_EQ(fetch("BIG"), 1);
    EXPECT_FALSE(fs::exists(folder_ + "BIG.srt"));
    EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "BIG", 0), -1);

    EXPECT_EQ(fetch("SLOW", true), 1);
    EXPECT_FALSE(fs::exists(folder_ + "SLOW.srt"));
    EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "SLOW", 0), -1);
}

TEST_F(SubtitleDownloadTest, OversizedDownloadIsCutOffWhileItRuns)
{
    EXPECT_EQ(fetch("HUGE"), 1);
    EXPECT_FALSE(fs::exists(folder_ + "HUGE.srt"));
    EXPECT_FALSE(fs::exists(folder_ + "HUGE.srt.part"));
    EXPECT_EQ(elm_subtitle_load_by_path(obj_.get(), 1, "HUGE", 0), -1);
    // The server logs the body it sent once the connection is gone: a part.
    const std::string log = nginx_->dir() + "/huge.log";
    // Filled by the lambda below, which reopens the log on each try because it may still be absent
    // or empty.
    std::string line;
    ASSERT_TRUE(egm_test::eventually([&] {
        std::ifstream in(log);
        return static_cast<bool>(std::getline(in, line));
    })) << "nginx logged no request";
    // Combined format: ... "GET /huge/h.srt HTTP/1.1" status bytes ...
    const size_t quote = line.find("HTTP/1.1\" ");
    // Without this check npos + 10 would wrap round to 9 and numbers would be read from the wrong
    // place.
    ASSERT_NE(quote, std::string::npos) << line;
    // 10 is the length of the searched text, with its quote and space, so reading starts at the
    // status.
    std::istringstream fields(line.substr(quote + 10));
    int status = 0;
    size_t sent = 0;
    fields >> status >> sent;
    EXPECT_EQ(status, 200) << line;
    // Above the limit shows the cut came from the size and not from an early failure; below the
    // full size shows the transfer was not completed.
    EXPECT_GT(sent, static_cast<size_t>(ELM_SUBTITLE_DOWNLOAD_MAX)) << line;
    EXPECT_LT(sent, kHugeSize) << line;
}

} // namespace
