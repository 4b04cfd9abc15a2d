/*
 * Turns accepted TCP sockets, incoming syns and brokered connections into accept records, each
 * holding a transfer-layer device until somebody takes it over. The device's callbacks drive the
 * record: the head is read first, then the rest of the command, and the complete command goes to
 * the registered handler or starts a control answer, after whose send the socket moves to the
 * waiting device. A record normally ends in release_record, where membership in the set of live
 * records decides whether there is still something to release. Stopping the listener frees the
 * records directly instead. The listener state is shared by all of this without a lock.
 */
#include "download_engine/p2p_transfer_layer/ptl_passive_connect.h"

#include <cstring>
#include <set>

#include "common/common/byte_cursor.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_nat.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

struct ListenerState {
    int32_t sock = -1;
    uint16_t port = 0;
    bool closing = false;
    std::set<PTL_ACCEPT_DATA *> records;
    std::set<PTL_ACCEPT_DATA *> closing_records;  // released, their device's close completing
    // Raised by start and stop and passed along as the accept token, so a completion of an earlier
    // listener is recognised even when the new socket has the same number.
    uint32_t generation = 0;              // of the listening socket
};

ListenerState g_listener;
// Cleared by ptl_stop_listener, so a restart needs a new registration. While it is null, a
// connection is released after its first command.
PTL_ACCEPT_P2P_FUNC g_accept_func = nullptr;

void release_record(PTL_ACCEPT_DATA *record);

PTL_ACCEPT_DATA *record_of(PTL_DEVICE *device) { return static_cast<PTL_ACCEPT_DATA *>(device->user_data); }

// The first command is complete: answer a control command of a waiting TCP
// broker request, or hand the connection to the peer accept handler.
void handle_first_cmd(PTL_ACCEPT_DATA *record)
{
    // The type is the last byte of the 9-byte head, at index 8, behind four bytes of version and
    // four of length.
    const auto type = static_cast<uint8_t>(record->buffer[PTL_TCP_HEAD_LEN - 1]);
    if (type == PTL_CMD_TRANSFER_LAYER_CONTROL) {
        TRANSFER_LAYER_CONTROL_CMD cmd{};
        PTL_DEVICE *waiting = nullptr;
        // The command has to arrive over TCP, pass extraction and check, and name a request that
        // still waits. If one of these or the sending of the answer fails, the connection is
        // closed without a hand-over.
        if (record->device->kind == PTL_DEVICE_KIND_TCP &&
            ptl_extract_transfer_layer_control_cmd(record->buffer, record->cmd_len, &cmd) == 0 &&
            ptl_check_transfer_layer_control_cmd(record->buffer, record->cmd_len) == 0 &&
            ptl_find_active_tcp_broker_data(cmd.seq_num, &waiting) == 0 && waiting != nullptr) {
            // The request is remembered by number and not by its device pointer, because it can
            // end while the answer is being sent; accept_send looks it up again.
            record->control_seq_num = cmd.seq_num;
            record->answering_control = true;
            if (ptl_send_transfer_layer_control_resp_cmd(record->device, 1) == 0)
                return;  // the hand-over follows the answer's send
        }
        release_record(record);
        return;
    }
    // A handler that wants the connection must call ptl_accept_take_device before it returns, as
    // the release below closes a device still in the record. The buffer belongs to the record, so
    // the handler must copy what it needs later.
    if (g_accept_func != nullptr)
        g_accept_func(record, record->buffer, record->cmd_len);
    release_record(record);
}

int32_t accept_connect(PTL_DEVICE *device, int32_t errcode)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    // The first read asks for just the head, since the length of the command is not known before.
    // Accepted TCP sockets get the same read from accept_tcp_socket.
    if (errcode != 0 || ptl_recv_cmd(device, record->buffer, PTL_TCP_HEAD_LEN) != 0)
        release_record(record);
    return 0;
}

