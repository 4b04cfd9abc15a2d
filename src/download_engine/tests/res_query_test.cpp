// The hub query client on a running frame against a scripted fake index
// server (tests/fake_hub.py) on 127.0.0.1, with the "res_query_setting.*"
// entries pointing at it: answers turned into resource and answer callbacks,
// queued commands on one connection, cancels, wrong sequences, bad padding,
// oversize answers and heads, the watchdog and the retries (on virtual
// clocks), and the CDN managers.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/res_query/p2p_transfer_layer_seam.h"
#include "download_engine/res_query/res_query.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/test_fake_hub.h"

namespace res_query_tests {

namespace {

using frame_test::on_frame;


std::atomic<uint32_t> g_seconds{1000000};
int32_t virtual_seconds(uint32_t *s)
{
    *s = g_seconds.load();
    return 0;
}

int32_t transfer_facts(RES_QUERY_TRANSFER_FACTS *facts)
{
    facts->p2p_capability = 105;
    facts->tcp_port = 1080;
    facts->udp_port = 3027;
    return 0;
}

std::string hex(const uint8_t *data, size_t len)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof(b), "%02x", data[i]);
        s += b;
    }
    return s;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- What the callbacks saw ----

struct Event {
    Event(std::string w, void *c, int32_t r = 0, int32_t nr = 0, uint64_t sz = 0)
        : what(std::move(w)), context(c), result(r), no_result(nr), size(sz)
    {
    }
    std::string what;  // "server", "peer", "shub", "phub", "tracker", "cdn"
    void *context = nullptr;
    int32_t result = 0;
    int32_t no_result = 0;
    uint64_t size = 0;
    std::string text;      // URL, peer id, CDN text, suffix
    std::string cid;       // gcid (hex) where given
    uint32_t number = 0;   // resource type, port, URL length, tracker value
    uint32_t extra = 0;    // answer result byte, source kind, CDN end flag
    uint32_t ip = 0;
};

struct Events {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Event> list;

    void add(Event e)
    {
        std::lock_guard guard(lock);
        list.push_back(std::move(e));
        cv.notify_all();
    }
    std::vector<Event> snapshot()
    {
        std::lock_guard guard(lock);
        return list;
    }
    size_t count(const std::string &what, void *context)
    {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const Event &e : list)
            n += e.what == what && e.context == context;
        return n;
    }
};

Events *g_events = nullptr;
// The context whose CDN answers are addresses (kind 9); others get URLs.
void *g_address_context = nullptr;

int32_t on_server(void *context, const char *url, uint32_t url_len, const char *, uint32_t, uint32_t,
                  uint32_t type)
{
    Event e{"server", context};
    e.text.assign(url, url_len);
    e.number = type;
    g_events->add(e);
    return 0;
}

int32_t on_peer(void *context, const char *peer_id, const uint8_t *gcid, uint64_t size, uint8_t cap, uint32_t ip,
                uint16_t tcp, uint16_t, uint8_t, uint32_t source)
{
    Event e{"peer", context};
    e.text.assign(peer_id, 16);
    e.cid = gcid != nullptr ? hex(gcid, 20) : "";
    e.size = size;
    e.number = tcp;
    e.extra = source;
    e.ip = ip;
    e.result = cap;
    g_events->add(e);
    return 0;
}

int32_t on_shub(void *context, int32_t result, int32_t no_result, uint64_t size, const uint8_t *, const uint8_t *gcid,
                uint32_t, const uint8_t *, uint32_t, uint32_t, const char *suffix)
{
    Event e{"shub", context, result, no_result, size};
    e.text = suffix != nullptr ? suffix : "";
    e.cid = gcid != nullptr ? hex(gcid, 20) : "";
    g_events->add(e);
    return 0;
}

int32_t on_phub(void *context, int32_t result, uint8_t answer_result, uint32_t interval)
{
    Event e{"phub", context, result};
    e.extra = answer_result;
    e.number = interval;
    g_events->add(e);
    return 0;
}

int32_t on_tracker(void *context, int32_t result, uint8_t answer_result, uint32_t, uint32_t value)
{
    Event e{"tracker", context, result};
    e.extra = answer_result;
    e.number = value;
    g_events->add(e);
    return 0;
}

