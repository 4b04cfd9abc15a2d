// Starts this test program again as a second process that runs one test
// (a peer of the first process: the transfer layer is one per process).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace test_spawn {

// Runs only the test named by `gtest_filter`, with this process's
// environment plus `extra_env` ("NAME=value"); GoogleTest's own variables
// (an XML report path, a filter) stay with this process. Standard output and
// error go to `log_path` when one is given. -1 when it cannot start.
inline pid_t spawn_self(const std::string &gtest_filter, const std::vector<std::string> &extra_env,
                        const std::string &log_path = "")
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return -1;
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0)
            env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> env;
    for (std::string &text : env_text)
        env.push_back(text.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=" + gtest_filter;
    char *argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace test_spawn
