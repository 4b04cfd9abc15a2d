/*
 * Passes one message from a second process to the running instance over a Unix stream socket. The
 * sender encodes a message, writes it and closes its writing side; the server gathers bytes until
 * that end, decodes them in one go, runs the handler and sends back one line before closing.
 * ControlServer works from callbacks of the main run loop with non-blocking descriptors, while
 * forwardControlMessage simply blocks its caller. start() must return Listening before anything is
 * received, and callbacks that may outlive the server check alive_ first.
 */
#include "platform/app/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <json/json.h>

#include "platform/foundation/environment.h"
#include "platform/foundation/json_reader.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

namespace platform {

namespace {

// The first 15 bytes of a message, newline included. Both encodeControlMessage and
// decodeControlMessage use it, so changing it makes two differing builds refuse each other's
// messages.
constexpr const char *kMagic = "LUMO-CONTROL 1\n";

// Recursion is bounded for payloads because parsePushPayload sets the reader's stackLimit to 64.
// Whole numbers stay integers where a signed 64-bit value can hold them; a larger unsigned one,
// such as 18446744073709551615, becomes a double and loses its last digits rather than turning
// negative.
Value fromJson(const Json::Value &j) {
    switch (j.type()) {
    case Json::nullValue: return Value();
    case Json::intValue: return Value(static_cast<long long>(j.asInt64()));
    case Json::uintValue:
        if (j.asUInt64() > static_cast<uint64_t>(INT64_MAX)) return Value(j.asDouble());
        return Value(static_cast<long long>(j.asUInt64()));
    case Json::realValue: return Value(j.asDouble());
    case Json::stringValue: return Value(j.asString());
    case Json::booleanValue: return Value(j.asBool());
    case Json::arrayValue: {
        Array a;
        for (const auto &e : j) a.push_back(fromJson(e));
        return Value(std::move(a));
    }
    case Json::objectValue: {
        Dictionary d;
        for (const auto &name : j.getMemberNames()) d[name] = fromJson(j[name]);
        return Value(std::move(d));
    }
    }
    return Value();
}

// Whether every key and text of j is well-formed UTF-8.
bool utf8Throughout(const Json::Value &j) {
    if (j.isString()) {
        const char *begin = nullptr, *end = nullptr;
        // The begin and end form is used so that a text with a zero byte inside is checked over
        // its full length, not just up to that byte.
        return !j.getString(&begin, &end) || isValidUtf8(std::string_view(begin, static_cast<size_t>(end - begin)));
    }
    if (j.isArray()) {
        for (const auto &e : j)
            if (!utf8Throughout(e)) return false;
        return true;
    }
    if (j.isObject()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!isValidUtf8(it.name()) || !utf8Throughout(*it)) return false;
        return true;
    }
    return true;
}

// The reverse of fromJson, used when a payload is sent on. A value of a type not listed here is
// written as null, so its key survives but its content does not.
Json::Value toJson(const Value &v) {
    switch (v.type()) {
    case Value::Type::Bool: return Json::Value(v.boolValue());
    case Value::Type::Int: return Json::Value(static_cast<Json::Int64>(v.intValue()));
    case Value::Type::Double: return Json::Value(v.doubleValue());
    case Value::Type::String: return Json::Value(v.stringValue());
    case Value::Type::Array: {
        Json::Value a(Json::arrayValue);
        for (const auto &e : v.arrayValue()) a.append(toJson(e));
        return a;
    }
    case Value::Type::Dictionary: {
        Json::Value o(Json::objectValue);
        for (const auto &[k, e] : v.dictionaryValue()) o[k] = toJson(e);
        return o;
    }
    default: return Json::Value();
    }
}

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// False when path and its closing zero byte do not fit in sun_path. The test uses >= because a
// path exactly as long as the array would leave no room for that zero, which the memcpy copies
// along with the text.
bool fillAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connection to path, or -1 (errno set).
int connectTo(const std::string &path) {
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // close may change errno, and forwardControlMessage turns errno into its error text, so
        // the reason connect failed is kept across it.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The folder the socket lives in: made 0700 when missing; an existing one
// must be a real folder of ours, and is closed to others.
bool prepareFolder(const std::string &dir, std::string &error) {
    // Only the last folder of the path is made; its parent must exist already. EEXIST is no
    // failure here, since the checks below decide whether what is there can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder fails S_ISDIR and is turned
    // down. The owner is compared next, before chmod touches anything.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != getuid()) {
        error = dir + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        error = "cannot close " + dir + " to other users: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The path up to its last slash: "/a/lumo/control.sock" gives "/a/lumo", and a bare "control.sock"
// gives ".".
std::string parentOf(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

// Used for a payload that arrives through the socket, by way of decodeControlMessage. Strict
// reading means that text after the object or a key given twice is an error rather than something
// silently dropped. The UTF-8 check has to come before fromJson, while the texts are still as the
// reader left them.
std::optional<Dictionary> parsePushPayload(const std::string &json, std::string &error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = 64;
    Json::Value root;
    std::string errs;
    if (!readJSON(json, builder, &root, &errs)) {
        error = "the payload is not JSON: " + errs;
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        return std::nullopt;
    }
    if (!root.isObject()) {
        error = "the payload is not a JSON object";
        return std::nullopt;
    }
    // The reader takes any bytes inside a string and "\udc00" alone as text
    // that is not UTF-8; such a text would be another one once encoded.
    if (!utf8Throughout(root)) {
        error = "the payload holds text that is not UTF-8";
        return std::nullopt;
    }
    return fromJson(root).dictionaryValue();
}

// The length in the head counts the bytes of the body, not its characters. The address "abc"
// becomes the magic line, then "open-url 3", a newline and "abc". The size limit is not checked
// here; the receiver enforces it.
std::string encodeControlMessage(const ControlMessage &m) {
    std::string body;
    const char *kind = "open-url";
    if (m.kind == ControlMessage::Kind::Push) {
        kind = "push";
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        body = Json::writeString(w, toJson(Value(m.payload)));
    } else {
        body = m.url;
    }
    return std::string(kMagic) + kind + " " + std::to_string(body.size()) + "\n" + body;
}

// Reads strictly from front to back and needs the whole message, since a body shorter or longer
// than its head says is refused. out is written only once everything has passed, so a caller's
// message is untouched on failure.
bool decodeControlMessage(const uint8_t *data, size_t size, ControlMessage &out, std::string &error) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const std::string_view magic(kMagic);
    if (in.substr(0, magic.size()) != magic) {
        error = "not a control message";
        return false;
    }
    const std::string_view rest = in.substr(magic.size());
    const auto nl = rest.find('\n');
    // The head line may hold at most 32 characters. With the 15 bytes of the magic and the newline
    // that makes 48 bytes before the body, which fits in the 64 spare bytes readFrom allows.
    if (nl == std::string_view::npos || nl > 32) {
        error = "no message head";
        return false;
    }
    const std::string_view head = rest.substr(0, nl);
    const auto space = head.find(' ');
    if (space == std::string_view::npos) {
        error = "no length in the message head";
        return false;
    }
    const std::string_view kind = head.substr(0, space), len = head.substr(space + 1);
    // Seven digits keep n at 9999999 or less, so the sum below cannot overflow. The real limit of
    // 262144 bytes is tested once the number is known.
    if (len.empty() || len.size() > 7) {
        error = "bad length";
        return false;
    }
    size_t n = 0;
    for (char c : len) {
        if (c < '0' || c > '9') {
            error = "bad length";
            return false;
        }
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n > kControlMaxPayload) {
        error = "payload too large";
        return false;
    }
    const std::string_view body = rest.substr(nl + 1);
    if (body.size() != n) {
        error = "the payload's length differs from its head";
        return false;
    }
    if (kind == "open-url") {
        if (body.empty()) {
            error = "empty address";
            return false;
        }
        // The char is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for
        // negative values and refused by the test against 0x20.
        for (unsigned char c : body)
            if (c < 0x20 || c == 0x7f) {
                error = "control character in the address";
                return false;
            }
        out = ControlMessage{};
        out.kind = ControlMessage::Kind::OpenURL;
        out.url = std::string(body);
        return true;
    }
    if (kind == "push") {
        auto payload = parsePushPayload(std::string(body), error);
        if (!payload) return false;
        out = ControlMessage{};
        out.kind = ControlMessage::Kind::Push;
        out.payload = std::move(*payload);
        return true;
    }
    error = "unknown message kind";
    return false;
}

std::string controlSocketPath() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/lumo/control.sock";
    return AppFolders::temporary() + "/lumo/control.sock";
}

// ---- the server -------------------------------------------------------------------

struct ControlServer::Connection {
    int fd = -1;
    WatchId watch = 0;
    std::string data;
    ~Connection() {
        if (watch) RunLoop::main().unwatchFd(watch);
        if (fd >= 0) close(fd);
    }
};

ControlServer::ControlServer(std::string path, Handler handler) : path_(std::move(path)), handler_(std::move(handler)) {}

// Clearing alive_ stops connection callbacks that remain registered from calling into this object.
// The socket file is removed only if fd_ is open, so a server whose start() returned OtherInstance
// leaves the other instance's file in place.
ControlServer::~ControlServer() {
    *alive_ = false;
    if (watch_) RunLoop::main().unwatchFd(watch_);
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

ControlServer::Start ControlServer::start(std::string &error) {
    if (!prepareFolder(parentOf(path_), error)) return Start::Failed;
    sockaddr_un addr;
    if (!fillAddress(path_, addr)) {
        error = "the socket path is too long: " + path_;
        return Start::Failed;
    }
    // Two rounds at most: the first may find a dead socket file and remove it, the second binds in
    // its place. A second EADDRINUSE is reported as a failure. The loop is left by break only with
    // fd_ bound; the other ways out return.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return Start::Failed;
        }
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) break;
        const int e = errno;
        close(fd_);
        fd_ = -1;
        if (e != EADDRINUSE || attempt > 0) {
            error = "cannot listen on " + path_ + ": " + std::strerror(e);
            return Start::Failed;
        }
        // Something is there: a live instance answers; a dead one's socket
        // refuses and is replaced.
        const int probe = connectTo(path_);
        if (probe >= 0) {
            close(probe);
            return Start::OtherInstance;
        }
        struct stat st;
        // Only a socket file is ever removed. An ordinary file or a link at this path is left
        // alone and reported.
        if (lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            error = path_ + " exists and is not a socket";
            return Start::Failed;
        }
        unlink(path_.c_str());
    }
    if (listen(fd_, 8) != 0 || !setNonBlocking(fd_)) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
        return Start::Failed;
    }
    std::weak_ptr<bool> alive = alive_;
    // The callback holds a weak reference to alive_ next to the raw this pointer, and looks at the
    // flag before it uses this.
    watch_ = RunLoop::main().watchFd(fd_, kFdRead, [this, alive](unsigned) {
        if (alive.lock() && *alive.lock()) accept();
    });
    return Start::Listening;
}