int32_t on_cdn(int32_t errcode, void *context, uint8_t failed, int32_t end, const char *text, uint32_t number)
{
    Event e{"cdn", context, errcode};
    e.no_result = failed;
    e.extra = static_cast<uint32_t>(end);
    e.number = number;
    if (text != nullptr)
        e.text = context == g_address_context ? std::string(text) : std::string(text, number);
    g_events->add(e);
    return 0;
}

// ---- The fake index server ----

using test_hub::FakeHub;
using test_hub::field;

// ---- Fixture ----

class ResQueryTest : public ::testing::Test {
protected:
    void start(const std::string &script, const char *salt = nullptr)
    {
        ASSERT_TRUE(hub_.start(script)) << hub_.why();
        frame_test::set_clock(100000);
        g_seconds.store(1000000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        res_query_set_seconds_clock(virtual_seconds);
        res_query_set_transfer_facts_source(transfer_facts);
        set_critical_error(0);
        settings_initialize();
        for (const char *name : {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager",
                                 "lumo_p2s_cdn_manager"}) {
            settings_set_str_item(("res_query_setting." + std::string(name) + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + std::string(name) + "_port").c_str(), hub_.port());
        }
        if (salt != nullptr)
            settings_set_str_item("res_query_setting.cdn_sign_salt", salt);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        on_frame([&] {
            rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_res_query_module();
            res_query_register_add_resource_handler(on_server, on_peer);
        });
        ASSERT_EQ(rc, 0);
        g_events = &events_;
        g_address_context = &ctx_a_;
        started_ = true;
    }

    void TearDown() override
    {
        if (started_) {
            on_frame([] {
                uninit_res_query_module();
                res_query_register_add_resource_handler(nullptr, nullptr);
            });
            // Cancelled operations report before the proxy goes.
            on_frame([] {});
            on_frame([] { uninit_socket_proxy_module(); });
            stop_asyn_frame();
            settings_uninitialize();
        }
        g_events = nullptr;
        res_query_set_transfer_facts_source(nullptr);
        res_query_set_seconds_clock(nullptr);
        set_asyn_frame_clock(nullptr);
        set_critical_error(0);
    }

    RES_QUERY_DEVICE_INFO info(int32_t kind)
    {
        RES_QUERY_DEVICE_INFO i{};
        on_frame([&] { res_query_get_device_info(kind, &i); });
        return i;
    }

    // Waits until done() holds, firing the retry timer on the virtual clock
    // whenever the device waits for it (at most 10 s of real time).
    bool drive(int32_t kind, const std::function<bool()> &done)
    {
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            if (info(kind).retry_pending != 0) {
                frame_test::advance_clock(5000);
                on_frame([] {});
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return done();
    }

    int32_t query_url(void *context, const std::string &url)
    {
        int32_t rc = -1;
        on_frame([&] {
            rc = res_query_shub_by_url(context, on_shub, url.data(), static_cast<uint32_t>(url.size()), "", 0, 1, 20,
                                       20, 7);
        });
        return rc;
    }

    FakeHub hub_;
    Events events_;
    bool started_ = false;
    int ctx_a_ = 0, ctx_b_ = 0, ctx_c_ = 0;
};

const uint8_t kGcid[20] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xFF};
const uint8_t kTcid[20] = {0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0x22};

// ---- Resource hub ----

TEST_F(ResQueryTest, ResourceHubAnswerAddsServersThenAnswers)
{
    const std::string gcid = hex(kGcid, 20);
    start(R"({"shub":[{"do":"answer","size":123456,"gcid":")" + gcid + R"(","tcid":")" + hex(kTcid, 20) +
          R"(","suffix":"flv","servers":[{"url":"http://s1.example/f"},{"url":"http://z/\u0000"},)"
          R"({"url":"http://cdn.example/f","type":106}]}]})");
    const std::string url = "http://origin.example/file.bin";
    ASSERT_EQ(query_url(&ctx_a_, url), 0);
    ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return events_.count("shub", &ctx_a_) == 1; }));
    const auto ev = events_.snapshot();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].what, "server");
    EXPECT_EQ(ev[0].text, "http://s1.example/f");
    EXPECT_EQ(ev[1].text, "http://cdn.example/f");
    EXPECT_EQ(ev[1].number, 106u);
    EXPECT_EQ(ev[2].result, 0);
    EXPECT_EQ(ev[2].no_result, 0);
    EXPECT_EQ(ev[2].size, 123456u);
    EXPECT_EQ(ev[2].cid, gcid);
    EXPECT_EQ(ev[2].text, "flv");
    // What the server decrypted.
    const auto req = hub_.requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(field(req[0], "version"), "54");
    EXPECT_EQ(field(req[0], "cmd"), "2001");
    EXPECT_EQ(field(req[0], "first"), url);
    EXPECT_EQ(field(req[0], "query_seq"), "7");
    EXPECT_EQ(field(req[0], "wanted"), "20");
    // The socket closes once the queue is empty.
    EXPECT_EQ(info(RES_QUERY_KIND_SHUB).has_socket, 0);
}

