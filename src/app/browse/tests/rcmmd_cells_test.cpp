// The home page's rows and cells against the demo's recommendation
// documents: which cell kind sits where and what it shows, and what a tap on
// each kind of title opens and reports.
#include "app/browse/CartoonCellRcmmdViewController.h"
#include "app/browse/CartoonLargeCellRcmmdViewController.h"
#include "app/browse/MovieCellRcmmdViewController.h"
#include "app/browse/MovieLargeCellRcmmdViewController.h"
#include "app/browse/VarietyCellRcmmdViewController.h"
#include "app/browse/VarietyLargeCellRcmmdViewController.h"
#include "app/browse/VarietyRcmmdViewController.h"
#include "app/shell/CVWebViewController.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/strings.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "rcmmd_world.h"

using platform::Array;
using platform::Value;

namespace browse_test {
namespace {

class HomePageCells : public HomePageSuite {
protected:
    static void SetUpTestSuite() {
        launchForHomePage();
        if (!made_) return;
        // Loaded, and the movie row's advertisement placed.
        const bool loaded = runUntil([] {
            if (!page() || page()->state() != 2 || !showRow(1)) return false;
            auto ad = cellAt(1, 3);
            return ad && ad->movieData()->isAds();
        });
        if (!loaded) {
            made_ = false;
            why_ = "the home page did not load with its advertising";
        }
        showRow(0);
    }
    void TearDown() override {
        // Back to the home page after a pushed web page (once its push ended).
        app_test::AppWorld::get().driver().advance(0.5);
        settle();
        if (auto p = page())
            if (auto navi = p->navigationController(); navi && navi->viewControllers().size() > 1) {
                navi->popToRootViewControllerAnimated(false);
                settle();
            }
        CVCommonKits::killCurrentMessageBox();
        setNetwork(1);
        showRow(0);
        HomePageSuite::TearDown();
    }
    static std::string cat() { return app_test::AppWorld::get().fake().address("cat"); }
    // Taps the cell's poster.
    static void tapCell(int64_t rowIndex, size_t position) {
        showRow(rowIndex);
        auto cell = cellAt(rowIndex, position);
        ASSERT_TRUE(cell) << rowIndex << "/" << position;
        app_test::AppWorld::get().driver().tap(*cell->posterImageView());
        settle();
    }
    static std::shared_ptr<CVWebViewController> pushedWebPage() {
        auto navi = page() ? page()->navigationController() : nullptr;
        return navi ? std::dynamic_pointer_cast<CVWebViewController>(navi->topViewController()) : nullptr;
    }
    static bool reportLogHas(const std::string &text) {
        return runUntil([&] { return app_test::AppWorld::get().reportLog().find(text) != std::string::npos; }, 10);
    }
};

// Each row kind makes its cell kinds at their positions: the variety and
// cartoon rows a large cell at 0, the movie row at 0 to 2; the cartoon row
// shows six of its eight titles; template 7 is a cartoon row.
TEST_F(HomePageCells, EachRowKindPlacesItsCellKinds) {
    const struct {
        int64_t row;
        size_t cells;
        std::vector<const platform::Class *> kinds; // by position, the rest like the last
        size_t largeUpTo;
    } rows[] = {
        {0, 9, {&VarietyLargeCellRcmmdViewController::staticClass(), &VarietyCellRcmmdViewController::staticClass()}, 1},
        {1, 9, {&MovieLargeCellRcmmdViewController::staticClass(), &MovieCellRcmmdViewController::staticClass()}, 3},
        {2, 6, {&CartoonLargeCellRcmmdViewController::staticClass(), &CartoonCellRcmmdViewController::staticClass()}, 1},
        {3, 3, {&CartoonLargeCellRcmmdViewController::staticClass(), &CartoonCellRcmmdViewController::staticClass()}, 1},
    };
    for (const auto &r : rows) {
        auto controller = showRow(r.row);
        ASSERT_TRUE(controller) << r.row;
        const auto &cells = controller->rcmmdCellArray();
        ASSERT_EQ(cells.size(), r.cells) << r.row;
        for (size_t i = 0; i < cells.size(); ++i) {
            const platform::Class *want = i < r.largeUpTo ? r.kinds[0] : r.kinds[1];
            EXPECT_TRUE(cells[i]->isMemberOf(*want)) << r.row << "/" << i << " is " << cells[i]->objClass().name();
            EXPECT_EQ(cells[i]->cellIndex(), static_cast<int64_t>(i));
            EXPECT_EQ(cells[i]->rcmmdIndex(), r.row);
            EXPECT_EQ(cells[i]->myParentViewController(), page());
            // The view takes exactly its container's frame and lies inside it.
            const auto container = controller->containerNamed("cellView_" + std::to_string(i));
            ASSERT_TRUE(container);
            EXPECT_EQ(cells[i]->view()->frame(), container->frame());
            EXPECT_EQ(cells[i]->view()->superview(), container);
        }
        // Only the cartoon rows' first cell hides its title background.
        const bool cartoon = r.row >= 2;
        EXPECT_EQ(cells[0]->bHiddenTitleBackgroundView(), cartoon);
        EXPECT_EQ(cells[0]->titleBackgroundView()->isHidden(), cartoon);
        EXPECT_FALSE(cells[1]->titleBackgroundView()->isHidden());
    }
    // The variety row titles itself from its tab.
    auto variety = std::dynamic_pointer_cast<VarietyRcmmdViewController>(showRow(0));
    ASSERT_TRUE(variety && variety->lbSectionTitle());
    EXPECT_EQ(variety->lbSectionTitle()->text(), "热播");
}

// The movie row paints its own view green; its layout's ground covers all
// of it, so no green edge shows beside the row (also not while the page
// scrolls and the row is drawn again).
TEST_F(HomePageCells, TheMovieRowsGreenNeverShows) {
    auto row = showRow(1);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->view()->backgroundColor(), platform::Color::greenColor());
    const auto shot = driver().snapshot(*row->view());
    ASSERT_TRUE(shot);
    int green = 0;
    for (platform::CGFloat y = 0; y < shot->size().height; y += 4)
        for (platform::CGFloat x = 0; x < shot->size().width; x += 1) {
            const auto p = platform::Driver::pixelAt(*shot, {x, y});
            if (p.g > 200 && p.r < 60 && p.b < 60) ++green;
        }
    EXPECT_EQ(green, 0);
}

// What the cells show: texts, the score rule, the VIP corner, the version
// badge with its soukan and hidden-title rules, the cartoon cells' two-part
// title and the rounded large posters.
TEST_F(HomePageCells, CellsShowTheirTitlesScoresCornersAndBadges) {
    showRow(0);
    auto vip = std::dynamic_pointer_cast<VarietyLargeCellRcmmdViewController>(cellAt(0, 0));
    ASSERT_TRUE(vip);
    EXPECT_EQ(vip->movieNameLabel()->text(), "会员影院");
    EXPECT_EQ(vip->shortIntroductionLabel()->text(), "会员独播");
    EXPECT_EQ(vip->scroeLabel()->text(), "9.1");
    EXPECT_FALSE(vip->cornerInfoImageView()->isHidden());
    EXPECT_EQ(vip->cornerInfoImageView()->image(), platform::Image::named("vip_movie_type_rcmmd_large"));
    EXPECT_TRUE(vip->posterImageView()->layer().masksToBounds());
    EXPECT_EQ(vip->posterImageView()->layer().cornerRadius(), 2.0f);
    auto plain = std::dynamic_pointer_cast<VarietyCellRcmmdViewController>(cellAt(0, 2));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->cornerInfoImageView()->isHidden());
    EXPECT_EQ(plain->scroeLabel()->text(), ""); // no score: the layout's text

