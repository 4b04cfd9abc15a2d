// Encapsulation records and the HTTP client.
//
// Wire form of the HTTP client. Each send of N bytes is one request:
//   POST /p2p/index.html HTTP/1.1, Host, Content-Length N,
//   Content-Type application/octet-stream, Connection Close, the N bytes.
// A receive while no request is outstanding first sends the same header as a
// GET without Content-Length. Each response is a header of at most 127 bytes
// holding "Content-Length:" before its blank line, then that many body bytes,
// which are the peer's data; the status line and other fields are ignored.
//
// Operations of the caller and of the client itself run in chains: a POST is
// its header send then its body send; a receive is its reads, and when it
// needs a GET it waits for the GET to be sent before reading. So each caller
// operation reports at the end of its own chain, and the pending count it
// reports covers every operation the caller still has on the socket.
#include "download_engine/socket_proxy/socket_proxy_encap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "download_engine/socket_proxy/socket_proxy_internal.h"

namespace {

constexpr uint32_t kEncapPoolCount = 32;
constexpr char kContentLength[] = "Content-Length:";
// The array size counts the terminating null, so one is taken off and 15 characters are compared.
constexpr uint32_t kContentLengthLen = sizeof(kContentLength) - 1;

// Module-wide state. A record belongs to the pool and the map only points at it, so erasing a map
// entry must go together with giving the record back.
struct EncapState {
    bool started = false;
    SocketProxyPool<HTTP_CLIENT_ENCAP> pool;
    std::map<int32_t, SOCKET_ENCAP *> records;
};

EncapState g_encap;

// Completion handlers are given the socket number and not the record's address. They look the
// record up again, so a completion that arrives after the record was removed finds null and
// touches nothing.
void *sock_token(int32_t sock)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(sock));
}

int32_t token_sock(void *token)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(token));
}

HTTP_CLIENT_ENCAP *http_client_of(int32_t sock)
{
    SOCKET_ENCAP *encap = socket_proxy_encap_find(sock);
    if (encap == nullptr || encap->kind != SOCKET_ENCAP_HTTP_CLIENT)
        return nullptr;
    // The cast holds because head is the first member of HTTP_CLIENT_ENCAP, so both share one
    // address. The kind test above it must come first.
    return reinterpret_cast<HTTP_CLIENT_ENCAP *>(encap);
}

uint32_t pending_of(int32_t sock)
{
    return socket_proxy_pending_count(sock, SOCKET_PROXY_DEVICE_TCP);
}

// A caller callback to be made once the record is no longer touched.
struct SendReport {
    bool due = false;
    SOCKET_PROXY_SEND_HANDLER callback = nullptr;
    char *buffer = nullptr;
    uint32_t bytes = 0;
    void *user_data = nullptr;
    int32_t result = 0;
};

struct RecvReport {
    bool due = false;
    SOCKET_PROXY_RECV_HANDLER callback = nullptr;
    char *buffer = nullptr;
    uint32_t bytes = 0;
    void *user_data = nullptr;
    int32_t result = 0;
};

// Ends the caller's receive: the record is left ready for the next one.
RecvReport end_recv(HTTP_CLIENT_ENCAP *rec, int32_t result)
{
    RecvReport report;
    report.due = true;
    report.callback = rec->recv_callback;
    report.buffer = rec->user_buffer;
    // A failed receive reports 0 bytes even when part of it arrived: with 100 of 300 bytes
    // delivered and then an error, the caller sees 0.
    report.bytes = result == 0 ? rec->delivered : 0;
    report.user_data = rec->recv_user_data;
    report.result = result;
    rec->recv_active = 0;
    rec->recv_waiting_get = 0;
    rec->recv_callback = nullptr;
    return report;
}

// Makes the reports; the first one counts the second as still pending.
void socket_proxy_encap_deliver(int32_t sock, const RecvReport &recv, const SendReport &send)
{
    // The send has already left the frame at this point, so pending_of no longer sees it. With
    // nothing else pending, the receive callback is told 1 and the send callback after it 0.
    if (recv.due)
        recv.callback(recv.result, pending_of(sock) + (send.due ? 1 : 0), recv.buffer, recv.bytes, recv.user_data);
    if (send.due)
        send.callback(send.result, pending_of(sock), send.buffer, send.bytes, send.user_data);
}

int32_t encap_send_handler(int32_t result, uint32_t, char *, uint32_t bytes, void *user_data);
int32_t encap_recv_handler(int32_t result, uint32_t, char *, uint32_t bytes, void *user_data);

