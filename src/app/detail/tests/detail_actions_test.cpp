// The detail presenter (sources, VIP state, the poster rectangle, zoom or
// at once, the playback request, closing, a second opening) and the page's
// actions: favourite (also refused), share addresses, a related title
// chosen on the page or in the player (with the first title's episode
// answer arriving late), the comment rows' heights.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/CommentData.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "detail_world.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "widgets/CVGridView2.h"
#include "widgets/UIImage+CVUI.h"

using namespace detail_test;
using platform::Rect;
using platform::Value;

namespace {

class DetailActions : public DetailSuite {
protected:
    static std::shared_ptr<platform::View> rootView() { return app_test::AppWorld::get().root()->view(); }
    static std::shared_ptr<LMDataPlayer> runningRequest() {
        auto layer = AppDelegate::shared()->objPlayerLayer();
        return layer && layer->playerLogic() ? layer->playerLogic()->playerData() : nullptr;
    }
};

TEST_F(DetailActions, ThePresenterOpensBySourceWithTheVipStateThePosterRectangleAndTheRequest) {
    auto sender = std::make_shared<platform::ImageView>(Rect{100, 200, 120, 160});
    sender->setImage(platform::Image::named("fake_detail"));
    rootView()->addSubview(sender);
    struct Row {
        unsigned source;
        int payType, movieId, movieType;
        bool vip, atOnce;
        float cx, cy;
    } rows[] = {
        {1, 1, 3001, 1, true, false, 8, 6},     {1, 0, 3001, 1, false, false, 8, 6},
        {2, 1, 3001, 1, false, false, 14, 7},   {3, 0, 3001, 1, true, false, 14, 7},
        {4, 0, 3001, 1, false, true, 7, 7},     {5, 0, 3008, 101, false, true, 19, 5},
        {6, 1, 3001, 1, true, true, 0, 0},      {7, 0, 3001, 1, false, true, 0, 0},
        {8, 0, 3001, 1, true, false, 20, 13},   {9, 0, 3001, 1, true, false, 148, 13},
        {10, 0, 3001, 1, false, false, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.source);
        auto movie = record(r.movieId, r.movieType);
        movie->setPayType(r.payType);
        auto presenter = show(movie, r.source, sender);
        auto page = presenter->page();
        ASSERT_TRUE(page);
        EXPECT_EQ(presenter->isVIPMovie(), r.vip);
        EXPECT_EQ(page->isVIPChannel(), r.vip ? 1 : 0);
        EXPECT_FALSE(page->isFromHistory());
        // The sender's frame taken from its own space into the root view's
        // (its origin counted twice), less the source's correction.
        EXPECT_EQ(presenter->startRect(), (Rect{200 - r.cx, 400 - r.cy, 120, 160}));
        EXPECT_EQ(presenter->sourceImageView()->image(), sender->image());
        EXPECT_EQ(presenter->backgroundView()->superview(), rootView());
        auto request = page->playerData();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->fullScreenInitialized(), r.atOnce);
        EXPECT_TRUE(request->smallWindowEnabled());
        EXPECT_TRUE(request->lazyLoaded());
        // History on, unless the page's own play has begun with a VIP title
        // this (non-VIP) user has no rights to, whenever its document came.
        EXPECT_EQ(request->playHistoryEnabled(), !request->playVodInfo()->isVIP());
        if (!r.vip) EXPECT_TRUE(request->playHistoryEnabled());
        EXPECT_EQ(request->playType(), 0u);
        EXPECT_EQ(request->playVodInfo()->movieID(), static_cast<uint32_t>(r.movieId));
        EXPECT_EQ(request->playVodInfo()->detailURL().value_or(""), cv_constructDetailUrl(r.movieId, r.movieType));
        if (r.atOnce) {
            EXPECT_EQ(page->view()->superview(), rootView());
            EXPECT_EQ(presenter->fakeBackgroundImageView()->frame(), presenter->startRect());
            EXPECT_EQ(presenter->backgroundView()->alpha(), 1);
        } else {
            EXPECT_FALSE(page->view()->superview()) << "added when the zoom ends";
            EXPECT_EQ(presenter->fakeBackgroundImageView()->frame(), (Rect{0, 0, 1024, 768}));
            EXPECT_EQ(presenter->sourceImageView()->alpha(), 0);
            advance(0.31);
            EXPECT_EQ(page->view()->superview(), rootView());
            EXPECT_EQ(presenter->backgroundView()->alpha(), 0);
        }
        // Closing: the page's picture shrinks into the poster rectangle and
        // the page goes when the shrink ends.
        presenter->onClose();
        EXPECT_FALSE(page->view()->superview());
        ASSERT_TRUE(presenter->fakeBackgroundImageView()->image());
        EXPECT_EQ(presenter->fakeBackgroundImageView()->image()->size(), (platform::Size{1024, 768}));
        EXPECT_EQ(presenter->fakeBackgroundImageView()->frame(), presenter->startRect());
        EXPECT_TRUE(presenter->page());
        advance(0.31);
        EXPECT_FALSE(presenter->page());
        EXPECT_FALSE(presenter->backgroundView()->superview());
    }
    sender->removeFromSuperview();
}

