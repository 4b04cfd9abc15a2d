// A test executable whose suites each need a process of their own (a launch
// happens once per process). CTest runs each suite alone already
// (--gtest_filter=Suite.*); run without a filter, the executable runs each
// of its suites in a child process of itself, one after the other, and
// fails when one of them fails. Its main() calls this.
//
// Header only (it runs the executable's own tests).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

inline int runSuitesInOwnProcesses(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool filtered = ::testing::GTEST_FLAG(list_tests) || ::testing::GTEST_FLAG(filter) != "*";
    if (filtered) return RUN_ALL_TESTS();
    std::vector<std::string> suites;
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) suites.push_back(unit.GetTestSuite(i)->name());
    int failed = 0;
    for (const std::string &suite : suites) {
        const std::string filter = "--gtest_filter=" + suite + ".*";
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char *> args = {argv[0], const_cast<char *>(filter.c_str())};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv("/proc/self/exe", args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok) {
            ++failed;
            std::fprintf(stderr, "suite %s failed\n", suite.c_str());
        }
    }
    std::fprintf(stderr, "%zu suites, each in a process of its own: %d failed\n", suites.size(), failed);
    return failed == 0 ? 0 : 1;
}

} // namespace test_support