// The control answer has gone out: the TCP connection now belongs to the
// device that waits for the broker request.
int32_t accept_send(PTL_DEVICE *device, int32_t errcode, uint32_t)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    PTL_DEVICE *waiting = nullptr;
    // The waiting device may have gone or been connected in the meantime. Only a device still of
    // kind none can take the socket; otherwise the connection is closed below.
    if (errcode == 0 && record->answering_control &&
        ptl_find_active_tcp_broker_data(record->control_seq_num, &waiting) == 0 && waiting != nullptr &&
        waiting->kind == PTL_DEVICE_KIND_NONE) {
        auto *tcp = static_cast<TCP_DEVICE *>(device->device);
        tcp->ptl_device = waiting;
        waiting->device = tcp;
        waiting->kind = PTL_DEVICE_KIND_TCP;
        // Emptying the record's device keeps the release below from closing the socket that now
        // belongs to the waiting device.
        device->device = nullptr;
        device->kind = PTL_DEVICE_KIND_NONE;
        // The request is ended before the notification, so the owner's connect callback runs when
        // the hand-over is complete.
        ptl_end_active_tcp_broker_req(record->control_seq_num);
        ptl_device_notify_connect(waiting, 0);
    }
    release_record(record);
    return 0;
}

int32_t accept_recv_cmd(PTL_DEVICE *device, int32_t errcode, uint32_t had_recv)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    if (errcode != 0) {
        release_record(record);
        return 0;
    }
    record->received += had_recv;
    // A cmd_len of 0 marks the head as still awaited; the next completion then belongs to the rest
    // of the command.
    if (record->cmd_len == 0) {
        // The head is in: version, then the length counted from the type byte.
        char *pos = record->buffer;
        int32_t remaining = static_cast<int32_t>(PTL_TCP_HEAD_LEN);
        uint32_t version = 0;
        uint32_t length = 0;
        mw_get_int32_from_lt(&pos, &remaining, &version);
        mw_get_int32_from_lt(&pos, &remaining, &length);
        // The 8 bytes of version and length are not counted in the length: 92 gives a total of
        // 100, and 248 is the largest length that fits the 256-byte buffer. The sum is 64 bits
        // wide so that a length near the 32-bit limit cannot wrap round to a small total.
        const uint64_t total = static_cast<uint64_t>(length) + 8;
        if (record->received != PTL_TCP_HEAD_LEN || version < PTL_FIRST_CMD_MIN_VERSION ||
            version > PTL_FIRST_CMD_MAX_VERSION || length == 0 || total > PTL_ACCEPT_BUFFER_SIZE) {
            // A command that does not fit the buffer is refused rather than
            // read past its end.
            release_record(record);
            return 0;
        }
        record->cmd_len = static_cast<uint32_t>(total);
        // A length of 1 is the type byte alone: the total is 9, nothing is left to read, and the
        // command is handled at once.
        if (record->cmd_len > PTL_TCP_HEAD_LEN) {
            if (ptl_recv_cmd(device, record->buffer + PTL_TCP_HEAD_LEN, record->cmd_len - PTL_TCP_HEAD_LEN) != 0)
                release_record(record);
            return 0;
        }
    }
    // A read that brings less than was asked for ends the connection; the remainder is not
    // requested again.
    if (record->received < record->cmd_len) {
        release_record(record);
        return 0;
    }
    handle_first_cmd(record);
    return 0;
}

int32_t accept_recv_other(PTL_DEVICE *device, int32_t, uint32_t)
{
    // The record posts its reads through ptl_recv_cmd alone, so a completion of another kind has
    // no use here and ends the connection.
    release_record(record_of(device));
    return 0;
}

int32_t accept_device_closed(PTL_DEVICE *device)
{
    PTL_ACCEPT_DATA *record = record_of(device);
    // Finishes a close that release_record left pending. The record has already left the live set,
    // so this is the set to erase from, and neither record nor device may be touched afterwards.
    g_listener.closing_records.erase(record);
    ptl_destroy_device(device);
    delete record;
    return 0;
}

const PTL_CALLBACK_TABLE g_accept_callbacks = {accept_connect,    accept_send,       accept_recv_cmd,
                                               accept_recv_other, accept_recv_other, accept_device_closed};

// A new record with a transfer-layer device of the connect type; null when
// it cannot be had.
PTL_ACCEPT_DATA *new_record(int32_t connect_type)
{
    // The braces zero the whole record; the tests of cmd_len, answering_control and
    // from_udp_broker rely on that.
    auto *record = new PTL_ACCEPT_DATA{};
    if (ptl_create_device(&record->device, record, &g_accept_callbacks) != 0) {
        delete record;
        return nullptr;
    }
    record->device->connect_type = connect_type;
    g_listener.records.insert(record);
    return record;
}