TEST_F(ResQueryTest, QueuedCommandsShareTheConnectionAndSequencesAdvance)
{
    start(R"({"default":{"do":"answer","result":0,"tail":"00000000"}})");
    on_frame([&] {
        EXPECT_EQ(res_query_shub_by_url(&ctx_a_, on_shub, "http://a/1", 10, "", 0, 1, 20, 20, 1), 0);
        EXPECT_EQ(res_query_shub_by_cid(&ctx_b_, on_shub, kTcid, 99, 1, reinterpret_cast<const char *>(kGcid), 20, 1,
                                        20, 20, 2, 0),
                  0);
        RES_QUERY_DEVICE_INFO i{};
        res_query_get_device_info(RES_QUERY_KIND_SHUB, &i);
        EXPECT_EQ(i.has_current, 1);
        EXPECT_EQ(i.queued, 1u);
    });
    ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return events_.count("shub", &ctx_b_) == 1; }));
    const auto ev = events_.snapshot();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].context, &ctx_a_);
    EXPECT_EQ(ev[0].no_result, 1);
    EXPECT_EQ(ev[1].no_result, 1);
    const auto req = hub_.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(field(req[0], "conn"), field(req[1], "conn"));
    EXPECT_EQ(std::stoul(field(req[1], "seq")), std::stoul(field(req[0], "seq")) + 1);
    EXPECT_EQ(field(req[1], "flags"), "5");
}

TEST_F(ResQueryTest, CancelledCommandsCallNothing)
{
    start(R"({"default":{"do":"answer","result":0,"tail":"00000000"}})");
    on_frame([&] {
        EXPECT_EQ(res_query_shub_by_url(&ctx_a_, on_shub, "http://a/1", 10, "", 0, 1, 20, 20, 1), 0);
        EXPECT_EQ(res_query_shub_by_url(&ctx_b_, on_shub, "http://b/2", 10, "", 0, 1, 20, 20, 1), 0);
        EXPECT_EQ(res_query_shub_by_url(&ctx_c_, on_shub, "http://c/3", 10, "", 0, 1, 20, 20, 1), 0);
        // The current one (answer ignored) and a queued one (never sent).
        EXPECT_EQ(res_query_cancel(&ctx_a_, RES_QUERY_KIND_SHUB), 0);
        EXPECT_EQ(res_query_cancel(&ctx_b_, RES_QUERY_KIND_SHUB), 0);
        EXPECT_EQ(res_query_cancel(&ctx_b_, RES_QUERY_KIND_SHUB), -1);
        EXPECT_EQ(res_query_cancel(&ctx_c_, RES_QUERY_KIND_PHUB), -1);
    });
    ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return events_.count("shub", &ctx_c_) == 1; }));
    EXPECT_EQ(events_.snapshot().size(), 1u);
    const auto req = hub_.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(field(req[0], "first"), "http://a/1");
    EXPECT_EQ(field(req[1], "first"), "http://c/3");
}

