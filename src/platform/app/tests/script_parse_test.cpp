// The script commands that carry counts and distances: the finger count of a
// swipe (a target may hold spaces) and the two distances of a pinch; the
// waits that take a target and seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/script.h"

namespace {

TEST(ScriptParse, CountsDistancesAndWaitsSeconds) {
    const struct {
        const char *line;
        std::vector<std::string> args; // empty: the line is refused
    } rows[] = {
        {"swipe 512,384 up", {"512,384", "up", "1"}},
        {"swipe 512,384 down 4", {"512,384", "down", "4"}},
        {"swipe text:两个 词 left 2", {"text:两个 词", "left", "2"}},
        {"swipe text:两个 词 left", {"text:两个 词", "left", "1"}},
        {"swipe 512,384 up 5", {}},
        {"swipe 512,384 up 0", {}},
        {"swipe 512,384 up 1.5", {}},
        {"swipe 512,384 sideways", {}},
        {"swipe up", {}},
        {"pinch 512,384 400 160", {"512,384", "400", "160"}},
        {"pinch class:LumoVideoView 100 200", {"class:LumoVideoView", "100", "200"}},
        {"pinch 512,384 0 160", {}},
        {"pinch 512,384 400", {}},
        {"pinch 512,384 far near", {}},
        {"wait-link 40,187 10", {"40,187", "10"}},
        {"wait-link text:两个 词 2.5", {"text:两个 词", "2.5"}},
        {"wait-link 40,187", {}},
        {"wait-link 40,187 -1", {}},
        {"wait-link 40 10", {}},
        {"wait-link 40,187 soon", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<platform::ScriptStep> steps;
        std::string error;
        const bool ok = platform::parseScript(r.line, "t.script", steps, error);
        if (r.args.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find("t.script:1:"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].args, r.args);
    }
}

} // namespace