    // Badges once the posters are in: shown with the version text, hidden for
    // soukan 1 and without a version.
    ASSERT_TRUE(runUntil([] { return cellAt(0, 2)->posterImageView()->image() && cellAt(0, 3)->posterImageView()->image(); }));
    EXPECT_FALSE(cellAt(0, 2)->updateInfoBackgroundView()->isHidden());
    EXPECT_EQ(cellAt(0, 2)->updateInfoLabel()->text(), "全1集");
    EXPECT_TRUE(cellAt(0, 3)->updateInfoBackgroundView()->isHidden()); // soukan 1, with a version
    EXPECT_EQ(cellAt(0, 3)->movieData()->soukan(), 1);

    showRow(2);
    auto large = std::dynamic_pointer_cast<CartoonLargeCellRcmmdViewController>(cellAt(2, 0));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->titleCoreTextLabel()->title(), "白桦林");
    EXPECT_EQ(large->titleCoreTextLabel()->subTitle(), "海上冒险");
    EXPECT_EQ(large->titleCoreTextLabel()->titleColor(), platform::Color::rgba(0.8f, 0.8f, 0.8f, 1));
    EXPECT_EQ(large->titleCoreTextLabel()->subtitleColor(), platform::Color::rgba(0.6f, 0.6f, 0.6f, 1));
    ASSERT_TRUE(large->scroeLabel());
    EXPECT_EQ(large->scroeLabel()->text(), ""); // never filled, though the title has a score
    EXPECT_TRUE(large->posterImageView()->layer().masksToBounds());
    // A version text and the hidden title background: no badge, even after the poster came.
    ASSERT_TRUE(runUntil([&] { return large->posterImageView()->image() != nullptr; }));
    EXPECT_EQ(*large->movieData()->versionTag(), "全1集");
    EXPECT_TRUE(large->updateInfoBackgroundView()->isHidden());
    auto normal = std::dynamic_pointer_cast<CartoonCellRcmmdViewController>(cellAt(2, 1));
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->scoreLabel()->text(), "7.2");
    EXPECT_EQ(normal->titleCoreTextLabel()->titleColor(), platform::Color::rgba(51.0f / 255, 51.0f / 255, 51.0f / 255, 1));
}