// Answers that fail the query: at once, or after the command was sent four
// times (the retry count of 3).
struct FailCase {
    const char *name;
    const char *action;
    size_t sends;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ResQueryFailTest : public ResQueryTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ResQueryFailTest, QueryFails)
{
    start(std::string(R"({"default":)") + GetParam().action + "}");
    ASSERT_EQ(query_url(&ctx_a_, "http://a/x"), 0);
    ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return events_.count("shub", &ctx_a_) == 1; }));
    EXPECT_EQ(events_.snapshot().back().result, -1);
    EXPECT_EQ(hub_.requests().size(), GetParam().sends);
    EXPECT_EQ(info(RES_QUERY_KIND_SHUB).has_socket, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResQueryFailTest,
    ::testing::Values(FailCase{"wrong_sequence", R"({"do":"answer","seq_delta":1})", 1},
                      FailCase{"bad_padding", R"({"do":"answer","mode":"bad_padding"})", 1},
                      FailCase{"malformed_body", R"({"do":"answer","suffix":"0123456789abcdefg"})", 1},
                      FailCase{"broken_server_entry",
                               R"({"do":"answer","servers":[{"url":"http://ok/"},{"raw":"0a000000"}]})", 1},
                      FailCase{"answer_above_1_MiB", R"({"do":"oversize"})", 4},
                      FailCase{"head_larger_than_the_buffer", R"({"do":"huge_head"})", 4},
                      FailCase{"connection_closed", R"({"do":"close"})", 4}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

TEST_F(ResQueryTest, WatchdogRetriesASilentServerThenFails)
{
    start(R"({"default":{"do":"silent"}})");
    ASSERT_EQ(query_url(&ctx_a_, "http://a/x"), 0);
    for (size_t send = 1; send <= 4; ++send) {
        ASSERT_TRUE(hub_.wait_requests(send));
        // Fifty seconds are not yet more than fifty; a clock that went back
        // does nothing.
        g_seconds.fetch_add(50);
        on_frame([] { res_query_update_hub(); });
        EXPECT_EQ(info(RES_QUERY_KIND_SHUB).watchdog_fired, 0);
        g_seconds.fetch_sub(100);
        on_frame([] { res_query_update_hub(); });
        EXPECT_EQ(info(RES_QUERY_KIND_SHUB).watchdog_fired, 0);
        g_seconds.fetch_add(101);
        on_frame([] { res_query_update_hub(); });
        if (send < 4) {
            ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return hub_.requests().size() > send; }));
        }
    }
    ASSERT_TRUE(drive(RES_QUERY_KIND_SHUB, [&] { return events_.count("shub", &ctx_a_) == 1; }));
    EXPECT_EQ(events_.snapshot()[0].result, -1);
    EXPECT_EQ(hub_.requests().size(), 4u);
    const RES_QUERY_DEVICE_INFO i = info(RES_QUERY_KIND_SHUB);
    EXPECT_EQ(i.has_current + i.queued + i.retry_pending + i.has_socket, 0u);
}

TEST_F(ResQueryTest, StopWithCommandsInFlightCallsNothing)
{
    start(R"({"default":{"do":"silent"}})");
    on_frame([&] {
        EXPECT_EQ(res_query_shub_by_url(&ctx_a_, on_shub, "http://a/1", 10, "", 0, 1, 20, 20, 1), 0);
        EXPECT_EQ(res_query_shub_by_url(&ctx_b_, on_shub, "http://b/2", 10, "", 0, 1, 20, 20, 1), 0);
        EXPECT_EQ(res_query_cdn_manager(1, kGcid, 10, on_cdn, &ctx_c_), 0);
    });
    ASSERT_TRUE(hub_.wait_requests(2));
    on_frame([] { uninit_res_query_module(); });
    // The cancelled operations report and close their sockets.
    on_frame([] {});
    on_frame([] {});
    for (int32_t kind : {RES_QUERY_KIND_SHUB, RES_QUERY_KIND_CDN_MANAGER}) {
        const RES_QUERY_DEVICE_INFO i = info(kind);
        EXPECT_EQ(i.has_current + i.queued + i.retry_pending, 0u) << kind;
    }
    EXPECT_TRUE(events_.snapshot().empty());
}

TEST_F(ResQueryTest, RefusedQueries)
{
    start(R"({})");
    const std::string long_url(1024, 'u');
    on_frame([&] {
        EXPECT_EQ(res_query_shub_by_url(&ctx_a_, on_shub, long_url.data(), 1024, "", 0, 1, 20, 20, 1), -1);
        EXPECT_EQ(res_query_cdn_manager(1, nullptr, 0, on_cdn, &ctx_a_), RES_QUERY_ERR_CDN_INVALID_ARG);
        EXPECT_EQ(res_query_lumo_cdn_manager(1, kGcid, 0, nullptr, &ctx_a_), RES_QUERY_ERR_CDN_INVALID_ARG);
        res_query_set_transfer_facts_source(nullptr);
        EXPECT_EQ(res_query_phub(&ctx_a_, on_phub, kTcid, kGcid, 1, 20, 4), RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE);
        EXPECT_EQ(res_query_tracker(&ctx_a_, on_tracker, 0, kGcid, 1, 20, 20, 0, 0),
                  RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE);
    });
    EXPECT_EQ(info(RES_QUERY_KIND_PHUB).has_current, 0);
    EXPECT_TRUE(events_.snapshot().empty());
}

