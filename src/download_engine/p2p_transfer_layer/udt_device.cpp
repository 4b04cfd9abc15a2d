/*
 * Runs reliable, ordered connections over UDP datagrams. Bytes to send go from udt_device_send
 * into a waiting queue, through the window into a sent list, and are released by acknowledgements;
 * received packets are stored by sequence number and copied into the owner's pending receive. One
 * timer per device first repeats the syn and, once connected, drives sending, retransmission,
 * acknowledgements and the timeout check. Completions reach the owner through zero-delay timers,
 * not from inside the call that caused them. All devices share one module record without locks, so
 * calls must come from one thread.
 */
#include "download_engine/p2p_transfer_layer/udt_device.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/udt_rtt.h"

namespace {

// ---- Serial-number arithmetic: sequence and packet numbers wrap at 2^32 ----

bool seq_lt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
// The difference is read as signed, so the order survives the wrap: for a = 0xFFFFFFFF and b = 1
// it is 0xFFFFFFFE, or -2, and a counts as the earlier one. A plain comparison would say the
// opposite.
bool seq_le(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }
bool seq_gt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
uint32_t seq_max(uint32_t a, uint32_t b) { return seq_gt(b, a) ? b : a; }

// Stored packets lie within one receive window of each other, so the serial
// order is a consistent order among them.
struct SeqLess {
    bool operator()(uint32_t a, uint32_t b) const { return seq_lt(a, b); }
};

}  // namespace

// A packet queued or sent and not yet acknowledged. The buffer holds the
// 33-byte header and the data; one reference belongs to the queue, one to
// every send still in progress, and the last one frees it.
struct UDT_SEND_PACKET {
    // From mw_malloc, with the data starting at offset 33; packet_unref frees it.
    char *buffer = nullptr;
    uint32_t total_len = 0;
    // Given by window_pump at the first send, like the packet number. Both stay the same when the
    // packet is sent again.
    uint32_t seq = 0;
    uint32_t data_len = 0;
    // Above 0, the packet no longer feeds the round-trip estimate or the growth of the congestion
    // window (release_packet).
    uint32_t retransmit_count = 0;
    uint32_t ack_count = 0;  // acknowledgements seen while first in the sent list
    uint32_t send_time = 0;
    uint32_t packet_number = 0;
    int32_t refs = 1;
};

// A received data packet, kept in the UDP buffer it arrived in until its
// bytes are handed over.
struct UDT_RECV_PACKET {
    uint32_t seq = 0;
    // Goes back through the I/O's free_udp_buffer. `data` points into it and is invalid from then
    // on.
    char *udp_buffer = nullptr;
    const char *data = nullptr;
    uint32_t data_len = 0;
    uint32_t packet_number = 0;
};

namespace {

// Kinds of posted notices to the owner.
constexpr int32_t NOTICE_CONNECT = 0;
constexpr int32_t NOTICE_SEND = 1;
// Must stay the highest kind: the mode is added to it, and the tests for kind >= NOTICE_RECV pick
// out the receive notices by that.
constexpr int32_t NOTICE_RECV = 2;  // + receive mode

}  // namespace

// A completion posted to the owner as an immediate message; detached from
// its device when the device closes first.
struct UDT_NOTICE {
    // Null once the device is closing; notice_fired then just deletes the record.
    UDT_DEVICE *device = nullptr;
    int32_t kind = 0;
    int32_t result = 0;
    uint32_t bytes = 0;
    int32_t id = -1;
};

// One end of a connection. On the send side acked_seq is followed by send_seq; on the receive side
// read_seq is followed by recv_seq, and recv_window is the room after that. Bytes received in
// order shrink the window and bytes handed over widen it again, so while connected recv_seq -
// read_seq + recv_window stays at UDT_INITIAL_RECV_WINDOW.
struct UDT_DEVICE {
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    uint32_t remote_hash = 0;
    int32_t state = UDT_STATE_IDLE;
    void *owner = nullptr;
    uint32_t retry_count = 0;
    uint32_t remote_ip = 0;
    uint16_t remote_udp_port = 0;
    // Set as soon as an address is known. Without it udt_device_close sends no reset.
    bool has_remote = false;

    // The smaller of the peer's window and the congestion window, counted from acked_seq.
    uint32_t usable_window = 0;
    uint32_t remote_window = 0;
    uint32_t recv_window = UDT_INITIAL_RECV_WINDOW;
    uint32_t send_seq = 0;
    uint32_t acked_seq = 0;
    uint32_t recv_seq = 0;
    SLOW_START_CCA cca{};
    RTT_RECORD rtt{};

    std::deque<UDT_SEND_PACKET *> waiting;
    // In sequence order, because window_pump appends at the back and nothing is put in elsewhere.
    // process_ack and retransmit stop early on the strength of that.
    std::list<UDT_SEND_PACKET *> sent;

    // Pending receive of the owner.
    bool recv_pending = false;
    int32_t recv_mode = UDT_RECV_CMD;
    char *recv_buffer = nullptr;
    uint32_t recv_wanted = 0;
    uint32_t recv_copied = 0;
    uint32_t read_seq = 0;  // next byte to hand to the owner
    // Keyed by the first byte's sequence number. A packet stays here after recv_seq has passed it,
    // until the owner has taken its bytes.
    std::map<uint32_t, UDT_RECV_PACKET, SeqLess> recv_set;

    int32_t timer_id = -1;  // syn timer while connecting, the tick when connected
    bool ack_pending = false;
    uint32_t ack_due = 0;
    uint32_t last_recv_time = 0;
    uint32_t last_send_time = 0;
    uint32_t next_packet_number = 1;
    // One past the last packet received in order, and the base of the bitmap in send_ack.
    uint32_t first_missing_pn = 1;
    uint32_t highest_pn = 1;
    // Goes out in acknowledgements as max_seq_seen, by which the peer picks the packet whose round
    // trip it measures.
    uint32_t highest_seq_seen = 0;

    bool send_pending = false;
    uint32_t pending_send_size = 0;
    // Set while a receive notice is on its way; udt_device_deliver hands over nothing more until
    // it has fired.
    bool recv_notice_posted = false;
    bool timeout_notice_posted = false;
    // Posted but not yet fired, so that closing the device can detach and cancel them.
    std::vector<UDT_NOTICE *> notices;
    bool managed = false;
};