TEST_F(DetailActions, BelowSystemSevenThePagePictureEndsTwentyPointsAbove) {
    app_test::AppWorld::get().media().setSystemVersion("6.1");
    auto presenter = show(record(3001, 1), 10);
    EXPECT_EQ(presenter->fakeBackgroundImageView()->frame(), (Rect{0, -20, 1024, 768}));
    EXPECT_EQ(presenter->startRect(), (Rect{0, 0, 0, 0})) << "no sender";
    advance(0.31);
    auto page = presenter->page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->backButton->frame().origin.y, 4) << "the layout's frame below 7.0";
    close(presenter);
    app_test::AppWorld::get().media().setSystemVersion("7.1");
    presenter = show(record(3001, 1), 10);
    advance(0.31);
    ASSERT_TRUE(presenter->page());
    EXPECT_EQ(presenter->page()->backButton->frame().origin.y, 24);
    close(presenter);
}

TEST_F(DetailActions, AHistoryRecordOfATelevisionShowMarksThePage) {
    for (int type : {3, 1}) {
        SCOPED_TRACE(type);
        auto presenter = VideoDetail::create();
        presenter->setSource(6);
        presenter->setSubIDForHistory(30375);
        presenter->showVideoDetailWithMovieData(record(type == 3 ? 3007 : 3001, type), nullptr);
        settle();
        ASSERT_TRUE(presenter->page());
        EXPECT_EQ(presenter->page()->isFromHistory(), type == 3);
        EXPECT_EQ(presenter->page()->subIDForHistory(), type == 3 ? 30375 : 0);
        close(presenter);
    }
}

TEST_F(DetailActions, ASecondOpeningLeavesTheFirstPageClosable) {
    auto first = show(record(3001, 1), 1);
    advance(0.31);
    std::weak_ptr<VideoDetail> weakFirst = first;
    auto firstPage = first->page();
    ASSERT_TRUE(firstPage);
    first.reset(); // the caller replaces its presenter
    auto second = show(record(3002, 1), 1);
    advance(0.31);
    ASSERT_TRUE(weakFirst.lock()) << "kept while its page is open";
    firstPage->backButtonClick(Value());
    EXPECT_FALSE(firstPage->view()->superview());
    advance(0.31);
    EXPECT_FALSE(weakFirst.lock()) << "released when its shrink ended";
    // (The first page's back closes the running player, which is the
    // second page's: the player layer then steps back from that page too.)
    if (second->page()) close(second);
}