// ---- Peer hub and tracker ----

TEST_F(ResQueryTest, PeerHubAndTrackerPeers)
{
    const std::string gcid = hex(kGcid, 20);
    start(R"({"phub":[{"do":"answer","size":4096,"gcid":")" + gcid +
          R"(","peers":[{"peer_id":"AAAAAAAAAAAAAAAV","ip":"10.0.0.1","tcp":1080,"udp":3027,"value":2,"cap":4660}]},)"
          R"({"do":"answer","seq_delta":5,"gcid":")" +
          gcid + R"("}],)"
                 R"("tracker":[{"do":"answer","tracker_value":99,"peers":[{"peer_id":"BBBBBBBBBBBBBBBV","ip":"10.0.0.2","tcp":81,"cap":7},)"
                 R"({"peer_id":"CCCCCCCCCCCCCCCV","id_len":3,"ip":"10.0.0.3","tcp":82}]},)"
                 R"({"do":"answer","tracker_value":100}]})");
    on_frame([&] {
        EXPECT_EQ(res_query_phub(&ctx_a_, on_phub, kTcid, kGcid, 4096, 20, 4), 0);
        EXPECT_EQ(res_query_phub(&ctx_b_, on_phub, kTcid, kGcid, 4096, 20, 4), 0);
        EXPECT_EQ(res_query_tracker(&ctx_a_, on_tracker, 0, kGcid, 4096, 20, 20, 0, 0), 0);
        EXPECT_EQ(res_query_tracker(&ctx_b_, on_tracker, 99, kGcid, 4096, 20, 20, 0, 0), 0);
    });
    ASSERT_TRUE(drive(RES_QUERY_KIND_PHUB, [&] {
        return events_.count("phub", &ctx_b_) == 1 && events_.count("tracker", &ctx_b_) == 1;
    }));
    std::vector<Event> peers, answers;
    for (const Event &e : events_.snapshot())
        (e.what == "peer" ? peers : answers).push_back(e);
    ASSERT_EQ(peers.size(), 2u);
    for (const Event &p : peers) {
        if (p.extra == 1) {  // peer hub
            EXPECT_EQ(p.text, "AAAAAAAAAAAAAAAV");
            EXPECT_EQ(p.cid, gcid);
            EXPECT_EQ(p.size, 4096u);
            EXPECT_EQ(p.result, 0x34);  // low 8 bits of 4660
            EXPECT_EQ(p.number, 1080u);
        } else {  // tracker: no gcid, size unknown
            EXPECT_EQ(p.text, "BBBBBBBBBBBBBBBV");
            EXPECT_EQ(p.cid, "");
            EXPECT_EQ(p.size, UINT64_MAX);
        }
    }
    for (const Event &a : answers) {
        if (a.what == "phub" && a.context == &ctx_a_) {
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.number, 600u);
        } else if (a.what == "phub") {
            EXPECT_EQ(a.result, -1) << "wrong sequence";
        } else if (a.context == &ctx_a_) {
            EXPECT_EQ(a.result, -1) << "peer id of 3";
        } else {
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.number, 100u);
        }
    }
    // What the servers decrypted.
    int tracker_seen = 0;
    for (const std::string &r : hub_.requests()) {
        EXPECT_EQ(field(r, "version"), "65");
        tracker_seen += field(r, "kind") == "tracker";
    }
    EXPECT_EQ(tracker_seen, 2);
}

// ---- CDN managers ----

std::string md5_hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    return hex(digest, len);
}

