// Peer pipes on a running frame over the real transfer layer on 127.0.0.1,
// against a scripted peer on a plain socket: the handshake and its checks,
// interested/unchoke by peer version, the 12 outstanding requests, data
// answers of old and new versions (positions, tails), a cancel by the
// dispatcher, incoming handshakes, the retry over reliable UDP after a
// refused TCP connect, and the HTTP-encapsulation switch: the loss count and
// its trial, kept or ended by what comes back through the HTTP tunnel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/tests/p2p_test_peer.h"
#include "download_engine/tests/test_sockets.h"

namespace p2p_data_pipe_tests {

namespace {

using namespace p2p_test;

class P2pPipeTest : public PeerPipeFixture {
protected:
    P2pPipeTest() : PeerPipeFixture(false) {}

    // A pipe to a peer that reads the handshake and hangs up; the pipe's
    // error code.
    int32_t lose_after_handshake(const std::string &peer_id)
    {
        FakePeer peer;
        peer.run([](int fd) { read_cmd(fd); });
        DATA_PIPE *pipe = open_pipe(peer.port(), 0, 1, peer_id);
        EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
        const int32_t err = err_of(pipe);
        close_pipe(pipe);
        peer.join();
        return err;
    }
};

int32_t setting(const char *name)
{
    int32_t v = -1;
    settings_get_int_item(name, &v);
    return v;
}

// ---- Downloading ----

struct ServeCase {
    const char *name;
    uint32_t version;
    bool sends_unchoke;     // version 58 and more wait for it
    bool wrong_position_first;  // a first answer at a wrong position, to be discarded
};

TEST_F(P2pPipeTest, DownloadsAssignedUnitsWithTwelveOutstanding)
{
    const ServeCase cases[] = {
        {"v62", 62, true, false},
        {"v58_wrong_position", 58, true, true},
        {"v57_no_unchoke", 57, false, false},
        {"v53_no_position", 53, false, false},
    };
    for (const ServeCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(owner_.lock);
            owner_.units.clear();
            owner_.finish_notices = 0;
        }
        owner_.file_size = 99ull * U + 1000;  // 100 units, the last one short
        std::atomic<size_t> first_burst{0};
        std::atomic<size_t> after_first{0};
        std::atomic<bool> handshake_ok{false};
        FakePeer peer;
        peer.run([&](int fd) {
            Cmd hs = read_cmd(fd);
            HANDSHAKE_CMD h{};
            handshake_ok = hs.ok && extract_handshake_cmd(reinterpret_cast<char *>(hs.whole.data()),
                                                          static_cast<uint32_t>(hs.whole.size()), &h) == 0 &&
                           std::memcmp(h.gcid, kGcid, 20) == 0 && (h.conn_id & 0x80000000u) != 0;
            send_all(fd, handshake_resp(c.version, 0));
            Cmd interested = read_cmd(fd);
            if (interested.type != P2P_CMD_INTERESTED)
                return;
            send_all(fd, interested_resp(c.version, 0, 100));
            if (c.sends_unchoke)
                send_all(fd, Layout::cmd(c.version, P2P_CMD_UNCHOKE, {}));
            std::vector<std::pair<uint64_t, uint64_t>> pending;
            auto read_request = [&](int timeout) {
                for (;;) {
                    Cmd r = read_cmd(fd, timeout);
                    if (!r.ok)
                        return false;
                    if (r.type == P2P_CMD_REQUEST) {
                        pending.emplace_back(le(r.whole, 10, 8), le(r.whole, 18, 8));
                        return true;
                    }
                }
            };
            while (pending.size() < 12 && read_request(5000)) {
            }
            // No thirteenth request while none is answered.
            read_request(300);
            first_burst = pending.size();
            bool wrong_sent = false;
            size_t served = 0;
            while (served < pending.size()) {
                const auto [pos, len] = pending[served];
                if (c.wrong_position_first && !wrong_sent) {
                    send_all(fd, data_answer(c.version, pos + U, static_cast<uint32_t>(len), 0x5A));
                    wrong_sent = true;
                }
                send_all(fd, data_answer(c.version, pos, static_cast<uint32_t>(len)));
                ++served;
                if (served == 1) {
                    read_request(5000);
                    after_first = pending.size();
                }
                while (pending.size() < 20 && pending.size() < served + 12) {
                    if (!read_request(2000))
                        break;
                }
            }
            // Stay until the pipe is done with the connection.
            uint8_t b;
            read_exact(fd, &b, 1, 2000);
        });
        DATA_PIPE *pipe = open_pipe(peer.port(), 10, 20);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(owner_.lock);
            return owner_.units.size() == 20 && owner_.finish_notices > 0;
        })) << owner_.units.size();
        EXPECT_TRUE(handshake_ok);
        EXPECT_EQ(PIPE_DOWNLOADING, state_of(pipe));
        EXPECT_EQ(1, p2p_is_ever_unchoke(pipe));
        on_frame([&] {
            p2p_pipe_close(pipe);
            pipes_.clear();
        });
        peer.join();
        EXPECT_EQ(12u, first_burst.load());
        EXPECT_EQ(13u, after_first.load());
        std::lock_guard guard(owner_.lock);
        for (uint32_t unit = 10; unit < 30; ++unit) {
            ASSERT_EQ(1u, owner_.units.count(unit)) << unit;
            const Bytes &got = owner_.units[unit];
            ASSERT_EQ(U, got.size());
            for (uint32_t i = 0; i < U; i += 997)
                ASSERT_EQ(byte_at(static_cast<uint64_t>(unit) * U + i), got[i]) << unit << "/" << i;
        }
    }
}

