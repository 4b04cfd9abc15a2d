// TLS channel: OpenSSL on memory buffers over the socket proxy.
//
// The engine thread drives everything: the owner's calls record an operation
// and run the state machine (progress), socket completions feed ciphertext
// in and take it out, and finished operations are reported by deliver(),
// which runs only from socket completions and from a zero-time timer (never
// inside the owner's call). An operation is reported only once no socket
// operation of the channel is in flight, so the last report after a cancel
// sees 0 pending operations and the owner may close at once.
#include "download_engine/socket_proxy/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"

namespace {

// Ciphertext receive area: one full TLS record and its header.
constexpr uint32_t TLS_IN_BUFFER_SIZE = 17 * 1024;
// Room beyond the plain bytes wanted that a receive asks for (record
// header, authentication tag, padding).
constexpr uint32_t TLS_RECORD_OVERHEAD = 256;

// The client context, rebuilt when the extra CA setting changes, released by
// tls_channel_release_context (not by a static destructor, which could run
// after the library's own clean-up at exit). Engine thread only; channels
// hold their own reference to the context they began with.
struct TlsContext {
    // Holds one reference, dropped when the context is replaced or released.
    SSL_CTX *ctx = nullptr;
    std::string extra_ca_file;
};
TlsContext g_tls_context;

// Returns the cached context, or builds a new one when the setting differs. The caller gets no
// reference of its own; SSL_new takes one for the channel.
int32_t get_context(SSL_CTX **out)
{
    char ca_file[SETTINGS_TEXT_SIZE] = "";
    // An unreadable setting counts as no extra file.
    if (settings_get_str_item(TLS_EXTRA_CA_FILE_SETTING, ca_file) != SUCCESS)
        ca_file[0] = '\0';
    // Compares the path, not the contents: a file changed under the same name is not loaded again
    // while this context is kept.
    if (g_tls_context.ctx != nullptr && g_tls_context.extra_ca_file == ca_file) {
        *out = g_tls_context.ctx;
        return SUCCESS;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        ERR_clear_error();
        return TLS_ERR_CONTEXT;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Without renegotiation a TLS 1.2 peer cannot start a new handshake in the middle of the data.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // With no callback to override it, a certificate that fails verification ends the handshake,
    // and handshake_error turns the reason into a code.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    bool ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
    // The extra file adds to the default authorities and does not replace them. If it cannot be
    // loaded no context is handed out.
    if (ok && ca_file[0] != '\0')
        ok = SSL_CTX_load_verify_locations(ctx, ca_file, nullptr) == 1;
    if (!ok) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return TLS_ERR_CONTEXT;
    }
    // The old context goes only after the new one is complete, so a failure above leaves the cache
    // as it was. Channels still using the old one keep it alive through their own reference.
    SSL_CTX_free(g_tls_context.ctx);
    g_tls_context.ctx = ctx;
    g_tls_context.extra_ca_file = ca_file;
    *out = ctx;
    return SUCCESS;
}

// The code of a failed handshake: the verification outcome when the
// certificate was refused, else a general handshake failure.
int32_t handshake_error(SSL *ssl)
{
    const long verify = SSL_get_verify_result(ssl);
    ERR_clear_error();
    switch (verify) {
    // Verification is also "ok" when the handshake broke off before any certificate was checked.
    case X509_V_OK:
        return TLS_ERR_HANDSHAKE;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return TLS_ERR_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TLS_ERR_CERT_NAME;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TLS_ERR_CERT_UNTRUSTED;
    default:
        return TLS_ERR_CERT_INVALID;
    }
}

// One slot per kind of operation. It goes from active to done and is then cleared by
// tls_channel_deliver just before the callback, so a kind has at most one operation at a time.
struct TlsOp {
    bool active = false;    // started and not yet reported
    bool done = false;      // finished, waiting to be reported
    bool written = false;   // its bytes were handed to the TLS engine
    int32_t result = 0;
    char *buffer = nullptr;
    uint32_t len = 0;
    uint32_t got = 0;
    int32_t partial = 0;
    // Compared with sent_total. If 1000 ciphertext bytes were queued before and the operation adds
    // 300, its mark is 1300 and it finishes once 1300 have gone out.
    uint64_t mark = 0;      // sent total at which its bytes are all out
    // Kept untyped; the slot tells tls_channel_deliver which handler type to cast back to.
    void *callback = nullptr;
    void *user = nullptr;
};

}  // namespace