// Ends the record: its device is closed and freed unless it was taken over;
// a close that completes later frees both in the device-closed callback.
void release_record(PTL_ACCEPT_DATA *record)
{
    // The erase comes first and uses just the pointer's value, so a second release returns before
    // it reads a record that may be freed already.
    if (g_listener.records.erase(record) == 0)
        return;
    // Placed before the test for a null device, so the broker also hears of the end when the
    // connection was taken over.
    if (record->from_udp_broker)
        ptl_passive_udp_broker_released(record->broker_seq_num, record->broker_peer_hash);
    PTL_DEVICE *device = record->device;
    if (device == nullptr) {
        delete record;
        return;
    }
    // While the close is pending the device still refers to the record through user_data, so both
    // must stay allocated until accept_device_closed runs.
    if (ptl_close_device(device) == PTL_ERR_CLOSE_PENDING) {
        record->closing = true;
        g_listener.closing_records.insert(record);
        return;
    }
    ptl_destroy_device(device);
    delete record;
}

// Sets up an accepted TCP socket; false when it cannot be.
bool accept_tcp_socket(int32_t sock, int32_t connect_type)
{
    PTL_ACCEPT_DATA *record = new_record(connect_type);
    if (record == nullptr)
        return false;
    TCP_DEVICE *tcp = nullptr;
    // On this failure the socket stays with the caller, and listener_accept closes it on false.
    // The record is therefore taken apart by hand, with no TCP device to close.
    if (tcp_device_create_accepted(&tcp, record->device, sock) != 0) {
        g_listener.records.erase(record);
        ptl_destroy_device(record->device);
        delete record;
        return false;
    }
    record->device->kind = PTL_DEVICE_KIND_TCP;
    record->device->device = tcp;
    if (ptl_recv_cmd(record->device, record->buffer, PTL_TCP_HEAD_LEN) != 0) {
        // The record's close also closes the socket.
        release_record(record);
    }
    // True even when the first read failed, because the record had taken the socket over by then;
    // false would make listener_accept close it a second time.
    return true;
}

int32_t listener_accept(int32_t errcode, uint32_t pending, int32_t conn_sock, void *token);
void *listener_token();

void accept_next()
{
    if (g_listener.sock >= 0 && !g_listener.closing &&
        socket_proxy_accept(g_listener.sock, listener_accept, listener_token()) != 0) {
        // Without a posted accept the listener can only be closed.
        socket_proxy_close(g_listener.sock);
        // With -1 here, a later ptl_start_listener opens a new listener instead of reporting one
        // that already runs.
        g_listener.sock = -1;
    }
}

// The engine stops: the record and its device go at once, whatever is in
// progress (completions that still come find no device).
void force_free_record(PTL_ACCEPT_DATA *record)
{
    // Leaves the record sets alone, because ptl_stop_listener is iterating over them and clears
    // them itself.
    PTL_DEVICE *device = record->device;
    if (device != nullptr) {
        if (device->kind == PTL_DEVICE_KIND_TCP)
            tcp_device_force_close(static_cast<TCP_DEVICE *>(device->device));
        else if (device->kind == PTL_DEVICE_KIND_UDT)
            udt_device_close(static_cast<UDT_DEVICE *>(device->device));
        ptl_destroy_device(device);
    }
    delete record;
}

void *listener_token() { return reinterpret_cast<void *>(static_cast<uintptr_t>(g_listener.generation)); }

int32_t listener_accept(int32_t errcode, uint32_t pending, int32_t conn_sock, void *token)
{
    // A stop sets the socket to -1; after a restart the socket is valid again and the generation
    // alone tells the late completion apart. A connection it still brings has no owner, so it is
    // closed.
    if (g_listener.sock < 0 || reinterpret_cast<uintptr_t>(token) != g_listener.generation) {
        // A listener already closed (the engine stopped it without waiting).
        if (errcode == 0 && conn_sock >= 0)
            socket_proxy_close(conn_sock);
        return 0;
    }
    if (errcode == SOCKET_PROXY_RESULT_CANCELLED || g_listener.closing) {
        if (errcode == 0 && conn_sock >= 0)
            socket_proxy_close(conn_sock);
        // The listening socket is closed when no accept is pending any more, so the earlier
        // completions of a cancellation leave it open.
        if (pending == 0 && g_listener.sock >= 0) {
            socket_proxy_close(g_listener.sock);
            g_listener.sock = -1;
        }
        return 0;
    }
    if (errcode == 0 && conn_sock >= 0 && !accept_tcp_socket(conn_sock, PTL_CONNECT_TYPE_TCP_PASSIVE))
        socket_proxy_close(conn_sock);
    // Reached after a failed accept too, so one bad connection does not end the listening.
    accept_next();
    return 0;
}