// A cell of its own on row 7: no picture in memory or on disk, so it asks
// the recommendation module (once registered for the answer); answers for
// another row or id change nothing, a failure allows a new request and keeps
// the registration, success shows the poster with a 1 s fade from 0.1.
TEST_F(HomePageCells, APosterIsRequestedAnsweredAndFadedIn) {
    auto centre = CVFramework::getObj()->protoCenter();
    ASSERT_TRUE(centre);
    auto cell = MovieCellRcmmdViewController::initWithFrame(platform::Rect{0, 0, 155, 262});
    cell->setRcmmdIndex(7);
    auto movie = std::make_shared<MovieData>();
    movie->setMovieId(-5); // sign-extended in the request, its low 32 bits in the answer
    movie->setName(std::string("自制"));
    movie->setThumbnailURL(cat() + "/pic/1004.jpg");
    cell->setMovieData(movie);
    const size_t registered = centre->receiverCount("rspRcmmdPoster:");
    // No address and no file: no request.
    auto bare = std::make_shared<MovieData>();
    cell->setMovieData(bare);
    cell->view();
    cell->reloadData();
    settle();
    EXPECT_FALSE(bare->reqThumbnail());
    // (The launched home page's own cells come and go meanwhile.)
    EXPECT_LE(centre->receiverCount("rspRcmmdPoster:"), registered);
    // Answers that are not the cell's change nothing.
    cell->setMovieData(movie);
    movie->setReqThumbnail(true);
    const std::string path = app_test::AppWorld::get().scratch() + "/no-such-poster.jpg";
    cell->rspRcmmdPoster(Value(Array{Value(8), Value(-1), Value(static_cast<unsigned long long>(0xFFFFFFFBull)), Value(path)}));
    cell->rspRcmmdPoster(Value(Array{Value(7), Value(-1), Value(static_cast<unsigned long long>(4)), Value(path)}));
    EXPECT_TRUE(movie->reqThumbnail());
    // The cell's failure: a new request is allowed.
    cell->rspRcmmdPoster(Value(Array{Value(7), Value(-1), Value(static_cast<unsigned long long>(0xFFFFFFFBull)), Value(path)}));
    EXPECT_FALSE(movie->reqThumbnail());
    // The real road: request, answer, picture, fade.
    cell->reloadData();
    ASSERT_TRUE(runUntil([&] { return movie->reqThumbnail(); }, 10));
    ASSERT_TRUE(runUntil([&] { return cell->posterImageView()->image() != nullptr; }, 10));
    EXPECT_TRUE(movie->thumbnailImage());
    EXPECT_TRUE(movie->thumbnailPath() && !movie->thumbnailPath()->empty());
    bool faded = false;
    for (const auto &a : app_test::AppWorld::get().driver().runningAnimations()) {
        auto basic = std::dynamic_pointer_cast<platform::BasicAnimation>(a.animation);
        if (!basic || a.layer.get() != &cell->posterImageView()->layer() || a.key != "opacity") continue;
        faded = std::get<double>(basic->fromValue()) == static_cast<double>(0.1f) &&
                std::get<double>(basic->toValue()) == 1.0 && basic->duration() == 1.0;
    }
    EXPECT_TRUE(faded);
}