// Starts the header send; encap_send_handler carries on with the body. Only the pointer to the
// caller's data is stored, so the buffer must stay valid until the callback. An error returned
// here means the callback will not be made for this send.
int32_t start_post(int32_t sock, HTTP_CLIENT_ENCAP *rec, char *buffer, uint32_t len,
                   SOCKET_PROXY_SEND_HANDLER callback, void *user_data)
{
    int32_t rc = socket_encap_http_client_build_http_send_header(sock, rec, len);
    if (rc != 0)
        return rc;
    // The state is set before the send is posted, because encap_send_handler ignores a completion
    // that finds the socket idle.
    rec->send_state = HTTP_CLIENT_SEND_POST;
    rec->send_phase = HTTP_CLIENT_PHASE_HEADER;
    rec->send_body = buffer;
    rec->send_body_len = len;
    rec->send_body_sent = 0;
    rec->send_callback = callback;
    rec->send_user_data = user_data;
    rc = socket_proxy_send_function(sock, rec->send_header, rec->send_header_len, encap_send_handler,
                                    sock_token(sock));
    if (rc != 0)
        rec->send_state = HTTP_CLIENT_SEND_IDLE;
    return rc;
}

// Posts the next read of the caller's receive: body bytes straight into the
// caller's buffer, otherwise into the header buffer (after the client's GET
// when no request is outstanding). 0 when something is on its way.
int32_t post_next_recv(int32_t sock, HTTP_CLIENT_ENCAP *rec)
{
    // Bytes in the header buffer came off the wire earlier, so a direct read into the caller's
    // buffer is allowed only when that buffer is empty. Otherwise the stream would be delivered
    // out of order.
    if (rec->body_unread > 0 && rec->recv_header_len == 0) {
        rec->recv_phase = HTTP_CLIENT_PHASE_BODY;
        rec->recv_ptr = rec->user_buffer + rec->delivered;
        // Limited by both the body and the caller's space, so the next response's header never
        // lands in user data. With 500 body bytes unread and 100 of 300 delivered, this asks for
        // 200.
        rec->recv_len = std::min(rec->body_unread, rec->user_len - rec->delivered);
        return socket_proxy_recv_function(sock, rec->recv_ptr, rec->recv_len, rec->user_partial, encap_recv_handler,
                                          sock_token(sock));
    }
    rec->recv_phase = HTTP_CLIENT_PHASE_HEADER;
    // A GET on its way will bring a response, so no second one is sent. get_finished calls this
    // function again once it is out.
    if (rec->send_state == HTTP_CLIENT_SEND_GET) {
        rec->recv_waiting_get = 1;
        return 0;
    }
    // A POST being sent or already answered for also brings a response, so then the read is posted
    // directly. The idle test also protects send_header, which a POST in progress is still using.
    if (!rec->request_outstanding && rec->send_state == HTTP_CLIENT_SEND_IDLE) {
        const int32_t rc = socket_encap_http_client_send_http_get(sock, rec);
        if (rc == 0)
            rec->recv_waiting_get = 1;
        return rc;
    }
    rec->recv_ptr = rec->recv_header + rec->recv_header_len;
    // There is room for at least one byte here, since pump_recv has already rejected 127 held
    // bytes without a blank line.
    rec->recv_len = HTTP_CLIENT_RECV_HEADER_MAX - rec->recv_header_len;
    // This read is partial whatever the caller asked for: the header's length is not known in
    // advance, and a full read would wait for bytes the peer may not send.
    return socket_proxy_recv_function(sock, rec->recv_ptr, rec->recv_len, 1, encap_recv_handler, sock_token(sock));
}

// A full receive ends only at user_len; a partial one ends at the first byte. With 150 of 400
// delivered, the partial receive is finished and the full one goes on.
bool recv_finished(const HTTP_CLIENT_ENCAP *rec)
{
    return rec->delivered == rec->user_len || (rec->user_partial && rec->delivered > 0);
}

// Moves the remaining bytes to the front, so that recv_header always starts with the next unread
// byte. The ranges can overlap, hence memmove.
void drop_header_bytes(HTTP_CLIENT_ENCAP *rec, uint32_t n)
{
    std::memmove(rec->recv_header, rec->recv_header + n, rec->recv_header_len - n);
    rec->recv_header_len -= n;
}