int32_t bind_listener(int32_t sock, uint16_t port, uint16_t *bound)
{
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_port = mw_htons(port);
    addr.sin_addr = ptl_get_bind_address();
    int32_t rc = socket_proxy_bind(sock, &addr);
    if (rc != 0 && port != 0) {
        // The port and the next ones are taken (another engine on this
        // machine): any free port serves, peers learn it from the handshake.
        addr.sin_port = 0;
        rc = socket_proxy_bind(sock, &addr);
    }
    if (rc != 0)
        return rc;
    MW_SOCKADDR local{};
    // When the bound address cannot be read, the requested one is reported, which is port 0 after
    // the fallback to a free port.
    if (mw_getsockname(sock, &local) != 0)
        local = addr;
    *bound = mw_ntohs(local.sin_port);
    return 0;
}

}  // namespace

int32_t ptl_regiest_p2p_accept_func(PTL_ACCEPT_P2P_FUNC func)
{
    g_accept_func = func;
    return 0;
}

PTL_DEVICE *ptl_accept_take_device(PTL_ACCEPT_DATA *accept_data)
{
    if (accept_data == nullptr)
        return nullptr;
    PTL_DEVICE *device = accept_data->device;
    // Nulling the pointer makes release_record leave the device alone, and a second call returns
    // null. The new owner must replace the user data and callbacks, which still lead to the
    // record, before the record is freed.
    accept_data->device = nullptr;
    return device;
}

int32_t ptl_start_listener()
{
    if (g_listener.sock >= 0)
        return 0;
    g_listener.closing = false;
    g_listener.port = 0;
    // Raised before the accept is posted below, since the token carries this value.
    ++g_listener.generation;
    int32_t port = PTL_DEFAULT_TCP_PORT;
    settings_get_int_item("ptl_setting.tcp_port", &port);
    // Checked before the cast to 16 bits, which would turn a setting of 70000 into port 4464; it
    // falls back to the default instead.
    if (port < 0 || port > 65535)
        port = PTL_DEFAULT_TCP_PORT;
    int32_t sock = -1;
    int32_t rc = socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    uint16_t bound = 0;
    rc = bind_listener(sock, static_cast<uint16_t>(port), &bound);
    if (rc == 0)
        rc = socket_proxy_listen(sock, PTL_LISTEN_BACKLOG);
    if (rc == 0)
        rc = socket_proxy_accept(sock, listener_accept, listener_token());
    if (rc != 0) {
        socket_proxy_close(sock);
        return rc;
    }
    // Stored once all steps have succeeded, so after a failure the socket is still -1 and a start
    // can be tried again.
    g_listener.sock = sock;
    g_listener.port = bound;
    return 0;
}

int32_t ptl_stop_listener()
{
    // The engine stops without waiting for cancellations to report: the
    // listener and every accept record go now.
    g_listener.closing = true;
    // Changed before the cancel and the close, so that accept completions they cause are treated
    // as belonging to a closed listener.
    ++g_listener.generation;
    if (g_listener.sock >= 0) {
        socket_proxy_cancel(g_listener.sock, SOCKET_PROXY_DEVICE_TCP);
        socket_proxy_close(g_listener.sock);
        g_listener.sock = -1;
    }
    // Records with a pending close are freed too, since nothing waits for their device-closed
    // callback any more.
    for (auto *set : {&g_listener.records, &g_listener.closing_records}) {
        for (PTL_ACCEPT_DATA *record : *set)
            force_free_record(record);
        set->clear();
    }
    g_accept_func = nullptr;
    return 0;
}

void ptl_force_forget_listener()
{
    // Records and generation stay as they are. With the socket at -1, a late accept completion
    // just closes the connection it brings.
    g_listener.sock = -1;
    g_listener.closing = true;
}

// Keeps its last value after a stop; the next start that opens a listener resets it.
uint16_t ptl_listener_port() { return g_listener.port; }

// Records whose device's close is still pending are not counted.
uint32_t ptl_accept_record_count() { return static_cast<uint32_t>(g_listener.records.size()); }