TEST_F(ResQueryTest, CdnManagersAnswerEntriesThenEnd)
{
    start(R"({"cdn":[{"entries":[["1.2.3.4",80],["5.6.7.8",8080]]}],)"
          R"("lumo_cdn":[{"p1":"abc","p2":"xyz","entries":[["v1.example",80,"/m/a.flv"]]},)"
          R"({"p1":"abc","p2":"xyz","entries":[["v2.example",80,"/b"]]}]})",
          "TestSalt42");
    on_frame([&] {
        EXPECT_EQ(res_query_cdn_manager(1, kGcid, 10, on_cdn, &ctx_a_), 0);
        EXPECT_EQ(res_query_lumo_cdn_manager(1, kGcid, 10, on_cdn, &ctx_b_), 0);
        EXPECT_EQ(res_query_lumo_p2s_cdn_manager(1, kGcid, 10, on_cdn, &ctx_c_), 0);
    });
    ASSERT_TRUE(drive(RES_QUERY_KIND_CDN_MANAGER, [&] {
        return events_.count("cdn", &ctx_a_) == 3 && events_.count("cdn", &ctx_b_) == 2 &&
               events_.count("cdn", &ctx_c_) == 2;
    }));
    std::vector<std::string> seen_a, seen_bc;
    for (const Event &e : events_.snapshot()) {
        EXPECT_EQ(e.result, 0);
        if (e.context == &ctx_a_)
            seen_a.push_back(e.extra ? "end" : e.text + ":" + std::to_string(e.number));
        else
            seen_bc.push_back(e.extra ? "end" : e.text);
    }
    EXPECT_EQ(seen_a, (std::vector<std::string>{"1.2.3.4:80", "5.6.7.8:8080", "end"}));
    const std::string sign = md5_hex("TestSalt42abcxyz");
    ASSERT_EQ(seen_bc.size(), 4u);
    EXPECT_NE(std::find(seen_bc.begin(), seen_bc.end(), "http://v1.example/m/a.flv?key=" + sign + "&key1=xyz&"),
              seen_bc.end());
    EXPECT_NE(std::find(seen_bc.begin(), seen_bc.end(), "http://v2.example/b?key=" + sign + "&key1=xyz&"),
              seen_bc.end());
    // The paths asked, with the gcid in upper-case hexadecimal.
    std::vector<std::string> paths;
    for (const std::string &r : hub_.requests())
        paths.push_back(field(r, "path"));
    const std::string g = upper(hex(kGcid, 20));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/getCdnresource_common?ver=2000&gcid=" + g,
                                               "/getCdnresource_flv?&gcid=" + g, "/getCdnresource_flv?&gcid=" + g}));
}

TEST_F(ResQueryTest, CdnFailuresAreRetriedThenReported)
{
    // Kind 9 without script parts; kind 11 silent (the watchdog covers it);
    // kind 12 without its key entry.
    start(R"({"cdn":[{"do":"no_script"},{"do":"no_script"},{"do":"no_script"},{"do":"no_script"}],)"
          R"("lumo_cdn":[{"do":"silent"},{"entries":[["h",80,"/"]]},{"entries":[["h",80,"/"]]},{"entries":[["h",80,"/"]]},)"
          R"({"entries":[["h",80,"/"]]}]})");
    on_frame([&] {
        EXPECT_EQ(res_query_cdn_manager(1, kGcid, 10, on_cdn, &ctx_a_), 0);
        EXPECT_EQ(res_query_lumo_cdn_manager(1, kGcid, 10, on_cdn, &ctx_b_), 0);
    });
    ASSERT_TRUE(hub_.wait_requests(2));
    g_seconds.fetch_add(51);
    on_frame([] { res_query_update_hub(); });
    // Cancelled by the watchdog, or already waiting for its retry.
    const RES_QUERY_DEVICE_INFO fired = info(RES_QUERY_KIND_LUMO_CDN_MANAGER);
    EXPECT_EQ(fired.watchdog_fired + fired.retry_pending, 1);
    ASSERT_TRUE(drive(RES_QUERY_KIND_CDN_MANAGER, [&] {
        on_frame([] {});
        if (info(RES_QUERY_KIND_LUMO_CDN_MANAGER).retry_pending) {
            frame_test::advance_clock(5000);
            on_frame([] {});
        }
        return events_.count("cdn", &ctx_a_) == 1 && events_.count("cdn", &ctx_b_) == 1;
    }));
    for (const Event &e : events_.snapshot()) {
        EXPECT_EQ(e.result, RES_QUERY_ERR_CDN_FAILED);
        EXPECT_EQ(e.no_result, 255);
        EXPECT_EQ(e.extra, 1u);
    }
    EXPECT_EQ(hub_.requests().size(), 8u);
}

}  // namespace

}  // namespace res_query_tests