TEST_F(DetailActions, TheChannelTitleMapsToAMovieType) {
    const std::pair<const char *, unsigned> rows[] = {
        {"movie", 1}, {"ph", 1},  {"dyy", 1}, {"teleplay", 2}, {"tv", 3}, {"anime", 4},   {"documentary", 5},
        {"lesson", 6}, {"vmovie", 7}, {"yule", 101}, {"video", 102}, {"mtv", 103}, {"vip", 0}, {"", 0}};
    VideoDetail presenter;
    for (const auto &[title, type] : rows) {
        presenter.setChannelShortTitle(title);
        EXPECT_EQ(presenter.getMovieTypeFromeChannelTitle(), type) << title;
    }
}

TEST_F(DetailActions, TwoFavouritePressesAddAndRemoveAndAChangeElsewhereIsRead) {
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isFaved());
    int notices = 0;
    const int token = platform::NotificationCenter::defaultCenter().addObserver(
        "kDetailPageDeleteCollectionNotification", nullptr, [&](const platform::Notification &n) {
            ++notices;
            EXPECT_EQ(n.userInfo.intValue(), 0);
        });
    auto panelText = [&] {
        auto panel = page->view()->viewWithTag(7000);
        if (!panel) return std::string();
        std::string text;
        std::function<void(const platform::ViewPtr &)> walk = [&](const platform::ViewPtr &v) {
            if (auto l = std::dynamic_pointer_cast<platform::Label>(v)) text += l->text();
            for (const auto &s : v->subviews()) walk(s);
        };
        walk(panel);
        return text;
    };
    page->favoriteButtonClick(Value());
    EXPECT_TRUE(page->isFaved());
    EXPECT_TRUE(page->getMovieFavInfo()) << "the history module keeps the favourite";
    EXPECT_NE(panelText().find("成功收藏，请到个人中心查看"), std::string::npos);
    // The message lies on the player's picture, above its controls along
    // the picture's foot and clear of the information pane beside it.
    if (auto panel = page->view()->viewWithTag(7000)) {
        const platform::Rect picture = page->playerPlaceholder->frame();
        const platform::Rect shown = panel->frame();
        EXPECT_GE(shown.minX(), picture.minX());
        EXPECT_LE(shown.maxX(), picture.maxX());
        EXPECT_GE(shown.minY(), picture.minY());
        EXPECT_LE(shown.maxY(), picture.maxY() - DetailPlayerViewController::kPlayerControlsHeight);
    }
    advance(2.1);
    page->favoriteButtonClick(Value());
    EXPECT_FALSE(page->isFaved());
    EXPECT_FALSE(page->getMovieFavInfo());
    EXPECT_NE(panelText().find("已取消收藏"), std::string::npos);
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "side_options_favorite_button", "3001"}).size() >= 2; }));
    // Made a favourite elsewhere (the player's side panel): read again.
    cv_protoCallReq(platform::Selector("addPlayCollectionItem:"),
                    Value(platform::Array{Value(0), Value(3001), Value(0), Value(3), Value(3), Value(0), Value(0),
                                          Value(true), Value(0), Value(0), Value(0u), Value("三段旅程"), Value(""),
                                          Value(""), Value(""), Value(8.0f), Value(0)}));
    platform::NotificationCenter::defaultCenter().post("player_favorite_update");
    EXPECT_TRUE(page->isFaved());
    page->favoriteButtonClick(Value());
    EXPECT_FALSE(page->isFaved());
    // A favourite the history module cannot keep is not shown as kept.
    advance(2.1);
    cv_unloadLogicModule(7);
    page->favoriteButtonClick(Value());
    EXPECT_FALSE(page->isFaved());
    EXPECT_EQ(messageBoxText(), "收藏失败！");
    dismissMessageBox();
    EXPECT_EQ(panelText().find("成功收藏"), std::string::npos);
    EXPECT_EQ(notices, 4) << "the notice follows every press";
    cv_loadLogicModule(7);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DetailActions, TheSharedAddressFollowsTheVipStateAndTheMovieType) {
    using platform::ServiceHostKind;
    using platform::serviceBaseAddress;
    struct Row {
        int vip, type;
        std::string expected;
    } rows[] = {
        {1, 1, serviceBaseAddress(ServiceHostKind::MobileVipPlaySite) + "/play.html?movieid=123456&fref=ipad"},
        {1, 103, serviceBaseAddress(ServiceHostKind::MobileVipPlaySite) + "/play.html?movieid=123456&fref=ipad"},
        {0, 101, serviceBaseAddress(ServiceHostKind::MobileWebSite) + "/ent.html"},
        {0, 102, serviceBaseAddress(ServiceHostKind::MobileWebSite) + "/news.html"},
        {0, 103, serviceBaseAddress(ServiceHostKind::MobileWebSite) + "/mtv.html"},
        // No episode known: the sub id of a missing record.
        {0, 1, serviceBaseAddress(ServiceHostKind::VideoSite) + "/v/123/123456/0.shtml"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.expected);
        auto m = std::make_shared<MovieData>();
        m->setMovieId(123456);
        m->setMovieType(r.type);
        auto page = DetailPlayerViewController::initWithMovieData(m, r.vip);
        EXPECT_EQ(page->shareAddress(), r.expected);
    }
    // A loaded film: the sub id of its playing episode; the sharing page
    // gets the title, its introduction and poster, not local.
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    page->videoLoadComplete(Value());
    page->shareButtonClick(Value());
    auto share = page->weiboShareController();
    ASSERT_TRUE(share);
    EXPECT_EQ(share->playUrl(), serviceBaseAddress(ServiceHostKind::VideoSite) + "/v/3/3001/30010.shtml");
    EXPECT_EQ(share->movieTitle(), "三段旅程");
    EXPECT_EQ(share->movieIntro(), "三段旅程 的简介。");
    EXPECT_FALSE(share->isLocal());
    EXPECT_TRUE(waitForReport({"ipad_click", "share_button", "3001"}));
    share->cancelClicked(Value());
    settle();
}