// Consumes what the header buffer holds, then finishes the caller's receive
// or posts its next read.
void pump_recv(int32_t sock, HTTP_CLIENT_ENCAP *rec)
{
    for (;;) {
        // Tested before anything is consumed, so bytes beyond what the caller asked for stay held
        // for the next receive. The record is not touched after the report, since the callback may
        // start a new receive or remove the record.
        if (recv_finished(rec)) {
            socket_proxy_encap_deliver(sock, end_recv(rec, 0), SendReport{});
            return;
        }
        if (rec->body_in_header > 0) {
            const uint32_t n = std::min(rec->body_in_header, rec->user_len - rec->delivered);
            std::memcpy(rec->user_buffer + rec->delivered, rec->recv_header, n);
            drop_header_bytes(rec, n);
            rec->delivered += n;
            rec->body_in_header -= n;
            rec->body_unread -= n;
            // Bytes left beyond the body belong to another response still to
            // be read, so a request is still outstanding then.
            if (rec->body_unread == 0 && rec->recv_header_len == 0)
                rec->request_outstanding = 0;
            continue;
        }
        // With no body left to read, held bytes can only be the start of a response header.
        if (rec->body_unread == 0 && rec->recv_header_len > 0) {
            uint32_t header_len = 0;
            uint32_t content_length = 0;
            const int32_t parsed = socket_encap_http_client_parse_header(rec->recv_header, rec->recv_header_len,
                                                                         &header_len, &content_length);
            if (parsed == HTTP_CLIENT_HEADER_BAD) {
                // The bytes stay in recv_header, so a later receive on this socket parses them
                // again and fails the same way.
                socket_proxy_encap_deliver(sock, end_recv(rec, MW_ERR_INTERNAL), SendReport{});
                return;
            }
            if (parsed == HTTP_CLIENT_HEADER_COMPLETE) {
                drop_header_bytes(rec, header_len);
                rec->content_length = content_length;
                rec->body_unread = content_length;
                // Bytes past content_length are left out of the count, because they start the
                // following response.
                rec->body_in_header = std::min(rec->recv_header_len, content_length);
                // An empty body completes its response at once. The loop then ends without data,
                // and post_next_recv sends a new GET if no send is in progress.
                if (rec->body_unread == 0 && rec->recv_header_len == 0)
                    rec->request_outstanding = 0;
                continue;
            }
        }
        break;
    }
    const int32_t rc = post_next_recv(sock, rec);
    // The caller's start call returned success long ago, so this failure can only reach it through
    // the callback.
    if (rc != 0)
        socket_proxy_encap_deliver(sock, end_recv(rec, rc), SendReport{});
}

int32_t encap_recv_handler(int32_t result, uint32_t, char *, uint32_t bytes, void *user_data)
{
    const int32_t sock = token_sock(user_data);
    HTTP_CLIENT_ENCAP *rec = http_client_of(sock);
    // Covers a record that was removed and a receive that has already ended.
    if (rec == nullptr || !rec->recv_active)
        return 0;
    if (result != 0) {
        socket_proxy_encap_deliver(sock, end_recv(rec, result), SendReport{});
        return 0;
    }
    // In the body phase the bytes are already in the caller's buffer and only the counts change.
    // In the header phase they sit in recv_header and pump_recv sorts them out. An empty read from
    // start_recv adds 0 here and merely triggers pump_recv.
    if (rec->recv_phase == HTTP_CLIENT_PHASE_BODY) {
        bytes = std::min(bytes, rec->body_unread);
        rec->delivered += bytes;
        rec->body_unread -= bytes;
        if (rec->body_unread == 0) {
            rec->request_outstanding = 0;
            rec->recv_phase = HTTP_CLIENT_PHASE_HEADER;
        }
    } else {
        rec->recv_header_len = std::min(rec->recv_header_len + bytes, HTTP_CLIENT_RECV_HEADER_MAX);
    }
    pump_recv(sock, rec);
    return 0;
}

// The client's GET has been sent (result 0) or has failed: the send parked
// behind it starts, and the receive that waited for it reads or fails.
void get_finished(int32_t sock, HTTP_CLIENT_ENCAP *rec, int32_t result)
{
    SendReport send;
    RecvReport recv;
    if (rec->parked) {
        rec->parked = 0;
        int32_t rc = result;
        if (rc == 0)
            rc = start_post(sock, rec, rec->parked_buffer, rec->parked_len, rec->parked_callback,
                            rec->parked_user_data);
        if (rc != 0)
            send = SendReport{true, rec->parked_callback, rec->parked_buffer, 0, rec->parked_user_data, rc};
    }
    if (rec->recv_active && rec->recv_waiting_get) {
        rec->recv_waiting_get = 0;
        int32_t rc = result;
        // On success encap_send_handler has already set request_outstanding, so this posts a read
        // and not another GET.
        if (rc == 0)
            rc = post_next_recv(sock, rec);
        if (rc != 0)
            recv = end_recv(rec, rc);
    }
    socket_proxy_encap_deliver(sock, recv, send);
}

