// TLS over a socket-proxy TCP connection (https sources).
//
// A channel runs OpenSSL on memory buffers: the ciphertext travels through
// the socket proxy's asynchronous send and partial receive on the engine
// thread, so nothing ever blocks and the speed limiter still meters it.
// After the TCP connect the owner runs the handshake, then sends and
// receives plain bytes with the same callback shapes as the socket proxy,
// and ends with a clean shutdown (close_notify) before closing the socket.
//
// The server's certificate chain is verified against the system's CA store
// plus an optional extra CA file (setting "http_data_pipe.extra_ca_file"),
// and its name against the host of the address (DNS name, or IP address for
// a dotted address); the host name also goes out as SNI. TLS 1.2 at least.
// A channel that fails verification never carries any byte of the owner.
//
// Rules, as for the socket proxy: every operation reports exactly once, on
// the engine thread, never from inside the call that started it; at most one
// operation of each kind (handshake, send, receive, shutdown) at a time; the
// owner cancels, waits until a callback reports 0 pending operations, then
// destroys the channel and closes the socket (in that order). The socket
// stays the owner's.
#pragma once

#include <cstdint>

#include "download_engine/socket_proxy/socket_proxy.h"

// ---- Error codes (socket proxy block, 12288) ---------------------------------
constexpr int32_t TLS_ERR_CONTEXT = 12300;         // no TLS context (library failure, extra CA file unreadable)
constexpr int32_t TLS_ERR_HANDSHAKE = 12301;       // handshake failed (protocol, alert, peer closed during it)
constexpr int32_t TLS_ERR_CERT_UNTRUSTED = 12302;  // chain does not lead to a trusted CA
constexpr int32_t TLS_ERR_CERT_NAME = 12303;       // certificate not issued for the host asked for
constexpr int32_t TLS_ERR_CERT_EXPIRED = 12304;    // certificate expired or not yet valid
constexpr int32_t TLS_ERR_CERT_INVALID = 12305;    // any other certificate verification failure
constexpr int32_t TLS_ERR_PROTOCOL = 12306;        // bad record or alert after the handshake
constexpr int32_t TLS_ERR_BUSY = 12307;            // an operation of that kind is already running
constexpr int32_t TLS_ERR_STATE = 12308;           // not established yet, already failed, or shut down

// The setting naming a PEM file of extra trusted CA certificates ("" for none).
inline constexpr const char *TLS_EXTRA_CA_FILE_SETTING = "http_data_pipe.extra_ca_file";

struct TLS_CHANNEL;

// Releases the shared client context (made again by the next channel);
// channels still open keep theirs. Engine thread, at module stop.
void tls_channel_release_context();

// A channel on a connected TCP socket for host (DNS name or dotted IPv4).
// browser 1: the channel's socket operations are the browser forms (no speed
// limit), else the rate-limited ones. The extra CA setting is read here.
int32_t tls_channel_create(int32_t sock, const char *host, int32_t browser, TLS_CHANNEL **channel);
// Frees the channel. TLS_ERR_BUSY while an operation is pending (cancel
// first); a destroy from inside one of its callbacks takes effect when that
// callback returns. Does not close the socket.
int32_t tls_channel_destroy(TLS_CHANNEL *channel);
// Frees the channel whatever it still has pending. Only for when none of its
// completions can come back any more (the engine thread has left its loop
// and its owner's module is stopping). Does not close the socket.
void tls_channel_release(TLS_CHANNEL *channel);

// Runs the handshake; the callback receives 0 or a TLS_ERR_* code (or the
// socket's error, -1 for a time-out, -2 when cancelled).
int32_t tls_channel_handshake(TLS_CHANNEL *channel, SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
// Encrypts and sends len bytes; reports when all of them went out.
int32_t tls_channel_send(TLS_CHANNEL *channel, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                         void *user_data);
// Receives plain bytes into buffer: partial 0 completes when len bytes came,
// partial 1 as soon as any came. A peer that ends the connection (close_notify
// or plain close) gives 2249 with the bytes received so far.
int32_t tls_channel_recv(TLS_CHANNEL *channel, char *buffer, uint32_t len, int32_t partial,
                         SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
// Sends close_notify; reports once it went out. TLS_ERR_STATE when the
// channel cannot shut down cleanly (see tls_channel_can_shutdown).
int32_t tls_channel_shutdown(TLS_CHANNEL *channel, SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
// 1 when the handshake completed, nothing failed or was cancelled, the peer
// has not ended the connection and no shutdown was sent yet.
int32_t tls_channel_can_shutdown(const TLS_CHANNEL *channel);

// Operations of the channel not yet reported, plus its socket operations.
int32_t tls_channel_peek_op_count(const TLS_CHANNEL *channel, uint32_t *count);
// Cancels everything: each pending operation reports once with -2 after the
// channel's socket operations have come back. The channel cannot be used for
// data afterwards.
int32_t tls_channel_cancel(TLS_CHANNEL *channel);
