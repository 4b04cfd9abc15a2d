// End to end between two engines: a whole engine (A) in the test process
// downloads a 16 MiB file, created by content id, from peers only. The fake
// hub (tests/fake_hub.py) describes the file without any server and names
// the peers in its peer-hub answer; every block is checked against its
// hashes. The peers are serving processes (this test program started again,
// running PeerServingProcess.Run) built from the engine's own frame, socket
// proxy and transfer layer (tests/test_serving_peer.h):
//  - over TCP, from a peer on a public address;
//  - from a good peer while another one corrupts every unit it serves: the
//    corrupting peer is blamed for the blocks that fail and dropped;
//  - over reliable UDP through a relay in this process that drops 2 % of
//    the datagrams each way and delays every one by 20 ms;
//  - over reliable UDP set up through a UDP broker: the peer sits behind
//    address translation, registered with a fake net server and SN that run
//    in this process and forward this side's broker request to it.
// A serving peer that dies during a download (a crash) ends the test's wait
// for it at once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_nat.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/eg_test_support.h"
#include "download_engine/tests/test_fake_hub.h"
#include "download_engine/tests/test_serving_peer.h"
#include "download_engine/tests/test_sockets.h"
#include "download_engine/tests/test_spawn_self.h"
#include "download_engine/tests/whole_file.h"
#include "download_engine/tests/byte_layout.h"
#include "test_support/child_process.h"