struct TLS_CHANNEL {
    int32_t sock = -1;
    bool browser = false;
    SSL *ssl = nullptr;
    BIO *rbio = nullptr;    // network to TLS engine (owned by ssl)
    BIO *wbio = nullptr;    // TLS engine to network (owned by ssl)
    bool established = false;
    // Never reset, like cancelled: a channel that failed once accepts no further operation.
    bool failed = false;
    int32_t fail_code = 0;
    bool cancelled = false;
    bool peer_ended = false;    // close_notify received or the socket closed
    bool shutdown_sent = false;
    // Ciphertext in.
    std::vector<char> in_buffer;
    // While set, the socket layer may write into in_buffer, so its storage must stay in place.
    bool recv_in_flight = false;
    // Ciphertext out: the bytes of the send in flight, and those behind it.
    std::vector<char> wire;
    // Bytes of wire already sent. The vector is refilled only when this reaches its size, as a
    // send in flight points into it.
    uint32_t wire_sent = 0;
    std::string out_pending;
    bool send_in_flight = false;
    // Ciphertext bytes taken from the TLS engine since the channel began; sent_total counts those
    // the socket has sent. Neither is reset, so marks stay comparable.
    uint64_t queued_total = 0;
    uint64_t sent_total = 0;
    // The owner's operations.
    TlsOp handshake;
    TlsOp send;
    TlsOp recv;
    TlsOp shutdown;
    // Deferred reporting and teardown.
    int32_t kick_id = 0;
    bool kick_pending = false;
    // Handlers of this channel now on the stack; the memory must outlive them.
    int32_t depth = 0;
    // Set by tls_channel_destroy; the memory itself may go later, in free_if_possible.
    bool dead = false;
};

