// The socket proxy: sockets, connects, accepts, the frame operations behind
// every transfer, the pending counts and the cancel.
#include "download_engine/socket_proxy/socket_proxy.h"

#include <sys/socket.h>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "download_engine/socket_proxy/socket_proxy_encap.h"
#include "download_engine/socket_proxy/socket_proxy_internal.h"

namespace {

// The size the callback pool is created with. An operation that finds no record left is refused
// with SOCKET_PROXY_ERR_NO_RECORD.
constexpr uint32_t kCallbackPoolCount = 256;

// The callback of one frame operation; it travels with the frame message as
// its user data and is freed when the operation reports.
struct CALLBACK_RECORD {
    // Holds one handler, in the member that fits the operation. The completion handler must call
    // the same member that the posting function set: a send operation sets send, a connect sets
    // connect.
    SOCKET_PROXY_CALLBACK callback;
    void *user_data;
};

struct SocketProxyModule {
    // Makes init and uninit do their work once: a second init while started, or an uninit while
    // stopped, returns 0 and changes nothing.
    bool started = false;
    SocketProxyPool<CALLBACK_RECORD> callback_pool;
};

SocketProxyModule g_proxy;

bool is_socket_device(uint16_t device_type)
{
    return device_type == SOCKET_PROXY_DEVICE_TCP || device_type == SOCKET_PROXY_DEVICE_UDP;
}

// Takes the operation's callback record back from the message. False when
// the record is gone: the module stopped (and released it) before this
// completion came back, so nobody waits for it any more.
bool take_record(const MSG_INFO *info, CALLBACK_RECORD *copy)
{
    // The message carries a token, not the record's address, so a completion that outlives its
    // record is recognised here instead of reading released memory.
    CALLBACK_RECORD *rec = g_proxy.callback_pool.find(info->user_data);
    if (rec == nullptr)
        return false;
    *copy = *rec;
    // The record goes back to the pool before the callback runs, which is why the caller works on
    // a copy: the callback may post a new operation that takes this very record.
    g_proxy.callback_pool.give(rec);
    return true;
}

// Common path of every frame operation: takes a record, stores the callback in it and posts a
// message whose handler later turns the result into that callback. A nonzero return means the
// operation was not posted and the callback will not be called; the caller has to deal with the
// code itself.
int32_t post_socket_op(int32_t sock, uint16_t device_type, uint16_t operation_type, void *para, uint32_t timeout_ms,
                       msg_handler handler, SOCKET_PROXY_CALLBACK callback, void *user_data)
{
    CALLBACK_RECORD *rec = g_proxy.callback_pool.take();
    if (rec == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    rec->callback = callback;
    rec->user_data = user_data;
    MSG_INFO info{};
    info.device_id = static_cast<uint32_t>(sock);
    info.reserved = 2;
    info.device_type = device_type;
    info.operation_type = operation_type;
    info.operation_parameter = para;
    info.user_data = g_proxy.callback_pool.token_of(rec);
    int32_t msgid = 0;
    const int32_t rc = post_message(&info, handler, 1, timeout_ms, &msgid);
    if (rc != 0) {
        // No completion follows a failed post, so nothing else would return this record to the
        // pool.
        g_proxy.callback_pool.give(rec);
        return socket_proxy_map_error(rc);
    }
    return 0;
}

// ---- Completion handlers of the frame operations ----

int32_t connect_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    // Like the other completion handlers, this one works in a fixed order: take the record back,
    // read what the message holds, count what is still pending on the socket, and call the
    // callback last, since that may close the socket.
    CALLBACK_RECORD rec{};
    if (!take_record(info, &rec))
        return 0;
    const auto sock = static_cast<int32_t>(info->device_id);
    if (result == 0) {
        // The local side of a completed connection tells the device's address.
        MW_SOCKADDR local{};
        // A failure to read the local address is ignored: the connection itself succeeded and is
        // still reported with result 0.
        if (mw_getsockname(sock, &local) == 0)
            mw_set_local_ip(local.sin_addr);
    }
    rec.callback.connect(result, socket_proxy_pending_count(sock, info->device_type), rec.user_data);
    return 0;
}

int32_t accept_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    CALLBACK_RECORD rec{};
    if (!take_record(info, &rec))
        return 0;
    const auto *para = static_cast<const OP_PARA_ACCEPT *>(info->operation_parameter);
    // The callback gets a socket only when result is 0; in every other case it sees -1 and has
    // nothing to close.
    const int32_t accepted = (result == 0 && para != nullptr) ? para->accepted_socket : -1;
    const auto sock = static_cast<int32_t>(info->device_id);
    rec.callback.accept(result, socket_proxy_pending_count(sock, info->device_type), accepted, rec.user_data);
    return 0;
}