TEST_F(P2pPipeTest, ShortLastUnitCompletesTheFile)
{
    owner_.file_size = 3ull * U + 1000;
    FakePeer peer;
    peer.run([&](int fd) {
        serve_to_unchoke(fd, 4);
        for (int served = 0; served < 2;) {
            Cmd r = read_cmd(fd);
            if (!r.ok)
                return;
            if (r.type != P2P_CMD_REQUEST)
                continue;
            send_all(fd, data_answer(62, le(r.whole, 10, 8), static_cast<uint32_t>(le(r.whole, 18, 8))));
            ++served;
        }
        uint8_t b;
        read_exact(fd, &b, 1, 2000);
    });
    open_pipe(peer.port(), 2, 2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.units.size() == 2;
    }));
    std::lock_guard guard(owner_.lock);
    EXPECT_EQ(U, owner_.units[2].size());
    EXPECT_EQ(1000u, owner_.units[3].size());
}

// A pipe closed while a data answer is half in: the transfer layer can go on
// writing into the unit buffer until its cancelled receive has reported, so
// the buffer goes back to its owner only once the connection has closed.
TEST_F(P2pPipeTest, ClosedDuringADataAnswerKeepsItsBufferUntilTheConnectionHasClosed)
{
    owner_.file_size = 4ull * U;
    std::atomic<bool> send_rest{false};
    FakePeer peer;
    peer.run([&](int fd) {
        serve_to_unchoke(fd, 4);
        Cmd r;
        do {
            r = read_cmd(fd);
        } while (r.ok && r.type != P2P_CMD_REQUEST);
        if (!r.ok)
            return;
        const Bytes answer = data_answer(62, le(r.whole, 10, 8), U);
        // The head, the result and fixed part, half the data.
        const size_t half = 9 + 13 + U / 2;
        send_all(fd, Bytes(answer.begin(), answer.begin() + half));
        for (int i = 0; i < 2000 && !send_rest; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        send_all(fd, Bytes(answer.begin() + half, answer.end()));
        uint8_t b;
        read_exact(fd, &b, 1, 2000);
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 4);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.buffers_out == 1;
    }));
    int out_after_close = -1;
    on_frame([&] {
        p2p_pipe_close(pipe);
        pipes_.erase(std::remove(pipes_.begin(), pipes_.end(), pipe), pipes_.end());
        std::lock_guard guard(owner_.lock);
        out_after_close = owner_.buffers_out;
    });
    send_rest = true;
    EXPECT_EQ(1, out_after_close) << "given back while the connection could still write into it";
    EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
    std::lock_guard guard(owner_.lock);
    EXPECT_EQ(0, owner_.buffers_out);
    EXPECT_TRUE(owner_.units.empty());
}

// ---- Handshake answers that end the pipe ----

