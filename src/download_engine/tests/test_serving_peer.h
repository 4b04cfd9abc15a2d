// A peer that serves one whole file, for the engine's end-to-end peer tests.
// The engine only downloads from peers, so the serving side is made here
// from the engine's own runtime: it runs on a frame with the socket proxy
// and the transfer layer, takes over every incoming connection whose first
// command is a handshake, and speaks the peer commands as a serving peer
// does: a handshake answer with its own peer id, an interested answer
// holding the whole file, an unchoke, a data answer (version 62, with the 25
// trailing bytes) for every request, a cancel answer for a cancel;
// keepalives and everything else are ignored. Commands are laid out field by
// field here, independently of the engine's builders. Everything but the
// counters belongs to the frame thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/msg.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/tests/test_fake_hub.h"

namespace serving_peer {

struct Config {
    std::string content;    // the whole file
    std::string peerid;     // 16 characters
    bool corrupt = false;   // change one byte of every unit served away from the content id's samples
    std::string hold_file;  // when set, requests wait unanswered until this file exists
};

// What the peer did, read by the test through the stats file.
struct Counters {
    std::atomic<uint64_t> connections{0};           // connections taken over after a handshake
    std::atomic<uint64_t> closed{0};                // connections that ended
    std::atomic<uint64_t> requests{0};              // requests received
    std::atomic<uint64_t> answers{0};               // data answers sent
    std::atomic<uint64_t> corrupt{0};               // data answers with a changed byte
    std::atomic<uint64_t> requests_after_close{0};  // requests received once a connection had ended
    std::atomic<uint64_t> cancels{0};
    std::atomic<uint64_t> bad_commands{0};          // requests out of the file, unreadable heads
    std::atomic<uint32_t> connect_types{0};         // bit n: a connection of transfer-layer connect type n
};

namespace detail {

// Little-endian fields of one command.
class Writer {
public:
    Writer &u8(uint8_t v)
    {
        b_.push_back(static_cast<char>(v));
        return *this;
    }
    Writer &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Writer &bytes(const char *p, size_t n)
    {
        b_.insert(b_.end(), p, p + n);
        return *this;
    }
    Writer &zeros(size_t n)
    {
        b_.insert(b_.end(), n, '\0');
        return *this;
    }
    const char *data() const { return b_.data(); }
    size_t size() const { return b_.size(); }
    // A whole command of version 62: head, then the body.
    static std::vector<char> cmd(uint8_t type, const Writer &body)
    {
        Writer w;
        w.u32(P2P_CMD_VERSION).u32(static_cast<uint32_t>(body.b_.size() + 1)).u8(type);
        w.b_.insert(w.b_.end(), body.b_.begin(), body.b_.end());
        return w.b_;
    }

private:
    std::vector<char> b_;
};

inline uint64_t le(const std::vector<char> &b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

struct Conn {
    PTL_DEVICE *device = nullptr;
    std::vector<char> cmd = std::vector<char>(P2P_CMD_HEAD_LEN);
    bool reading_rest = false;
    std::deque<std::pair<char *, uint32_t>> queue;  // transport buffers waiting for the one in flight
    bool in_flight = false;
    std::deque<std::pair<uint64_t, uint64_t>> held;  // requests waiting for the hold file
    bool dead = false;                                // ended; waits for the device to close
};

struct State {
    Config config;
    std::set<Conn *> conns;
    bool released = true;  // requests are answered
    int32_t hold_timer = -1;
};

inline State *g_state = nullptr;
inline Counters g_counters;

inline Conn *conn_of(PTL_DEVICE *device)
{
    if (g_state == nullptr || device == nullptr)
        return nullptr;
    auto *c = static_cast<Conn *>(device->user_data);
    return g_state->conns.count(c) != 0 ? c : nullptr;
}

inline void forget(Conn *c)
{
    g_state->conns.erase(c);
    ptl_destroy_device(c->device);
    delete c;
}

inline void free_queue(Conn *c)
{
    for (auto &[buffer, size] : c->queue)
        ptl_free_cmd_buffer(buffer);
    c->queue.clear();
}

// Ends a connection; the record goes when the device has closed.
inline void end(Conn *c)
{
    if (c->dead)
        return;
    c->dead = true;
    g_counters.closed.fetch_add(1);
    free_queue(c);
    c->held.clear();
    if (ptl_close_device(c->device) != PTL_ERR_CLOSE_PENDING)
        forget(c);
}

// Sends the next waiting command, one at a time per device. False when the
// connection ended.
inline bool send_next(Conn *c)
{
    if (c->in_flight || c->queue.empty())
        return true;
    const auto [buffer, size] = c->queue.front();
    c->queue.pop_front();
    if (ptl_send(c->device, buffer, size) != 0) {
        ptl_free_cmd_buffer(buffer);
        end(c);
        return false;
    }
    c->in_flight = true;
    return true;
}

// Queues a command of `length` bytes that `fill` writes into the transport's
// buffer.
template <typename Fill>
inline bool send(Conn *c, uint32_t length, Fill fill)
{
    char *buffer = nullptr;
    uint32_t size = length;
    uint32_t offset = 0;
    if (ptl_malloc_cmd_buffer(&buffer, &size, &offset, c->device) != 0) {
        end(c);
        return false;
    }
    fill(buffer + offset);
    c->queue.emplace_back(buffer, size);
    return send_next(c);
}

inline bool send(Conn *c, const std::vector<char> &command)
{
    return send(c, static_cast<uint32_t>(command.size()),
                [&](char *to) { std::memcpy(to, command.data(), command.size()); });
}

// A data answer is written straight into the transport's buffer: in a
// sanitizer build every copy of a unit's 8 KiB is paid for each of the
// file's 2048 units.
inline bool answer_request(Conn *c, uint64_t pos, uint64_t len)
{
    const std::string &content = g_state->config.content;
    Writer fields;
    fields.u8(0).u64(pos).u32(static_cast<uint32_t>(len));
    const uint64_t body = fields.size() + len + P2P_DATA_TAIL_LEN;
    Writer head;
    head.u32(P2P_CMD_VERSION).u32(static_cast<uint32_t>(body + 1)).u8(P2P_CMD_REQUEST_RESP);
    const bool corrupt = g_state->config.corrupt && !test_hub::touches_cid_samples(content.size(), pos, len);
    if (corrupt)
        g_counters.corrupt.fetch_add(1);
    g_counters.answers.fetch_add(1);
    return send(c, static_cast<uint32_t>(head.size() + body), [&](char *to) {
        std::memcpy(to, head.data(), head.size());
        to += head.size();
        std::memcpy(to, fields.data(), fields.size());
        to += fields.size();
        std::memcpy(to, content.data() + pos, len);
        if (corrupt)
            to[len / 2] ^= 0x5a;
        std::memset(to + len, 0, P2P_DATA_TAIL_LEN);
    });
}

inline int32_t await_head(Conn *c)
{
    c->reading_rest = false;
    const int32_t rc = ptl_recv_cmd(c->device, c->cmd.data(), P2P_CMD_HEAD_LEN);
    if (rc != 0)
        end(c);
    return rc;
}

// A whole command is in. False when the connection ended.
inline bool handle(Conn *c)
{
    const uint8_t type = static_cast<uint8_t>(c->cmd[8]);
    switch (type) {
    case P2P_CMD_INTERESTED: {
        // One range block of the whole file: eight bytes of position and
        // eight of length.
        Writer body;
        body.u8(0).u32(1).u8(0x88).u64(0).u64(g_state->config.content.size());
        return send(c, Writer::cmd(P2P_CMD_INTERESTED_RESP, body)) &&
               send(c, Writer::cmd(P2P_CMD_UNCHOKE, Writer()));
    }
    case P2P_CMD_REQUEST: {
        g_counters.requests.fetch_add(1);
        if (g_counters.closed.load() != 0)
            g_counters.requests_after_close.fetch_add(1);
        if (c->cmd.size() < 26) {
            g_counters.bad_commands.fetch_add(1);
            end(c);
            return false;
        }
        const uint64_t pos = le(c->cmd, 10, 8);
        const uint64_t len = le(c->cmd, 18, 8);
        const uint64_t size = g_state->config.content.size();
        if (len == 0 || len > P2P_MAX_DATA_LEN || pos >= size || len > size - pos) {
            g_counters.bad_commands.fetch_add(1);
            end(c);
            return false;
        }
        if (!g_state->released) {
            c->held.emplace_back(pos, len);
            return true;
        }
        return answer_request(c, pos, len);
    }
    case P2P_CMD_CANCEL: {
        g_counters.cancels.fetch_add(1);
        // Answers not yet on their way are dropped; the answer closes the
        // cancel.
        free_queue(c);
        c->held.clear();
        return send(c, Writer::cmd(P2P_CMD_CANCEL_RESP, Writer()));
    }
    default:
        return true;  // keepalives, answers and the rest need nothing
    }
}

inline int32_t on_connect(PTL_DEVICE *, int32_t) { return 0; }

inline int32_t on_send(PTL_DEVICE *device, int32_t errcode, uint32_t)
{
    Conn *c = conn_of(device);
    if (c == nullptr || c->dead)
        return 0;
    c->in_flight = false;
    if (errcode != 0) {
        end(c);
        return 0;
    }
    send_next(c);
    return 0;
}

inline int32_t on_recv_cmd(PTL_DEVICE *device, int32_t errcode, uint32_t)
{
    Conn *c = conn_of(device);
    if (c == nullptr || c->dead)
        return 0;
    if (errcode != 0) {
        end(c);
        return 0;
    }
    if (!c->reading_rest) {
        const uint64_t length = le(c->cmd, 4, 4);
        if (le(c->cmd, 0, 4) <= 50 || length < 1 || length + 8 > P2P_CMD_MAX_TOTAL) {
            g_counters.bad_commands.fetch_add(1);
            end(c);
            return 0;
        }
        const uint32_t total = static_cast<uint32_t>(length + 8);
        c->cmd.resize(total);
        if (total > P2P_CMD_HEAD_LEN) {
            c->reading_rest = true;
            if (ptl_recv_cmd(c->device, c->cmd.data() + P2P_CMD_HEAD_LEN, total - P2P_CMD_HEAD_LEN) != 0)
                end(c);
            return 0;
        }
    }
    if (handle(c)) {
        c->cmd.resize(P2P_CMD_HEAD_LEN);
        await_head(c);
    }
    return 0;
}

inline int32_t on_recv_other(PTL_DEVICE *device, int32_t, uint32_t)
{
    // This side receives commands only.
    Conn *c = conn_of(device);
    if (c != nullptr && !c->dead)
        end(c);
    return 0;
}

inline int32_t on_close(PTL_DEVICE *device)
{
    Conn *c = conn_of(device);
    if (c != nullptr)
        forget(c);
    return 0;
}

inline const PTL_CALLBACK_TABLE kCallbacks = {on_connect, on_send, on_recv_cmd, on_recv_other, on_recv_other,
                                              on_close};

// The first command of an incoming connection.
inline int32_t on_accept(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len)
{
    HANDSHAKE_CMD hs{};
    if (g_state == nullptr || cmd_len < P2P_CMD_HEAD_LEN || static_cast<uint8_t>(cmd[8]) != P2P_CMD_HANDSHAKE ||
        extract_handshake_cmd(cmd, cmd_len, &hs) != 0 || hs.file_size != g_state->config.content.size()) {
        g_counters.bad_commands.fetch_add(1);
        return -1;  // the transfer layer drops the connection
    }
    PTL_DEVICE *device = ptl_accept_take_device(accept_data);
    if (device == nullptr)
        return -1;
    auto *c = new Conn;
    c->device = device;
    g_state->conns.insert(c);
    ptl_device_set_owner(device, c, &kCallbacks);
    g_counters.connections.fetch_add(1);
    if (device->connect_type >= 0 && device->connect_type < 32)
        g_counters.connect_types.fetch_or(1u << device->connect_type);

    Writer body;
    const std::string &id = g_state->config.peerid;
    body.u8(P2P_HANDSHAKE_OK).u32(P2P_PEERID_LEN).bytes(id.data(), P2P_PEERID_LEN);
    body.u32(1).u64(0).u64(0).u8(1).zeros(16).u32(P2P_CAPABILITY).u32(4).u8(0).u32(0);
    if (send(c, Writer::cmd(P2P_CMD_HANDSHAKE_RESP, body)))
        await_head(c);
    return 0;
}

// Releases the held requests once the hold file exists.
inline int32_t on_hold_timer(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == MSG_RESULT_CANCELLED || g_state == nullptr || g_state->released)
        return 0;
    std::error_code ec;
    if (!std::filesystem::exists(g_state->config.hold_file, ec))
        return 0;
    g_state->released = true;
    const std::vector<Conn *> conns(g_state->conns.begin(), g_state->conns.end());
    for (Conn *c : conns) {
        while (g_state->conns.count(c) != 0 && !c->dead && !c->held.empty()) {
            const auto [pos, len] = c->held.front();
            c->held.pop_front();
            answer_request(c, pos, len);
        }
    }
    return 0;
}

}  // namespace detail

// On the frame thread, after init_ptl_modular: serve incoming connections.
inline int32_t start(const Config &config)
{
    detail::g_state = new detail::State;
    detail::g_state->config = config;
    detail::g_state->released = config.hold_file.empty();
    ptl_regiest_p2p_accept_func(detail::on_accept);
    if (!detail::g_state->released)
        return start_timer(detail::on_hold_timer, MSG_NOTICE_FOREVER, 50, 0, nullptr, &detail::g_state->hold_timer);
    return 0;
}

// On the frame thread, before uninit_ptl_modular: ends every connection.
inline void stop()
{
    if (detail::g_state == nullptr)
        return;
    ptl_regiest_p2p_accept_func(nullptr);
    if (detail::g_state->hold_timer >= 0)
        cancel_timer(detail::g_state->hold_timer);
    const std::vector<detail::Conn *> conns(detail::g_state->conns.begin(), detail::g_state->conns.end());
    for (detail::Conn *c : conns) {
        if (detail::g_state->conns.count(c) != 0 && !c->dead)
            detail::end(c);
    }
}

inline const Counters &counters() { return detail::g_counters; }

}  // namespace serving_peer