// Completion of both sends and receives on a connected socket; the operation type decides which
// callback member is valid. The parameter may be null, and the callback then gets a null buffer
// and 0 bytes.
int32_t conn_rw_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    CALLBACK_RECORD rec{};
    if (!take_record(info, &rec))
        return 0;
    const auto *para = static_cast<const OP_PARA_CONN_SOCKET_RW *>(info->operation_parameter);
    char *buffer = para ? para->buffer : nullptr;
    const uint32_t done = para ? para->done_length : 0;
    const auto sock = static_cast<int32_t>(info->device_id);
    const uint32_t pending = socket_proxy_pending_count(sock, info->device_type);
    if (info->operation_type == OP_TYPE_SEND) {
        rec.callback.send(result, pending, buffer, done, rec.user_data);
        return 0;
    }
    // On a stream, a successful receive of 0 bytes means that the peer closed. Asking for 4096
    // bytes and getting 0 with result 0 becomes SOCKET_PROXY_RESULT_PEER_CLOSED; asking for 0
    // bytes keeps result 0, and a failed receive keeps its own code.
    if (result == 0 && done == 0 && para != nullptr && para->expected_length > 0)
        result = SOCKET_PROXY_RESULT_PEER_CLOSED;
    rec.callback.recv(result, pending, buffer, done, rec.user_data);
    return 0;
}

// The datagram counterpart of conn_rw_handler, with the same order of steps. A receive also passes
// on the sender's address.
int32_t noconn_rw_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    CALLBACK_RECORD rec{};
    if (!take_record(info, &rec))
        return 0;
    const auto *para = static_cast<const OP_PARA_NOCONN_SOCKET_RW *>(info->operation_parameter);
    char *buffer = para ? para->buffer : nullptr;
    const uint32_t done = para ? para->done_length : 0;
    const auto sock = static_cast<int32_t>(info->device_id);
    const uint32_t pending = socket_proxy_pending_count(sock, info->device_type);
    if (info->operation_type == OP_TYPE_SENDTO) {
        rec.callback.send(result, pending, buffer, done, rec.user_data);
        return 0;
    }
    if (result == 0 && done == 0 && para != nullptr && para->length > 0)
        result = SOCKET_PROXY_RESULT_PEER_CLOSED;
    // Stays zeroed when the message has no parameter. The callback gets a pointer to this local,
    // so it must copy the address if it needs it after returning.
    MW_SOCKADDR from{};
    if (para != nullptr)
        from = para->peer;
    rec.callback.recvfrom(result, pending, buffer, done, &from, rec.user_data);
    return 0;
}