TEST_F(P2pPipeTest, HandshakeAnswerChecks)
{
    owner_.file_size = 10ull * U;
    const struct {
        const char *name;
        Bytes answer;
        int32_t err;
    } cases[] = {
        {"busy", handshake_resp(62, 106), P2P_ERR_HANDSHAKE_BUSY},
        {"refused", handshake_resp(62, 1), P2P_ERR_HANDSHAKE_REFUSED},
        {"already_done", handshake_resp(62, 105), P2P_ERR_HANDSHAKE_REFUSED},
        {"other_peer", handshake_resp(62, 0, "SOMEONEELSE0001V"), P2P_ERR_PEER_ID_MISMATCH},
        {"malformed", Layout::cmd(62, P2P_CMD_HANDSHAKE_RESP, Layout().u8(0).u32(15).text(kPeer).bytes()),
         P2P_ERR_CMD_MALFORMED},
        {"type_112", Layout::cmd(62, 112, {}), P2P_ERR_PEER_CMD_112},
        {"old_head", Layout::cmd(50, P2P_CMD_KEEPALIVE, {}), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        peer.run([&](int fd) {
            read_cmd(fd);
            send_all(fd, c.answer);
            uint8_t b;
            read_exact(fd, &b, 1, 2000);
        });
        DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
        EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
        EXPECT_EQ(c.err, err_of(pipe));
        on_frame([&] {
            p2p_pipe_close(pipe);
            pipes_.clear();
        });
        peer.join();
    }
}

TEST_F(P2pPipeTest, PeerIdCaseDoesNotMatter)
{
    owner_.file_size = 10ull * U;
    std::atomic<bool> interested{false};
    FakePeer peer;
    peer.run([&](int fd) {
        read_cmd(fd);
        std::string lower = kPeer;
        for (char &ch : lower)
            ch = static_cast<char>(tolower(ch));
        send_all(fd, handshake_resp(62, 0, lower));
        interested = read_cmd(fd).type == P2P_CMD_INTERESTED;
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
    peer.join();
    EXPECT_TRUE(interested);
    EXPECT_NE(P2P_ERR_PEER_ID_MISMATCH, err_of(pipe));
}

// ---- The dispatcher takes the work away ----

TEST_F(P2pPipeTest, CancelByRangeChangeThenResume)
{
    owner_.file_size = 100ull * U;
    std::atomic<int> cancels{0};
    std::atomic<bool> got_requests{false};
    std::vector<uint64_t> after_cancel;
    std::mutex after_lock;
    FakePeer peer;
    peer.run([&](int fd) {
        serve_to_unchoke(fd, 100);
        bool cancelled = false;
        for (;;) {
            Cmd r = read_cmd(fd, 3000);
            if (!r.ok)
                return;
            if (r.type == P2P_CMD_REQUEST && !cancelled)
                got_requests = true;
            if (r.type == P2P_CMD_CANCEL) {
                ++cancels;
                cancelled = true;
                send_all(fd, Layout::cmd(62, P2P_CMD_CANCEL_RESP, {}));
            }
            if (r.type == P2P_CMD_REQUEST && cancelled) {
                const uint64_t pos = le(r.whole, 10, 8);
                {
                    std::lock_guard guard(after_lock);
                    after_cancel.push_back(pos / U);
                }
                send_all(fd, data_answer(62, pos, static_cast<uint32_t>(le(r.whole, 18, 8))));
            }
        }
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 50);
    ASSERT_TRUE(eventually([&] { return got_requests.load() && pipe->state == PIPE_DOWNLOADING; }));
    // Shrinking by two units or less keeps the work.
    on_frame([&] {
        const RANGE keep{0, 10};
        EXPECT_EQ(0, p2p_pipe_change_ranges(pipe, &keep, 1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, cancels.load());
    on_frame([&] {
        const RANGE other{60, 3};
        EXPECT_EQ(0, p2p_pipe_change_ranges(pipe, &other, 1));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.units.count(60) && owner_.units.count(61) && owner_.units.count(62);
    }));
    EXPECT_EQ(1, cancels.load());
    std::lock_guard guard(after_lock);
    EXPECT_EQ((std::vector<uint64_t>{60, 61, 62}), after_cancel);
    std::lock_guard owner_guard(owner_.lock);
    for (uint32_t unit = 0; unit < 12; ++unit)
        EXPECT_EQ(0u, owner_.units.count(unit)) << unit;  // the cancelled units were never answered
}

// ---- Incoming connections ----

using test_sockets::tcp_connect;

Bytes incoming_handshake(const uint8_t *gcid)
{
    Layout body;
    body.u32(0x80000007).u8(1).u32(20);
    for (int i = 0; i < 20; ++i)
        body.u8(gcid[i]);
    body.u64(10ull * U).u8(1).u32(16).text(kPeer).u32(9).text("127.0.0.1").u32(3077).u32(1);
    body.u64(0).u64(0).u8(0).zeros(16).u32(105).u32(4).u8(0).u32(0);
    return Layout::cmd(62, P2P_CMD_HANDSHAKE, body.bytes());
}

TEST_F(P2pPipeTest, IncomingHandshakeForKnownTaskBecomesPassivePipe)
{
    owner_.file_size = 10ull * U;
    const int fd = tcp_connect(tcp_port_);
    ASSERT_GE(fd, 0);
    send_all(fd, incoming_handshake(kGcid));
    const Cmd answer = read_cmd(fd);
    const Cmd interested = read_cmd(fd);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(P2P_CMD_HANDSHAKE_RESP, answer.type);
    HANDSHAKE_RESP_CMD resp{};
    ASSERT_EQ(0, extract_handshake_resp_cmd(reinterpret_cast<const char *>(answer.whole.data()),
                                            static_cast<uint32_t>(answer.whole.size()), &resp));
    EXPECT_EQ(0, resp.result);
    EXPECT_EQ(P2P_CMD_INTERESTED, interested.type);
    {
        std::lock_guard guard(passive_.lock);
        ASSERT_EQ(1u, passive_.pipes.size());
    }
    on_frame([&] {
        DATA_PIPE *pipe = passive_.pipes[0];
        EXPECT_EQ(PIPE_CHOKED, pipe->state);
        uint32_t from = 0;
        p2p_get_from(pipe->resource, &from);
        EXPECT_EQ(P2P_FROM_PASSIVE, from);
    });
    // A second handshake on the established pipe is answered with 105.
    send_all(fd, incoming_handshake(kGcid));
    const Cmd again = read_cmd(fd);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(P2P_CMD_HANDSHAKE_RESP, again.type);
    EXPECT_EQ(105, again.whole[9]);
    close(fd);
}

TEST_F(P2pPipeTest, IncomingHandshakeWithoutTaskOrRefusedIsDropped)
{
    const uint8_t unknown[20] = {9};
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        {
            std::lock_guard guard(passive_.lock);
            passive_.refuse = refuse;
        }
        const int fd = tcp_connect(tcp_port_);
        ASSERT_GE(fd, 0);
        send_all(fd, incoming_handshake(refuse ? kGcid : unknown));
        uint8_t b = 0;
        EXPECT_FALSE(read_exact(fd, &b, 1, 5000));  // closed without an answer
        close(fd);
        EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
        std::lock_guard guard(passive_.lock);
        EXPECT_TRUE(passive_.pipes.empty());
    }
}

// Two pipes of this process over reliable UDP: an outgoing pipe to this
// side's own UDP port becomes a passive pipe there; the commands (with the
// room kept for the packet header) pass both ways and both end choked.
TEST_F(P2pPipeTest, PipesExchangeCommandsOverReliableUdp)
{
    owner_.file_size = 10ull * U;
    char own_id[17] = {};
    get_peerid(own_id, 16);
    uint8_t capability = 0;
    set_peer_capability(&capability, 0, 0, 0, 0, 0, 0, 1);  // reliable UDP, not behind a NAT
    DATA_PIPE *pipe = nullptr;
    on_frame([&] {
        RESOURCE *res = nullptr;
        ASSERT_EQ(0, p2p_resource_create(&res, own_id, kGcid, owner_.file_size, capability, htonl(INADDR_LOOPBACK),
                                         1, ptl_get_local_udp_port(), 0, 1));  // no TCP way
        resources_.push_back(res);
        ASSERT_EQ(0, p2p_pipe_create(nullptr, res, &pipe));
        pipes_.push_back(pipe);
        dp_set_pipe_interface(pipe, &interface_);
        ASSERT_EQ(0, p2p_pipe_open(pipe));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(passive_.lock);
        return passive_.pipes.size() == 1 && pipe->state == PIPE_CHOKED && passive_.pipes[0]->state == PIPE_CHOKED;
    }));
    // The interested commands and their answers went through: nobody failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    on_frame([&] {
        EXPECT_EQ(PIPE_CHOKED, pipe->state);
        EXPECT_EQ(0, pipe->resource->err_code);
        EXPECT_EQ(PIPE_CHOKED, passive_.pipes[0]->state);
        EXPECT_EQ(0, p2p_is_ever_unchoke(pipe));
    });
}

// A peer whose TCP port refuses connections is tried once more over
// reliable UDP on its UDP port (here this side's own): the pipe goes on over
// the new transport and the passive side gets the handshake; the refused TCP
// device is gone.
TEST_F(P2pPipeTest, RefusedTcpConnectRetriesOverReliableUdp)
{
    owner_.file_size = 10ull * U;
    char own_id[17] = {};
    get_peerid(own_id, 16);
    uint16_t refusing_port = 0;
    const int refusing = test_sockets::bound_socket(SOCK_STREAM, &refusing_port);  // bound, not listening
    // Capability 0: plain TCP is the first choice from any local address.
    DATA_PIPE *pipe = open_pipe(refusing_port, 0, 10, own_id, 0, udp_port_);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(passive_.lock);
        return passive_.pipes.size() == 1 && pipe->state == PIPE_CHOKED && passive_.pipes[0]->state == PIPE_CHOKED;
    }));
    on_frame([&] {
        PTL_DEVICE *device = p2p_pipe_get_device(pipe);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(PTL_DEVICE_KIND_UDT, device->kind);
        EXPECT_EQ(PTL_CONNECT_TYPE_UDT_DIRECT, device->connect_type);
        EXPECT_EQ(0, pipe->resource->err_code);
        EXPECT_EQ(0u, tcp_device_live_count());
        PTL_DEVICE *passive = p2p_pipe_get_device(passive_.pipes[0]);
        ASSERT_NE(nullptr, passive);
        EXPECT_EQ(PTL_DEVICE_KIND_UDT, passive->kind);
    });
    close(refusing);
}