namespace {

// ---- Default surroundings: the frame's clock and timers ----

uint32_t frame_now(void *) { return asyn_frame_now_ms(); }

// The sender in use until udt_set_io installs another. Its non-zero result leaves the buffer with
// the caller.
int32_t no_socket_sendto(void *, const char *, uint32_t, uint32_t, uint16_t, UDT_SEND_DONE_FN, void *)
{
    return UDT_ERR_NOT_AVAILABLE;
}

void heap_free_udp_buffer(void *, char *buffer) { mw_free(buffer); }

// Carries the callback through the frame's single user pointer. The handler deletes it on the last
// call, or frame_start_timer does when the timer fails to start.
struct FrameTimer {
    UDT_TIMER_FN fn;
    void *arg;
};

int32_t frame_timer_handler(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t, int32_t)
{
    auto *t = static_cast<FrameTimer *>(info->user_data);
    // Copied out first, because the record may be deleted before the callback runs.
    const UDT_TIMER_FN fn = t->fn;
    void *arg = t->arg;
    // The last callback of the message (one-shot expiry or cancellation)
    // releases the record; a repeating timer reports -1 remaining forever.
    if (remaining == 0)
        delete t;
    fn(arg, result == MSG_RESULT_CANCELLED ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT);
    return 0;
}

int32_t frame_start_timer(void *, uint32_t timeout_ms, int16_t count, UDT_TIMER_FN fn, void *arg, int32_t *id)
{
    auto *t = new (std::nothrow) FrameTimer{fn, arg};
    if (t == nullptr)
        return UDT_ERR_OUT_OF_MEMORY;
    const int32_t rc = start_timer(frame_timer_handler, count, timeout_ms, 0, t, id);
    if (rc != 0)
        delete t;
    return rc;
}

void frame_cancel_timer(void *, int32_t id) { cancel_timer(id); }

// ---- Module state ----

struct DeviceKey {
    uint16_t local_port;
    uint16_t remote_port;
    uint32_t remote_hash;
    // Compares the members in the order declared, which gives the map its ordering. The hash keeps
    // apart peers that use the same pair of ports.
    auto operator<=>(const DeviceKey &) const = default;
};

// State shared by all devices. The map holds plain pointers to the devices added with
// udt_add_device; uninit_udt_modular closes those still in it.
struct UdtModule {
    bool started = false;
    UDT_IO io = udt_default_io();
    UDT_OWNER_FUNCS owner{};
    UDT_ACCEPT_FN accept = nullptr;
    std::map<DeviceKey, UDT_DEVICE *> devices;
    uint16_t port_counter = 0;
    uint32_t seq_base = 0;
    uint32_t local_hash = 0;
    bool udp_buffer_low = false;
};

UdtModule &udt() {
    static UdtModule m;
    return m;
}

// The transport's own clock (the installed I/O's, not the frame's).
uint32_t udt_now_ms() { return udt().io.now_ms(udt().io.ctx); }

// Built from the device's current fields, so ports and hash must not change while the device is in
// the map, or udt_remove_device would miss its entry.
DeviceKey key_of(const UDT_DEVICE *d) { return DeviceKey{d->local_port, d->remote_port, d->remote_hash}; }

// ---- Sending ----

void free_control_buffer(void *token) { mw_free(token); }

// One control packet (syn, reset, keepalive, acknowledgement) in a buffer of
// its own, released when its send has ended.
template <typename Build>
int32_t send_control(uint32_t size, uint32_t ip, uint16_t port, Build build)
{
    void *block = nullptr;
    if (mw_malloc(size, &block) != 0 || block == nullptr)
        return UDT_ERR_OUT_OF_MEMORY;
    char *buffer = static_cast<char *>(block);
    uint32_t len = size;
    // The builder gets the size as its limit and may lower it to the bytes actually written.
    int32_t rc = build(buffer, &len);
    if (rc == 0) {
        const UDT_IO &io = udt().io;
        // A started send owns the buffer and releases it through free_control_buffer. A sendto
        // that fails must not run that callback too, because the buffer is freed below.
        rc = io.sendto(io.ctx, buffer, len, ip, port, free_control_buffer, buffer);
        if (rc == 0)
            return 0;
    }
    mw_free(buffer);
    return rc;
}

// The packet may be gone after this call. One whose send is still in progress outlives its removal
// from the queue and is freed by packet_send_done.
void packet_unref(UDT_SEND_PACKET *p)
{
    if (--p->refs == 0) {
        mw_free(p->buffer);
        delete p;
    }
}

void packet_send_done(void *token) { packet_unref(static_cast<UDT_SEND_PACKET *>(token)); }

// Runs before the first send and before each resend: the acknowledgement and window are taken
// fresh, while sequence and packet number keep their values.
int32_t write_data_head(const UDT_DEVICE *d, UDT_SEND_PACKET *p)
{
    UDT_DATA_CMD head{};
    head.source_port = d->local_port;
    head.target_port = d->remote_port;
    head.peerid_hash = udt().local_hash;
    head.seq_num = p->seq;
    head.ack_num = d->recv_seq;
    head.window_size = d->recv_window;
    head.data_len = p->data_len;
    head.packet_number = p->packet_number;
    return udt_build_data_head(p->buffer, p->total_len, &head);
}

void send_packet(UDT_DEVICE *d, UDT_SEND_PACKET *p)
{
    const UDT_IO &io = udt().io;
    // Taken before the call, since the send may complete inside it and drop its reference at once.
    // On failure a plain decrement is enough, as the queue still holds its own reference.
    ++p->refs;
    if (io.sendto(io.ctx, p->buffer, p->total_len, d->remote_ip, d->remote_udp_port, packet_send_done, p) != 0)
        --p->refs;  // not started: the retransmission timer tries again
    d->last_send_time = udt_now_ms();
}

// Reset and NAT keepalive differ in the type byte alone. The packet is a copy of its own, so the
// device may be deleted right after the call.
int32_t send_reset_type(const UDT_DEVICE *d, uint8_t type)
{
    UDT_RESET_CMD cmd{};
    cmd.type = type;
    cmd.source_port = d->local_port;
    cmd.target_port = d->remote_port;
    cmd.peerid_hash = udt().local_hash;
    return send_control(UDT_RESET_CMD_LEN, d->remote_ip, d->remote_udp_port, [&](char *buffer, uint32_t *len) {
        return udt_build_reset_cmd(buffer, *len, &cmd);
    });
}

// send_seq does not move before establish, so each repeat of the syn carries the same sequence
// number.
int32_t send_syn(UDT_DEVICE *d, uint32_t flag)
{
    const int32_t rc = udt_send_syn_cmd(flag, d->send_seq, d->recv_seq, d->recv_window, d->local_port,
                                        d->remote_port, d->remote_ip, d->remote_udp_port);
    d->last_send_time = udt_now_ms();
    return rc;
}

// The acknowledgement: cumulative receive sequence, window, and a bitmap of
// the packets held from the first missing packet number to the highest one
// received, cut to what a receiver decodes.
int32_t send_ack(UDT_DEVICE *d)
{
    UDT_ACK_CMD cmd{};
    cmd.source_port = d->local_port;
    cmd.target_port = d->remote_port;
    cmd.peerid_hash = udt().local_hash;
    cmd.window_size = d->recv_window;
    cmd.seq_num = d->send_seq;
    cmd.ack_num = d->recv_seq;
    cmd.max_seq_seen = d->highest_seq_seen;
    cmd.bitmap_base = d->first_missing_pn;
    // With packet 5 missing and 6 and 8 held, first_missing_pn is 5 and highest_pn 8: four bits,
    // of which bits 1 and 3 are set, giving the byte 0x50 and a packet of 38 bytes. With no gap
    // the count stays 0.
    if (!d->recv_set.empty() && seq_gt(d->highest_pn, d->first_missing_pn)) {
        cmd.bit_count = std::min<uint32_t>(d->highest_pn - d->first_missing_pn + 1, UDT_ACK_MAX_BITS);
        for (const auto &[seq, r] : d->recv_set) {
            // Packets already in order but not yet handed over lie below the base; their unsigned
            // difference wraps to a huge value and fails the test below.
            const uint32_t i = r.packet_number - d->first_missing_pn;
            if (i < cmd.bit_count)
                cmd.bitmap[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
    }
    const uint32_t size = UDT_ACK_CMD_HEAD_LEN + (cmd.bit_count + 7) / 8;
    const int32_t rc = send_control(size, d->remote_ip, d->remote_udp_port, [&](char *buffer, uint32_t *len) {
        return udt_build_ack_cmd(buffer, *len, &cmd, len);
    });
    d->last_send_time = udt_now_ms();
    d->ack_pending = false;
    return rc;
}

// ---- Notices to the owner ----

void notice_fired(void *arg, int32_t result)
{
    auto *n = static_cast<UDT_NOTICE *>(arg);
    UDT_DEVICE *d = n->device;
    // The device is closing or already deleted, so the record is all that may be touched.
    if (result == MSG_RESULT_CANCELLED || d == nullptr) {
        delete n;
        return;
    }
    // Off the list before the delete, or closing the device would later reach a freed record.
    std::erase(d->notices, n);
    const int32_t kind = n->kind;
    const int32_t code = n->result;
    const uint32_t bytes = n->bytes;
    delete n;
    // Cleared before the callback, so that a udt_device_recv made inside it can deliver stored
    // data right away.
    if (kind >= NOTICE_RECV)
        d->recv_notice_posted = false;
    if (code == UDT_ERR_CONNECTION_TIMEOUT)
        d->timeout_notice_posted = false;
    void *owner = d->owner;
    // The callback may close the device: nothing touches it afterwards.
    const UDT_OWNER_FUNCS &f = udt().owner;
    switch (kind) {
    case NOTICE_CONNECT:
        if (f.connect_done != nullptr)
            f.connect_done(owner, code);
        break;
    case NOTICE_SEND:
        if (f.send_done != nullptr)
            f.send_done(owner, code, bytes);
        break;
    case NOTICE_RECV + UDT_RECV_DATA:
        if (f.recv_data_done != nullptr)
            f.recv_data_done(owner, code, bytes);
        break;
    case NOTICE_RECV + UDT_RECV_DISCARD:
        if (f.recv_discard_done != nullptr)
            f.recv_discard_done(owner, code, bytes);
        break;
    default:
        if (f.recv_cmd_done != nullptr)
            f.recv_cmd_done(owner, code, bytes);
        break;
    }
}

// Queues a completion as a one-shot timer of 0 ms, so the owner's callback, which may close the
// device, does not run in the middle of the caller's work. On failure nothing is queued and the
// flags stay as they were.
int32_t post_notice(UDT_DEVICE *d, int32_t kind, int32_t result, uint32_t bytes)
{
    auto *n = new (std::nothrow) UDT_NOTICE{d, kind, result, bytes, -1};
    if (n == nullptr)
        return UDT_ERR_OUT_OF_MEMORY;
    const UDT_IO &io = udt().io;
    const int32_t rc = io.start_timer(io.ctx, 0, 1, notice_fired, n, &n->id);
    if (rc != 0) {
        delete n;
        return rc;
    }
    // Relies on start_timer not firing the notice from inside the call: notice_fired would already
    // have deleted the record that is listed here.
    d->notices.push_back(n);
    if (kind >= NOTICE_RECV)
        d->recv_notice_posted = true;
    if (result == UDT_ERR_CONNECTION_TIMEOUT)
        d->timeout_notice_posted = true;
    return 0;
}

// Does nothing when no timer runs. The cancellation callback leaves the device alone, so the
// device may be deleted afterwards.
void udt_device_stop_timer(UDT_DEVICE *d)
{
    if (d->timer_id >= 0) {
        const UDT_IO &io = udt().io;
        io.cancel_timer(io.ctx, d->timer_id);
        d->timer_id = -1;
    }
}

void device_timer_fired(void *arg, int32_t result);

// Stops the old timer first, as the device has room for one id. When the start fails, no timer is
// left running.
int32_t start_device_timer(UDT_DEVICE *d, uint32_t period_ms)
{
    udt_device_stop_timer(d);
    const UDT_IO &io = udt().io;
    int32_t id = -1;
    const int32_t rc = io.start_timer(io.ctx, period_ms, MSG_NOTICE_FOREVER, device_timer_fired, d, &id);
    if (rc == 0)
        d->timer_id = id;
    return rc;
}

// ---- Send side ----

void check_send_done(UDT_DEVICE *d)
{
    // A send counts as done when fewer than UDT_SEND_DONE_PACKETS packets are queued or
    // unacknowledged, not when all have arrived. If the notice cannot be posted, send_pending
    // stays set and the next released packet tries again.
    if (d->send_pending && d->waiting.size() + d->sent.size() < UDT_SEND_DONE_PACKETS) {
        if (post_notice(d, NOTICE_SEND, 0, d->pending_send_size) == 0)
            d->send_pending = false;
    }
}

// Sends queued packets while the next one fits into the usable window.
void window_pump(UDT_DEVICE *d)
{
    while (!d->waiting.empty()) {
        UDT_SEND_PACKET *p = d->waiting.front();
        const uint32_t in_flight = d->send_seq - d->acked_seq;
        // The first test keeps the subtraction from wrapping after the window has shrunk below
        // what is in flight. With a window of 3000 and 1407 bytes in flight, 1593 are left and a
        // full packet fits; then 186 are left and the loop stops.
        if (in_flight > d->usable_window || p->data_len > d->usable_window - in_flight)
            break;
        // Numbers are given out at the moment of sending, so they follow the queue order without
        // gaps.
        p->seq = d->send_seq;
        p->packet_number = d->next_packet_number;
        write_data_head(d, p);
        p->send_time = udt_now_ms();
        d->waiting.pop_front();
        d->sent.push_back(p);
        d->send_seq += p->data_len;
        ++d->next_packet_number;
        send_packet(d, p);
    }
}

// Sends a packet again with the current acknowledgement and window. A packet
// whose previous send is still in progress is not rewritten under it.
bool resend_packet(UDT_DEVICE *d, UDT_SEND_PACKET *p)
{
    if (p->refs > 1)
        return false;
    write_data_head(d, p);
    ++p->retransmit_count;
    p->send_time = udt_now_ms();
    // Starts the count afresh: it takes another UDT_FAST_RESEND_ACKS acknowledgements before the
    // packet is fast-resent again.
    p->ack_count = 0;
    // The rewritten header carries the current receive sequence, so a delayed acknowledgement is
    // no longer owed.
    d->ack_pending = false;
    send_packet(d, p);
    return true;
}

void release_packet(UDT_DEVICE *d, UDT_SEND_PACKET *p, uint32_t max_seq_seen, bool sample)
{
    // After a resend it is unknown which copy was acknowledged, so such a packet gives no
    // round-trip sample. Of the others, just the one that the peer names as its highest is timed.
    if (p->retransmit_count == 0) {
        if (sample && p->seq == max_seq_seen)
            rtt_update(&d->rtt, static_cast<int32_t>(udt_now_ms() - p->send_time));
        rtt_reset_retransmit(&d->rtt);
        udt_handle_package_acked(&d->cca);
    }
    // Drops the queue's reference; the caller has already taken the packet off the sent list.
    packet_unref(p);
    check_send_done(d);
}

// Acknowledgement A with window W from a peer that has seen up to E from us;
// the bitmap (when given) names packets held beyond A.
int32_t process_ack(UDT_DEVICE *d, uint32_t ack, uint32_t window, uint32_t max_seq_seen, uint32_t peer_send_seq,
                    const UDT_ACK_CMD *bitmap, bool sample)
{
    if (d->state != UDT_STATE_CONNECTED)
        return -1;
    // Done before the checks below, so even an outdated acknowledgement counts as a sign of life.
    d->highest_seq_seen = seq_max(d->highest_seq_seen, peer_send_seq);
    d->last_recv_time = udt_now_ms();
    // Refuses an acknowledgement that goes back, one that pulls the window's right edge back, and
    // one for bytes never sent. With 1000 acknowledged and a window of 5000 the edge is 6000; 2000
    // with a window of 3000 would move it to 5000 and is taken as out of date.
    if (seq_lt(ack, d->acked_seq) || seq_lt(ack + window, d->acked_seq + d->remote_window) ||
        seq_gt(ack, d->send_seq))
        return -1;
    while (!d->sent.empty()) {
        UDT_SEND_PACKET *p = d->sent.front();
        // A packet must be covered to its last byte; one covered in part stays in the list.
        if (!seq_le(p->seq + p->data_len, ack))
            break;
        d->sent.pop_front();
        release_packet(d, p, max_seq_seen, sample);
    }
    if (bitmap != nullptr && bitmap->bit_count > 0) {
        // Each packet still outstanding is matched to its own bit by packet
        // number, so packets released earlier leave no misalignment.
        for (auto it = d->sent.begin(); it != d->sent.end();) {
            UDT_SEND_PACKET *p = *it;
            // Numbers below the base wrap to huge values and so fail the range test.
            const uint32_t i = p->packet_number - bitmap->bitmap_base;
            if (i < bitmap->bit_count && (bitmap->bitmap[i / 8] & (0x80u >> (i % 8))) != 0) {
                it = d->sent.erase(it);
                release_packet(d, p, max_seq_seen, sample);
            } else {
                ++it;
            }
        }
    }
    d->acked_seq = ack;
    d->remote_window = window;
    // Worked out after the releases above, so that their effect on the congestion window counts.
    // Packets still waiting go out with the next tick or the next udt_device_send.
    d->usable_window = std::min(window, udt_get_cur_congestion_window(&d->cca));
    if (!d->sent.empty()) {
        UDT_SEND_PACKET *first = d->sent.front();
        // Each accepted acknowledgement that leaves the same packet first in the list hints that
        // it was lost. At UDT_FAST_RESEND_ACKS of them it is sent again without waiting for its
        // timeout.
        if (++first->ack_count >= UDT_FAST_RESEND_ACKS && resend_packet(d, first))
            udt_handle_package_lost(&d->cca, false);
    }
    return 0;
}

void retransmit(UDT_DEVICE *d)
{
    const uint32_t now = udt_now_ms();
    const uint32_t timeout = rtt_get_retransmit_timeout(&d->rtt);
    bool resent = false;
    for (UDT_SEND_PACKET *p : d->sent) {
        // The unsigned difference stays right when the millisecond clock wraps.
        if (now - p->send_time <= timeout)
            continue;
        if (seq_lt(p->seq, d->acked_seq) || !seq_lt(p->seq, d->acked_seq + d->usable_window))
            break;
        // The call stands on the left of || so that it runs for each packet, even after one has
        // been resent.
        resent = resend_packet(d, p) || resent;
    }
    if (resent) {
        // Reported once per pass, however many packets were resent, so one burst of losses shrinks
        // the window and backs off the timeout a single time.
        udt_handle_package_lost(&d->cca, true);
        rtt_handle_retransmit(&d->rtt);
    }
}

// ---- Receive side ----

void free_recv_packet(const UDT_RECV_PACKET &r)
{
    const UDT_IO &io = udt().io;
    io.free_udp_buffer(io.ctx, r.udp_buffer);
}

// Hands contiguous received bytes to the owner's pending receive.
void udt_device_deliver(UDT_DEVICE *d)
{
    // The posted notice has to reach the owner before bytes for the next receive are copied.
    if (!d->recv_pending || d->recv_notice_posted)
        return;
    const uint32_t window_before = d->recv_window;
    auto it = d->recv_set.begin();
    while (it != d->recv_set.end() && d->recv_copied < d->recv_wanted) {
        const UDT_RECV_PACKET &r = it->second;
        const uint32_t end = r.seq + r.data_len;
        // The owner has already had all of this packet's bytes, so it is dropped.
        if (seq_le(end, d->read_seq)) {
            free_recv_packet(r);
            it = d->recv_set.erase(it);
            continue;
        }
        if (seq_gt(r.seq, d->read_seq))
            break;  // a gap: nothing beyond it is in order yet
        // A packet may be used up over several receives. With 1407 bytes at sequence 1001 and a
        // receive of 500, read_seq becomes 1501 and the packet stays; the next receive starts at
        // offset 500.
        const uint32_t offset = d->read_seq - r.seq;
        const uint32_t n = std::min(end - d->read_seq, d->recv_wanted - d->recv_copied);
        // A discarding receive may come without a buffer; its bytes are counted and skipped.
        if (d->recv_buffer != nullptr)
            std::memcpy(d->recv_buffer + d->recv_copied, r.data + offset, n);
        d->read_seq += n;
        d->recv_copied += n;
        // Handing bytes over is what gives the peer new room to send.
        d->recv_window += n;
        if (d->read_seq == end) {
            free_recv_packet(r);
            it = d->recv_set.erase(it);
        }
    }
    // A sender that saw a window too small for one packet waits for news of
    // the freed space: announce it with the next tick.
    if (window_before < UDT_MAX_DATA_LEN && d->recv_window >= UDT_MAX_DATA_LEN && !d->ack_pending) {
        d->ack_pending = true;
        d->ack_due = udt_now_ms();
    }
    // A receive completes with exactly the bytes asked for, not with fewer. If the notice cannot
    // be posted, the receive stays pending and the next delivery tries again without copying
    // anything.
    if (d->recv_copied == d->recv_wanted) {
        if (post_notice(d, NOTICE_RECV + d->recv_mode, 0, d->recv_wanted) == 0) {
            d->recv_pending = false;
            d->recv_buffer = nullptr;
        }
    }
}

// Moves the receive sequence over every stored packet that continues it.
void advance_recv_seq(UDT_DEVICE *d)
{
    // With recv_seq 1000 and packets of 100 bytes at 1000, 1100 and 1300, it moves to 1200, the
    // window shrinks by 200, and the walk stops at the gap before 1300.
    for (const auto &[seq, r] : d->recv_set) {
        if (seq_gt(r.seq, d->recv_seq))
            break;
        const uint32_t end = r.seq + r.data_len;
        if (seq_gt(end, d->recv_seq)) {
            // Limited to the window left, so the unsigned value cannot wrap below 0.
            d->recv_window -= std::min(end - d->recv_seq, d->recv_window);
            d->recv_seq = end;
            d->first_missing_pn = r.packet_number + 1;
        }
    }
}

// Makes the connection usable on both sides: the connecting one calls it on the syn answer, the
// passive one on the acknowledgement of its answer. recv_seq and remote_window must be set before,
// as the read position and the usable window are taken from them.
int32_t establish(UDT_DEVICE *d)
{
    udt_init_slow_start_cca(&d->cca, UDT_MAX_DATA_LEN);
    rtt_init(&d->rtt);
    d->send_seq += 1;  // the syn's byte
    d->acked_seq = d->send_seq;
    d->read_seq = d->recv_seq;
    d->next_packet_number = 1;
    d->first_missing_pn = 1;
    d->highest_pn = 1;
    d->ack_pending = false;
    d->last_recv_time = udt_now_ms();
    d->last_send_time = 0;
    d->usable_window = std::min(d->remote_window, udt_get_cur_congestion_window(&d->cca));
    // Replaces the syn timer with the periodic tick. Without a tick nothing would be
    // retransmitted, so a failure here closes the connection and is reported as the result of the
    // connect.
    const int32_t rc = start_device_timer(d, UDT_TICK_MS);
    if (rc != 0) {
        d->state = UDT_STATE_CLOSED;
        post_notice(d, NOTICE_CONNECT, rc, 0);
        return rc;
    }
    d->state = UDT_STATE_CONNECTED;
    post_notice(d, NOTICE_CONNECT, 0, 0);
    return 0;
}

void tick(UDT_DEVICE *d)
{
    // Data goes first: it moves last_send_time, which can make the keepalive needless, and a
    // resend settles a pending acknowledgement.
    window_pump(d);
    retransmit(d);
    const uint32_t now = udt_now_ms();
    if (now - d->last_send_time >= UDT_KEEPALIVE_MS) {
        send_reset_type(d, UDT_NAT_KEEPALIVE_CMD_TYPE);
        d->last_send_time = now;
    }
    if (d->ack_pending && seq_le(d->ack_due, now))
        send_ack(d);
    // The connection stays open; the owner is told through its command-receive callback and
    // decides. Once that notice has fired, the next tick posts another if the peer is still
    // silent.
    if (now - d->last_recv_time >= UDT_CONNECTION_TIMEOUT_MS && !d->timeout_notice_posted)
        post_notice(d, NOTICE_RECV + UDT_RECV_CMD, UDT_ERR_CONNECTION_TIMEOUT, 0);
}

void syn_expired(UDT_DEVICE *d)
{
    // Counts expiries of the repeating syn timer. The first syn went out before any of them, so
    // UDT_SYN_MAX_EXPIRY timer-driven syns are sent in all, and the expiry after the last one ends
    // the attempt.
    ++d->retry_count;
    if (d->retry_count < UDT_SYN_MAX_EXPIRY) {
        send_syn(d, d->state == UDT_STATE_PASSIVE_CONNECTING ? UDT_SYN_FLAG_ANSWER : UDT_SYN_FLAG_CONNECT);
        return;
    }
    udt_device_stop_timer(d);
    d->state = UDT_STATE_CLOSED;
    post_notice(d, NOTICE_CONNECT, -1, 0);
}

void device_timer_fired(void *arg, int32_t result)
{
    if (result == MSG_RESULT_CANCELLED)
        return;  // the device may be gone already
    auto *d = static_cast<UDT_DEVICE *>(arg);
    if (d->state == UDT_STATE_CONNECTED)
        tick(d);
    else if (d->state == UDT_STATE_CONNECTING || d->state == UDT_STATE_PASSIVE_CONNECTING)
        syn_expired(d);
}

// The device an incoming packet belongs to: its key is the packet's remote
// port, its local port and its sender's hash. Once connected, only the
// connection's remote address and port may speak for it.
int32_t find_for_packet(uint16_t source_port, uint16_t target_port, uint32_t hash, uint32_t ip, uint16_t port,
                        UDT_DEVICE **out)
{
    // The ports swap roles: the packet's target port is our local port, and its source port is our
    // remote one.
    UDT_DEVICE *d = udt_find_device(target_port, source_port, hash);
    if (d == nullptr)
        return UDT_ERR_NO_DEVICE;
    if (d->state == UDT_STATE_CONNECTED && (ip != d->remote_ip || port != d->remote_udp_port))
        return UDT_ERR_WRONG_SOURCE;
    *out = d;
    return 0;
}

// Empties the device without deleting it or taking it out of the map. A packet still being sent
// lives on until its send is done.
void free_device_contents(UDT_DEVICE *d)
{
    udt_device_stop_timer(d);
    const UDT_IO &io = udt().io;
    for (UDT_NOTICE *n : d->notices) {
        // Detached before the cancel, as the callback that deletes the notice may run inside it or
        // after the device is gone. That callback leaves the list alone, so this loop stays valid.
        n->device = nullptr;
        io.cancel_timer(io.ctx, n->id);
    }
    d->notices.clear();
    for (UDT_SEND_PACKET *p : d->waiting)
        packet_unref(p);
    d->waiting.clear();
    for (UDT_SEND_PACKET *p : d->sent)
        packet_unref(p);
    d->sent.clear();
    for (const auto &[seq, r] : d->recv_set)
        free_recv_packet(r);
    d->recv_set.clear();
}

}  // namespace

// ---- Surroundings and registration ----

UDT_IO udt_default_io()
{
    return UDT_IO{nullptr, frame_now, no_socket_sendto, heap_free_udp_buffer, frame_start_timer, frame_cancel_timer};
}

int32_t udt_set_io(const UDT_IO *io)
{
    // The functions are called without a null test elsewhere, so each must be there; the context
    // may be null.
    if (io == nullptr || io->now_ms == nullptr || io->sendto == nullptr || io->free_udp_buffer == nullptr ||
        io->start_timer == nullptr || io->cancel_timer == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    // Timer ids and kept UDP buffers belong to the I/O they came from, so it cannot be exchanged
    // under managed devices.
    if (!udt().devices.empty())
        return UDT_ERR_BUSY;
    udt().io = *io;
    return 0;
}

// The table is copied, and null clears it. Each function is tested before its call, so an owner
// may leave some out.
void udt_set_owner_funcs(const UDT_OWNER_FUNCS *funcs) { udt().owner = funcs != nullptr ? *funcs : UDT_OWNER_FUNCS{}; }

void udt_set_accept_func(UDT_ACCEPT_FN fn) { udt().accept = fn; }

// ---- Module ----

int32_t init_udt_modular()
{
    UdtModule &m = udt();
    // A second call keeps the running counters and the hash.
    if (m.started)
        return 0;
    std::random_device rd;
    // Random starting points make it unlikely that a new run repeats the port and sequence numbers
    // of the one before.
    m.port_counter = static_cast<uint16_t>(rd());
    m.seq_base = rd();
    // Room for the 16 characters that the hash reads, and a terminator.
    char peerid[17] = {};
    get_peerid(peerid, sizeof(peerid));
    m.local_hash = udt_hash_peerid(peerid);
    m.udp_buffer_low = false;
    m.started = true;
    return 0;
}

int32_t uninit_udt_modular()
{
    UdtModule &m = udt();
    // Starts from the first entry each time, because closing a device erases it from the map. The
    // devices are deleted here, so owners must not use their pointers afterwards.
    while (!m.devices.empty())
        udt_device_close(m.devices.begin()->second);
    m.started = false;
    return 0;
}

// Wraps from 65535 to 0 and does not look for ports in use; a clash with the same remote port and
// hash is found by udt_add_device.
uint16_t udt_generate_source_port() { return udt().port_counter++; }

// Spaces the starting numbers of successive connections UDT_SEQ_NUM_STEP apart, wrapping at 2^32.
uint32_t udt_get_seq_num()
{
    const uint32_t seq = udt().seq_base;
    udt().seq_base += UDT_SEQ_NUM_STEP;
    return seq;
}

uint32_t udt_local_peerid_hashcode() { return udt().local_hash; }

uint32_t udt_get_mtu_size() { return UDT_MTU_SIZE; }

// While this is set, udt_handle_data_cmd keeps no packet that arrives ahead of a gap.
void udt_set_udp_buffer_low(bool low) { udt().udp_buffer_low = low; }

// ---- Devices ----

int32_t udt_device_create(UDT_DEVICE **out, uint16_t local_port, uint16_t remote_port, uint32_t remote_hash,
                          void *owner)
{
    if (out == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    *out = nullptr;
    if (!udt().started)
        return UDT_ERR_NOT_INITIALISED;
    // Not yet in the map: incoming packets find the device after udt_add_device. The caller owns
    // it and gives it up through udt_device_close.
    auto *d = new (std::nothrow) UDT_DEVICE;
    if (d == nullptr)
        return UDT_ERR_OUT_OF_MEMORY;
    d->local_port = local_port;
    d->remote_port = remote_port;
    d->remote_hash = remote_hash;
    d->owner = owner;
    d->send_seq = udt_get_seq_num();
    d->acked_seq = d->send_seq;
    *out = d;
    return 0;
}

// Adding the same device twice is harmless. Another device with the same ports and hash is
// refused, and the new one then stays with the caller, unmanaged.
int32_t udt_add_device(UDT_DEVICE *device)
{
    if (device == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->managed)
        return 0;
    if (!udt().devices.emplace(key_of(device), device).second)
        return UDT_ERR_DEVICE_EXISTS;
    device->managed = true;
    return 0;
}

int32_t udt_remove_device(UDT_DEVICE *device)
{
    if (device == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->managed) {
        udt().devices.erase(key_of(device));
        device->managed = false;
    }
    return 0;
}

UDT_DEVICE *udt_find_device(uint16_t local_port, uint16_t remote_port, uint32_t remote_hash)
{
    const auto &devices = udt().devices;
    auto it = devices.find(DeviceKey{local_port, remote_port, remote_hash});
    return it == devices.end() ? nullptr : it->second;
}

// Starts the active side. The state changes after the timer has started, so a failed start leaves
// the device idle and the call can be repeated.
int32_t udt_device_connect(UDT_DEVICE *device, uint32_t ip, uint16_t port)
{
    if (device == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->state != UDT_STATE_IDLE)
        return UDT_ERR_NOT_CONNECTED;
    device->remote_ip = ip;
    device->remote_udp_port = port;
    device->has_remote = true;
    device->retry_count = 0;
    const int32_t rc = start_device_timer(device, UDT_SYN_TIMER_MS);
    if (rc != 0)
        return rc;
    device->state = UDT_STATE_CONNECTING;
    // Its result is not needed: if this syn fails to go out, the timer sends the next one.
    send_syn(device, UDT_SYN_FLAG_CONNECT);
    return 0;
}

// Starts the passive side from a received syn and answers it. The connection is complete when the
// peer's acknowledgement of that answer reaches udt_handle_ack_cmd.
int32_t udt_passive_connect(UDT_DEVICE *device, const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port)
{
    if (device == nullptr || syn == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->state != UDT_STATE_IDLE)
        return UDT_ERR_NOT_CONNECTED;
    device->remote_ip = ip;
    device->remote_udp_port = port;
    device->has_remote = true;
    device->remote_window = syn->window_size;
    // The syn takes up one sequence number: after a syn with 5000, the first data byte expected is
    // 5001.
    device->recv_seq = syn->seq_num + 1;
    device->highest_seq_seen = syn->seq_num;
    device->retry_count = 0;
    const int32_t rc = start_device_timer(device, UDT_SYN_TIMER_MS);
    if (rc != 0)
        return rc;
    device->state = UDT_STATE_PASSIVE_CONNECTING;
    send_syn(device, UDT_SYN_FLAG_ANSWER);
    return 0;
}

// May come more than once for one connection; after the first it changes nothing and returns 0.
int32_t udt_device_notify_punch_hole_success(UDT_DEVICE *device, uint32_t ip, uint16_t port)
{
    if (device == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->state != UDT_STATE_IDLE)
        return 0;
    return udt_device_connect(device, ip, port);
}

// The caller leaves the first 33 bytes of the buffer free for the header and puts its data behind
// them. On success the buffer, which must come from mw_malloc, belongs to the device; on an error
// it stays with the caller. One send may be pending at a time.
int32_t udt_device_send(UDT_DEVICE *device, char *buffer, uint32_t size)
{
    if (device == nullptr || buffer == nullptr || size <= UDT_DATA_HEAD_LEN)
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->state != UDT_STATE_CONNECTED)
        return UDT_ERR_NOT_CONNECTED;
    if (device->send_pending)
        return UDT_ERR_BUSY;
    std::vector<UDT_SEND_PACKET *> packets;
    // Fits one datagram, so the caller's buffer is sent as it is, without a copy.
    if (size <= UDT_MTU_SIZE) {
        auto *p = new (std::nothrow) UDT_SEND_PACKET;
        if (p == nullptr)
            return UDT_ERR_OUT_OF_MEMORY;
        p->buffer = buffer;
        p->total_len = size;
        p->data_len = size - UDT_DATA_HEAD_LEN;
        packets.push_back(p);
    } else {
        // Cut into packets of up to 1407 data bytes, each in a buffer of its
        // own with room for the header; the command's buffer then goes.
        for (uint32_t offset = UDT_DATA_HEAD_LEN; offset < size; offset += UDT_MAX_DATA_LEN) {
            // A size of 3000 holds 2967 data bytes, cut at offsets 33, 1440 and 2847 into 1407,
            // 1407 and 153.
            const uint32_t n = std::min(UDT_MAX_DATA_LEN, size - offset);
            void *block = nullptr;
            auto *p = new (std::nothrow) UDT_SEND_PACKET;
            if (p == nullptr || mw_malloc(UDT_DATA_HEAD_LEN + n, &block) != 0 || block == nullptr) {
                delete p;
                // Nothing has been queued yet, so the pieces made so far can go and the caller's
                // buffer is untouched.
                for (UDT_SEND_PACKET *q : packets) {
                    mw_free(q->buffer);
                    delete q;
                }
                return UDT_ERR_OUT_OF_MEMORY;
            }
            p->buffer = static_cast<char *>(block);
            p->total_len = UDT_DATA_HEAD_LEN + n;
            p->data_len = n;
            std::memcpy(p->buffer + UDT_DATA_HEAD_LEN, buffer + offset, n);
            packets.push_back(p);
        }
        mw_free(buffer);
    }
    for (UDT_SEND_PACKET *p : packets)
        device->waiting.push_back(p);
    device->send_pending = true;
    // The full size, with the 33 header bytes, is what send_done reports later.
    device->pending_send_size = size;
    window_pump(device);
    check_send_done(device);
    return 0;
}

// Asks for exactly count bytes. The buffer must stay valid until the receive notice arrives or the
// device is closed, since packets that come later are copied into it.
int32_t udt_device_recv(UDT_DEVICE *device, int32_t mode, char *buffer, uint32_t count)
{
    if (device == nullptr || count == 0 || mode < UDT_RECV_CMD || mode > UDT_RECV_DISCARD ||
        (buffer == nullptr && mode != UDT_RECV_DISCARD))
        return UDT_ERR_INVALID_ARGUMENT;
    if (device->state != UDT_STATE_CONNECTED)
        return UDT_ERR_NOT_CONNECTED;
    if (device->recv_pending)
        return UDT_ERR_BUSY;
    device->recv_pending = true;
    device->recv_mode = mode;
    device->recv_buffer = buffer;
    device->recv_wanted = count;
    device->recv_copied = 0;
    // Packets already stored may satisfy the request at once; the owner still hears of it through
    // a notice.
    udt_device_deliver(device);
    return 0;
}

// Ends the connection from any state and deletes the device. Notices still on their way are
// cancelled, so the owner gets no callback for them.
int32_t udt_device_close(UDT_DEVICE *device)
{
    if (device == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    device->state = UDT_STATE_CLOSED;
    // Must come before the delete, so that no later packet finds the device through the map.
    udt_remove_device(device);
    free_device_contents(device);
    if (device->has_remote)
        send_reset_type(device, UDT_RESET_CMD_TYPE);
    delete device;
    return 0;
}

int32_t udt_device_state(const UDT_DEVICE *device) { return device != nullptr ? device->state : -1; }

void *udt_device_owner(const UDT_DEVICE *device) { return device != nullptr ? device->owner : nullptr; }

uint32_t udt_device_send_seq(const UDT_DEVICE *device) { return device != nullptr ? device->send_seq : 0; }

// Takes plain values instead of a device, so a syn can be sent without one.
int32_t udt_send_syn_cmd(uint32_t flag, uint32_t seq_num, uint32_t ack_num, uint32_t window, uint16_t local_port,
                         uint16_t remote_port, uint32_t ip, uint16_t port)
{
    UDT_SYN_CMD cmd{};
    cmd.flag = flag;
    cmd.source_port = local_port;
    cmd.target_port = remote_port;
    cmd.peerid_hash = udt().local_hash;
    cmd.seq_num = seq_num;
    cmd.ack_num = ack_num;
    cmd.window_size = window;
    return send_control(UDT_SYN_CMD_LEN, ip, port,
                        [&](char *buffer, uint32_t *len) { return udt_build_syn_cmd(buffer, *len, &cmd); });
}

// ---- Received packets ----

int32_t udt_handle_syn_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port)
{
    UDT_SYN_CMD syn{};
    if (udt_extract_syn_cmd(buffer, len, &syn) != 0)
        return -1;
    UDT_DEVICE *d = nullptr;
    const int32_t found = find_for_packet(syn.source_port, syn.target_port, syn.peerid_hash, ip, port, &d);
    // A syn that matches no device and carries the connect flag is a new peer. The accept function
    // decides about it, and its result is passed on.
    if (found == UDT_ERR_NO_DEVICE) {
        if (syn.flag == UDT_SYN_FLAG_CONNECT && udt().accept != nullptr)
            return udt().accept(&syn, ip, port);
        return UDT_ERR_NO_DEVICE;
    }
    if (found != 0)
        return found;
    if (d->state == UDT_STATE_IDLE)
        return 0;
    d->last_recv_time = udt_now_ms();
    switch (d->state) {
    case UDT_STATE_PASSIVE_CONNECTING:
        // The peer repeats its syn when our answer did not arrive, so the answer is sent again
        // without waiting for the timer.
        if (syn.flag == UDT_SYN_FLAG_CONNECT)
            send_syn(d, UDT_SYN_FLAG_ANSWER);
        return 0;
    case UDT_STATE_CONNECTING:
        if (syn.flag != UDT_SYN_FLAG_ANSWER)
            return 0;
        // With our syn at 100 and the answer at 5000, recv_seq becomes 5001 and send_seq 101. The
        // acknowledgement then names 5001, which is the passive side's send_seq plus 1, and that
        // completes its half.
        udt_device_stop_timer(d);
        d->remote_window = syn.window_size;
        d->recv_seq = syn.seq_num + 1;
        d->highest_seq_seen = syn.seq_num;
        if (establish(d) != 0)
            return -1;
        send_ack(d);
        return 0;
    case UDT_STATE_CONNECTED:
        // The answer came again: our acknowledgement of it was lost, and the
        // passive side waits for it before it takes any data.
        if (syn.flag == UDT_SYN_FLAG_ANSWER)
            send_ack(d);
        return 0;
    default:
        return 0;
    }
}

int32_t udt_handle_reset_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port)
{
    UDT_RESET_CMD cmd{};
    if (udt_extract_reset_cmd(buffer, len, &cmd) != 0 || cmd.type != UDT_RESET_CMD_TYPE)
        return -1;
    UDT_DEVICE *d = nullptr;
    const int32_t rc = find_for_packet(cmd.source_port, cmd.target_port, cmd.peerid_hash, ip, port, &d);
    if (rc != 0)
        return rc;
    const int32_t before = d->state;
    // A repeated reset must not give the owner a second notice.
    if (before == UDT_STATE_CLOSED)
        return 0;
    // The device is not deleted here: the owner still holds it and has to close it after the
    // notice.
    d->state = UDT_STATE_CLOSED;
    udt_device_stop_timer(d);
    // Reported to the callback of the receive that was waiting, or to the command one if none was.
    // recv_pending is therefore cleared after this.
    if (before == UDT_STATE_CONNECTED)
        post_notice(d, NOTICE_RECV + (d->recv_pending ? d->recv_mode : UDT_RECV_CMD), UDT_ERR_PEER_RESET, 0);
    else if (before == UDT_STATE_CONNECTING || before == UDT_STATE_PASSIVE_CONNECTING)
        post_notice(d, NOTICE_CONNECT, UDT_ERR_PEER_RESET, 0);
    d->recv_pending = false;
    return 0;
}

int32_t udt_handle_nat_keepalive_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port)
{
    UDT_RESET_CMD cmd{};
    if (udt_extract_reset_cmd(buffer, len, &cmd) != 0 || cmd.type != UDT_NAT_KEEPALIVE_CMD_TYPE)
        return -1;
    UDT_DEVICE *d = nullptr;
    const int32_t rc = find_for_packet(cmd.source_port, cmd.target_port, cmd.peerid_hash, ip, port, &d);
    if (rc != 0)
        return rc;
    // A keepalive carries no sequence numbers; its whole effect is to put off the connection
    // timeout.
    if (d->state == UDT_STATE_CONNECTED)
        d->last_recv_time = udt_now_ms();
    return 0;
}

int32_t udt_handle_ack_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port)
{
    UDT_ACK_CMD cmd{};
    if (udt_extract_ack_cmd(buffer, len, &cmd) != 0)
        return -1;
    UDT_DEVICE *d = nullptr;
    const int32_t rc = find_for_packet(cmd.source_port, cmd.target_port, cmd.peerid_hash, ip, port, &d);
    if (rc != 0)
        return rc;
    if (d->state == UDT_STATE_PASSIVE_CONNECTING) {
        // Completes the handshake: the answer took up one sequence number, so its acknowledgement
        // names send_seq + 1. Anything else leaves the device waiting.
        if (cmd.ack_num != d->send_seq + 1)
            return 0;
        udt_device_stop_timer(d);
        if (establish(d) != 0)
            return -1;
    }
    // The packet that completed the handshake is then handled like any other, which takes over the
    // window it carries.
    return process_ack(d, cmd.ack_num, cmd.window_size, cmd.max_seq_seen, cmd.seq_num, &cmd, true);
}