// Called once for every part sent, until the request is out or a send fails. Each step that posts
// a further send returns at once; a failure to post leaves its error in result and falls through
// to the common end.
int32_t encap_send_handler(int32_t result, uint32_t, char *, uint32_t bytes, void *user_data)
{
    const int32_t sock = token_sock(user_data);
    HTTP_CLIENT_ENCAP *rec = http_client_of(sock);
    if (rec == nullptr || rec->send_state == HTTP_CLIENT_SEND_IDLE)
        return 0;
    if (result == 0) {
        // Send what is left of the current part, then the body.
        if (rec->send_phase == HTTP_CLIENT_PHASE_HEADER) {
            // A send may complete short: if 100 of 149 header bytes went out, the remaining 49 are
            // sent from offset 100 before the body starts.
            rec->send_header_sent += bytes;
            if (rec->send_header_sent < rec->send_header_len) {
                result = socket_proxy_send_function(sock, rec->send_header + rec->send_header_sent,
                                                    rec->send_header_len - rec->send_header_sent, encap_send_handler,
                                                    user_data);
                if (result == 0)
                    return 0;
            } else if (rec->send_body_len > 0) {
                rec->send_phase = HTTP_CLIENT_PHASE_BODY;
                result = socket_proxy_send_function(sock, rec->send_body, rec->send_body_len, encap_send_handler,
                                                    user_data);
                if (result == 0)
                    return 0;
            }
        } else {
            rec->send_body_sent += bytes;
            if (rec->send_body_sent < rec->send_body_len) {
                result = socket_proxy_send_function(sock, rec->send_body + rec->send_body_sent,
                                                    rec->send_body_len - rec->send_body_sent, encap_send_handler,
                                                    user_data);
                if (result == 0)
                    return 0;
            }
        }
    }
    const int32_t state = rec->send_state;
    // Made idle before any report, so a callback can start the next send right away. get_finished
    // needs it as well, since start_post uses the same fields.
    rec->send_state = HTTP_CLIENT_SEND_IDLE;
    if (result == 0)
        rec->request_outstanding = 1;
    // The GET is the client's own operation, so no callback is made for it; only the operations
    // that waited behind it are reported.
    if (state == HTTP_CLIENT_SEND_GET) {
        get_finished(sock, rec, result);
        return 0;
    }
    // The caller is told its own data length, not the header's. It is the whole body on success
    // and 0 on failure, even if part was sent.
    SendReport send{true, rec->send_callback, rec->send_body, result == 0 ? rec->send_body_len : 0,
                    rec->send_user_data, result};
    rec->send_callback = nullptr;
    socket_proxy_encap_deliver(sock, RecvReport{}, send);
    return 0;
}

// Shared by full and partial receives. One receive may be active per socket, and a nonzero return
// means its callback will not be made.
int32_t start_recv(int32_t sock, char *buffer, uint32_t len, int32_t partial, SOCKET_PROXY_RECV_HANDLER callback,
                   void *user_data)
{
    HTTP_CLIENT_ENCAP *rec = http_client_of(sock);
    if (rec == nullptr)
        return MW_ERR_INTERNAL;
    if (callback == nullptr || buffer == nullptr || len == 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (rec->recv_active)
        return SOCKET_PROXY_ERR_BUSY;
    rec->user_buffer = buffer;
    rec->user_len = len;
    rec->user_partial = partial;
    rec->recv_callback = callback;
    rec->recv_user_data = user_data;
    rec->delivered = 0;
    // Set before the read is posted, because encap_recv_handler drops completions while no receive
    // is active.
    rec->recv_active = 1;
    rec->recv_waiting_get = 0;
    int32_t rc = 0;
    if (rec->recv_header_len > 0) {
        // Bytes already held are handed over from the completion of an empty
        // read, never inside this call.
        rec->recv_phase = HTTP_CLIENT_PHASE_HEADER;
        rec->recv_ptr = rec->recv_header + rec->recv_header_len;
        rec->recv_len = 0;
        rc = socket_proxy_recv_function(sock, rec->recv_ptr, 0, 0, encap_recv_handler, sock_token(sock));
    } else {
        rc = post_next_recv(sock, rec);
    }
    if (rc != 0) {
        rec->recv_active = 0;
        rec->recv_waiting_get = 0;
    }
    return rc;
}

}  // namespace