TEST_F(DetailActions, ARelatedTitleChosenOnThePageReportsOnceAndLoadsInANewSession) {
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->relativeMovieArray().size() == 7; }));
    settle();
    const int firstSession = page->sessionId();
    auto chosen = page->relativeMovieArray()[1];
    page->gridView_didSelectCellAtRow_column(*page->relatedGridView, 0, 1);
    EXPECT_EQ(page->dataSource(), 2);
    EXPECT_NE(page->sessionId(), firstSession);
    EXPECT_EQ(page->movieData()->movieId(), chosen->movieId());
    EXPECT_TRUE(page->episodesDict().empty() || page->episodesDict().begin()->second->movieId() == chosen->movieId());
    ASSERT_TRUE(waitFor([&] { return page->topTitleLabel->title() == chosen->name().value_or("?"); }));
    ASSERT_TRUE(waitFor([&] { return page->episodeCount() == 1 && page->commentCount() != -1; }));
    settle();
    const auto clicks = reportsWith({"ipad_click", "relative_movie"});
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NE(clicks[0].find("3001"), std::string::npos);
    EXPECT_NE(clicks[0].find(std::to_string(chosen->movieId())), std::string::npos);
    // One update row: the old one was emptied first.
    EXPECT_EQ(page->updateInfoView->subviews().size(), 3u) << "\"\", \"1\", \"集全\"";
    auto request = runningRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->playVodInfo()->movieID(), static_cast<uint32_t>(chosen->movieId()));
}

