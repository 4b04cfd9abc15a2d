// The demo catalogue service (tools/demo_catalogue/serve.py) as the tests'
// fake of the service's servers: start it with a bounded wait for the port
// line, point the service-host settings at it under names of their own
// ("cat.test", "vip.test", "comments.test", ...) that the runtime's name
// lookup maps to 127.0.0.1, set its knobs, read its request log, stop it.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/asyn_frame/dns_reactor.h"
#include "platform/foundation/service_hosts.h"

namespace catalogue_test {

// Names under this suffix resolve to 127.0.0.1.
inline constexpr const char *kNameSuffix = ".test";

// The runtime's resolver for the tests: names under kNameSuffix are
// 127.0.0.1, others go to the system.
int32_t resolveTestNames(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count);

// One request as the fake logged it.
struct LoggedRequest {
    std::string method, url, host, path, cookie, authorization, ifModifiedSince, body;
};

class CatalogueFake {
public:
    ~CatalogueFake() { stop(); }

    // Starts the fake on a port the system picks, its documents naming
    // hosts under kNameSuffix, and installs the test resolver; false when
    // it printed no port within 20 s.
    bool start() { return start(kNameSuffix, {}); }
    // The same with the names' suffix (empty: documents name 127.0.0.1 and
    // no resolver is installed) and further arguments of serve.py
    // ("--report-log", FILE, ...).
    bool start(const std::string &names, const std::vector<std::string> &extraArgs);
    void stop();

    int port() const { return port_; }
    // "http://<name>.test:<port>"
    std::string address(const std::string &name) const {
        return "http://" + name + kNameSuffix + ":" + std::to_string(port_);
    }
    std::string hostPort(const std::string &name) const { return name + kNameSuffix + ":" + std::to_string(port_); }

    // Every service host at a name of its own on the fake.
    void pointServiceHosts() const;

    // ---- knobs ----
    // A knob for every request whose path and query contain match: fields
    // status, delay, hold, cut, gzip, reply, file (see the fake's README).
    bool knob(const std::string &match, Json::Value fields) const;
    bool release(const std::string &match) const;
    bool reset() const;
    int hits(const std::string &match) const;
    std::vector<LoggedRequest> log() const;
    // The logged requests whose path contains match.
    std::vector<LoggedRequest> requests(const std::string &match) const;
    // Makes the cloud play-record service take sessionId as a session of
    // userId (as the demo's member login issues one); reset forgets it.
    bool issueSession(uint64_t userId, const std::string &sessionId) const;
    // The microblog posts the demo accepted, in arrival order (each
    // {"service", "path", "content_type", "fields", "file"?}).
    Json::Value weiboPosts() const { return control("weibo_posts", Json::Value(Json::objectValue))["posts"]; }

private:
    Json::Value control(const std::string &what, const Json::Value &arg) const;

    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace catalogue_test