// Where a cell's poster comes from: the picture already on the title
// (memory) or its file (disk) shows without a request; a file that is not
// there, or nothing, asks the service. The request carries the row and the
// id sign-extended to 64 bits: the module files the poster under that
// number.
TEST_F(HomePageCells, APosterComesFromMemoryOrDiskBeforeTheService) {
    const std::string picture = std::string(LUMO_BUNDLE_DIR) + "/vip_movie_type_rcmmd_large.png";
    ASSERT_TRUE(platform::Image::withContentsOfFile(picture));
    const struct {
        const char *what;
        bool inMemory;
        std::string path;
        const char *address;
        bool asked;
    } cases[] = {
        {"memory", true, "", "/pic/1004.jpg?memory", false},
        {"disk", false, picture, "/pic/1004.jpg?disk", false},
        {"a file that is not there", false, app_test::AppWorld::get().scratch() + "/gone.jpg", "/pic/1004.jpg?gone", true},
        {"nothing", false, "", "/pic/1004.jpg?nothing", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto cell = MovieCellRcmmdViewController::initWithFrame(platform::Rect{0, 0, 155, 262});
        cell->setRcmmdIndex(6);
        auto movie = std::make_shared<MovieData>();
        movie->setMovieId(-7);
        movie->setName(std::string("自制"));
        movie->setThumbnailURL(cat() + c.address);
        const platform::ImagePtr held = c.inMemory ? platform::Image::withContentsOfFile(picture) : nullptr;
        movie->setThumbnailImage(held);
        if (!c.path.empty()) movie->setThumbnailPath(c.path);
        cell->setMovieData(movie);
        cell->view();
        cell->reloadData();
        settle();
        EXPECT_EQ(movie->reqThumbnail(), c.asked);
        if (!c.asked) {
            ASSERT_TRUE(cell->posterImageView()->image());
            ASSERT_TRUE(movie->thumbnailImage());
            if (held) EXPECT_EQ(cell->posterImageView()->image(), held);
            EXPECT_EQ(movie->thumbnailImage()->size(), platform::Image::withContentsOfFile(picture)->size());
            continue;
        }
        // The service's poster, filed under the sign-extended id.
        ASSERT_TRUE(runUntil([&] { return movie->thumbnailPath() && movie->thumbnailPath()->find("/rcmmd/") != std::string::npos; }, 10));
        EXPECT_NE(movie->thumbnailPath()->find("/rcmmd/18446744073709551609/pic"), std::string::npos) << *movie->thumbnailPath();
        EXPECT_EQ(app_test::AppWorld::get().fake().hits(c.address), 1);
    }
    for (const auto &c : cases)
        if (!c.asked) EXPECT_EQ(app_test::AppWorld::get().fake().hits(c.address), 0) << c.what;
}

// The network's return asks again for the poster of a loaded cell that has
// none; the network going, or a cell whose view was never loaded, asks
// nothing.
TEST_F(HomePageCells, TheNetworksReturnAsksForAMissingPoster) {
    auto make = [&](const char *address) {
        auto cell = MovieCellRcmmdViewController::initWithFrame(platform::Rect{0, 0, 155, 262});
        cell->setRcmmdIndex(5);
        auto movie = std::make_shared<MovieData>();
        movie->setMovieId(4321);
        movie->setThumbnailURL(cat() + address);
        cell->setMovieData(movie);
        return cell;
    };
    auto loaded = make("/pic/1004.jpg?network");
    loaded->view();
    auto unloaded = make("/pic/1004.jpg?unloaded");
    for (const auto &cell : {loaded, unloaded}) {
        cell->onNetworkChanged(Value(Array{Value(0)}));
        settle();
        EXPECT_FALSE(cell->movieData()->reqThumbnail());
    }
    for (const auto &cell : {loaded, unloaded}) cell->onNetworkChanged(Value(Array{Value(1)}));
    settle();
    EXPECT_TRUE(loaded->movieData()->reqThumbnail());
    EXPECT_FALSE(unloaded->movieData()->reqThumbnail());
    EXPECT_TRUE(runUntil([&] { return loaded->posterImageView()->image() != nullptr; }, 10));
    EXPECT_EQ(app_test::AppWorld::get().fake().hits("/pic/1004.jpg?unloaded"), 0);
}

// The advertisements' answer places a record only in a loaded cell whose
// row is flagged and whose position holds a row record (not a general
// one): its texts at once, its poster asked anew while the old picture
// stays until the new one comes. The demo's records: row 1 position 3 (a
// row record), row 0 position 0 (a general record).
TEST_F(HomePageCells, AdvertisementsArePlacedOnlyInTheirFlaggedRowAndPosition) {
    const std::string picture = std::string(LUMO_BUNDLE_DIR) + "/vip_movie_type_rcmmd_large.png";
    const struct {
        const char *what;
        int64_t row, position;
        std::vector<bool> flags;
        bool loaded, placed;
    } cases[] = {
        {"flags short of the row", 1, 3, {true}, true, false},
        {"the row not flagged", 1, 3, {true, false, true, true}, true, false},
        {"a general record", 0, 0, {true, true, true, true}, true, false},
        {"no record at the position", 1, 2, {true, true, true, true}, true, false},
        {"a view never loaded", 1, 3, {true, true, true, true}, false, false},
        {"a row record", 1, 3, {true, true, true, true}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto cell = MovieCellRcmmdViewController::initWithFrame(platform::Rect{0, 0, 155, 262});
        cell->setRcmmdIndex(c.row);
        cell->setCellIndex(c.position);
        auto movie = std::make_shared<MovieData>();
        movie->setMovieId(77);
        movie->setName(std::string("旧的"));
        movie->setScore(6.5f);
        movie->setThumbnailURL(cat() + "/pic/1002.jpg");
        const platform::ImagePtr old = platform::Image::withContentsOfFile(picture);
        movie->setThumbnailImage(old);
        cell->setMovieData(movie);
        if (c.loaded) {
            cell->view();
            cell->reloadData();
            settle();
            ASSERT_EQ(cell->posterImageView()->image(), old);
        }
        Array flags;
        for (bool f : c.flags) flags.push_back(Value(f));
        cell->rspRcmmdGotAds(Value(flags));
        if (!c.placed) {
            settle();
            EXPECT_EQ(movie->movieId(), 77);
            EXPECT_EQ(movie->name().value_or(""), "旧的");
            EXPECT_EQ(movie->thumbnailImage(), old);
            EXPECT_FALSE(movie->reqThumbnail());
            continue;
        }
        EXPECT_EQ(movie->movieId(), 9102);
        EXPECT_EQ(movie->name().value_or(""), "冬季特惠");
        EXPECT_EQ(movie->breif().value_or(""), "广告：站内活动页");
        EXPECT_EQ(movie->action(), 1);
        EXPECT_EQ(movie->thumbnailURL().value_or(""), cat() + "/pic/1004.jpg");
        EXPECT_EQ(movie->adsReportUrl().value_or(""), cat() + "/tj/9102/click");
        EXPECT_FLOAT_EQ(movie->score(), 6.5f) << "the other fields stay";
        EXPECT_FALSE(movie->thumbnailImage());
        EXPECT_EQ(cell->posterImageView()->image(), old) << "the old picture until the new one comes";
        ASSERT_TRUE(runUntil([&] { return movie->thumbnailImage() != nullptr; }, 10));
        EXPECT_TRUE(movie->reqThumbnail());
        EXPECT_EQ(cell->posterImageView()->image(), movie->thumbnailImage());
        EXPECT_NE(cell->posterImageView()->image(), old);
    }
}

// A title's poster decoded on the global queue while the advertisement
// takes the cell's record: the old title's picture never lands on the
// advertisement's record or view, and the advertisement's own poster comes.
// Several cells at once, so that decodes and advertisements interleave (the
// case a thread sanitizer run watches).
TEST_F(HomePageCells, APosterDecodedWhileAnAdvertisementArrivesStaysWithItsTitle) {
    const std::string picture = std::string(LUMO_BUNDLE_DIR) + "/vip_movie_type_rcmmd_large.png";
    const auto oldPicture = platform::Image::withContentsOfFile(picture);
    ASSERT_TRUE(oldPicture);
    const platform::Size oldSize = oldPicture->size();
    const Value flags(Array{Value(true), Value(true), Value(true), Value(true)});
    std::vector<std::shared_ptr<MovieCellRcmmdViewController>> cells;
    for (int i = 0; i < 8; ++i) {
        auto cell = MovieCellRcmmdViewController::initWithFrame(platform::Rect{0, 0, 155, 262});
        cell->setRcmmdIndex(1);
        cell->setCellIndex(3);
        auto movie = std::make_shared<MovieData>();
        movie->setMovieId(300 + i);
        movie->setName(std::string("旧的"));
        movie->setThumbnailURL(cat() + "/pic/1002.jpg?race" + std::to_string(i));
        movie->setThumbnailPath(picture);
        cell->setMovieData(movie);
        cell->view();
        // The old title's file is decoded on the global queue; the
        // advertisement overwrites the record before the main loop turns.
        cell->reloadData();
        cell->rspRcmmdGotAds(flags);
        ASSERT_EQ(movie->name().value_or(""), "冬季特惠");
        cells.push_back(cell);
    }
    bool leaked = false;
    const bool shown = runUntil([&] {
        bool all = true;
        for (const auto &cell : cells) {
            const auto held = cell->movieData()->thumbnailImage();
            const auto onScreen = cell->posterImageView()->image();
            if ((held && held->size() == oldSize) || (onScreen && onScreen->size() == oldSize)) leaked = true;
            all = all && held && onScreen == held;
        }
        return all;
    }, 20);
    EXPECT_FALSE(leaked) << "the old title's picture reached the advertisement";
    ASSERT_TRUE(shown) << "the advertisements' posters did not come";
    for (const auto &cell : cells) {
        EXPECT_NE(cell->movieData()->thumbnailImage()->size(), oldSize);
        EXPECT_NE(cell->movieData()->thumbnailPath().value_or("").find("/rcmmd/"), std::string::npos);
    }
}

// A title with id 0 takes the hash of its poster address as its id.
TEST_F(HomePageCells, ATitleWithoutIdTakesTheHashOfItsPosterAddress) {
    showRow(2);
    auto cell = cellAt(2, 1);
    ASSERT_TRUE(cell);
    const std::string poster = cat() + "/media/posters/2016.jpg";
    EXPECT_EQ(*cell->movieData()->thumbnailURL(), poster);
    EXPECT_EQ(cell->movieData()->movieId(), static_cast<int32_t>(platform::stringHash(poster)));
    EXPECT_NE(cell->movieData()->movieId(), 0);
}

// The tap, by action and address, and its one report.
TEST_F(HomePageCells, ATapOpensByActionAndReports) {
    // A ".xml" detail address: the detail presenter, source 1, the poster as sender.
    tapCell(0, 0);
    ASSERT_EQ(RecordingVideoDetail::shown().size(), 1u);
    EXPECT_EQ(RecordingVideoDetail::shown()[0].source, 1u);
    EXPECT_EQ(RecordingVideoDetail::shown()[0].movieId, 1003);
    EXPECT_EQ(RecordingVideoDetail::shown()[0].sender, std::static_pointer_cast<platform::View>(cellAt(0, 0)->posterImageView()));
    EXPECT_EQ(cellAt(0, 0)->videoDetailInfo() != nullptr, true);
    EXPECT_TRUE(reportLogHas("u7=1&u9=1003&u10=id1:hot&u11=1003"));
    EXPECT_TRUE(heardOf("play").empty());

    // Any other address of action 0 plays as type 5, with no target.
    tapCell(0, 1);
    ASSERT_EQ(heardOf("play").size(), 1u);
    EXPECT_EQ(heardOf("play")[0].value,
              Value(Array{Value(5), Value(cat() + "/media/titles/1001_2.mp4"), Value("晨光列车")}));
    EXPECT_FALSE(heardOf("play")[0].withTarget);
    EXPECT_TRUE(reportLogHas("u9=2001&u10=id1:hot&u11=2001"));

    // Action 2: outside the application.
    tapCell(0, 5);
    EXPECT_EQ(openedURLs(), std::vector<std::string>{cat() + "/help"});

    // Action 1: the in-app web page on the page's navigation controller.
    tapCell(0, 4);
    auto web = pushedWebPage();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->rootURL(), cat() + "/web/ad.html");
    EXPECT_FALSE(web->canGoBack());
    EXPECT_TRUE(web->hideAppTabbarWhenAppear());
    EXPECT_TRUE(web->needLoading());
    EXPECT_NE(web->topBarStyle(), 2); // not an advertisement
    EXPECT_TRUE(heardOf("Ads").empty());
}

TEST_F(HomePageCells, AdvertisementsOpenAndReportAsAdvertisements) {
    // The movie row's advertisement: a web page styled for advertising, and
    // the advertising click report in place of the statistics click.
    tapCell(1, 3);
    auto web = pushedWebPage();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->topBarStyle(), 2);
    EXPECT_EQ(web->title(), "冬季特惠");
    std::vector<Heard> clicks;
    for (const Heard &h : heardOf("Ads"))
        if (h.action == 0) clicks.push_back(h);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].value, Value(Array{Value(""), Value(cat() + "/tj/9102/other"), Value("")}));
    app_test::AppWorld::get().driver().advance(0.5);
    page()->navigationController()->popToRootViewControllerAnimated(false);
    settle();
    ASSERT_EQ(page()->navigationController()->topViewController(), page());

    // The partner's advertisement (company 1) opens nothing but still reports;
    // the list carries its missing other report address as an empty text.
    heard().clear();
    const size_t stack = page()->navigationController()->viewControllers().size();
    tapCell(2, 4);
    EXPECT_EQ(cellAt(2, 4)->movieData()->sdkCompany(), 1);
    EXPECT_EQ(page()->navigationController()->viewControllers().size(), stack);
    clicks.clear();
    for (const Heard &h : heardOf("Ads"))
        if (h.action == 0) clicks.push_back(h);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].value, Value(Array{Value(""), Value(""), Value("")})) << clicks[0].value.description();
}

// Offline a tap only says so: nothing opens and nothing is reported (the
// advertisement's report hook hears nothing).
TEST_F(HomePageCells, OfflineATapOnlySaysSo) {
    setNetwork(0);
    const size_t stack = page()->navigationController()->viewControllers().size();
    for (auto [r, p] : {std::pair<int64_t, size_t>{0, 0}, {1, 3}}) {
        CVCommonKits::killCurrentMessageBox();
        settle();
        tapCell(r, p);
        auto box = CVCommonKits::getCurrentMessageBox();
        ASSERT_TRUE(box) << r << "/" << p;
        EXPECT_EQ(box->title, "提示");
        EXPECT_EQ(box->message, "网络未连接");
        EXPECT_TRUE(cellAt(r, p)->selectedImageView()->isHidden());
    }
    EXPECT_TRUE(RecordingVideoDetail::shown().empty());
    EXPECT_EQ(page()->navigationController()->viewControllers().size(), stack);
    for (const Heard &h : heardOf("Ads")) EXPECT_NE(h.action, 0) << h.value.description();
}

} // namespace
} // namespace browse_test