// A related title whose poster file does not decode: the file goes, the
// default picture shows, the poster is asked again and its answer puts the
// real picture on the cell.
TEST_F(DetailActions, AnUnreadableRelatedPosterIsReplacedAndAskedAgain) {
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->relativeMovieArray().size() == 7; }));
    auto related = page->relativeMovieArray()[2];
    ASSERT_TRUE(waitFor([&] { return related->thumbnailPath() && !related->thumbnailPath()->empty(); }));
    settle();
    const std::string broken = world().scratch() + "/broken_poster.jpg";
    {
        std::ofstream out(broken, std::ios::binary);
        out << "not a picture";
    }
    related->setThumbnailPath(broken);
    related->setThumbnailImage(nullptr);
    auto cell = page->gridView_cellForRow_columns_reused(*page->relatedGridView, 0, 2, nullptr);
    ASSERT_TRUE(cell);
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(102));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->image(), cv_imageNamed("default_movie_image_125x175.jpg"));
    EXPECT_FALSE(std::filesystem::exists(broken)) << "the unreadable file is deleted";
    ASSERT_TRUE(waitFor([&] { return related->thumbnailPath() && *related->thumbnailPath() != broken; }))
        << "the poster was asked again and answered";
    cell = page->gridView_cellForRow_columns_reused(*page->relatedGridView, 0, 2, cell);
    EXPECT_TRUE(related->thumbnailImage());
    EXPECT_EQ(poster->image(), related->thumbnailImage());
}

TEST_F(DetailActions, ARelatedTitleFromThePlayerIsNotLostToTheFirstTitlesLateEpisodeAnswer) {
    Json::Value hold(Json::objectValue);
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/episode/3004.xml", hold));
    Json::Value slow(Json::objectValue);
    slow["delay"] = 1.5;
    ASSERT_TRUE(world().fake().knob("/episode/3001.xml", slow));
    presenter_ = show(record(3004, 2));
    auto page = presenter_->page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->topTitleLabel->title() == "长街往事"; }));
    ASSERT_TRUE(waitFor([&] { return !world().fake().requests("/episode/3004.xml").empty(); }));
    const int firstSession = page->sessionId();
    page->playVodGetRelativeInfoFromDetail(
        Value(platform::Array{Value(3001), Value(cv_constructDetailUrl(3001, 1)), Value("三段旅程")}));
    EXPECT_EQ(page->dataSource(), 2);
    EXPECT_NE(page->sessionId(), firstSession);
    // The first title's answer arrives while the new one is still on its way.
    ASSERT_TRUE(world().fake().release("/episode/3004.xml"));
    waitFor([] { return false; }, 0.5);
    EXPECT_EQ(page->episodeCount(), 0) << "the late answer of the first session is not the page's";
    ASSERT_TRUE(waitFor([&] { return page->episodeCount() == 3; }));
    settle();
    EXPECT_EQ(page->movieData()->movieId(), 3001);
    EXPECT_TRUE(page->playerPlaceholder->isHidden());
    auto request = runningRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->playVodInfo()->movieID(), 3001u);
    world().fake().reset();
}

