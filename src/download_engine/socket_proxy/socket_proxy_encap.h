// Encapsulation of sockets: a record per socket that changes what its sends
// and receives put on the wire. The HTTP client carries a byte stream inside
// HTTP requests and responses: every send becomes a POST whose body is the
// caller's data, every receive reads the bodies of the peer's responses, and
// a GET asks for the next response when none is on its way.
#pragma once

#include <cstdint>

#include "download_engine/socket_proxy/socket_proxy.h"

constexpr int32_t SOCKET_ENCAP_PLAIN = 0;
constexpr int32_t SOCKET_ENCAP_HTTP_CLIENT = 1;

constexpr uint32_t HTTP_CLIENT_RECV_HEADER_SIZE = 128;  // holds at most 127 bytes
constexpr uint32_t HTTP_CLIENT_RECV_HEADER_MAX = HTTP_CLIENT_RECV_HEADER_SIZE - 1;
constexpr uint32_t HTTP_CLIENT_SEND_HEADER_SIZE = 256;

// Send states and receive phases of an HTTP-client socket.
constexpr int32_t HTTP_CLIENT_SEND_IDLE = 0;
constexpr int32_t HTTP_CLIENT_SEND_POST = 1;
constexpr int32_t HTTP_CLIENT_SEND_GET = 2;
constexpr int32_t HTTP_CLIENT_PHASE_HEADER = 0;
constexpr int32_t HTTP_CLIENT_PHASE_BODY = 1;

// Outcomes of socket_encap_http_client_parse_header.
constexpr int32_t HTTP_CLIENT_HEADER_COMPLETE = 0;
constexpr int32_t HTTP_CLIENT_HEADER_INCOMPLETE = 1;
constexpr int32_t HTTP_CLIENT_HEADER_BAD = -1;

// Every encapsulation record begins with its kind.
struct SOCKET_ENCAP {
    int32_t kind;
};

struct HTTP_CLIENT_ENCAP {
    SOCKET_ENCAP head;  // kind SOCKET_ENCAP_HTTP_CLIENT

    // ---- receive side ----
    int32_t recv_phase;
    char recv_header[HTTP_CLIENT_RECV_HEADER_SIZE];
    uint32_t recv_header_len;  // bytes held in recv_header
    char *recv_ptr;            // the receive in progress
    uint32_t recv_len;
    char *user_buffer;  // the caller's receive
    uint32_t user_len;
    int32_t user_partial;
    SOCKET_PROXY_RECV_HANDLER recv_callback;
    void *recv_user_data;
    uint32_t delivered;       // bytes already in the caller's buffer
    uint32_t body_unread;     // body bytes of the current response not yet delivered
    uint32_t body_in_header;  // ... of which already sit in recv_header
    uint32_t content_length;
    int32_t recv_active;       // a caller's receive is in progress
    int32_t recv_waiting_get;  // ... and waits for the client's GET to be sent

    // ---- send side ----
    int32_t send_state;
    int32_t send_phase;
    char send_header[HTTP_CLIENT_SEND_HEADER_SIZE];
    uint32_t send_header_len;
    uint32_t send_header_sent;
    char *send_body;  // the caller's data of the POST
    uint32_t send_body_len;
    uint32_t send_body_sent;
    SOCKET_PROXY_SEND_HANDLER send_callback;
    void *send_user_data;
    // One send that arrived while the client's GET was being sent.
    int32_t parked;
    char *parked_buffer;
    uint32_t parked_len;
    SOCKET_PROXY_SEND_HANDLER parked_callback;
    void *parked_user_data;

    // Set when a request has been sent completely, cleared when its response
    // has been consumed completely.
    int32_t request_outstanding;
};

int32_t init_socket_proxy_encap();
// Frees every record.
int32_t uninit_socket_proxy_encap();

// The socket's record, or null for a plain socket.
SOCKET_ENCAP *socket_proxy_encap_find(int32_t sock);
// Removes and frees the socket's record, if any.
int32_t socket_proxy_encap_remove(int32_t sock);
// Caller operations of an HTTP-client socket that wait behind its GET and so
// have no frame operation yet (0 for other sockets).
uint32_t socket_encap_waiting_count(int32_t sock);

int32_t socket_encap_http_client_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                      void *user_data);
int32_t socket_encap_http_client_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                      void *user_data);
int32_t socket_encap_http_client_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                                 SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
int32_t socket_encap_http_client_send_http_get(int32_t sock, HTTP_CLIENT_ENCAP *rec);
// Formats the request header into rec->send_header: a POST with
// Content-Length body_len, or a GET when body_len is 0. The Host line names
// the connected peer.
int32_t socket_encap_http_client_build_http_send_header(int32_t sock, HTTP_CLIENT_ENCAP *rec, uint32_t body_len);

// Parses a response header at the start of data (len bytes held). COMPLETE:
// *header_len bytes up to and including the blank line, *content_length the
// value of "Content-Length:" (exact case, spaces and tabs after the colon
// skipped, decimal, at most 4294967295). INCOMPLETE: no blank line yet and
// fewer than 127 bytes held. BAD: 127 bytes or more without the blank line,
// or no usable Content-Length before it.
int32_t socket_encap_http_client_parse_header(const char *data, uint32_t len, uint32_t *header_len,
                                              uint32_t *content_length);
