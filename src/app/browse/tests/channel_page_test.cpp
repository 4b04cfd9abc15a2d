// The channel page end to end against the demo catalogue service: the
// first requests and their addresses, the filter model, paging and
// load-more, the answers' races and failures, staleness, appearance and
// network changes, and the analytics page names.
#include "channel_world.h"
#include "platform/foundation/log.h"

using namespace channel_test;
using platform::Value;

namespace {

class ChannelPage : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
};

TEST_F(ChannelPage, TheFirstOpeningAsksTheChannelAndItsFirstPage) {
    auto page = openChannel(3);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shortTitle(), std::optional<std::string>("dyy"));
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    EXPECT_EQ(page->state(), 2);
    EXPECT_EQ(messageBoxText(), "");
    // One channel request although the view load and the appearance both
    // ask; the first page carries the values of the flagged options.
    EXPECT_EQ(requestPaths("/channel/dyy").size(), 1u);
    EXPECT_EQ(requestPaths("/list/dyy"), (std::vector<std::string>{"/list/dyy/area,all/order,hot/page,1/ver,1.0/"}));
}

} // namespace