// Posts a receive straight to the frame, past both the rate limiter and the encapsulation lookup.
// A len of 0 is accepted here, unlike in immediate_send.
int32_t immediate_recv(int32_t sock, char *buffer, uint32_t len, int32_t partial, SOCKET_PROXY_RECV_HANDLER callback,
                       void *user_data)
{
    if (callback == nullptr || buffer == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    // A partial receive has its own time limit, apart from that of a receive that wants the whole
    // length.
    const uint32_t timeout = partial ? SOCKET_PROXY_UNCOMPLETE_RECV_TIMEOUT_MS : SOCKET_PROXY_RECV_TIMEOUT_MS;
    const int32_t rc = socket_proxy_post_recv(sock, buffer, len, partial, timeout, callback, user_data);
    // A lack of records is reported through the callback, with 0 pending and 0 bytes, and the
    // callback's return value becomes the result. The callback can therefore run before this
    // function returns; other errors are only returned, without calling it.
    if (rc == SOCKET_PROXY_ERR_NO_RECORD)
        return callback(rc, 0, buffer, 0, user_data);
    return rc;
}

// Posts a send straight to the frame. Every failure, a lack of records included, is only returned;
// the callback is not called for it.
int32_t immediate_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback, void *user_data)
{
    if (callback == nullptr || buffer == nullptr || len == 0 || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    return socket_proxy_post_send(sock, buffer, len, callback, user_data);
}

// Creates an IPv4 socket of the given type. Once sock is known not to be null, every failure
// leaves -1 in it, so the caller can test the socket as well as the return value.
int32_t create_plain(int32_t *sock, int32_t type)
{
    if (sock == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    *sock = -1;
    if (type != SOCKET_PROXY_TCP && type != SOCKET_PROXY_UDP)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    const int32_t rc = mw_create_socket(MW_AF_INET, type == SOCKET_PROXY_TCP ? SOCK_STREAM : SOCK_DGRAM, 0, sock);
    if (rc != 0) {
        *sock = -1;
        return socket_proxy_map_error(rc);
    }
    return 0;
}

}  // namespace

// ---- Shared internals ----

int32_t socket_proxy_map_error(int32_t rc)
{
    // Replaces the lower layers' general internal error value with the engine's own code.
    // Everything else, 0 included, passes through unchanged, so it can wrap any result.
    return rc == MW_INTERNAL_ERROR_VALUE ? MW_ERR_INTERNAL : rc;
}

// The count in the form the callbacks receive it. A failed query reads as 0 pending.
uint32_t socket_proxy_pending_count(int32_t sock, uint16_t device_type)
{
    uint32_t count = 0;
    if (socket_proxy_peek_op_count(sock, device_type, &count) != 0)
        return 0;
    return count;
}

// Posts a receive on a TCP socket without checking its arguments; the functions in front of it do
// that. It ends when the frame reports data, an error, a cancel or the end of timeout_ms.
int32_t socket_proxy_post_recv(int32_t sock, char *buffer, uint32_t len, int32_t partial, uint32_t timeout_ms,
                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    // The fields are the buffer, the wanted length, the bytes done so far (0) and the partial
    // flag, reduced to 0 or 1.
    OP_PARA_CONN_SOCKET_RW para{buffer, len, 0, partial ? 1u : 0u};
    SOCKET_PROXY_CALLBACK cb{};
    cb.recv = callback;
    return post_socket_op(sock, DEVICE_TYPE_TCP, OP_TYPE_RECV, &para, timeout_ms, conn_rw_handler, cb, user_data);
}

int32_t socket_proxy_post_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                               void *user_data)
{
    OP_PARA_CONN_SOCKET_RW para{buffer, len, 0, 0};
    SOCKET_PROXY_CALLBACK cb{};
    cb.send = callback;
    // Sends have no time limit: on a stalled connection the operation stays pending until it
    // completes, fails or is cancelled.
    return post_socket_op(sock, DEVICE_TYPE_TCP, OP_TYPE_SEND, &para, MSG_TIMEOUT_NEVER, conn_rw_handler, cb,
                          user_data);
}

int32_t socket_proxy_post_recvfrom(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                                   void *user_data)
{
    OP_PARA_NOCONN_SOCKET_RW para{buffer, len, 0, MW_SOCKADDR{}};
    SOCKET_PROXY_CALLBACK cb{};
    cb.recvfrom = callback;
    // A datagram may never come, so the receive waits without a limit and stays in the pending
    // count until it is cancelled.
    return post_socket_op(sock, DEVICE_TYPE_UDP, OP_TYPE_RECVFROM, &para, MSG_TIMEOUT_NEVER, noconn_rw_handler, cb,
                          user_data);
}