namespace {

int32_t on_sock_send(int32_t result, uint32_t, char *, uint32_t sent, void *user);
int32_t on_sock_recv(int32_t result, uint32_t, char *, uint32_t got, void *user);
int32_t on_kick(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

// Frees a destroyed channel once no handler is running on it and no timer still carries its
// address. SSL_free also releases both BIOs.
void free_if_possible(TLS_CHANNEL *ch)
{
    if (ch->dead && ch->depth == 0 && !ch->kick_pending) {
        SSL_free(ch->ssl);
        delete ch;
    }
}

// Keeps the channel alive for a scope in which the owner's callback may destroy it. The destructor
// may free the channel, so nothing may use ch after the guard has ended.
struct Depth {
    explicit Depth(TLS_CHANNEL *channel) : ch(channel) { ++ch->depth; }
    ~Depth()
    {
        --ch->depth;
        free_if_possible(ch);
    }
    TLS_CHANNEL *ch;
};

TlsOp *ops(TLS_CHANNEL *ch, int i)
{
    // This order is also the order in which tls_channel_deliver reports.
    TlsOp *all[] = {&ch->handshake, &ch->send, &ch->recv, &ch->shutdown};
    return all[i];
}
constexpr int kOpCount = 4;

// The first result stands: an operation already finished is not overwritten by a later failure or
// cancel.
void tls_channel_finish(TlsOp &op, int32_t result)
{
    if (op.active && !op.done) {
        op.done = true;
        op.result = result;
    }
}

// Finishes every open operation with the first failure's code, also when called again with
// another. wire is left alone because a send in flight may still be reading it.
void fail(TLS_CHANNEL *ch, int32_t code)
{
    if (!ch->failed) {
        ch->failed = true;
        ch->fail_code = code;
    }
    for (int i = 0; i < kOpCount; ++i)
        tls_channel_finish(*ops(ch, i), ch->fail_code);
    ch->out_pending.clear();
}

// Moves what the TLS engine wrote into the outgoing queue.
void collect_output(TLS_CHANNEL *ch)
{
    const size_t n = BIO_ctrl_pending(ch->wbio);
    if (n == 0)
        return;
    // Grows the string by what is pending, reads straight into the new space and trims to what was
    // read, so queued_total counts real bytes only.
    const size_t at = ch->out_pending.size();
    ch->out_pending.resize(at + n);
    const int r = BIO_read(ch->wbio, ch->out_pending.data() + at, static_cast<int>(n));
    ch->out_pending.resize(at + static_cast<size_t>(std::max(r, 0)));
    ch->queued_total += static_cast<uint64_t>(std::max(r, 0));
}

// Keeps at most one send in flight. New output gathers in out_pending meanwhile and moves to wire
// once that is used up. After 2000 of 5000 bytes were sent, the next call sends the remaining 3000
// from offset 2000.
void kick_send(TLS_CHANNEL *ch)
{
    if (ch->send_in_flight || ch->cancelled || ch->failed)
        return;
    if (ch->wire_sent >= ch->wire.size()) {
        if (ch->out_pending.empty())
            return;
        ch->wire.assign(ch->out_pending.begin(), ch->out_pending.end());
        ch->out_pending.clear();
        ch->wire_sent = 0;
    }
    char *data = ch->wire.data() + ch->wire_sent;
    const auto len = static_cast<uint32_t>(ch->wire.size() - ch->wire_sent);
    ch->send_in_flight = true;
    const int32_t rc = ch->browser ? socket_proxy_send_browser(ch->sock, data, len, on_sock_send, ch)
                                   : socket_proxy_send(ch->sock, data, len, on_sock_send, ch);
    // A refused post brings no completion, so the flag comes down here; otherwise reporting would
    // wait forever.
    if (rc != SUCCESS) {
        ch->send_in_flight = false;
        fail(ch, rc);
    }
}

void start_sock_recv(TLS_CHANNEL *ch)
{
    if (ch->recv_in_flight || ch->cancelled || ch->failed || ch->peer_ended)
        return;
    uint32_t want = TLS_IN_BUFFER_SIZE;
    // A receive of 1000 bytes asks for 1256, one of 100000 for the full buffer of 17408. The
    // handshake and browser sockets ask for the full buffer.
    if (ch->established && ch->recv.active && !ch->browser) {
        // The limiter charges what is asked: ask about what the owner wants.
        const uint64_t rest = static_cast<uint64_t>(ch->recv.len - ch->recv.got) + TLS_RECORD_OVERHEAD;
        want = static_cast<uint32_t>(std::min<uint64_t>(rest, TLS_IN_BUFFER_SIZE));
    }
    ch->recv_in_flight = true;
    const int32_t rc =
        ch->browser ? socket_proxy_uncomplete_recv_browser(ch->sock, ch->in_buffer.data(), want, on_sock_recv, ch)
                    : socket_proxy_uncomplete_recv(ch->sock, ch->in_buffer.data(), want, on_sock_recv, ch);
    if (rc != SUCCESS) {
        ch->recv_in_flight = false;
        fail(ch, rc);
    }
}

// Runs the TLS engine as far as the bytes at hand allow and marks finished
// operations; starts the socket operations that are needed next.
void progress(TLS_CHANNEL *ch)
{
    if (ch->dead)
        return;
    // Comes before the failure check, so operations still open on a cancelled channel end as
    // cancelled.
    if (ch->cancelled) {
        for (int i = 0; i < kOpCount; ++i)
            tls_channel_finish(*ops(ch, i), SOCKET_PROXY_RESULT_CANCELLED);
        return;
    }
    if (ch->failed) {
        fail(ch, ch->fail_code);
        return;
    }
    bool need_read = false;

    TlsOp &hs = ch->handshake;
    if (hs.active && !hs.done) {
        if (!ch->established) {
            // Resumed on each run with whatever ciphertext has arrived; it returns 1 once the
            // handshake is complete.
            const int r = SSL_do_handshake(ch->ssl);
            if (r == 1) {
                ch->established = true;
            } else {
                const int err = SSL_get_error(ch->ssl, r);
                if (err == SSL_ERROR_WANT_READ && !ch->peer_ended) {
                    need_read = true;
                } else {
                    // Still wanting input after the peer has ended means the connection closed in
                    // mid-handshake, which is no verdict on the certificate.
                    fail(ch, err == SSL_ERROR_WANT_READ ? TLS_ERR_HANDSHAKE : handshake_error(ch->ssl));
                    return;
                }
            }
            collect_output(ch);
        }
        // Done once its last flight (the client's Finished) went out.
        if (ch->established)
            hs.mark = ch->queued_total;
    }

    TlsOp &snd = ch->send;
    if (snd.active && !snd.done && ch->established && !snd.written) {
        // The memory BIO grows as needed, so the write does not wait for the socket and anything
        // but the full length is a failure. The cast holds because tls_channel_send limits len to
        // INT32_MAX.
        const int r = SSL_write(ch->ssl, snd.buffer, static_cast<int>(snd.len));
        if (r != static_cast<int>(snd.len)) {
            ERR_clear_error();
            fail(ch, TLS_ERR_PROTOCOL);
            return;
        }
        // Stops later runs from encrypting the same bytes again while the ciphertext is still
        // going out.
        snd.written = true;
        collect_output(ch);
        snd.mark = ch->queued_total;
    }

    TlsOp &rcv = ch->recv;
    if (rcv.active && !rcv.done && ch->established) {
        // One run can decrypt several records. A partial receive stops after the first read that
        // yields data; a full one goes on until its buffer is full or the input runs dry.
        while (rcv.got < rcv.len) {
            const int r = SSL_read(ch->ssl, rcv.buffer + rcv.got, static_cast<int>(rcv.len - rcv.got));
            if (r > 0) {
                rcv.got += static_cast<uint32_t>(r);
                if (rcv.partial)
                    break;
                continue;
            }
            const int err = SSL_get_error(ch->ssl, r);
            // The peer sent close_notify: no more data will follow, though bytes already copied
            // still count.
            if (err == SSL_ERROR_ZERO_RETURN) {
                ch->peer_ended = true;
                break;
            }
            // All ciphertext at hand is used up. If the peer has ended none will come, and the
            // check after the loop finishes the receive as closed.
            if (err == SSL_ERROR_WANT_READ) {
                if (!ch->peer_ended)
                    need_read = true;
                break;
            }
            ERR_clear_error();
            fail(ch, TLS_ERR_PROTOCOL);
            return;
        }
        collect_output(ch);  // a key update answer, for one
        if (rcv.got == rcv.len || (rcv.partial && rcv.got > 0)) {
            tls_channel_finish(rcv, SUCCESS);
            need_read = false;
        } else if (ch->peer_ended) {
            // The bytes read so far are kept. If 1000 were asked and 400 came before the close,
            // the owner gets the closed result together with 400.
            tls_channel_finish(rcv, SOCKET_PROXY_RESULT_PEER_CLOSED);
            need_read = false;
        }
    }

    TlsOp &sd = ch->shutdown;
    if (sd.active && !sd.done && !sd.written) {
        // Writes close_notify and does not wait for the peer's. The return value is not needed;
        // the operation ends when its bytes are out.
        SSL_shutdown(ch->ssl);
        ERR_clear_error();
        ch->shutdown_sent = true;
        sd.written = true;
        collect_output(ch);
        sd.mark = ch->queued_total;
    }

    kick_send(ch);
    if (ch->failed)
        return;
    if (need_read)
        start_sock_recv(ch);
    if (ch->failed)
        return;
    // Sends (and the handshake) are finished once their bytes are out.
    if (hs.active && !hs.done && ch->established && ch->sent_total >= hs.mark)
        tls_channel_finish(hs, SUCCESS);
    if (snd.active && !snd.done && snd.written && ch->sent_total >= snd.mark) {
        // The owner is told the plain length it asked to send, not the larger ciphertext count.
        snd.got = snd.len;
        tls_channel_finish(snd, SUCCESS);
    }
    if (sd.active && !sd.done && sd.written && ch->sent_total >= sd.mark)
        tls_channel_finish(sd, SUCCESS);
}

// Counts the owner's operations and the socket operations beneath them, so one receive waiting for
// the network counts as 2. A finished operation counts until it is reported.
uint32_t pending_count(const TLS_CHANNEL *ch)
{
    uint32_t n = 0;
    for (const TlsOp *op : {&ch->handshake, &ch->send, &ch->recv, &ch->shutdown})
        if (op->active)
            ++n;
    return n + (ch->recv_in_flight ? 1 : 0) + (ch->send_in_flight ? 1 : 0);
}

bool any_done(const TLS_CHANNEL *ch)
{
    for (const TlsOp *op : {&ch->handshake, &ch->send, &ch->recv, &ch->shutdown})
        if (op->active && op->done)
            return true;
    return false;
}

// Reports finished operations, once no socket operation is in flight.
void tls_channel_deliver(TLS_CHANNEL *ch)
{
    // Returns without reporting if a socket operation is out; its completion calls here again.
    if (ch->dead || ch->recv_in_flight || ch->send_in_flight)
        return;
    // A callback may destroy the channel. The guard delays the free to the end of this function,
    // and the loop stops on dead.
    Depth depth(ch);
    for (int i = 0; i < kOpCount && !ch->dead; ++i) {
        TlsOp *slot = ops(ch, i);
        if (!slot->active || !slot->done)
            continue;
        // The slot is copied and cleared before the callback, so the owner may start the next
        // operation of the same kind from inside it, and the pending count leaves this one out.
        const TlsOp op = *slot;
        *slot = TlsOp{};
        const uint32_t pending = pending_count(ch);
        if (slot == &ch->handshake || slot == &ch->shutdown) {
            auto cb = reinterpret_cast<SOCKET_PROXY_CONNECT_HANDLER>(op.callback);
            cb(op.result, pending, op.user);
        } else {
            auto cb = reinterpret_cast<SOCKET_PROXY_RECV_HANDLER>(op.callback);
            // A receive reports its bytes even when it failed; a send that failed reports 0.
            cb(op.result, pending, op.buffer, op.result == SUCCESS || slot == &ch->recv ? op.got : 0, op.user);
        }
    }
}

// At most one timer is out at a time. It carries the channel's bare address, which is why
// free_if_possible waits for kick_pending to clear.
void ensure_kick(TLS_CHANNEL *ch)
{
    if (ch->kick_pending)
        return;
    int32_t id = 0;
    if (start_timer(on_kick, 1, 0, 0, ch, &id) == SUCCESS) {
        ch->kick_pending = true;
        ch->kick_id = id;
    }
}

// After an owner's call: anything it finished is reported from the frame.
void after_call(TLS_CHANNEL *ch)
{
    progress(ch);
    // With a socket operation in flight no timer is needed, because its completion will report.
    if (any_done(ch) && !ch->recv_in_flight && !ch->send_in_flight)
        ensure_kick(ch);
}

// The result is ignored on purpose of the teardown: a cancelled timer also has to clear
// kick_pending, so that the guard can free a destroyed channel. On such a channel progress and
// tls_channel_deliver return at once.
int32_t on_kick(const MSG_INFO *info, int32_t, int16_t, uint32_t, int32_t)
{
    auto *ch = static_cast<TLS_CHANNEL *>(info->user_data);
    ch->kick_pending = false;
    ch->kick_id = 0;
    Depth depth(ch);
    progress(ch);
    tls_channel_deliver(ch);
    return SUCCESS;
}

int32_t on_sock_send(int32_t result, uint32_t, char *, uint32_t sent, void *user)
{
    auto *ch = static_cast<TLS_CHANNEL *>(user);
    Depth depth(ch);
    ch->send_in_flight = false;
    // After a cancel the socket's own error is dropped, and progress ends the operations as
    // cancelled.
    if (result != SUCCESS) {
        if (!ch->cancelled)
            fail(ch, result);
    } else {
        // Never counts beyond the end of wire, which keeps the size subtraction in kick_send from
        // wrapping.
        sent = std::min<uint32_t>(sent, static_cast<uint32_t>(ch->wire.size() - ch->wire_sent));
        ch->wire_sent += sent;
        ch->sent_total += sent;
    }
    progress(ch);
    tls_channel_deliver(ch);
    return SUCCESS;
}

int32_t on_sock_recv(int32_t result, uint32_t, char *, uint32_t got, void *user)
{
    auto *ch = static_cast<TLS_CHANNEL *>(user);
    Depth depth(ch);
    ch->recv_in_flight = false;
    // The bytes are fed in before the result is looked at, so data that arrives together with the
    // close can still be decrypted.
    if (got > 0 && !ch->cancelled && !ch->failed)
        BIO_write(ch->rbio, ch->in_buffer.data(), static_cast<int>(got));
    if (result == SOCKET_PROXY_RESULT_PEER_CLOSED)
        ch->peer_ended = true;
    else if (result != SUCCESS && !ch->cancelled)
        fail(ch, result);
    progress(ch);
    tls_channel_deliver(ch);
    return SUCCESS;
}

TLS_CHANNEL *usable(TLS_CHANNEL *ch) { return ch != nullptr && !ch->dead ? ch : nullptr; }

}  // namespace

// Open channels are unaffected, as each holds its own reference. The next tls_channel_create
// builds a new context.
void tls_channel_release_context()
{
    SSL_CTX_free(g_tls_context.ctx);
    g_tls_context.ctx = nullptr;
    g_tls_context.extra_ca_file.clear();
}

// Prepares the TLS state only; nothing is sent before tls_channel_handshake. The socket number is
// stored and the socket is not closed by this code. On failure after the argument check *channel
// is null.
int32_t tls_channel_create(int32_t sock, const char *host, int32_t browser, TLS_CHANNEL **channel)
{
    if (channel == nullptr || host == nullptr || host[0] == '\0' || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    *channel = nullptr;
    SSL_CTX *ctx = nullptr;
    int32_t rc = get_context(&ctx);
    if (rc != SUCCESS)
        return rc;
    auto *ch = new (std::nothrow) TLS_CHANNEL;
    if (ch == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    ch->sock = sock;
    ch->browser = browser != 0;
    ch->in_buffer.resize(TLS_IN_BUFFER_SIZE);
    ch->ssl = SSL_new(ctx);
    ch->rbio = BIO_new(BIO_s_mem());
    ch->wbio = BIO_new(BIO_s_mem());
    bool ok = ch->ssl != nullptr && ch->rbio != nullptr && ch->wbio != nullptr;
    if (ok) {
        // An empty input buffer means "more to come", not end of stream.
        BIO_set_mem_eof_return(ch->rbio, -1);
        // From here the SSL object owns both BIOs. Before this point they must be freed one by
        // one, as the else branch does; after it SSL_free alone suffices.
        SSL_set_bio(ch->ssl, ch->rbio, ch->wbio);
        SSL_set_connect_state(ch->ssl);
        in_addr ip{};
        // Matches IPv4 literals only; every other text is treated as a host name.
        if (inet_pton(AF_INET, host, &ip) == 1) {
            // An address: checked against the certificate's IP entries; no SNI.
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ch->ssl), host) == 1;
        } else {
            // A wildcard in the certificate must stand for a whole label, so one like
            // www*.example.com does not match.
            X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ch->ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            // The name is set twice for two purposes: sent to the server as SNI, and checked
            // against its certificate.
            ok = SSL_set_tlsext_host_name(ch->ssl, host) == 1 && SSL_set1_host(ch->ssl, host) == 1;
        }
    } else {
        BIO_free(ch->rbio);
        BIO_free(ch->wbio);
    }
    if (!ok) {
        ERR_clear_error();
        SSL_free(ch->ssl);
        delete ch;
        return TLS_ERR_CONTEXT;
    }
    *channel = ch;
    return SUCCESS;
}

// Refused while any operation is open or unreported. Otherwise the channel is dead at once for the
// owner, even if its memory lives on until a running handler or the timer is through.
int32_t tls_channel_destroy(TLS_CHANNEL *channel)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (pending_count(ch) > 0)
        return TLS_ERR_BUSY;
    ch->dead = true;
    // When the cancel succeeds, on_kick still gets its message and frees the channel there.
    if (ch->kick_pending && cancel_timer(ch->kick_id) != SUCCESS)
        ch->kick_pending = false;  // already gone: nothing will call back
    free_if_possible(ch);
    return SUCCESS;
}

