/*
 * Runs the demo service as a child process and talks to it over loopback HTTP. start() forks the
 * script, reads the port from its standard output and installs the test resolver;
 * pointServiceHosts() builds addresses from that port, so it has to come after a successful start.
 * The knob, log and session methods all go through control(), whose null result stands for any
 * failure. stop() ends and reaps the child.
 */
#include "test_support/catalogue_fake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "common/asyn_frame/dns_reactor.h"
#include "platform/foundation/service_hosts.h"
#include "platform/net/http_request.h"
#include "test_support/child_process.h"

namespace catalogue_test {

int32_t resolveTestNames(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count) {
    const size_t n = std::strlen(host), s = std::strlen(kNameSuffix);
    // The strict comparison leaves a bare ".test" to the system. For "cat.test", n is 8 and s is
    // 5, so the comparison starts at offset 3.
    if (n > s && std::strcmp(host + n - s, kNameSuffix) == 0 && capacity > 0) {
        addresses[0] = htonl(INADDR_LOOPBACK);
        *count = 1;
        return 0;
    }
    return mw_system_resolve(host, addresses, capacity, count);
}

bool CatalogueFake::start(const std::string &names, const std::vector<std::string> &extraArgs) {
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string script = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/serve.py";
    std::vector<std::string> args = {"/usr/bin/python3", script};
    if (!names.empty()) args.insert(args.end(), {"--names", names});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char *> argv;
    // These pointers reach into the strings of args, which must not change or go away before
    // execv.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        test_child::end_with_parent(parent);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv("/usr/bin/python3", argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a wait for the full 20 s.
    close(out[1]);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        // The 200 ms limit lets the loop look at the deadline again while the child is silent.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[64];
        const ssize_t r = read(out[0], buf, sizeof buf);
        if (r <= 0) break;
        line.append(buf, static_cast<size_t>(r));
    }
    close(out[0]);
    // A line of "8123" gives 8123; an empty or non-numeric one gives 0 and start fails. pid_ stays
    // set then, so stop() still reaps the child.
    port_ = atoi(line.c_str());
    if (port_ <= 0) return false;
    if (!names.empty()) set_dns_resolver(&resolveTestNames);
    return true;
}

void CatalogueFake::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Blocks until the child has exited. Clearing pid_ afterwards makes a second call, such as
        // the destructor's, do nothing.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void CatalogueFake::pointServiceHosts() const {
    using K = platform::ServiceHostKind;
    for (const auto &s : platform::serviceHostSettings()) {
        // Kinds without a name of their own below share "cat".
        std::string name = "cat";
        if (s.kind == K::Comments) name = "comments";
        else if (s.kind == K::VipAuth) name = "vip";
        platform::setServiceHost(s.kind, hostPort(name));
    }
}

bool CatalogueFake::knob(const std::string &match, Json::Value fields) const {
    // fields is a copy, so the caller's value keeps its own "match".
    fields["match"] = match;
    return !control("knob", fields).isNull();
}

bool CatalogueFake::release(const std::string &match) const {
    Json::Value v;
    v["match"] = match;
    return !control("release", v).isNull();
}

bool CatalogueFake::issueSession(uint64_t userId, const std::string &sessionId) const {
    Json::Value v;
    v["userid"] = std::to_string(userId);
    v["sessionid"] = sessionId;
    return !control("session", v).isNull();
}

bool CatalogueFake::reset() const { return !control("reset", Json::Value(Json::objectValue)).isNull(); }

int CatalogueFake::hits(const std::string &match) const {
    Json::Value v;
    v["match"] = match;
    // A failed call also gives 0, since a null value reads as 0.
    return control("hits", v)["hits"].asInt();
}

std::vector<LoggedRequest> CatalogueFake::log() const {
    std::vector<LoggedRequest> out;
    const Json::Value all = control("log", Json::Value(Json::objectValue));
    for (const Json::Value &e : all["log"]) {
        // A missing or non-string field becomes an empty string. The order below must follow the
        // members of LoggedRequest.
        auto s = [&](const char *k) { return e[k].isString() ? e[k].asString() : std::string(); };
        out.push_back({s("method"), s("url"), s("host"), s("path"), s("cookie"), s("authorization"),
                       s("if_modified_since"), s("body")});
    }
    return out;
}

std::vector<LoggedRequest> CatalogueFake::requests(const std::string &match) const {
    std::vector<LoggedRequest> out;
    for (const LoggedRequest &r : log())
        if (r.path.find(match) != std::string::npos) out.push_back(r);
    return out;
}

Json::Value CatalogueFake::control(const std::string &what, const Json::Value &arg) const {
    // Uses the numeric address, so control calls work without the test resolver too.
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

} // namespace catalogue_test