int32_t socket_proxy_post_sendto(int32_t sock, char *buffer, uint32_t len, const MW_SOCKADDR *addr,
                                 SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data)
{
    // addr is dereferenced here, so it must not be null; socket_proxy_sendto checks that before it
    // queues a request.
    OP_PARA_NOCONN_SOCKET_RW para{buffer, len, 0, *addr};
    SOCKET_PROXY_CALLBACK cb{};
    // noconn_rw_handler reports OP_TYPE_SENDTO through send, so a datagram send fills this member,
    // not one of its own.
    cb.send = callback;
    return post_socket_op(sock, DEVICE_TYPE_UDP, OP_TYPE_SENDTO, &para, MSG_TIMEOUT_NEVER, noconn_rw_handler, cb,
                          user_data);
}

// ---- Module ----

int32_t init_socket_proxy_module()
{
    if (g_proxy.started)
        return 0;
    // Each step runs only if the ones before it succeeded, and rc keeps the first error.
    int32_t rc = init_socket_proxy_encap();
    if (rc == 0)
        rc = g_proxy.callback_pool.create(kCallbackPoolCount);
    if (rc == 0)
        rc = init_socket_proxy_domain();
    if (rc == 0)
        rc = init_socket_proxy_speed_limit();
    if (rc != 0) {
        // Undoes the steps in reverse order, whichever of them failed. These calls therefore also
        // run for steps that were never reached, and each of them has to accept that.
        uninit_socket_proxy_domain();
        g_proxy.callback_pool.destroy();
        uninit_socket_proxy_encap();
        return socket_proxy_map_error(rc);
    }
    g_proxy.started = true;
    return 0;
}

int32_t uninit_socket_proxy_module()
{
    if (!g_proxy.started)
        return 0;
    // The parts stop in the reverse order of init. Once the callback pool is destroyed, a
    // completion that still comes back finds no record in take_record and is dropped without a
    // callback.
    g_proxy.started = false;
    uninit_socket_proxy_speed_limit();
    uninit_socket_proxy_domain();
    g_proxy.callback_pool.destroy();
    uninit_socket_proxy_encap();
    return 0;
}

// ---- Creating and closing ----

int32_t socket_proxy_create(int32_t *sock, int32_t type)
{
    return create_plain(sock, type);
}

int32_t socket_proxy_create_browser(int32_t *sock, int32_t type)
{
    return create_plain(sock, type);
}