TEST_F(DetailActions, TheCommentsTableHasItsSectionsHeadersAndRowHeights) {
    platform::useFixedAdvanceMetrics(0.5f, 1.0f);
    // 14-point comments, 342 points wide: 48 characters a line of 14 points.
    EXPECT_EQ(DetailPlayerViewController::commentRowHeight("好"), 80);
    EXPECT_EQ(DetailPlayerViewController::commentRowHeight(std::string(48 * 3 + 1, 'a')), 4 * 14 + 62);
    // The 15-point synopsis, 330 points wide: one line of 15 points + 26.
    EXPECT_EQ(DetailPlayerViewController::summaryRowHeight("一段简介"), 15 + 26);
    platform::useTypefaceMetrics();

    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitComments(page));
    auto &table = *page->commentTableView;
    EXPECT_FALSE(table.isHidden());
    EXPECT_EQ(page->commentCount(), 4);
    ASSERT_EQ(page->numberOfSectionsInTableView(table), 2);
    EXPECT_EQ(page->tableView_numberOfRowsInSection(table, 0), 1);
    EXPECT_EQ(page->tableView_numberOfRowsInSection(table, 1), 4);
    auto header = page->tableView_viewForHeaderInSection(table, 1);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), (Rect{0, 0, 365, 26}));
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<platform::Label>(header->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "评论");
    EXPECT_EQ(label->frame(), (Rect{8, 0, 364, 22}));
    auto comment = page->getCommentDataAtIndex(2);
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->author, "影迷丙");
    EXPECT_TRUE(page->noCommentImageView->isHidden());
    // A pull at the top keeps (0, 0).
    table.setContentOffset(platform::Point{0, -30});
    EXPECT_EQ(table.contentOffset(), (platform::Point{0, 0}));
    close(presenter_);

    // The summary "--": the comment section only.
    page = open(3012, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitComments(page));
    EXPECT_EQ(page->numberOfSectionsInTableView(*page->commentTableView), 1);
    auto only = page->tableView_viewForHeaderInSection(*page->commentTableView, 0);
    EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(only->subviews()[0])->text(), "评论");
    close(presenter_);

    // No comments: the picture, and a table that does not scroll.
    page = open(3002, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitComments(page));
    EXPECT_EQ(page->commentCount(), 0);
    EXPECT_FALSE(page->noCommentImageView->isHidden());
    EXPECT_FALSE(page->commentTableView->isScrollEnabled());
}

// The share button while the page's small player loads and once it plays:
// inert until the player has opened the video; the sharing page then comes
// as a form sheet in the window over the page (the small player is not a
// screen of its own to present from), also when asked for while loading.
// The suite serves the demo media, so that the small player plays.
class DetailShareWithMedia : public DetailActions {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.serviceArgs = {"--media", LUMO_DEMO_MEDIA_DIR};
        launchForChannels(s);
    }
};

TEST_F(DetailShareWithMedia, TheSharingSheetComesOverThePageWhetherTheSmallPlayerLoadsOrPlays) {
    // The title's video is held until released, then served whole.
    Json::Value held(Json::objectValue);
    held["hold"] = true;
    held["rate"] = 50000000;
    ASSERT_TRUE(world().fake().knob("/media/3001/", held));
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    advance(0.5); // the zoom into the page ends
    auto root = app_test::AppWorld::get().root();
    auto layer = AppDelegate::shared()->objPlayerLayer();
    ASSERT_TRUE(layer);
    auto sheetShown = [&](const std::shared_ptr<WeiBoViewController> &sheet) {
        return sheet && root->presentedViewController() == sheet && sheet->view()->window() &&
               sheet->view()->window() == page->view()->window();
    };
    // Loading: a tap on the button does nothing.
    EXPECT_FALSE(page->shareButton->isUserInteractionEnabled());
    driver().tap(*page->shareButton);
    settle();
    EXPECT_FALSE(page->weiboShareController());
    EXPECT_FALSE(root->presentedViewController());
    // The page's action while the player loads: the sheet is on screen.
    page->shareButtonClick(Value());
    settle();
    EXPECT_TRUE(sheetShown(page->weiboShareController()));
    app_test::AppWorld::get().ui()->dismissModalFormSheetAnimated(false);
    settle();
    EXPECT_FALSE(root->presentedViewController());
    // The video opens: the button takes the tap, and the sheet is on screen
    // while the small player plays.
    world().fake().release("/media/3001/");
    ASSERT_TRUE(waitFor([&] { return page->shareButton->isUserInteractionEnabled(); }, 60));
    ASSERT_TRUE(waitFor([&] { return layer->isPlaying(); }, 60));
    EXPECT_TRUE(layer->isSmallWindow());
    driver().tap(*page->shareButton);
    settle();
    auto sheet = page->weiboShareController();
    EXPECT_TRUE(sheetShown(sheet));
    if (sheet) sheet->cancelClicked(Value());
    settle();
    EXPECT_FALSE(root->presentedViewController());
    world().fake().reset();
}

} // namespace