int32_t udt_handle_data_cmd(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept)
{
    if (kept == nullptr)
        return UDT_ERR_INVALID_ARGUMENT;
    *kept = false;
    // The record copies the header fields, so these stay usable below even after the UDP buffer
    // has been kept and freed.
    UDT_DATA_CMD cmd{};
    if (udt_extract_data_cmd(buffer, len, &cmd) != 0)
        return -1;
    UDT_DEVICE *d = nullptr;
    const int32_t rc = find_for_packet(cmd.source_port, cmd.target_port, cmd.peerid_hash, ip, port, &d);
    if (rc != 0)
        return rc;
    if (d->state != UDT_STATE_CONNECTED)
        return -1;
    d->last_recv_time = udt_now_ms();
    d->highest_seq_seen = seq_max(d->highest_seq_seen, cmd.seq_num);

    if (cmd.data_len > 0) {
        if (udt().udp_buffer_low && cmd.seq_num != d->recv_seq) {
            // Buffers go only to data that can be handed over at once.
            send_ack(d);
            return 0;
        }
        // Unsigned, so a number before the first missing one wraps to a huge value and is refused
        // with those too far ahead. With 10 missing first, 12 gives 2 and 9 gives 0xFFFFFFFF.
        const uint32_t pn_offset = cmd.packet_number - d->first_missing_pn;
        // The whole packet must fit. With recv_seq 1000 and a window of 3000, 1407 bytes at 2800
        // would end at 4207, past 4000, and are refused.
        const bool in_window = !seq_lt(cmd.seq_num, d->recv_seq) &&
                               !seq_gt(cmd.seq_num + cmd.data_len, d->recv_seq + d->recv_window);
        // A packet number outside what an acknowledgement can name is not a
        // packet of this window.
        if (!in_window || pn_offset >= UDT_ACK_MAX_BITS ||
            d->recv_set.find(cmd.seq_num) != d->recv_set.end()) {
            // Answered even though nothing is kept: a repeat often means that our earlier
            // acknowledgement was lost, and the peer would go on resending without a new one.
            send_ack(d);
        } else {
            UDT_RECV_PACKET r;
            r.seq = cmd.seq_num;
            r.udp_buffer = buffer;
            r.data = cmd.data;
            r.data_len = cmd.data_len;
            r.packet_number = cmd.packet_number;
            // From here the set owns the UDP buffer, and the caller must not free it or read it
            // after the return.
            d->recv_set.emplace(r.seq, r);
            *kept = true;
            d->highest_pn = seq_max(d->highest_pn, cmd.packet_number);
            if (cmd.seq_num == d->recv_seq) {
                advance_recv_seq(d);
                // An acknowledgement already owed from an earlier packet goes out now, so not
                // every packet needs one of its own.
                if (d->ack_pending) {
                    send_ack(d);
                } else {
                    const int32_t rto = rtt_get(&d->rtt);
                    d->ack_pending = true;
                    // Holds the acknowledgement back so that the next packet can share it. An
                    // estimate of 90 ms within the limit gives 30 ms; the tick sends it once that
                    // time has passed.
                    d->ack_due = udt_now_ms() + (rto <= UDT_DELAYED_ACK_RTO_LIMIT ? static_cast<uint32_t>(rto) / 3
                                                                              : UDT_DELAYED_ACK_MAX_MS);
                }
                // May free the buffer that was just stored, so cmd.data must not be used after
                // this.
                udt_device_deliver(d);
            } else {
                // A gap: the bitmap tells the peer at once what is held beyond it, and these
                // repeated acknowledgements add up to its fast resend.
                send_ack(d);
            }
        }
    }
    // The piggybacked acknowledgement; a stale one is simply not taken.
    process_ack(d, cmd.ack_num, cmd.window_size, 0, cmd.seq_num, nullptr, false);
    return 0;
}
