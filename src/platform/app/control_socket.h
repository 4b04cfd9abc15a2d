// The control socket: the first instance of the application listens on a
// local socket in a folder only its user may enter, and a later `lumo URL`,
// `lumo FILE` or `lumo --push FILE.json` hands its argument over there and
// ends. Only connections from the same user are taken (the peer's uid from
// SO_PEERCRED); others are refused and logged. A socket left by an instance
// that died is replaced.
//
// A message: the line "LUMO-CONTROL 1", then a line "<kind> <length>" (kind
// "open-url" or "push", length in bytes, at most kControlMaxPayload), then
// exactly that many bytes: the address, or the push payload as a JSON object.
// The answer is one line: "ok" or "error: <why>".
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"

namespace platform {

constexpr size_t kControlMaxPayload = 256 * 1024;

struct ControlMessage {
    enum class Kind { OpenURL, Push } kind = Kind::OpenURL;
    std::string url;       // OpenURL
    Dictionary payload;    // Push
};

// A push payload: a JSON object as a dictionary (numbers, texts, truth
// values, arrays and objects inside it); nothing (with error) otherwise.
std::optional<Dictionary> parsePushPayload(const std::string &json, std::string &error);

std::string encodeControlMessage(const ControlMessage &m);
// Decodes a whole message; false with error on any fault.
bool decodeControlMessage(const uint8_t *data, size_t size, ControlMessage &out, std::string &error);

// $XDG_RUNTIME_DIR/lumo/control.sock, or the application's temporary
// folder's lumo/control.sock when the variable is unset or empty.
std::string controlSocketPath();

class ControlServer {
public:
    using Handler = std::function<std::string(const ControlMessage &)>; // "" = ok, else the error
    // Listens on path on the main run loop; handler runs on the main thread.
    explicit ControlServer(std::string path, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    enum class Start { Listening, OtherInstance, Failed };
    // Makes the folder (0700, ours), replaces a stale socket, listens.
    // OtherInstance: a live instance already answers on the path.
    Start start(std::string &error);
    const std::string &path() const { return path_; }
    // Connections refused because their peer was another user.
    int refusedConnections() const { return refused_; }

private:
    struct Connection;
    void accept();
    void readFrom(const std::shared_ptr<Connection> &c);
    void finish(const std::shared_ptr<Connection> &c, const std::string &answer);

    std::string path_;
    Handler handler_;
    int fd_ = -1;
    WatchId watch_ = 0;
    int refused_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class ForwardResult { Delivered, NoInstance, Refused };
// Hands m to the instance listening on path and waits (at most timeoutMs)
// for its answer. NoInstance: nothing listens there. Refused: the instance
// answered with an error or did not answer (error says which).
ForwardResult forwardControlMessage(const std::string &path, const ControlMessage &m, std::string &error,
                                    int timeoutMs = 5000);

} // namespace platform