// ---- HTTP encapsulation switch ----

TEST_F(P2pPipeTest, EncapsulationCountsLossesOfDistinctPeers)
{
    owner_.file_size = 10ull * U;
    // One peer's repeated losses count once.
    for (int i = 0; i < 3; ++i)
        lose_after_handshake("SAMEPEERID00001V");
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(1, setting("p2p.http_encap_test_count"));
    for (int i = 1; i < 10; ++i)
        lose_after_handshake("OTHERPEER0000" + std::to_string(10 + i) + "V");
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(10, setting("p2p.http_encap_test_count"));
    lose_after_handshake("LASTPEERID00099V");
    EXPECT_EQ(2, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
    // The switch is a trial: an encapsulated connection lost the same way
    // returns to plain TCP and the count starts again.
    EXPECT_NE(0, lose_after_handshake("TRIALPEERID0001V"));
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
}

TEST_F(P2pPipeTest, AnyHandshakeAnswerStopsTheLossCount)
{
    owner_.file_size = 10ull * U;
    FakePeer peer;
    peer.run([](int fd) {
        read_cmd(fd);
        send_all(fd, handshake_resp(62, 0));
        read_cmd(fd);
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 1);
    EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
    peer.join();
    int32_t state = -1;
    settings_get_int_item("p2p.http_encap_state", &state);
    EXPECT_EQ(1, state);
    settings_set_int_item("p2p.http_encap_state", 0);
}

// ---- HTTP encapsulation trial through the tunnel ----

// One HTTP request as the peer reads it from an encapsulated connection.
struct HttpRequest {
    bool ok = false;
    std::string line;  // request line
    std::string head;  // the whole head, blank line included
    Bytes body;
};

HttpRequest read_http_request(int fd, int timeout_ms = 5000)
{
    HttpRequest r;
    uint8_t ch = 0;
    while (r.head.size() < 1024 && (r.head.size() < 4 || r.head.compare(r.head.size() - 4, 4, "\r\n\r\n") != 0)) {
        if (!read_exact(fd, &ch, 1, timeout_ms))
            return r;
        r.head.push_back(static_cast<char>(ch));
    }
    r.line = r.head.substr(0, r.head.find("\r\n"));
    size_t length = 0;
    const size_t at = r.head.find("Content-Length:");
    if (at != std::string::npos)
        length = std::stoul(r.head.substr(at + 15));
    r.body.resize(length);
    r.ok = length == 0 || read_exact(fd, r.body.data(), length, timeout_ms);
    return r;
}

// The peer's answer: a response whose body carries peer commands.
Bytes http_response(const Bytes &body)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// What a tunnelling peer saw of this side's requests.
struct TunnelLog {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<uint8_t> posted_types;  // command types carried by POST bodies
    std::string host;                   // Host of the first request
    bool answered = false;
};

// Reads requests until the POST carrying the handshake; true when it came.
bool read_until_handshake(int fd, TunnelLog *log)
{
    for (int i = 0; i < 4; ++i) {
        const HttpRequest r = read_http_request(fd);
        if (!r.ok)
            return false;
        std::lock_guard guard(log->lock);
        log->lines.push_back(r.line);
        if (log->host.empty()) {
            const size_t at = r.head.find("Host: ");
            if (at != std::string::npos)
                log->host = r.head.substr(at + 6, r.head.find("\r\n", at) - at - 6);
        }
        if (!r.body.empty()) {
            const Cmd c = parse_cmd(r.body);
            log->posted_types.push_back(c.ok ? c.type : 0);
            if (c.ok && c.type == P2P_CMD_HANDSHAKE)
                return true;
        }
    }
    return false;
}

class P2pEncapTrialTest : public P2pPipeTest {
protected:
    // Ten distinct peers lost right after the handshake, then an eleventh:
    // new TCP connections now tunnel through HTTP, as a trial.
    void start_trial()
    {
        owner_.file_size = 10ull * U;
        for (int i = 0; i < 11; ++i)
            lose_after_handshake("TRIALSTARTER" + std::to_string(1000 + i));
        ASSERT_EQ(2, setting("p2p.http_encap_state"));
        ASSERT_EQ(0, setting("p2p.http_encap_test_count"));
    }
};

// A handshake answer that comes back through the tunnel keeps the switch:
// the state stays 2 in the settings store, and a later loss of an
// encapsulated connection neither ends it nor counts.
TEST_F(P2pEncapTrialTest, AnswerThroughTheTunnelKeepsTheSwitch)
{
    start_trial();
    TunnelLog log;
    FakePeer peer;
    peer.run([&](int fd) {
        if (!read_until_handshake(fd, &log))
            return;
        send_all(fd, http_response(handshake_resp(62, 0)));
        {
            std::lock_guard guard(log.lock);
            log.answered = true;
        }
        // Further requests: the interested command arrives in a POST.
        for (int i = 0; i < 4; ++i) {
            const HttpRequest r = read_http_request(fd, 3000);
            if (!r.ok)
                return;
            std::lock_guard guard(log.lock);
            log.lines.push_back(r.line);
            if (!r.body.empty())
                log.posted_types.push_back(parse_cmd(r.body).type);
        }
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(log.lock);
        return std::count(log.posted_types.begin(), log.posted_types.end(), P2P_CMD_INTERESTED) == 1;
    }));
    EXPECT_EQ(PIPE_CHOKED, state_of(pipe));
    EXPECT_EQ(0, err_of(pipe));
    EXPECT_EQ(2, setting("p2p.http_encap_state"));
    {
        std::lock_guard guard(log.lock);
        ASSERT_GE(log.lines.size(), 2u);
        // The first receive asks with a GET before the handshake is posted.
        EXPECT_EQ("GET /p2p/index.html HTTP/1.1", log.lines[0]);
        EXPECT_EQ("POST /p2p/index.html HTTP/1.1", log.lines[1]);
        EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port()), log.host);
    }
    close_pipe(pipe);
    peer.join();

    // The switch stays now: another tunnelled loss leaves it on.
    FakePeer silent;
    TunnelLog silent_log;
    silent.run([&](int fd) { read_until_handshake(fd, &silent_log); });
    DATA_PIPE *lost = open_pipe(silent.port(), 0, 10, "ANOTHERPEER0001V");
    EXPECT_TRUE(eventually([&] { return lost->state == PIPE_FAILURE; }));
    silent.join();
    EXPECT_EQ(2, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
}