int32_t ptl_accept_udt_syn(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port)
{
    if (syn == nullptr || syn->flag != UDT_SYN_FLAG_CONNECT)
        return PTL_ERR_INVALID_ARGUMENT;
    // A private local address makes the syn a passive punch whatever port it names. On a public
    // address, target port 0 is a plain incoming connection, and another value, say 300, answers
    // UDP broker request 300.
    const bool local_private = mw_is_in_nat(mw_get_local_ip()) != 0;
    if (syn->target_port != 0 && !local_private) {
        // A peer answering our UDP broker request: the port it asks for is
        // the request's sequence number.
        PTL_DEVICE *waiting = nullptr;
        if (ptl_find_active_udp_broker_data(syn->target_port, &waiting) != 0 || waiting == nullptr ||
            waiting->kind != PTL_DEVICE_KIND_NONE)
            return 0;  // no such request: the syn is ignored
        UDT_DEVICE *udt = nullptr;
        int32_t rc = udt_device_create(&udt, syn->target_port, syn->source_port, syn->peerid_hash, waiting);
        if (rc != 0)
            return rc;
        rc = udt_add_device(udt);
        if (rc != 0) {
            udt_device_close(udt);
            return rc;
        }
        waiting->device = udt;
        waiting->kind = PTL_DEVICE_KIND_UDT;
        rc = udt_passive_connect(udt, syn, ip, port);
        // Ended whatever the connect returned, because the device is attached by now and a further
        // syn could not use the request.
        ptl_end_active_udp_broker_req(syn->target_port);
        return rc;
    }
    PTL_ACCEPT_DATA *record =
        new_record(local_private ? PTL_CONNECT_TYPE_PUNCH_PASSIVE : PTL_CONNECT_TYPE_UDT_PASSIVE);
    if (record == nullptr)
        return PTL_ERR_CONNECT_FAILED;
    UDT_DEVICE *udt = nullptr;
    int32_t rc = udt_device_create(&udt, syn->target_port, syn->source_port, syn->peerid_hash, record->device);
    if (rc == 0) {
        rc = udt_add_device(udt);
        // Not yet attached to the record, so release_record would not reach this device and it has
        // to be closed here.
        if (rc != 0)
            udt_device_close(udt);
    }
    if (rc != 0) {
        release_record(record);
        return rc;
    }
    record->device->device = udt;
    record->device->kind = PTL_DEVICE_KIND_UDT;
    rc = udt_passive_connect(udt, syn, ip, port);
    if (rc != 0)
        release_record(record);
    return rc;
}

int32_t ptl_accept_udp_broker(uint32_t seq_num, uint32_t ip, uint16_t udp_port, const char *peerid)
{
    if (peerid == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    PTL_ACCEPT_DATA *record = new_record(PTL_CONNECT_TYPE_UDP_BROKER_PASSIVE);
    if (record == nullptr)
        return PTL_ERR_CONNECT_FAILED;
    const uint32_t hash = udt_hash_peerid(peerid);
    UDT_DEVICE *udt = nullptr;
    // The request number, cut to 16 bits, becomes the remote port. For request 300 the other side
    // gets a syn with target port 300, which ptl_accept_udt_syn looks up as its request.
    int32_t rc = udt_device_create(&udt, udt_generate_source_port(), static_cast<uint16_t>(seq_num), hash,
                                   record->device);
    if (rc == 0) {
        rc = udt_add_device(udt);
        if (rc != 0)
            udt_device_close(udt);
    }
    if (rc != 0) {
        release_record(record);
        return rc;
    }
    record->device->device = udt;
    record->device->kind = PTL_DEVICE_KIND_UDT;
    rc = udt_device_connect(udt, ip, udp_port);
    if (rc != 0) {
        release_record(record);
        return rc;
    }
    // Only a started connection is tied to its request.
    record->from_udp_broker = true;
    // Filled in last, so the failures above release the record without reporting an end to the
    // broker.
    record->broker_seq_num = seq_num;
    record->broker_peer_hash = hash;
    return 0;
}

int32_t ptl_accept_tcp_broker_socket(int32_t sock)
{
    if (sock < 0)
        return PTL_ERR_INVALID_ARGUMENT;
    // A record that ended because its first read could not be posted still counts as accepted, so
    // 0 does not promise that the connection is alive.
    return accept_tcp_socket(sock, PTL_CONNECT_TYPE_TCP_BROKER_PASSIVE) ? 0 : PTL_ERR_CONNECT_FAILED;
}
