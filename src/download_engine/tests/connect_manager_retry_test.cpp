// When a failing resource may be tried again: server, origin, CDN and peer
// resources whose pipes fail wait out their retry interval before a connect
// pass gives them a new pipe, on the frame's virtual clock. And what becomes
// of a task whose only server keeps failing: the origin is kept after its
// last retry, and the task counts as idle only after the forced idle limit.
//
// Server and CDN pipes are real HTTP pipes to a closed port on 127.0.0.1,
// created by the passes; the test marks them failed itself, inside one call
// on the frame thread, so that nothing of the network decides the timing.
// Peer pipes do not exist yet in the engine: a peer row uses a stand-in pipe
// of no kind, and a retry shows as the pass's attempt to open a pipe (which
// fails and discards the peer).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/closed_port.h"

namespace connect_manager_retry_tests {

namespace {

constexpr int32_t ERR_OTHER = 9217;                       // any pipe error without its own rule
constexpr int32_t ERR_BUSY = HTTP_PIPE_ERR_SERVER_BUSY;   // the server answered 502 or 503

bool listed(LIST *list, const void *data)
{
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == data)
            return true;
    return false;
}

bool erase(LIST *list, const void *data)
{
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == data) {
            list_erase(list, n);
            return true;
        }
    return false;
}

void set_network(bool fast)
{
    mw_uninit_network();
    if (fast) {
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
    }
}

int32_t let_go(DATA_MANAGER *, RESOURCE *) { return 1; }

class RetryTimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_critical_error(0);
        settings_initialize();
        set_network(true);
        frame_test::set_clock(7000000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        frame_test::on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = init_connect_manager_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_http_pipe_module();
            if (rc == 0)
                rc = init_ftp_pipe_module();
            if (rc == 0)
                rc = cm_init_connect_manager(&cm_, nullptr, let_go);
        });
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        frame_test::on_frame([&] {
            if (cm_ != nullptr) {
                // The stand-in peer belongs to the test.
                for (LIST *l : {&cm_->using_peer_res, &cm_->retry_peer_res, &cm_->discard_peer_res,
                                &cm_->working_peer_pipes})
                    while (erase(l, &peer_) || erase(l, &peer_pipe_)) {
                    }
                cm_uninit_connect_manager(cm_);
            }
            cm_ = nullptr;
        });
        // Let cancelled socket operations come back before the modules stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        frame_test::on_frame([&] {
            uninit_ftp_pipe_module();
            uninit_http_pipe_module();
            uninit_socket_proxy_module();
            uninit_connect_manager_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        set_asyn_frame_clock(nullptr);
        set_network(false);
        settings_uninitialize();
    }

    std::string url(const char *name) const
    {
        return "http://127.0.0.1:" + std::to_string(closed_.port()) + "/" + name;
    }
    // One connect pass at the current virtual time.
    void pass() { ASSERT_EQ(cm_create_pipes(cm_), 0); }
    void at(uint32_t ms) { frame_test::set_clock(ms); }
    uint32_t now() const { return frame_test::g_virtual_ms.load(); }

    // Marks every pipe of the resource in the list failed with err.
    void fail_pipes(LIST *pipes, RESOURCE *resource, int32_t err)
    {
        resource->err_code = err;
        for (LIST_NODE *n = pipes->sentinel.next; n != &pipes->sentinel; n = n->next) {
            DATA_PIPE *pipe = static_cast<DATA_PIPE *>(n->data);
            if (pipe->resource == resource)
                pipe->state = PIPE_FAILURE;
        }
    }
    // The stand-in peer gets a working pipe again, which has failed.
    void give_peer_failed_pipe(int32_t err)
    {
        erase(&cm_->discard_peer_res, &peer_);
        erase(&cm_->retry_peer_res, &peer_);
        peer_pipe_ = DATA_PIPE{};
        peer_pipe_.state = PIPE_FAILURE;
        peer_pipe_.resource = &peer_;
        peer_.err_code = err;
        peer_.pipe_count = 1;
        ++cm_->pipe_num;
        list_push(&cm_->using_peer_res, &peer_);
        list_push(&cm_->working_peer_pipes, &peer_pipe_);
    }

    CONNECT_MANAGER *cm_ = nullptr;
    // Where nothing listens: every connection is refused.
    ClosedPort closed_;
    RESOURCE peer_{};
    DATA_PIPE peer_pipe_{};
};

enum class Kind { server, origin, cdn, peer };

struct RetryRow {
    const char *name;
    Kind kind;
    int32_t err;
    std::vector<uint32_t> waits_s;  // wait after failure 1, 2, ... before a pass may reconnect
    bool discarded_next;            // the failure after the last wait gives the resource up
};

void PrintTo(const RetryRow &row, std::ostream *os) { *os << row.name; }