int32_t init_socket_proxy_encap()
{
    if (g_encap.started)
        return 0;
    const int32_t rc = g_encap.pool.create(kEncapPoolCount);
    if (rc != 0)
        return rc;
    g_encap.records.clear();
    g_encap.started = true;
    return 0;
}

// Receives and sends still in progress are not reported to their callers. Later completions find
// an empty map and return without effect.
int32_t uninit_socket_proxy_encap()
{
    if (!g_encap.started)
        return 0;
    for (auto &[sock, encap] : g_encap.records)
        g_encap.pool.give(reinterpret_cast<HTTP_CLIENT_ENCAP *>(encap));
    g_encap.records.clear();
    g_encap.pool.destroy();
    g_encap.started = false;
    return 0;
}

SOCKET_ENCAP *socket_proxy_encap_find(int32_t sock)
{
    auto it = g_encap.records.find(sock);
    return it == g_encap.records.end() ? nullptr : it->second;
}

// Does not close the socket or make callbacks; completions that arrive afterwards are ignored. A
// socket without a record is not an error.
int32_t socket_proxy_encap_remove(int32_t sock)
{
    auto it = g_encap.records.find(sock);
    if (it == g_encap.records.end())
        return 0;
    g_encap.pool.give(reinterpret_cast<HTTP_CLIENT_ENCAP *>(it->second));
    g_encap.records.erase(it);
    return 0;
}

// The result is 0, 1 or 2: a parked send and a receive waiting for the same GET count separately.
uint32_t socket_encap_waiting_count(int32_t sock)
{
    const HTTP_CLIENT_ENCAP *rec = http_client_of(sock);
    if (rec == nullptr)
        return 0;
    return (rec->parked ? 1u : 0u) + ((rec->recv_active && rec->recv_waiting_get) ? 1u : 0u);
}

int32_t socket_proxy_create_http_client(int32_t *sock, int32_t type)
{
    if (sock == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    *sock = -1;
    // The record is taken before the socket is created, so running out of records leaves no socket
    // to close.
    HTTP_CLIENT_ENCAP *rec = g_encap.pool.take();
    if (rec == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    rec->head.kind = SOCKET_ENCAP_HTTP_CLIENT;
    const int32_t rc = socket_proxy_create(sock, type);
    if (rc != 0) {
        g_encap.pool.give(rec);
        *sock = -1;
        return rc;
    }
    // A record left under a number the system hands out again is stale.
    socket_proxy_encap_remove(*sock);
    g_encap.records[*sock] = &rec->head;
    return 0;
}

int32_t socket_encap_http_client_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                      void *user_data)
{
    HTTP_CLIENT_ENCAP *rec = http_client_of(sock);
    if (rec == nullptr)
        return MW_ERR_INTERNAL;
    // An empty send would read as the client's own GET on the wire.
    if (callback == nullptr || buffer == nullptr || len == 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    // One send can wait behind a GET and counts as accepted. Its callback comes after its own POST
    // is sent, or with an error from get_finished. A second one gets BUSY, as does a send during a
    // POST.
    if (rec->send_state == HTTP_CLIENT_SEND_GET) {
        if (rec->parked)
            return SOCKET_PROXY_ERR_BUSY;
        rec->parked = 1;
        rec->parked_buffer = buffer;
        rec->parked_len = len;
        rec->parked_callback = callback;
        rec->parked_user_data = user_data;
        return 0;
    }
    if (rec->send_state != HTTP_CLIENT_SEND_IDLE)
        return SOCKET_PROXY_ERR_BUSY;
    return start_post(sock, rec, buffer, len, callback, user_data);
}

// Completes only when len bytes have arrived, which may span several responses: a receive of 300
// can be filled by bodies of 200 and 100.
int32_t socket_encap_http_client_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                      void *user_data)
{
    return start_recv(sock, buffer, len, 0, callback, user_data);
}

int32_t socket_encap_http_client_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                                 SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    return start_recv(sock, buffer, len, 1, callback, user_data);
}