// Frees at once, without looking at pending operations, the timer or depth. The caller must be
// sure that no completion or timer message can still arrive with this address.
void tls_channel_release(TLS_CHANNEL *channel)
{
    if (channel == nullptr)
        return;
    SSL_free(channel->ssl);
    delete channel;
}

// Allowed once per channel: after success, failure or cancel it answers TLS_ERR_STATE. SUCCESS
// means only that it was started; a failure found during this call still arrives through the
// callback.
int32_t tls_channel_handshake(TLS_CHANNEL *channel, SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr || callback == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (ch->handshake.active)
        return TLS_ERR_BUSY;
    if (ch->established || ch->failed || ch->cancelled)
        return TLS_ERR_STATE;
    ch->handshake = TlsOp{};
    ch->handshake.active = true;
    ch->handshake.callback = reinterpret_cast<void *>(callback);
    ch->handshake.user = user_data;
    after_call(ch);
    return SUCCESS;
}

// One send at a time, and only between the handshake and the shutdown. The callback comes when the
// ciphertext has gone out, not when the peer has read it.
int32_t tls_channel_send(TLS_CHANNEL *channel, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                         void *user_data)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr || callback == nullptr || buffer == nullptr || len == 0 || len > INT32_MAX)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (ch->send.active)
        return TLS_ERR_BUSY;
    if (!ch->established || ch->failed || ch->cancelled || ch->shutdown_sent)
        return TLS_ERR_STATE;
    ch->send = TlsOp{};
    ch->send.active = true;
    ch->send.buffer = buffer;
    ch->send.len = len;
    ch->send.callback = reinterpret_cast<void *>(callback);
    ch->send.user = user_data;
    after_call(ch);
    return SUCCESS;
}

