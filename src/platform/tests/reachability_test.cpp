// The reachability stand-in against the kernel: in a network namespace of
// its own a child process watches the internet and link-local targets while
// a veth pair comes up with a default route and goes down again.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>

#include "platform/foundation/run_loop.h"
#include "platform/net/reachability.h"

using namespace platform;

namespace {

enum ChildStatus { kOk = 0, kNoNamespace = 77 };

// Runs in the child; returns the number of the first failed step.
int watchInNamespace() {
    if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
    setNetSource(netlinkNetSource());
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    sockaddr_in linkLocal = zero;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000u);
    auto internet = NetworkReachability::createWithAddress(zero);
    auto local = NetworkReachability::createWithAddress(linkLocal);
    if (!internet || !local) return 1;
    uint32_t flags = 99;
    if (!internet->getFlags(flags) || flags != 0) return 2;
    if (!local->getFlags(flags) || flags != 0) return 3;

    RunLoop loop;
    int changes = 0;
    uint32_t last = 0;
    internet->setCallback([&](uint32_t f) {
        ++changes;
        last = f;
    });
    if (!internet->scheduleWithRunLoop(loop)) return 4;
    if (std::system("ip link add veth0 type veth peer name veth1 && ip addr add 10.77.0.1/24 dev veth0 && "
                    "ip link set veth1 up && ip link set veth0 up && ip route add default via 10.77.0.2 dev veth0") != 0)
        return 5;
    if (!loop.runUntil([&] { return changes > 0 && last == kReachabilityReachable; }, std::chrono::seconds(10)))
        return 6;
    if (!local->getFlags(flags) || flags != (kReachabilityReachable | kReachabilityIsDirect)) return 7;
    if (std::system("ip link set veth0 down") != 0) return 8;
    if (!loop.runUntil([&] { return last == 0; }, std::chrono::seconds(10))) return 9;
    if (!local->getFlags(flags) || flags != 0) return 10;
    internet->unscheduleFromRunLoop(loop);
    return kOk;
}

TEST(ReachabilityLive, LinkUpAndDownInANetworkNamespace) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(watchInNamespace());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "network namespaces are not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), kOk) << "failed at step " << WEXITSTATUS(status);
}

} // namespace