namespace peer_download_e2e_tests {

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 16 * 1024 * 1024;
constexpr uint32_t kBlockSize = 256 * 1024;
constexpr uint32_t kUnitSize = 8192;

const std::string &content()
{
    static const std::string c = test_hub::pattern(kFileSize);
    return c;
}

const test_hub::Facts &facts()
{
    static const test_hub::Facts f = test_hub::facts_of(content(), kBlockSize);
    return f;
}

// Local addresses: one that looks public, one behind address translation.
const uint32_t kPublicIp = htonl(0x08080808);   // 8.8.8.8
const uint32_t kPrivateIp = htonl(0xC0A80114);  // 192.168.1.20

// Capability bytes as the peer hub reports them; the hub query hands the
// low byte of the answer's capability to the connect manager, which gives
// it to the transfer layer's choice of connection.
uint8_t capability(bool translated, bool new_udt)
{
    uint8_t c = 0;
    set_peer_capability(&c, translated ? 1 : 0, 0, 0, 0, 0, 0, new_udt ? 1 : 0);
    return c;
}

// ---- Datagrams of the net server and the SN, laid out by hand ----

using byte_layout::Layout;
using byte_layout::le32_at;
using test_sockets::udp_send;

// Every datagram waiting on fd, each with its sender's port.
std::vector<std::pair<Bytes, uint16_t>> udp_drain(int fd)
{
    std::vector<std::pair<Bytes, uint16_t>> got;
    for (;;) {
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n =
            recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return got;
        got.emplace_back(Bytes(buffer, buffer + n), ntohs(from.sin_port));
    }
}

// ---- The fake net server and SN (real time, a thread of this process) ----

const std::string kSnId = "SNIDENTITY000007";

class FakeNatServers {
public:
    FakeNatServers()
    {
        net_ = test_sockets::udp_socket(&net_port_);
        sn_ = test_sockets::udp_socket(&sn_port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeNatServers()
    {
        stop_ = true;
        thread_.join();
        close(net_);
        close(sn_);
    }
    uint16_t net_server_port() const { return net_port_; }
    bool registered(const std::string &peerid)
    {
        std::lock_guard guard(lock_);
        return sn_clients_.count(peerid) != 0;
    }
    uint64_t broker_forwards() const { return broker_forwards_.load(); }

private:
    void run()
    {
        while (!stop_) {
            pollfd fds[2] = {{net_, POLLIN, 0}, {sn_, POLLIN, 0}};
            if (poll(fds, 2, 10) <= 0)
                continue;
            for (auto &[b, from] : udp_drain(net_))
                on_net_server(b, from);
            for (auto &[b, from] : udp_drain(sn_))
                on_sn(b, from);
        }
    }

    // Registrations get this SN; lookups of any peer name it.
    void on_net_server(const Bytes &b, uint16_t from)
    {
        if (b.size() < 5 || le32_at(b, 0) != 59)
            return;
        if (b[4] == 1) {
            udp_send(net_, from,
                     Layout().head(254).u8(1).u16(0).u32(1).id(kSnId).loopback_ip().u16(sn_port_).bytes());
        } else if (b[4] == 0 && b.size() >= 25) {
            const std::string peer(b.begin() + 9, b.begin() + 25);
            udp_send(net_, from,
                     Layout().head(255).u8(1).u32(0).id(kSnId).loopback_ip().u16(sn_port_).id(peer).u32(0).bytes());
        }
    }

    // Pings tell where a registered peer is; a UDP broker request goes on
    // to its target with the address it came from.
    void on_sn(const Bytes &b, uint16_t from)
    {
        if (b.size() < 5 || le32_at(b, 0) != 59)
            return;
        if (b[4] == 2 && b.size() >= 25) {
            const std::string peer(b.begin() + 9, b.begin() + 25);
            {
                std::lock_guard guard(lock_);
                sn_clients_[peer] = from;
            }
            udp_send(sn_, from, Layout().head(253).id(kSnId).bytes());
        } else if (b[4] == 134 && b.size() == 55) {
            const std::string target(b.begin() + 19, b.begin() + 35);
            const std::string requester(b.begin() + 39, b.begin() + 55);
            uint16_t target_port = 0;
            {
                std::lock_guard guard(lock_);
                auto it = sn_clients_.find(target);
                if (it == sn_clients_.end())
                    return;
                target_port = it->second;
            }
            udp_send(sn_, target_port,
                     Layout().head(135).u32(le32_at(b, 5)).loopback_ip().u16(from).id(requester).bytes());
            broker_forwards_.fetch_add(1);
        }
    }

    int net_ = -1;
    int sn_ = -1;
    uint16_t net_port_ = 0;
    uint16_t sn_port_ = 0;
    std::mutex lock_;
    std::map<std::string, uint16_t> sn_clients_;  // peer id -> UDP port of its pings
    std::atomic<uint64_t> broker_forwards_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- A lossy relay for reliable UDP (a thread of this process) ----

// Datagrams sent to port() go on to the target port from a second socket;
// the target's answers to that socket come back from port(). Each one is
// dropped with the given probability (a seeded generator) and delivered
// `delay` later.
class LossyRelay {
public:
    LossyRelay(uint16_t target_port, double loss, std::chrono::milliseconds delay, uint32_t seed)
        : target_port_(target_port), loss_(loss), delay_(delay), seed_(seed)
    {
        front_ = test_sockets::udp_socket(&front_port_);
        back_ = test_sockets::udp_socket(&back_port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay()
    {
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }
    uint16_t port() const { return front_port_; }
    // Direction 0: towards the target; 1: back.
    uint64_t forwarded(int direction) const { return forwarded_[direction].load(); }
    uint64_t dropped(int direction) const { return dropped_[direction].load(); }

private:
    struct Pending {
        Clock::time_point due;
        int direction;
        Bytes bytes;
    };

    void run()
    {
        std::mt19937 generator(seed_);
        std::bernoulli_distribution drop(loss_);
        std::deque<Pending> queue;  // one delay for all: in arrival order
        uint16_t client_port = 0;
        while (!stop_) {
            int timeout = 10;
            if (!queue.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 10));
            }
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            poll(fds, 2, timeout);
            for (int direction = 0; direction < 2; ++direction) {
                for (auto &[b, from] : udp_drain(direction == 0 ? front_ : back_)) {
                    if (direction == 0)
                        client_port = from;
                    if (drop(generator)) {
                        dropped_[direction].fetch_add(1);
                        continue;
                    }
                    queue.push_back({Clock::now() + delay_, direction, std::move(b)});
                }
            }
            while (!queue.empty() && queue.front().due <= Clock::now()) {
                const Pending &p = queue.front();
                if (p.direction == 0)
                    udp_send(back_, target_port_, p.bytes);
                else if (client_port != 0)
                    udp_send(front_, client_port, p.bytes);
                forwarded_[p.direction].fetch_add(1);
                queue.pop_front();
            }
        }
    }

    uint16_t target_port_;
    double loss_;
    std::chrono::milliseconds delay_;
    uint32_t seed_;
    int front_ = -1;
    int back_ = -1;
    uint16_t front_port_ = 0;
    uint16_t back_port_ = 0;
    std::atomic<uint64_t> forwarded_[2] = {0, 0};
    std::atomic<uint64_t> dropped_[2] = {0, 0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- Serving peers: this program started again ----

using Stats = std::map<std::string, uint64_t>;

Stats read_stats(const std::string &path)
{
    Stats s;
    std::ifstream in(path);
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        s[key] = value;
    return s;
}

struct PeerOptions {
    explicit PeerOptions(std::string id) : peerid(std::move(id)) {}
    std::string peerid;
    bool corrupt = false;
    std::string hold_file;        // requests wait until it exists
    uint16_t net_server_port = 0; // set: behind address translation, registered through this net server
};

class PeerProcess {
public:
    // Starts the process; started() then waits until it serves.
    bool spawn(const std::string &dir, const std::string &name, const std::string &file, const PeerOptions &o)
    {
        name_ = name;
        stats_ = dir + "/" + name + ".stats";
        log_ = dir + "/" + name + ".log";
        std::vector<std::string> env = {
            "LUMO_PEER_SERVE=1",
            "LUMO_PEER_ID=" + o.peerid,
            "LUMO_PEER_FILE=" + file,
            "LUMO_PEER_STATS=" + stats_,
            std::string("LUMO_PEER_CORRUPT=") + (o.corrupt ? "1" : "0"),
            "LUMO_PEER_PARENT=" + std::to_string(getpid()),
        };
        if (!o.hold_file.empty())
            env.push_back("LUMO_PEER_HOLD_FILE=" + o.hold_file);
        if (o.net_server_port != 0)
            env.push_back("LUMO_PEER_NET_SERVER_PORT=" + std::to_string(o.net_server_port));
        pid_ = test_spawn::spawn_self("PeerServingProcess.Run", env, log_);
        return pid_ > 0;
    }
    bool started()
    {
        if (pid_ <= 0)
            return false;
        // Started once it wrote its ports. The limit is only against a hang:
        // a sanitizer process's start took more than 30 s on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const Stats s = stats();
            if (s.count("udp_port") != 0) {
                tcp_port_ = static_cast<uint16_t>(s.at("tcp_port"));
                udp_port_ = static_cast<uint16_t>(s.at("udp_port"));
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~PeerProcess() { stop(); }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Takes a process started otherwise as this serving peer.
    void adopt(pid_t pid, const std::string &name)
    {
        pid_ = pid;
        name_ = name;
    }
    // True once the process ended by itself (a serving peer only ends when
    // the test stops it); `how` tells how it ended.
    bool ended(std::string *how)
    {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        *how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status));
        return true;
    }
    Stats stats() const { return read_stats(stats_); }
    uint64_t stat(const std::string &key) const
    {
        const Stats s = stats();
        auto it = s.find(key);
        return it == s.end() ? 0 : it->second;
    }
    std::string log() const
    {
        return test_files::read_whole_file(log_);
    }
    const std::string &name() const { return name_; }
    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string stats_;
    std::string log_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

// CPU seconds of this process (RUSAGE_SELF) or of its ended and reaped
// children (RUSAGE_CHILDREN).
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool saw_connect_type(const PeerProcess &peer, int32_t type)
{
    return (peer.stat("connect_types") & (1u << type)) != 0;
}

// ---- The downloading engine ----

struct HubPeer {
    std::string peerid;
    uint16_t tcp_port;
    uint16_t udp_port;
    uint8_t capability;
};

class PeerDownloadE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_started_ = Clock::now();
        cpu_self_ = cpu_seconds(RUSAGE_SELF);
        cpu_children_ = cpu_seconds(RUSAGE_CHILDREN);
        ASSERT_FALSE(dir_.path().empty());
        source_ = dir_.file("source.bin");
        std::ofstream(source_, std::ios::binary) << content();
        ASSERT_TRUE(std::filesystem::exists(dir_.file("source.bin")));
        std::filesystem::create_directory(dir_.file("download"));
    }

    void TearDown() override
    {
        if (engine_) {
            eg_uninit();
            settings_uninitialize();
            mw_uninit_network();
            eg_os_uninit();
        }
        for (auto &peer : peers_) {
            if (HasFailure())
                std::cout << "---- serving peer " << peer->name() << "'s log ----\n" << peer->log() << "\n";
            peer->stop();
        }
        // The CPU time beside the wall time tells a slow run on a busy
        // machine (the CPU time stays, the wall time grows) from one that
        // waits (little CPU time).
        const double self = cpu_seconds(RUSAGE_SELF) - cpu_self_;
        const double peers = cpu_seconds(RUSAGE_CHILDREN) - cpu_children_;
        std::cout << "[   CPU    ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": "
                  << self + peers << " s of CPU (this process " << self << ", serving peers " << peers << ") in "
                  << std::chrono::duration<double>(Clock::now() - test_started_).count() << " s\n";
    }

    PeerProcess &spawn_peer(const std::string &name, const PeerOptions &options)
    {
        return *spawn_peers({{name, options}}).front();
    }

    // Serving peers start side by side: a sanitizer process's start takes
    // seconds on a loaded machine.
    std::vector<PeerProcess *> spawn_peers(const std::vector<std::pair<std::string, PeerOptions>> &which)
    {
        std::vector<PeerProcess *> started;
        for (const auto &[name, options] : which) {
            peers_.push_back(std::make_unique<PeerProcess>());
            started.push_back(peers_.back().get());
            EXPECT_TRUE(started.back()->spawn(dir_.path(), name, source_, options)) << name;
        }
        for (PeerProcess *peer : started)
            EXPECT_TRUE(peer->started()) << peer->log();
        return started;
    }

    // Starts the fake hub (the file without servers, these peers in every
    // peer-hub answer, no peers from the tracker) and the engine, with the
    // given local address (0: the machine's own).
    void start_engine(const std::vector<HubPeer> &peers, uint32_t local_ip)
    {
        const test_hub::Facts &f = facts();
        const std::string shub = "{\"size\": " + std::to_string(kFileSize) + ", \"tcid\": \"" +
                                 test_hub::hex(f.tcid) + "\", \"gcid\": \"" + test_hub::hex(f.gcid) +
                                 "\", \"block_size\": " + std::to_string(kBlockSize) +
                                 ", \"level\": 3, \"hashes\": \"" + test_hub::hex(f.hashes) +
                                 "\", \"suffix\": \"bin\", \"servers\": []}";
        std::string list;
        for (const HubPeer &p : peers) {
            if (!list.empty())
                list += ", ";
            list += "{\"peer_id\": \"" + p.peerid + "\", \"ip\": \"127.0.0.1\", \"tcp\": " +
                    std::to_string(p.tcp_port) + ", \"udp\": " + std::to_string(p.udp_port) +
                    ", \"value\": 1, \"cap\": " + std::to_string(p.capability) + "}";
        }
        const std::string phub = "{\"tcid\": \"" + test_hub::hex(f.tcid) + "\", \"size\": " +
                                 std::to_string(kFileSize) + ", \"gcid\": \"" + test_hub::hex(f.gcid) +
                                 "\", \"peers\": [" + list + "]}";
        // The peer hub is asked again every two minutes: same answer.
        const std::string script = "{\"shub\": [" + shub + "], \"phub\": [" + phub + ", " + phub + ", " + phub +
                                   ", " + phub + "], \"tracker\": [{\"result\": 0}], "
                                   "\"default\": {\"do\": \"silent\"}}";
        ASSERT_TRUE(hub_.start(script)) << hub_.why();

        dir_.touch("log.conf", "logger.default.level=0\n");
        ASSERT_EQ(eg_os_init(dir_.file("log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        if (local_ip != 0)
            mw_set_local_ip(local_ip);
        // The store exists before the engine starts, so its modules read
        // these.
        settings_initialize();
        for (const char *name :
             {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager", "lumo_p2s_cdn_manager"}) {
            settings_set_str_item(("res_query_setting." + std::string(name) + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + std::string(name) + "_port").c_str(), hub_.port());
        }
        settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
        settings_set_int_item("p2p_setting.net_server_port", nat_.net_server_port());
        settings_set_int_item("ptl_setting.tcp_port", 0);
        settings_set_int_item("ptl_setting.udp_port", 0);
        ASSERT_EQ(eg_init(nullptr), 0);
        engine_ = true;
    }

    uint32_t create_and_start(const std::string &name)
    {
        const std::string path = dir_.file("download");
        uint32_t id = 0;
        EXPECT_EQ(eg_create_new_task_by_tcid(reinterpret_cast<const uint8_t *>(facts().tcid.data()), 0, name.c_str(),
                                             static_cast<uint32_t>(name.size()), path.c_str(),
                                             static_cast<uint32_t>(path.size()), &id),
                  0);
        EXPECT_EQ(eg_start_task(id), 0);
        started_ = Clock::now();
        return id;
    }

    // Polls the task until it succeeded or failed, for at most `limit` (a
    // bound against hanging only: under the sanitizers on a loaded machine a
    // download of these tests has taken four minutes); `each` runs at every
    // poll. A serving peer that ends meanwhile (a crash) ends the wait: the
    // engine would wait for it until the limit, and every test after it too.
    EG_TASK_INFO wait_done(uint32_t id, std::chrono::seconds limit, const std::function<void()> &each = {})
    {
        EG_TASK_INFO info{};
        const auto deadline = Clock::now() + limit;
        bool peer_ended = false;
        // When the first data came and the longest time without new data:
        // a download that pauses (a timer or a retry it waits for) shows
        // here, one that is only slow does not. The task's figures move at
        // the engine's refresh once a second, so both come in steps of
        // about a second.
        uint64_t downloaded = 0;
        Clock::time_point last_data = started_;
        double first_data = -1;
        double longest_pause = 0;
        while (Clock::now() < deadline && !peer_ended) {
            if (each)
                each();
            const bool read = eg_get_task_info(id, &info) == 0;
            const Clock::time_point now = Clock::now();
            longest_pause = std::max(longest_pause, std::chrono::duration<double>(now - last_data).count());
            if (read && info.downloaded_size != downloaded) {
                if (first_data < 0)
                    first_data = std::chrono::duration<double>(now - started_).count();
                downloaded = info.downloaded_size;
                last_data = now;
            }
            if (read && (info.state == EG_TASK_STATE_SUCCESS || info.state == EG_TASK_STATE_FAILED))
                break;
            for (auto &peer : peers_) {
                std::string how;
                if (peer->ended(&how)) {
                    ADD_FAILURE() << "serving peer " << peer->name() << " ended during the download (" << how << ")";
                    peer_ended = true;
                }
            }
            if (!peer_ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        std::cout << "[   TIME   ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": task ended after " << seconds << " s (";
        if (first_data < 0)
            std::cout << "no data)\n";
        else
            std::cout << "first data after " << first_data << " s, at most " << longest_pause
                      << " s without new data)\n";
        return info;
    }

    // The task succeeded and left exactly the file, byte for byte.
    void expect_complete(const EG_TASK_INFO &info, const std::string &name)
    {
        ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
            << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
            << " of " << info.file_size;
        EXPECT_EQ(info.file_size, kFileSize);
        const std::string got = test_files::read_whole_file(dir_.file("download/" + name));
        ASSERT_EQ(got.size(), kFileSize);
        EXPECT_TRUE(got == content()) << "content differs";
        EXPECT_FALSE(std::filesystem::exists(dir_.file("download/" + name + ".gd")));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("download/" + name + ".gd.cfg")));
    }

    eg_test::TempDir dir_;
    std::string source_;
    FakeNatServers nat_;
    test_hub::FakeHub hub_;
    std::vector<std::unique_ptr<PeerProcess>> peers_;
    bool engine_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point test_started_;
    double cpu_self_ = 0;
    double cpu_children_ = 0;
};

constexpr uint64_t kUnits = kFileSize / kUnitSize;

TEST_F(PeerDownloadE2eTest, TcpFromAPublicPeer)
{
    const std::string id = "SERVINGPEERTCP0V";
    PeerProcess &b = spawn_peer("b", PeerOptions(id));
    ASSERT_FALSE(HasFailure());
    start_engine({{id, b.tcp_port(), b.udp_port(), capability(false, false)}}, 0);
    const uint32_t task = create_and_start("movie.bin");
    expect_complete(wait_done(task, std::chrono::minutes(8)), "movie.bin");
    EXPECT_TRUE(saw_connect_type(b, PTL_CONNECT_TYPE_TCP_PASSIVE));
    EXPECT_GE(b.stat("answers"), kUnits);
    EXPECT_EQ(b.stat("corrupt"), 0u);
    EXPECT_EQ(b.stat("bad_commands"), 0u);
}

TEST_F(PeerDownloadE2eTest, CorruptingPeerIsBlamedAndDropped)
{
    // The good peer keeps its requests unanswered until the corrupting one
    // was dropped, so every block that fails came from the corrupting one
    // alone and is blamed on it.
    const std::string go = dir_.file("good_peer_may_answer");
    const std::string good_id = "SERVINGPEERGOODV";
    const std::string bad_id = "SERVINGPEERBAD0V";
    PeerOptions good_options(good_id);
    good_options.hold_file = go;
    PeerOptions bad_options(bad_id);
    bad_options.corrupt = true;
    const std::vector<PeerProcess *> both = spawn_peers({{"good", good_options}, {"bad", bad_options}});
    PeerProcess &good = *both[0];
    PeerProcess &bad = *both[1];
    ASSERT_FALSE(HasFailure());
    start_engine({{bad_id, bad.tcp_port(), bad.udp_port(), capability(false, false)},
                  {good_id, good.tcp_port(), good.udp_port(), capability(false, false)}},
                 0);
    const uint32_t task = create_and_start("movie.bin");
    bool released = false;
    const EG_TASK_INFO info = wait_done(task, std::chrono::minutes(8), [&] {
        if (!released && bad.stat("closed") != 0) {
            std::ofstream(go) << "go";
            released = true;
        }
    });
    expect_complete(info, "movie.bin");
    EXPECT_TRUE(released);
    const Stats bad_stats = bad.stats();
    EXPECT_GE(bad_stats.at("corrupt"), 1u);
    EXPECT_GE(bad_stats.at("closed"), 1u) << "the engine closed the corrupting peer's connection";
    EXPECT_EQ(bad_stats.at("connections"), bad_stats.at("closed"));
    EXPECT_EQ(bad_stats.at("requests_after_close"), 0u) << "nothing asked of it once dropped";
    EXPECT_GE(good.stat("answers"), 1u);
    std::cout << "[   INFO   ] corrupting peer: " << bad_stats.at("answers") << " answers, " << bad_stats.at("corrupt")
              << " corrupt, " << bad_stats.at("connections") << " connections; good peer: " << good.stat("answers")
              << " answers\n";
}

TEST_F(PeerDownloadE2eTest, ReliableUdpThroughALossyRelay)
{
    const std::string id = "SERVINGPEERUDT0V";
    PeerProcess &b = spawn_peer("b", PeerOptions(id));
    ASSERT_FALSE(HasFailure());
    LossyRelay relay(b.udp_port(), 0.02, std::chrono::milliseconds(20), 20261213);
    // The peer's UDP port is the relay's; TCP leads nowhere.
    start_engine({{id, 1, relay.port(), capability(false, true)}}, kPublicIp);
    const uint32_t task = create_and_start("movie.bin");
    // About a minute, set by the relay's loss and delay rather than by the
    // machine: 54 s in an optimised build, 63 to 72 s under the sanitizers
    // at loads of 30 to 90 on eight cores. The bound is against a hang only.
    expect_complete(wait_done(task, std::chrono::minutes(8)), "movie.bin");
    EXPECT_TRUE(saw_connect_type(b, PTL_CONNECT_TYPE_UDT_PASSIVE));
    EXPECT_FALSE(saw_connect_type(b, PTL_CONNECT_TYPE_TCP_PASSIVE));
    EXPECT_GE(relay.forwarded(0), kUnits / 8);
    EXPECT_GE(relay.forwarded(1), kFileSize / 1440);
    EXPECT_GT(relay.dropped(0), 0u);
    EXPECT_GT(relay.dropped(1), 0u);
    std::cout << "[   INFO   ] relay: " << relay.forwarded(0) << " / " << relay.dropped(0) << " datagrams forwarded / "
              << "dropped towards the peer, " << relay.forwarded(1) << " / " << relay.dropped(1) << " back\n";
}

TEST_F(PeerDownloadE2eTest, UdpBrokerThroughAFakeSn)
{
    const std::string id = "SERVINGPEERNAT0V";
    PeerOptions options(id);
    options.net_server_port = nat_.net_server_port();
    PeerProcess &b = spawn_peer("b", options);
    ASSERT_FALSE(HasFailure());
    // The peer registered and pings its SN before anybody asks for it.
    bool registered = false;
    for (int i = 0; i < 3000 && !(registered = nat_.registered(id)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(registered);
    start_engine({{id, b.tcp_port(), b.udp_port(), capability(true, true)}}, kPublicIp);
    const uint32_t task = create_and_start("movie.bin");
    expect_complete(wait_done(task, std::chrono::minutes(8)), "movie.bin");
    EXPECT_GE(nat_.broker_forwards(), 1u);
    EXPECT_TRUE(saw_connect_type(b, PTL_CONNECT_TYPE_UDP_BROKER_PASSIVE));
    EXPECT_FALSE(saw_connect_type(b, PTL_CONNECT_TYPE_TCP_PASSIVE));
}

TEST_F(PeerDownloadE2eTest, AServingPeerThatDiesEndsTheWaitForTheDownload)
{
    // A peer that dies at once, as a crashed one does: the engine keeps
    // waiting for peers, and the test must not wait its whole limit.
    const pid_t dying = fork();
    if (dying == 0) {
        raise(SIGKILL);
        _exit(1);
    }
    ASSERT_GT(dying, 0);
    peers_.push_back(std::make_unique<PeerProcess>());
    peers_.back()->adopt(dying, "dying");
    start_engine({{"SERVINGPEERGONEV", 1, 1, capability(false, false)}}, 0);
    const uint32_t task = create_and_start("movie.bin");
    EXPECT_NONFATAL_FAILURE(wait_done(task, std::chrono::minutes(2)), "serving peer dying ended during the download");
}

// ---- The serving peer's process; skipped in a normal run ----

void write_stats(const std::string &path, uint16_t tcp_port, uint16_t udp_port)
{
    const serving_peer::Counters &c = serving_peer::counters();
    std::ostringstream out;
    out << "tcp_port " << tcp_port << "\nudp_port " << udp_port << "\nconnections " << c.connections.load()
        << "\nclosed " << c.closed.load() << "\nrequests " << c.requests.load() << "\nanswers " << c.answers.load()
        << "\ncorrupt " << c.corrupt.load() << "\nrequests_after_close " << c.requests_after_close.load()
        << "\ncancels " << c.cancels.load() << "\nbad_commands " << c.bad_commands.load() << "\nconnect_types "
        << c.connect_types.load() << "\n";
    std::ofstream(path + ".tmp") << out.str();
    std::filesystem::rename(path + ".tmp", path);
}

TEST(PeerServingProcess, Run)
{
    const char *role = std::getenv("LUMO_PEER_SERVE");
    if (role == nullptr)
        GTEST_SKIP() << "runs only as a serving peer of PeerDownloadE2eTest";
    // Ends with the test that started it, also when that one died while
    // this process was still starting.
    test_child::end_with_parent(static_cast<pid_t>(std::atoi(std::getenv("LUMO_PEER_PARENT"))));
    const std::string stats = std::getenv("LUMO_PEER_STATS");
    serving_peer::Config config;
    config.peerid = std::getenv("LUMO_PEER_ID");
    config.content = test_files::read_whole_file(std::getenv("LUMO_PEER_FILE"));
    ASSERT_EQ(config.content.size(), kFileSize);
    config.corrupt = std::string(std::getenv("LUMO_PEER_CORRUPT")) == "1";
    if (const char *hold = std::getenv("LUMO_PEER_HOLD_FILE"))
        config.hold_file = hold;
    const char *net_port = std::getenv("LUMO_PEER_NET_SERVER_PORT");
    const bool translated = net_port != nullptr;

    settings_initialize();
    settings_set_int_item("ptl_setting.tcp_port", 0);
    settings_set_int_item("ptl_setting.udp_port", 0);
    settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
    settings_set_int_item("p2p_setting.net_server_port", translated ? std::atoi(net_port) : 9);
    ASSERT_EQ(set_peerid(config.peerid.c_str(), 16), 0);
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    int32_t rc = -1;
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    frame_test::on_frame([&] {
        mw_set_local_ip(translated ? kPrivateIp : htonl(0x08080404));
        rc = init_socket_proxy_module();
        if (rc == 0)
            rc = init_ptl_modular();
        if (rc == 0 && translated)
            rc = ptl_start_intranet_manager();
        if (rc == 0)
            rc = serving_peer::start(config);
        tcp_port = ptl_get_local_tcp_port();
        udp_port = ptl_get_local_udp_port();
    });
    ASSERT_EQ(rc, 0);
    // Serves until the test kills it, at most 15 minutes.
    const auto end = Clock::now() + std::chrono::minutes(15);
    while (Clock::now() < end) {
        write_stats(stats, tcp_port, udp_port);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    frame_test::on_frame([] {
        serving_peer::stop();
        uninit_ptl_modular();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    frame_test::on_frame([] { uninit_socket_proxy_module(); });
    stop_asyn_frame();
    settings_uninitialize();
}

}  // namespace

}  // namespace peer_download_e2e_tests