// May be satisfied from data already decrypted or buffered, without a socket receive; the callback
// still comes later, from the timer. It stays allowed after the shutdown was sent and after the
// peer ended. The buffer must stay valid until the callback.
int32_t tls_channel_recv(TLS_CHANNEL *channel, char *buffer, uint32_t len, int32_t partial,
                         SOCKET_PROXY_RECV_HANDLER callback, void *user_data)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr || callback == nullptr || buffer == nullptr || len == 0 || len > INT32_MAX)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (ch->recv.active)
        return TLS_ERR_BUSY;
    if (!ch->established || ch->failed || ch->cancelled)
        return TLS_ERR_STATE;
    ch->recv = TlsOp{};
    ch->recv.active = true;
    ch->recv.buffer = buffer;
    ch->recv.len = len;
    ch->recv.partial = partial != 0 ? 1 : 0;
    ch->recv.callback = reinterpret_cast<void *>(callback);
    ch->recv.user = user_data;
    after_call(ch);
    return SUCCESS;
}

int32_t tls_channel_can_shutdown(const TLS_CHANNEL *channel)
{
    if (channel == nullptr || channel->dead)
        return 0;
    // An open send rules it out, while an open receive does not.
    return channel->established && !channel->failed && !channel->cancelled && !channel->peer_ended &&
                   !channel->shutdown_sent && !channel->send.active
               ? 1
               : 0;
}