class RetryTableTest : public RetryTimingTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(RetryTableTest, FailedResourceWaitsItsIntervalBeforeTheNextPipe)
{
    const RetryRow row = GetParam();
    frame_test::on_frame([&] {
        RESOURCE *r = nullptr;
        const std::string u = url("file.bin");
        switch (row.kind) {
        case Kind::server:
            ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, 0), 0);
            r = static_cast<RESOURCE *>(cm_->idle_server_res.sentinel.next->data);
            pass();
            break;
        case Kind::origin:
            ASSERT_EQ(cm_add_origin_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, &r), 0);
            pass();
            break;
        case Kind::cdn:
            ASSERT_EQ(cm_set_cdn_mode(cm_, -1, 1), 0);
            ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, CM_CDN_SERVER_RESOURCE_KIND),
                      0);
            r = static_cast<RESOURCE *>(cm_->cdn_res.sentinel.next->data);
            break;
        case Kind::peer:
            init_resource_info(&peer_, PEER_RESOURCE);
            r = &peer_;
            break;
        }
        ASSERT_NE(r, nullptr);

        // Whether the last pass gave (or, for the peer, tried to give) the
        // resource a new pipe.
        auto reconnected = [&] {
            if (row.kind == Kind::peer)
                return listed(&cm_->discard_peer_res, r);
            return r->pipe_count > 0;
        };
        auto fail = [&] {
            if (row.kind == Kind::peer)
                give_peer_failed_pipe(row.err);
            else if (row.kind == Kind::cdn)
                fail_pipes(&cm_->cdn_pipes, r, row.err);
            else
                fail_pipes(&cm_->connecting_server_pipes, r, row.err);
        };
        if (row.kind != Kind::peer) {
            ASSERT_EQ(r->pipe_count, 1u);
        }

        for (size_t i = 0; i < row.waits_s.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "failure " << i + 1);
            fail();
            const uint32_t failed_at = now();
            pass();  // sorts the failure out; no new pipe in the same pass
            EXPECT_FALSE(reconnected());
            EXPECT_EQ(r->retry_interval, row.waits_s[i]);
            at(failed_at + row.waits_s[i] * 1000 - 1);
            pass();
            EXPECT_FALSE(reconnected()) << "reconnected 1 ms before its interval";
            at(failed_at + row.waits_s[i] * 1000);
            pass();
            EXPECT_TRUE(reconnected()) << "not reconnected once its interval passed";
            at(now() + 2000);
        }
        if (row.discarded_next) {
            fail();
            pass();
            LIST *discard = row.kind == Kind::peer ? &cm_->discard_peer_res : &cm_->discard_server_res;
            EXPECT_TRUE(listed(discard, r));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    ConnectManager, RetryTableTest,
    ::testing::Values(RetryRow{"server", Kind::server, ERR_OTHER, {2, 4}, true},
                      RetryRow{"server_busy", Kind::server, ERR_BUSY, {2, 4, 6, 8}, false},
                      RetryRow{"origin", Kind::origin, ERR_OTHER, {2, 4, 6, 8, 10}, false},
                      RetryRow{"cdn", Kind::cdn, ERR_OTHER, {2, 4, 6, 8}, false},
                      RetryRow{"cdn_busy", Kind::cdn, ERR_BUSY, {2, 4, 6}, false},
                      RetryRow{"peer", Kind::peer, ERR_OTHER, {2, 4}, true}),
    [](const ::testing::TestParamInfo<RetryRow> &info) { return std::string(info.param.name); });

// A CDN resource whose pipe connected again since its last failure takes
// its next pipes without waiting.
TEST_F(RetryTimingTest, CdnResourceThatWorksAgainNeedNotWait)
{
    frame_test::on_frame([&] {
        ASSERT_EQ(cm_set_cdn_mode(cm_, -1, 1), 0);
        const std::string u = url("cdn.bin");
        ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, CM_CDN_SERVER_RESOURCE_KIND), 0);
        RESOURCE *r = static_cast<RESOURCE *>(cm_->cdn_res.sentinel.next->data);
        fail_pipes(&cm_->cdn_pipes, r, ERR_OTHER);
        const uint32_t failed_at = now();
        pass();
        ASSERT_EQ(r->pipe_count, 0u);
        at(failed_at + 2000);
        pass();
        ASSERT_EQ(r->pipe_count, 1u);
        // Its new pipe connects: the next pass adds a pipe at once.
        at(failed_at + 2500);
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(cm_->cdn_pipes.sentinel.next->data);
        pipe->state = PIPE_DOWNLOADING;
        pipe->state_change_time = now();
        pass();
        EXPECT_EQ(r->retry_interval, 0u);
        EXPECT_EQ(r->pipe_count, 2u);
        pipe->state = PIPE_CONNECTING;  // leave it to close as a connecting pipe
    });
}

// A task whose only server is its failing origin: after the origin's ten
// tries it stays (discarded, never destroyed), no pass tries it again, and
// the idle limit the engine forces keeps the task from counting as idle for
// days of passes; the limit itself is what decides, once passed.
TEST_F(RetryTimingTest, FailingOriginIsKeptAndTheTaskGoesIdleOnlyPastTheForcedLimit)
{
    EXPECT_EQ(cm_status_idle_ticks(), 999999u);  // a fast network
    frame_test::on_frame([&] {
        RESOURCE *origin = nullptr;
        const std::string u = url("origin.bin");
        ASSERT_EQ(cm_add_origin_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, &origin), 0);
        pass();
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(origin->pipe_count, 1u) << "try " << i + 1;
            fail_pipes(&cm_->connecting_server_pipes, origin, ERR_OTHER);
            pass();
            at(now() + origin->retry_interval * 1000);
            pass();
        }
        EXPECT_TRUE(listed(&cm_->discard_server_res, origin));
        EXPECT_EQ(origin->pipe_count, 0u);
        EXPECT_EQ(cm_get_origin_resource(cm_), origin);
        EXPECT_EQ(origin->err_code, ERR_OTHER);  // what a LAN task reports when it gives up

        // An hour of passes every 2 s: kept, not retried, not idle.
        for (int i = 0; i < 1800; ++i) {
            at(now() + 2000);
            pass();
        }
        EXPECT_EQ(origin->pipe_count, 0u);
        EXPECT_EQ(cm_get_origin_resource(cm_), origin);
        EXPECT_EQ(cm_is_idle_status(cm_, -1), 0);
        EXPECT_GE(cm_->idle_ticks, 1800u);
        // The limit decides: one tick past it and the task is idle.
        cm_->idle_ticks = cm_status_idle_ticks();
        pass();
        EXPECT_EQ(cm_is_idle_status(cm_, -1), 1);
    });
}

}  // namespace

}  // namespace connect_manager_retry_tests
