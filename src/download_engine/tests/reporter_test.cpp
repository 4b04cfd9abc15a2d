// Reporter: the common stop report's bytes, its size limit, the stop-task
// rules, and sending over one local TCP connection per report with retries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/interface/device_info.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/tests/eg_test_support.h"
#include "test_support/closed_port.h"

namespace reporter_tests {

namespace {

// Reads a report back, little-endian, field by field.
class ReportReader {
public:
    explicit ReportReader(const std::vector<char> &data) : d_(data) {}
    uint64_t le(uint32_t n)
    {
        if (pos_ + n > d_.size()) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(d_[pos_ + i])) << (8 * i);
        pos_ += n;
        return v;
    }
    std::string text()
    {
        const uint32_t n = static_cast<uint32_t>(le(4));
        if (pos_ + n > d_.size()) {
            ok_ = false;
            return {};
        }
        std::string s(d_.data() + pos_, n);
        pos_ += n;
        return s;
    }
    std::string raw(uint32_t n)
    {
        std::string s = pos_ + n <= d_.size() ? std::string(d_.data() + pos_, n) : std::string();
        pos_ += n;
        return s;
    }
    size_t pos() const { return pos_; }
    bool ok() const { return ok_; }

private:
    const std::vector<char> &d_;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct ParsedReport {
    uint32_t head[4] = {};
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, uint64_t>> u64s;
    std::vector<std::pair<std::string, uint32_t>> u32s;
    std::string peer_id;
    std::string tail;
    bool ok = false;
};

ParsedReport parse(const std::vector<char> &data)
{
    ParsedReport p;
    ReportReader r(data);
    for (uint32_t &h : p.head) h = static_cast<uint32_t>(r.le(4));
    EXPECT_EQ(2801u, r.le(2));
    EXPECT_EQ(1u, r.le(2));
    EXPECT_EQ(5u, r.le(4));
    EXPECT_EQ(16u, r.le(4));
    p.peer_id = r.raw(16);
    EXPECT_EQ(7u, r.le(4));
    for (int i = 0; i < 7; ++i) {
        std::string k = r.text();
        p.texts.emplace_back(k, r.text());
    }
    EXPECT_EQ(21u, r.le(4));
    for (int i = 0; i < 21; ++i) {
        std::string k = r.text();
        p.u64s.emplace_back(k, r.le(8));
    }
    EXPECT_EQ(63u, r.le(4));
    for (int i = 0; i < 63; ++i) {
        std::string k = r.text();
        p.u32s.emplace_back(k, static_cast<uint32_t>(r.le(4)));
    }
    p.tail = r.raw(16);
    p.ok = r.ok() && r.pos() == data.size();
    return p;
}

REPORTER_STOP_FACTS sample_facts()
{
    REPORTER_STOP_FACTS f{};
    f.build_time = 1700000000;
    std::memcpy(f.peer_id, "0123456789ABCDEV", 16);
    f.version = "1.2.3_7_1.0@box";
    f.partner_id = "42";
    f.url = "http://example.com/a.mp4";
    f.ref_url = "http://example.com/";
    f.cid = "";
    f.gcid = "00112233445566778899AABBCCDDEEFF00112233";
    f.file_name = "a.mp4";
    f.file_size = 0x1122334455ull;
    f.server_bytes = 3000;
    f.peer_bytes = 2000;
    f.cdn_bytes = 1000;
    for (uint32_t i = 0; i < REPORTER_DM_COUNTERS; ++i) f.dm_counters[i] = 100 + i;
    f.create_type = 9;
    f.block_size = 262144;
    f.duration = 3;
    f.task_type = 3;
    f.task_status = 2;
    f.failed_code = 130;
    f.dl_percent = 55;
    uint32_t *vod = &f.vod.play_duration;
    for (uint32_t i = 0; i < 18; ++i) vod[i] = 1000 + i;
    for (uint32_t i = 0; i < REPORTER_CM_COUNTERS; ++i) f.cm_counters[i] = 200 + i;
    for (uint32_t i = 0; i < REPORTER_HUB_WORDS; ++i) f.hub_words[i] = 300 + i;
    f.network_info = 2;
    return f;
}

std::vector<char> build(const REPORTER_STOP_FACTS &f)
{
    std::vector<char> buf(REPORTER_BUFFER_SIZE);
    uint32_t len = 0;
    EXPECT_EQ(0, reporter_build_common_stop_report(&f, buf.data(), static_cast<uint32_t>(buf.size()), &len));
    buf.resize(len);
    return buf;
}

TEST(ReporterBuildTest, EveryFieldInOrderLittleEndian)
{
    const std::vector<char> data = build(sample_facts());
    const ParsedReport p = parse(data);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(10u, p.head[0]);
    EXPECT_EQ(REPORTER_PROTOCOL_CONSTANT, p.head[1]);
    EXPECT_EQ(1700000000u, p.head[2]);
    EXPECT_EQ(data.size() - 32, p.head[3]);
    EXPECT_EQ("0123456789ABCDEV", p.peer_id);
    EXPECT_EQ(std::string(16, '\0'), p.tail);

    const std::vector<std::pair<std::string, std::string>> texts = {
        {"gale_version", "1.2.3_7_1.0@box"}, {"partner_id", "42"}, {"url", "http://example.com/a.mp4"},
        {"ref_url", "http://example.com/"}, {"cid", ""}, {"gcid", "00112233445566778899AABBCCDDEEFF00112233"},
        {"file_name", "a.mp4"}};
    EXPECT_EQ(texts, p.texts);

    EXPECT_EQ("file_size", p.u64s[0].first);
    EXPECT_EQ(0x1122334455ull, p.u64s[0].second);
    EXPECT_EQ("cdn_dl_bytes", p.u64s[3].first);
    EXPECT_EQ(1000u, p.u64s[3].second);
    EXPECT_EQ("down_exist", p.u64s[4].first);
    EXPECT_EQ(100u, p.u64s[4].second);
    EXPECT_EQ("down_err_by_svr", p.u64s[20].first);
    EXPECT_EQ(116u, p.u64s[20].second);

    struct Expect {
        size_t index;
        const char *key;
        uint32_t value;
    };
    const Expect cases[] = {
        {0, "task_create_type", 9},     {1, "block_size", 262144}, {2, "duration", 3},
        {3, "avg_speed", 2000},         {4, "task_type", 3},       {5, "vod_play_time", 1000},
        {10, "avg_interrupt_time", 1005}, {11, "task_status", 2},  {12, "failed_code", 130},
        {13, "dl_percent", 55},         {14, "bit_rate", 1006},    {17, "vod_drag_num", 1009},
        {23, "play_interrupt_6", 1015}, {24, "cdn_stop_times", 1016}, {25, "res_server_total", 200},
        {46, "active_tracker_res_valid", 221}, {47, "hub_s_max", 300}, {61, "hub_t_fail", 314},
        {62, "network_info", 2}};
    for (const Expect &c : cases) {
        EXPECT_EQ(c.key, p.u32s[c.index].first) << c.index;
        EXPECT_EQ(c.value, p.u32s[c.index].second) << c.key;
    }
}

TEST(ReporterBuildTest, LongTextsAreCutToFitTheBuffer)
{
    REPORTER_STOP_FACTS f = sample_facts();
    const std::string url = "http://example.com/" + std::string(1100, 'u');
    const std::string ref = "http://example.com/" + std::string(1100, 'r');
    const std::string name(600, 'n');
    const std::string version(80, 'v');
    f.url = url.c_str();
    f.ref_url = ref.c_str();
    f.file_name = name.c_str();
    f.version = version.c_str();
    const std::vector<char> data = build(f);
    ASSERT_LE(data.size(), REPORTER_BUFFER_SIZE);
    const ParsedReport p = parse(data);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(data.size() - 32, p.head[3]);
    EXPECT_EQ(63u, p.texts[0].second.size());
    EXPECT_EQ(url.substr(0, REPORTER_URL_MAX), p.texts[2].second);  // the URL fits once the referrer is cut
    EXPECT_LT(p.texts[3].second.size(), REPORTER_REF_URL_MAX);
    EXPECT_EQ(ref.substr(0, p.texts[3].second.size()), p.texts[3].second);
    EXPECT_EQ(REPORTER_FILE_NAME_MAX, p.texts[6].second.size());

    // A caller's buffer smaller than the report is refused, not overrun.
    std::vector<char> small(100);
    uint32_t len = 0;
    EXPECT_EQ(REPORTER_ERR_REPORT_TOO_LONG, reporter_build_common_stop_report(&f, small.data(), 100, &len));
    EXPECT_EQ(REPORTER_ERR_INVALID_ARGUMENT, reporter_build_common_stop_report(nullptr, small.data(), 100, &len));
}

TEST(ReporterStopTaskTest, RefusalsAndShortTasksSendNothing)
{
    P2SP_TASK task{};
    task.task_kind = 7;
    task.start_time = 100;
    task.last_running_time = 200;
    EXPECT_EQ(REPORTER_ERR_NOT_P2SP_TASK, emb_reporter_common_stop_task(&task, nullptr));
    EXPECT_EQ(REPORTER_ERR_INVALID_ARGUMENT, emb_reporter_common_stop_task(nullptr, nullptr));

    task.task_kind = PT_TASK_KIND_P2SP;
    const struct {
        uint32_t start, last;
    } times[] = {{100, 102}, {100, 100}, {200, 100}, {100, 103}};  // the last lacks its data manager
    for (const auto &t : times) {
        task.start_time = t.start;
        task.last_running_time = t.last;
        EXPECT_EQ(0, emb_reporter_common_stop_task(&task, nullptr));
        EXPECT_EQ(0u, reporter_pending_report_num());
    }
    // The task's other stop reports send nothing.
    EXPECT_EQ(0, reporter_dw_stat(&task));
    EXPECT_EQ(0, reporter_dw_fail(&task));
    EXPECT_EQ(0, reporter_insertsres(&task));
    EXPECT_EQ(0, emb_reporter_common_task_download_stat(&task));
    EXPECT_EQ(0, emb_reporter_common_task_download_fail(&task));
    EXPECT_EQ(0u, reporter_pending_report_num());
}

// A loopback listener that accepts connections and keeps what each sent.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // Accepts up to count connections (each read to its end), two seconds at most.
    std::vector<std::vector<char>> receive(size_t count)
    {
        std::vector<std::vector<char>> got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            std::vector<char> data;
            char buf[1024];
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                const ssize_t r = ::read(c, buf, sizeof buf);
                if (r <= 0) break;
                data.insert(data.end(), buf, buf + r);
            }
            ::close(c);
            got.push_back(std::move(data));
        }
        return got;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Runs fn on the engine thread and waits for it.
template <typename Fn>
void on_engine(Fn fn)
{
    struct Call {
        Fn fn;
        std::atomic<bool> done{false};
    } call{fn};
    ASSERT_EQ(0, post_message_from_other_thread(
                     [](void *arg) {
                         auto *c = static_cast<Call *>(arg);
                         c->fn();
                         c->done = true;
                         return 0;
                     },
                     &call));
    ASSERT_TRUE(eg_test::wait_until([&] { return call.done.load(); }));
}

uint32_t pending_on_engine()
{
    uint32_t n = 0;
    on_engine([&] { n = reporter_pending_report_num(); });
    return n;
}

bool retry_waiting_on_engine()
{
    bool waiting = false;
    on_engine([&] { waiting = reporter_retry_waiting(); });
    return waiting;
}

class ReporterSendTest : public eg_test::EngineTest {
protected:
    ReporterSendTest() { start_engine_ = false; }
    void start(uint16_t port, int32_t retry_times)
    {
        settings_set_str_item(REPORTER_KEY_REPORT_HOST, "127.0.0.1");
        settings_set_int_item(REPORTER_KEY_REPORT_PORT, port);
        settings_set_int_item(REPORTER_KEY_RETRY_TIMES, retry_times);
        ASSERT_EQ(0, eg_init(nullptr));
    }
};

TEST_F(ReporterSendTest, QueuedReportsGoOutOneConnectionEach)
{
    Listener listener;
    start(listener.port(), 2);
    const std::vector<char> report = build(sample_facts());
    const std::string texts[3] = {"first", "second report", std::string(report.begin(), report.end())};
    on_engine([&] {
        for (const std::string &t : texts) {
            EXPECT_EQ(0, reporter_commit_report(t.data(), static_cast<uint32_t>(t.size()), REPORTER_CMD_COMMON_STOP));
        }
    });
    const auto got = listener.receive(3);
    ASSERT_EQ(3u, got.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(texts[i], std::string(got[i].begin(), got[i].end())) << i;
    }
    EXPECT_TRUE(eg_test::wait_until([] { return pending_on_engine() == 0; }));
    const ParsedReport p = parse(got[2]);
    EXPECT_TRUE(p.ok);
}

TEST_F(ReporterSendTest, RefusedReportIsRetriedAfterFiveSecondsThenDropped)
{
    // Each attempt's connection is refused.
    const ClosedPort closed;
    start(closed.port(), 2);
    on_engine([] { EXPECT_EQ(0, reporter_commit_report("x", 1, REPORTER_CMD_COMMON_STOP)); });
    // The first attempt fails and the report waits for the retry timer. The
    // clock moves only once that timer runs: a timer started after the move
    // would count its five seconds from the moved clock and never end.
    ASSERT_TRUE(eg_test::wait_until([] { return retry_waiting_on_engine(); }));
    EXPECT_EQ(1u, pending_on_engine());
    eg_test::advance_clock(REPORTER_RETRY_DELAY_MS - 1000);
    EXPECT_EQ(1u, pending_on_engine());
    EXPECT_TRUE(retry_waiting_on_engine());
    eg_test::advance_clock(1100);
    EXPECT_TRUE(eg_test::wait_until([] { return pending_on_engine() == 0; }));
    EXPECT_FALSE(retry_waiting_on_engine());
}

TEST_F(ReporterSendTest, SingleAttemptDropsAtOnce)
{
    // Each attempt's connection is refused.
    const ClosedPort closed;
    start(closed.port(), 1);
    on_engine([] { EXPECT_EQ(0, reporter_commit_report("x", 1, REPORTER_CMD_COMMON_STOP)); });
    EXPECT_TRUE(eg_test::wait_until([] { return pending_on_engine() == 0; }));
}

TEST_F(ReporterSendTest, StopReportOfATaskCarriesNoCredentials)
{
    Listener listener;
    start(listener.port(), 1);
    ASSERT_EQ(0, set_peerid("0123456789ABCDEV", 16));
    DATA_MANAGER dm{};
    CONNECT_MANAGER cm{};
    cm.report.server_res_added = 4;
    ASSERT_EQ(0, dm_set_origin_url_info(&dm, "http://user:secret@example.com/a.mp4",
                                        "ftp://me:pw@example.com/dir/"));
    P2SP_TASK task{};
    task.task_kind = PT_TASK_KIND_P2SP;
    task.create_type = PT_CREATE_NEW_BY_URL;
    task.start_time = 100;
    task.last_running_time = 103;
    task.state = EG_TASK_STATE_FAILED;
    task.data_manager = &dm;
    task.connect_manager = &cm;
    VOD_STOP_STAT stat{};
    stat.play_duration = 9;
    stat.player_value = 1;
    on_engine([&] { EXPECT_EQ(0, emb_reporter_common_stop_task(&task, &stat)); });
    const auto got = listener.receive(1);
    ASSERT_EQ(1u, got.size());
    const ParsedReport p = parse(got[0]);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("http://example.com/a.mp4", p.texts[2].second);
    EXPECT_EQ("ftp://example.com/dir/", p.texts[3].second);
    EXPECT_EQ("", p.texts[4].second);  // no valid content id
    EXPECT_EQ("0123456789ABCDEV", p.peer_id);
    EXPECT_EQ(8u, p.u32s[0].second);   // creation type 0, plus 8 for the player's word
    EXPECT_EQ(3u, p.u32s[2].second);   // duration
    EXPECT_EQ(1u, p.u32s[4].second);   // played
    EXPECT_EQ(2u, p.u32s[11].second);  // failed
    EXPECT_EQ(4u, p.u32s[25].second);  // res_server_total
}

} // namespace

}  // namespace reporter_tests