int32_t tls_channel_shutdown(TLS_CHANNEL *channel, SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr || callback == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    if (ch->shutdown.active)
        return TLS_ERR_BUSY;
    if (!tls_channel_can_shutdown(ch))
        return TLS_ERR_STATE;
    ch->shutdown = TlsOp{};
    ch->shutdown.active = true;
    ch->shutdown.callback = reinterpret_cast<void *>(callback);
    ch->shutdown.user = user_data;
    after_call(ch);
    return SUCCESS;
}

int32_t tls_channel_peek_op_count(const TLS_CHANNEL *channel, uint32_t *count)
{
    if (channel == nullptr || count == nullptr || channel->dead)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    *count = pending_count(channel);
    return SUCCESS;
}

// Permanent for the channel: no later operation is accepted. Operations that had already finished
// keep their result.
int32_t tls_channel_cancel(TLS_CHANNEL *channel)
{
    TLS_CHANNEL *ch = usable(channel);
    if (ch == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    ch->cancelled = true;
    for (int i = 0; i < kOpCount; ++i)
        tls_channel_finish(*ops(ch, i), SOCKET_PROXY_RESULT_CANCELLED);
    // Drops ciphertext not yet handed to the socket; wire must stay, since the send in flight
    // points into it.
    ch->out_pending.clear();
    int32_t rc = SUCCESS;
    // The cancelled socket operations complete through on_sock_send and on_sock_recv, which report
    // to the owner. With none in flight the timer has to do it.
    if (ch->recv_in_flight || ch->send_in_flight)
        rc = socket_proxy_cancel(ch->sock, SOCKET_PROXY_DEVICE_TCP);
    else if (any_done(ch))
        ensure_kick(ch);
    return rc;
}