// A tunnelled connection lost right after its handshake, while the switch is
// still a trial, turns it off: plain TCP again, counting afresh.
TEST_F(P2pEncapTrialTest, LossThroughTheTunnelDuringTheTrialEndsIt)
{
    start_trial();
    TunnelLog log;
    std::atomic<bool> saw_handshake{false};
    FakePeer peer;
    peer.run([&](int fd) { saw_handshake = read_until_handshake(fd, &log); });  // then hangs up
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
    EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
    peer.join();
    EXPECT_TRUE(saw_handshake);
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
    // The next connection is plain TCP: its first bytes are the handshake.
    std::atomic<uint8_t> first_type{0};
    FakePeer plain;
    plain.run([&](int fd) { first_type = read_cmd(fd).type; });
    open_pipe(plain.port(), 0, 10, "PLAINPEERID0001V");
    plain.join();
    EXPECT_EQ(P2P_CMD_HANDSHAKE, first_type.load());
}

// ---- Resources ----

TEST(P2pResource, HashEqualityAndCopy)
{
    // PJW hash over id, address bytes and the port low byte first, with
    // bytes taken as signed values.
    auto pjw = [](const Bytes &key) {
        uint32_t h = 0;
        for (uint8_t b : key) {
            h = (h << 4) + static_cast<uint32_t>(static_cast<int8_t>(b));
            const uint32_t g = h & 0xF0000000u;
            if (g != 0)
                h = (h ^ (g >> 24)) & ~g;
        }
        return h & 0x7FFFFFFFu;
    };
    const std::string id = "ABCDEFGHIJKLMNO\xE9";
    Bytes key(id.begin(), id.end());
    for (uint8_t b : {192, 168, 1, 200})
        key.push_back(b);
    key.push_back(0x39);
    key.push_back(0x30);
    uint32_t hash = 0;
    ASSERT_EQ(0, get_peer_hash_value(id.c_str(), inet_addr("192.168.1.200"), 0x3039, &hash));
    EXPECT_EQ(pjw(key), hash);
    EXPECT_EQ(-1, get_peer_hash_value("SHORT", 1, 2, &hash));
    EXPECT_EQ(-1, get_peer_hash_value(nullptr, 1, 2, &hash));

    RESOURCE *a = nullptr;
    RESOURCE *b = nullptr;
    RESOURCE *c = nullptr;
    ASSERT_EQ(0, p2p_resource_create(&a, "PEERIDABCDEF012V", kGcid, 100, 0x11, 1, 2, 3, 7, 1));
    ASSERT_EQ(0, p2p_resource_create(&b, "peeridabcdef012v", kGcid, 100, 0, 0, 0, 0, 0, 4));
    ASSERT_EQ(0, p2p_resource_create(&c, "PEERIDABCDEF012V", kGcid, 101, 0, 0, 0, 0, 0, 4));
    EXPECT_EQ(1, is_peer_res_equal(a, b));
    EXPECT_EQ(0, is_peer_res_equal(a, c));
    EXPECT_EQ(7u, p2p_get_res_level(a));
    EXPECT_EQ(7u, get_resource_level(a));
    EXPECT_EQ(1, p2p_resource_copy_lack_info(b, a));
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_EQ(0, p2p_get_ip_port(b, &ip, &port));
    EXPECT_EQ(1u, ip);
    EXPECT_EQ(2u, port);
    EXPECT_EQ(7u, p2p_get_res_level(b));
    uint8_t capability = 0;
    p2p_get_capability(b, &capability);
    EXPECT_EQ(0x11, capability);
    EXPECT_EQ(1, p2p_is_cdn_resource(b));  // bit 4
    uint32_t from = 0;
    p2p_get_from(b, &from);
    EXPECT_EQ(4u, from);
    RESOURCE other{};
    other.type = HTTP_RESOURCE;
    EXPECT_EQ(-1, p2p_resource_destroy(&other));
    p2p_get_from(&other, &from);
    EXPECT_EQ(5u, from);
    EXPECT_EQ(0, p2p_resource_copy_lack_info(&other, a));
    for (RESOURCE *r : {a, b, c})
        EXPECT_EQ(0, p2p_resource_destroy(r));
}

}  // namespace

}  // namespace p2p_data_pipe_tests
