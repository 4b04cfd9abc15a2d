// For the servers the tests start with fork and exec: called in the child
// before exec, it ends the server with the thread that started it, even when
// the test process dies by a crash. A server left running would keep the
// test's output open and the test runner waiting for it until its time-out.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace test_child {

// parent: the starting process's pid, read before the fork.
inline void end_with_parent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // It may have died before the line above.
    if (getppid() != parent)
        _exit(127);
}

}  // namespace test_child