// The send side must be idle, because send_header and the send fields are overwritten. The zero
// body length makes encap_send_handler finish once the header is out.
int32_t socket_encap_http_client_send_http_get(int32_t sock, HTTP_CLIENT_ENCAP *rec)
{
    int32_t rc = socket_encap_http_client_build_http_send_header(sock, rec, 0);
    if (rc != 0)
        return rc;
    rec->send_state = HTTP_CLIENT_SEND_GET;
    rec->send_phase = HTTP_CLIENT_PHASE_HEADER;
    rec->send_body = nullptr;
    rec->send_body_len = 0;
    rec->send_body_sent = 0;
    rc = socket_proxy_send_function(sock, rec->send_header, rec->send_header_len, encap_send_handler,
                                    sock_token(sock));
    if (rc != 0)
        rec->send_state = HTTP_CLIENT_SEND_IDLE;
    return rc;
}

int32_t socket_encap_http_client_build_http_send_header(int32_t sock, HTTP_CLIENT_ENCAP *rec, uint32_t body_len)
{
    MW_SOCKADDR peer{};
    // The socket must be connected. If the peer cannot be read, the record is left unchanged.
    const int32_t rc = mw_getpeername(sock, &peer);
    if (rc != 0)
        return socket_proxy_map_error(rc);
    // Fits the longest dotted address, 15 characters, and its terminating null.
    char host[16] = {};
    mw_inet_ntoa(peer.sin_addr, host, sizeof(host));
    const uint32_t port = mw_ntohs(peer.sin_port);
    // The longest POST header has a 15-character address, a 5-digit port and a 10-digit length.
    // That makes 149 characters, well within the 256 of send_header.
    if (body_len > 0)
        mw_snprintf(rec->send_header, sizeof(rec->send_header),
                    "POST /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\n"
                    "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n",
                    host, port, body_len);
    else
        mw_snprintf(rec->send_header, sizeof(rec->send_header),
                    "GET /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\n"
                    "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n",
                    host, port);
    rec->send_header_len = mw_strlen(rec->send_header);
    rec->send_header_sent = 0;
    return 0;
}

int32_t socket_encap_http_client_parse_header(const char *data, uint32_t len, uint32_t *header_len,
                                              uint32_t *content_length)
{
    if (data == nullptr || header_len == nullptr || content_length == nullptr)
        return HTTP_CLIENT_HEADER_BAD;
    // The blank line that ends the header.
    uint32_t end = 0;
    bool found = false;
    // Written as an addition because len is unsigned: with len 2, len - 4 would wrap to a huge
    // bound and read past the data.
    for (uint32_t i = 0; i + 4 <= len; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
            end = i + 4;
            found = true;
            break;
        }
    }
    if (!found)
        return len >= HTTP_CLIENT_RECV_HEADER_MAX ? HTTP_CLIENT_HEADER_BAD : HTTP_CLIENT_HEADER_INCOMPLETE;
    // Reached when the caller passes more than 127 bytes and the blank line lies beyond the limit.
    if (end > HTTP_CLIENT_RECV_HEADER_MAX)
        return HTTP_CLIENT_HEADER_BAD;
    // "Content-Length:" somewhere before the blank line.
    uint32_t value_at = 0;
    bool named = false;
    // The bound end - 2 is just past the last field's line break. With end 64 a match must finish
    // by offset 62. The first match decides; end is at least 4, so the subtraction cannot wrap.
    for (uint32_t i = 0; i + kContentLengthLen <= end - 2; ++i) {
        if (std::memcmp(data + i, kContentLength, kContentLengthLen) == 0) {
            value_at = i + kContentLengthLen;
            named = true;
            break;
        }
    }
    if (!named)
        return HTTP_CLIENT_HEADER_BAD;
    while (value_at < end && (data[value_at] == ' ' || data[value_at] == '\t'))
        ++value_at;
    // Held in 64 bits so the range check sees the true value. 4294967296 is rejected at its last
    // digit, before the value could wrap to 0.
    uint64_t value = 0;
    uint32_t digits = 0;
    // Stops at the first character that is not a digit, normally the carriage return: "42" gives 4
    // and then 42.
    while (value_at < end && data[value_at] >= '0' && data[value_at] <= '9') {
        value = value * 10 + static_cast<uint32_t>(data[value_at] - '0');
        if (value > UINT32_MAX)
            return HTTP_CLIENT_HEADER_BAD;
        ++value_at;
        ++digits;
    }
    // A field with no number is rejected. The outputs are written only after this test, so they
    // are unchanged on BAD or INCOMPLETE.
    if (digits == 0)
        return HTTP_CLIENT_HEADER_BAD;
    *header_len = end;
    *content_length = static_cast<uint32_t>(value);
    return HTTP_CLIENT_HEADER_COMPLETE;
}
