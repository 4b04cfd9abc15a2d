// The local tab's stand-in page opens the folder-based screen, which stays
// the tab's page when the user leaves the tab and comes back.
#include "app/local/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "local_world.h"

namespace local_test {
namespace {

class LocalTabStandIn : public LocalSuite {
protected:
    static void SetUpTestSuite() {
        launchLocal([] { placeFile("Documents/dir/b.mp4", "x"); });
    }
};

TEST_F(LocalTabStandIn, TheButtonOpensTheFolderScreenWhichStaysAcrossTabSwitches) {
    auto root = world().root();
    driver().tap(*root->localBtn());
    driver().advance(1);
    settle();
    auto page = std::dynamic_pointer_cast<LocalDownloadViewController>(root->localCtrl());
    ASSERT_TRUE(page && page->folderScreenButton());
    EXPECT_EQ(page->notice(), "The local downloads page is not built yet.");
    driver().tap(*page->folderScreenButton());
    driver().advance(1);
    settle();
    auto nav = page->navigationController();
    ASSERT_TRUE(nav);
    auto s = std::dynamic_pointer_cast<LocalViewController>(nav->topViewController());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->folderId, LocalViewController::kRootFolderId);
    EXPECT_EQ(names(*s), std::vector<std::string>{"dir"});
    // Away to the recommendation tab and back, then the local tab again.
    driver().tap(*root->rcmmdBtn());
    driver().advance(2);
    settle();
    driver().tap(*root->localBtn());
    driver().advance(2);
    settle();
    driver().tap(*root->localBtn());
    driver().advance(2);
    settle();
    ASSERT_EQ(nav->topViewController(), s);
    ASSERT_TRUE(s->view()->window());
    // The screen still works: its folder opens.
    tapItem(*s, 0);
    driver().advance(1);
    settle();
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    ASSERT_TRUE(s->subLocalViewController);
    EXPECT_EQ(names(*s->subLocalViewController), std::vector<std::string>{"b.mp4"});
}

} // namespace
} // namespace local_test