// Binds to the wanted port or, after any failure, to one of the ports that follow it. addr is
// changed along the way: if 5000 fails and 5001 works, it holds 5001 on return, which tells the
// caller the port in use. When all attempts fail, the last error is returned.
int32_t socket_proxy_bind(int32_t sock, MW_SOCKADDR *addr)
{
    if (addr == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    int32_t rc = 0;
    for (uint32_t attempt = 0; attempt < SOCKET_PROXY_BIND_ATTEMPTS; ++attempt) {
        // sin_port is in network byte order, so it is converted before adding 1 and converted back
        // afterwards. The first attempt uses the port as given.
        if (attempt > 0)
            addr->sin_port = mw_htons(static_cast<uint16_t>(mw_ntohs(addr->sin_port) + 1));
        rc = mw_socket_bind(sock, addr);
        if (rc == 0)
            return 0;
    }
    return socket_proxy_map_error(rc);
}

int32_t socket_proxy_listen(int32_t sock, int32_t backlog)
{
    return socket_proxy_map_error(mw_socket_listen(sock, backlog));
}

// Closes at once without looking at pending operations; the caller first cancels them and waits
// until the count is 0, as cmd_proxy_destroy does.
int32_t socket_proxy_close(int32_t sock)
{
    // The encapsulation is looked up by socket number, and the system may give a closed number to
    // the next new socket. Removing the entry before the close keeps that socket from inheriting
    // it.
    socket_proxy_encap_remove(sock);
    return mw_close_socket(sock);
}

// ---- Connecting ----

int32_t socket_proxy_connect(int32_t sock, const MW_SOCKADDR *addr, SOCKET_PROXY_CONNECT_HANDLER callback,
                             void *user_data)
{
    return socket_proxy_connect_with_timeout(sock, addr, SOCKET_PROXY_CONNECT_TIMEOUT_MS, callback, user_data);
}

// Connects go directly to the frame and are not rate limited. A timeout, like any other outcome,
// arrives through the callback; a nonzero return means that nothing was started.
int32_t socket_proxy_connect_with_timeout(int32_t sock, const MW_SOCKADDR *addr, uint32_t timeout_ms,
                                          SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data)
{
    if (callback == nullptr || addr == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    OP_PARA_SOCKADDR para{*addr};
    SOCKET_PROXY_CALLBACK cb{};
    cb.connect = callback;
    return post_socket_op(sock, DEVICE_TYPE_TCP, OP_TYPE_CONNECT, &para, timeout_ms, connect_handler, cb, user_data);
}

// Accepts one connection per call. To go on listening, the callback or its owner has to call this
// again.
int32_t socket_proxy_accept(int32_t sock, SOCKET_PROXY_ACCEPT_HANDLER callback, void *user_data)
{
    if (callback == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    // The accepted socket starts as -1 and is filled in by the operation.
    OP_PARA_ACCEPT para{-1, MW_SOCKADDR{}};
    SOCKET_PROXY_CALLBACK cb{};
    cb.accept = callback;
    return post_socket_op(sock, DEVICE_TYPE_TCP, OP_TYPE_ACCEPT, &para, MSG_TIMEOUT_NEVER, accept_handler, cb,
                          user_data);
}

// ---- Rate-limited transfers ----

int32_t socket_proxy_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                          void *user_data)
{
    // An HTTP client encapsulation takes over the send, and any other kind except plain is
    // refused. A socket with no entry, or a plain one, goes on to the rate limiter.
    if (const SOCKET_ENCAP *encap = socket_proxy_encap_find(sock)) {
        if (encap->kind == SOCKET_ENCAP_HTTP_CLIENT)
            return socket_encap_http_client_send(sock, buffer, len, callback, user_data);
        if (encap->kind != SOCKET_ENCAP_PLAIN)
            return MW_ERR_INTERNAL;
    }
    return socket_proxy_send_function(sock, buffer, len, callback, user_data);
}

// The send below the encapsulation choice: it checks the arguments and hands the request to the
// rate limiter. The null address is right for TCP, where the connection already fixes the peer.
int32_t socket_proxy_send_function(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                   void *user_data)
{
    if (callback == nullptr || buffer == nullptr || len == 0 || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    SOCKET_PROXY_CALLBACK cb{};
    cb.send = callback;
    return speed_limit_add_send_request(sock, SOCKET_PROXY_DEVICE_TCP, buffer, len, nullptr, cb, user_data);
}

// Receives with the partial flag at 0; socket_proxy_uncomplete_recv is the same path with the flag
// at 1. Both choose by encapsulation just as socket_proxy_send does.
int32_t socket_proxy_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                          void *user_data)
{
    if (const SOCKET_ENCAP *encap = socket_proxy_encap_find(sock)) {
        if (encap->kind == SOCKET_ENCAP_HTTP_CLIENT)
            return socket_encap_http_client_recv(sock, buffer, len, callback, user_data);
        if (encap->kind != SOCKET_ENCAP_PLAIN)
            return MW_ERR_INTERNAL;
    }
    return socket_proxy_recv_function(sock, buffer, len, 0, callback, user_data);
}

int32_t socket_proxy_uncomplete_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                     void *user_data)
{
    if (const SOCKET_ENCAP *encap = socket_proxy_encap_find(sock)) {
        if (encap->kind == SOCKET_ENCAP_HTTP_CLIENT)
            return socket_encap_http_client_uncomplete_recv(sock, buffer, len, callback, user_data);
        if (encap->kind != SOCKET_ENCAP_PLAIN)
            return MW_ERR_INTERNAL;
    }
    return socket_proxy_recv_function(sock, buffer, len, 1, callback, user_data);
}

// Common end of both receive forms, past the encapsulation choice. A len of 0 is let through, and
// conn_rw_handler then does not take the 0 bytes received for a closed peer.
int32_t socket_proxy_recv_function(int32_t sock, char *buffer, uint32_t len, int32_t partial,
                                   SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    if (callback == nullptr || buffer == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    SOCKET_PROXY_CALLBACK cb{};
    cb.recv = callback;
    return speed_limit_add_recv_request(sock, SOCKET_PROXY_DEVICE_TCP, buffer, len, partial, cb, user_data);
}

int32_t socket_proxy_sendto(int32_t sock, char *buffer, uint32_t len, const MW_SOCKADDR *addr,
                            SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data)
{
    // A datagram needs its target with each send, so a null addr is refused here, before the
    // request enters the limiter.
    if (callback == nullptr || buffer == nullptr || len == 0 || addr == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    SOCKET_PROXY_CALLBACK cb{};
    cb.send = callback;
    return speed_limit_add_send_request(sock, SOCKET_PROXY_DEVICE_UDP, buffer, len, addr, cb, user_data);
}

int32_t socket_proxy_recvfrom(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                              void *user_data)
{
    if (callback == nullptr || buffer == nullptr || len == 0 || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    SOCKET_PROXY_CALLBACK cb{};
    cb.recvfrom = callback;
    // The partial flag has no use for datagrams, since each one arrives as a unit, and is passed
    // as 0.
    return speed_limit_add_recv_request(sock, SOCKET_PROXY_DEVICE_UDP, buffer, len, 0, cb, user_data);
}

// ---- Immediate and browser transfers ----

int32_t socket_proxy_immediate_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                    void *user_data)
{
    // The immediate and browser functions share the same two helpers, so neither kind passes the
    // rate limiter or the encapsulation choice.
    return immediate_send(sock, buffer, len, callback, user_data);
}

int32_t socket_proxy_immediate_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                    void *user_data)
{
    return immediate_recv(sock, buffer, len, 0, callback, user_data);
}

int32_t socket_proxy_uncomplete_immediate_recv(int32_t sock, char *buffer, uint32_t len,
                                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    return immediate_recv(sock, buffer, len, 1, callback, user_data);
}

int32_t socket_proxy_send_browser(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                  void *user_data)
{
    return immediate_send(sock, buffer, len, callback, user_data);
}

int32_t socket_proxy_recv_browser(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                  void *user_data)
{
    return immediate_recv(sock, buffer, len, 0, callback, user_data);
}

int32_t socket_proxy_uncomplete_recv_browser(int32_t sock, char *buffer, uint32_t len,
                                             SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    return immediate_recv(sock, buffer, len, 1, callback, user_data);
}

// ---- Pending operations and cancel ----

int32_t socket_proxy_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count)
{
    // Adds up the operations of one socket wherever they wait: posted to the frame, queued in the
    // rate limiter, held by a name lookup or, for TCP only, in the encapsulation. With 1 in the
    // frame, 2 queued and 1 lookup the count is 4. A socket's owner may close it only at 0.
    if (count == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    *count = 0;
    uint32_t frame_ops = 0;
    const int32_t rc = peek_operation_count_by_device_id(static_cast<uint32_t>(sock), device_type, &frame_ops);
    // On this error count stays at the 0 set above, without the operations held elsewhere.
    if (rc != 0)
        return socket_proxy_map_error(rc);
    uint32_t queued = 0;
    speed_limit_peek_op_count(sock, device_type, &queued);
    uint32_t total = frame_ops + queued + socket_proxy_domain_lookup_count(sock, device_type);
    if (device_type == SOCKET_PROXY_DEVICE_TCP)
        total += socket_encap_waiting_count(sock);
    *count = total;
    return 0;
}

int32_t socket_proxy_cancel(int32_t sock, uint16_t device_type)
{
    // Checked first, so an unknown device type changes nothing in any of the layers.
    if (!is_socket_device(device_type))
        return MW_ERR_BAD_DEVICE_TYPE;
    speed_limit_cancel_request(sock, device_type);
    // The name lookup is cancelled even if the frame's cancel failed. The first error wins: a
    // frame error hides a later one from the lookup, and 0 means that both succeeded.
    int32_t first = socket_proxy_map_error(cancel_message_by_device_id(static_cast<uint32_t>(sock), device_type));
    const int32_t rc = socket_proxy_domain_cancel(sock, device_type);
    if (first == 0)
        first = rc;
    return first;
}
