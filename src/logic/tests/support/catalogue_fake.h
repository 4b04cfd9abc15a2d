// The catalogue service (tools/demo_catalogue/serve.py) as the logic tests'
// fake of the service's servers: start it with a bounded wait for the port
// line, point the service-host settings at it under names of their own
// ("cat.test", "vip.test", "comments.test", ...) that the runtime's name
// lookup maps to 127.0.0.1, set its knobs, read its request log, stop it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/asyn_frame/dns_reactor.h"
#include "platform/foundation/service_hosts.h"
#include "platform/net/http_request.h"

namespace catalogue_test {

// Names under this suffix resolve to 127.0.0.1.
inline constexpr const char *kNameSuffix = ".test";

inline int32_t resolveTestNames(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count) {
    const size_t n = std::strlen(host), s = std::strlen(kNameSuffix);
    if (n > s && std::strcmp(host + n - s, kNameSuffix) == 0 && capacity > 0) {
        addresses[0] = htonl(INADDR_LOOPBACK);
        *count = 1;
        return 0;
    }
    return mw_system_resolve(host, addresses, capacity, count);
}

// One request as the fake logged it.
struct LoggedRequest {
    std::string method, url, host, path, cookie, authorization, ifModifiedSince, body;
};

class CatalogueFake {
public:
    ~CatalogueFake() { stop(); }

    // Starts the fake on a port the system picks; false when it printed no
    // port within 20 s.
    bool start() {
        int out[2];
        if (pipe(out) != 0) return false;
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/serve.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/usr/bin/python3", "python3", script.c_str(), "--names", kNameSuffix, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[64];
            const ssize_t r = read(out[0], buf, sizeof buf);
            if (r <= 0) break;
            line.append(buf, static_cast<size_t>(r));
        }
        close(out[0]);
        port_ = atoi(line.c_str());
        if (port_ <= 0) return false;
        set_dns_resolver(&resolveTestNames);
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int port() const { return port_; }
    // "http://<name>.test:<port>"
    std::string address(const std::string &name) const {
        return "http://" + name + kNameSuffix + ":" + std::to_string(port_);
    }
    std::string hostPort(const std::string &name) const { return name + kNameSuffix + ":" + std::to_string(port_); }

    // Every service host at a name of its own on the fake.
    void pointServiceHosts() const {
        using K = platform::ServiceHostKind;
        for (const auto &s : platform::serviceHostSettings()) {
            std::string name = "cat";
            if (s.kind == K::Comments) name = "comments";
            else if (s.kind == K::VipAuth) name = "vip";
            platform::setServiceHost(s.kind, hostPort(name));
        }
    }

    // ---- knobs ----
    // A knob for every request whose path and query contain match: fields
    // status, delay, hold, cut, gzip, reply, file (see the fake's README).
    bool knob(const std::string &match, Json::Value fields) const {
        fields["match"] = match;
        return !control("knob", fields).isNull();
    }
    bool release(const std::string &match) const {
        Json::Value v;
        v["match"] = match;
        return !control("release", v).isNull();
    }
    bool reset() const { return !control("reset", Json::Value(Json::objectValue)).isNull(); }
    int hits(const std::string &match) const {
        Json::Value v;
        v["match"] = match;
        return control("hits", v)["hits"].asInt();
    }
    std::vector<LoggedRequest> log() const {
        std::vector<LoggedRequest> out;
        const Json::Value all = control("log", Json::Value(Json::objectValue));
        for (const Json::Value &e : all["log"]) {
            auto s = [&](const char *k) { return e[k].isString() ? e[k].asString() : std::string(); };
            out.push_back({s("method"), s("url"), s("host"), s("path"), s("cookie"), s("authorization"),
                           s("if_modified_since"), s("body")});
        }
        return out;
    }
    // The logged requests whose path contains match.
    std::vector<LoggedRequest> requests(const std::string &match) const {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest &r : log())
            if (r.path.find(match) != std::string::npos) out.push_back(r);
        return out;
    }

private:
    Json::Value control(const std::string &what, const Json::Value &arg) const {
        auto request = platform::HttpRequest::make("http://127.0.0.1:" + std::to_string(port_) + "/_ctl/" + what);
        request->setTimeout(10);
        request->setMethod("POST");
        request->appendBody(Json::writeString(Json::StreamWriterBuilder(), arg));
        if (!request->sendSynchronously() || request->statusCode() != 200) return Json::Value();
        Json::Value v;
        std::string errors;
        const std::string text(request->responseData().begin(), request->responseData().end());
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
        return v;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace catalogue_test