// Takes every waiting connection in one call. The listening socket is non-blocking, so accept4
// fails once the queue is empty and the loop ends; other accept errors end it too, until the next
// read event.
void ControlServer::accept() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Zeroed first so that the log line below has defined values to print when getsockopt
        // itself fails.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            ++refused_;
            appLog("control socket: refused a connection from uid %ld (pid %ld)\n", static_cast<long>(cred.uid),
                   static_cast<long>(cred.pid));
            close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        std::weak_ptr<Connection> weak = c;
        std::weak_ptr<bool> alive = alive_;
        // The watch holds the connection until it is finished.
        auto holder = std::make_shared<std::shared_ptr<Connection>>(c);
        c->watch = RunLoop::main().watchFd(fd, kFdRead, [this, alive, holder](unsigned) {
            auto self = *holder;
            if (!self) return;
            // With the server gone, the first event on this descriptor drops the held reference.
            // self is then the last one, and its destructor ends the watch and closes the
            // descriptor.
            if (!alive.lock() || !*alive.lock()) {
                holder->reset();
                return;
            }
            readFrom(self);
            if (self->fd < 0) holder->reset();
        });
    }
}

// May run several times for one connection: each call appends what has arrived and returns on
// EAGAIN, keeping the bytes in c->data. Decoding starts only when read reports the end of the
// stream, so a peer that never closes its writing side gets no answer. After a read error the
// bytes so far are decoded as well, and a body cut short fails the length check.
void ControlServer::readFrom(const std::shared_ptr<Connection> &c) {
    char buf[8192];
    for (;;) {
        const ssize_t n = read(c->fd, buf, sizeof buf);
        if (n > 0) {
            c->data.append(buf, static_cast<size_t>(n));
            if (c->data.size() > kControlMaxPayload + 64) {
                finish(c, "error: message too large");
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        break; // the peer finished writing (or failed)
    }
    ControlMessage m;
    std::string error;
    if (!decodeControlMessage(reinterpret_cast<const uint8_t *>(c->data.data()), c->data.size(), m, error)) {
        appLog("control socket: a bad message: %s\n", error.c_str());
        finish(c, "error: " + error);
        return;
    }
    // The handler runs inside this run loop callback, so the peer waits until it returns. An empty
    // string from it means success.
    const std::string answer = handler_ ? handler_(m) : std::string("no handler");
    finish(c, answer.empty() ? "ok" : "error: " + answer);
}

void ControlServer::finish(const std::shared_ptr<Connection> &c, const std::string &answer) {
    const std::string line = answer + "\n";
    // One short line to a peer waiting for it: the socket buffer takes it.
    (void)!send(c->fd, line.data(), line.size(), MSG_NOSIGNAL);
    // The watch goes before the descriptor is closed, since the system may give the same number to
    // the next file opened, and the old watch would then fire for that one.
    if (c->watch) RunLoop::main().unwatchFd(c->watch);
    c->watch = 0;
    close(c->fd);
    c->fd = -1;
}

// ---- the client -------------------------------------------------------------------

ForwardResult forwardControlMessage(const std::string &path, const ControlMessage &m, std::string &error,
                                    int timeoutMs) {
    const int fd = connectTo(path);
    if (fd < 0) {
        error = std::strerror(errno);
        return ForwardResult::NoInstance;
    }
    const std::string msg = encodeControlMessage(m);
    size_t off = 0;
    // send may take only part of the message, so off tracks how much has gone. MSG_NOSIGNAL turns
    // a peer that closed early into an error here instead of a SIGPIPE that would end the process.
    while (off < msg.size()) {
        const ssize_t n = send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot send: ") + std::strerror(errno);
            close(fd);
            return ForwardResult::Refused;
        }
        off += static_cast<size_t>(n);
    }
    // Closing the writing side is what marks the message as complete for the server; without it
    // both ends would wait until the time runs out.
    shutdown(fd, SHUT_WR);
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The time left is worked out anew in each round, so interrupted polls and answers
        // arriving in pieces do not stretch the wait beyond timeoutMs. Connecting and sending are
        // not covered by this limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
        if (answer.find('\n') != std::string::npos || answer.size() > 4096) break;
    }
    close(fd);
    if (const auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
    if (answer == "ok") return ForwardResult::Delivered;
    error = answer.empty() ? "the running instance did not answer" : answer;
    return ForwardResult::Refused;
}

} // namespace platform
