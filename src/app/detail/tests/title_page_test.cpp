// The title page a stacked page frames, in a movie page of the root
// controller's stacked-page scroller, against the demo catalogue service:
// the information column and the member's VIP state, the loading stages and
// episode choosers, play, favourite, share and the introduction, the
// download button, and the related-title strip with the download
// operations. Answers the demo service never gives (VIP titles, the member's
// state, counts of episodes) are handed to the page as the logic shapes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/DetailPageViewController.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/detail/UIUnderlinedTextButton.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVAlertView2.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "common/interface/device_info.h"
#include "detail_world.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "platform/gfx/context.h"
#include "platform/media/os_services.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

using namespace detail_test;
using app_test::AppWorld;
using platform::Array;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The fields of a detail answer, as the detail module lays them out.
struct Info {
    // The defaults describe a single video that is neither VIP-only nor a trailer, so a test sets
    // just the fields its case is about. The id belongs to the title most bare pages are opened
    // with; a test that hands an answer to a page opened for 3004 or 3010 sets the id to match.
    int id = 3002;
    std::string title = "测试影片";
    std::string directorCaption = "导演", directors = "张导";
    // The tests rely on three display values: 0 shows no update row, 1 counts episodes and 2 shows
    // dated issues taken from version. With display 1, a count of 5 and a total of 20 gives "更新至第
    // 5 集 / 共20集".
    int type = 1, display = 0;
    std::string version;
    int count = 1, total = 0;
    std::string artistCaption = "主演", artists = "李四 王五";
    std::string intro = "一部影片的简介。";
    std::string badge;
    int vip = 0, download = 1, cp = 1, finished = 0, trailer = 0, cpMobile = 1;
};

// The page reads the answer by position, so the order here is the contract and nothing names a
// field. There are 28 values: the session first, then the result (0 for success), and cpMobile
// last at position 27. A value added or dropped in the middle shifts all that follow it, and an
// answer of 27 counts as a failure.
Value detailAnswer(int session, const Info &i) {
    return Value(Array{Value(session),    Value(0),
                       Value(i.id),       Value(i.title),
                       Value(i.directorCaption), Value(i.directors),
                       Value("2013"),     Value("内地"),
                       Value("剧情"),     Value(i.type),
                       Value(i.display),  Value(i.version),
                       Value(i.count),    Value(i.total),
                       Value(i.artistCaption), Value(i.artists),
                       Value(i.intro),    Value("短简介"),
                       Value(i.badge),    Value(0),
                       Value(""),         Value(""),
                       Value(i.vip),      Value(i.download),
                       Value(i.cp),       Value(i.finished),
                       Value(i.trailer),  Value(i.cpMobile)});
}

// Five positions: session, result 0, number of episodes, number of trailers and the levels offered
// for download. An answer that stops after the trailers is one of the failures tested below, so
// the levels must stay in the array even where a test does not care about them.
Value episodeAnswer(int session, int count, int trailers, Array levels = {Value(1), Value(2), Value(3)}) {
    return Value(Array{Value(session), Value(0), Value(count), Value(trailers), Value(std::move(levels))});
}

// Whether the picture is the bundle's picture of that name: the same size
// and the same pixels at a grid of points (the pictures differ by colour).
bool isPicture(const std::shared_ptr<platform::Image> &image, const std::string &name) {
    // A name the bundle cannot resolve gives false, as a null image does, so a misspelt name fails
    // an expectation of true instead of passing unnoticed.
    const auto want = cv_imageNamed(name);
    if (!image || !want) return false;
    const platform::Size a = image->size(), b = want->size();
    if (a.width != b.width || a.height != b.height) return false;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // Samples the centres of a five by five grid: a picture 100 wide is read at x = 10,
            // 30, 50, 70 and 90. Adding a half keeps the points off the edges, where a transparent
            // border would look the same in many pictures.
            const platform::Point p{a.width * (i + 0.5f) / 5, a.height * (j + 0.5f) / 5};
            if (!(platform::Driver::pixelAt(*image, p) == platform::Driver::pixelAt(*want, p))) return false;
        }
    // Equality is judged from these 25 points alone, so two pictures of one size that differ just
    // between the points would pass as the same.
    return true;
}

// Records what the page hands the player layer instead of playing it.
class RecordingPlayerLayer : public PlayerLayer {
public:
    // The two vectors grow together: entry i of targets is the target handed over with entry i of
    // played. A test that plays several times clears both, or reads the wrong call.
    std::vector<Value> played;
    // These addresses are for comparing and must not be dereferenced, since the target may be gone
    // by then. A comparison means something while the page still holds its player controller.
    std::vector<const platform::Object *> targets; // not kept alive here
    void playVideo(const Value &params, const platform::ObjectPtr &target,
                   const std::shared_ptr<platform::ViewController> &, bool, const platform::ObjectPtr &) override {
        // The base method is not called, so no playback starts and the parameters can be read as
        // soon as the call returns.
        played.push_back(params);
        targets.push_back(target.get());
    }
};

// The present facts are read first so that changing the machine leaves the other device facts as
// they were. strncpy fills the unused part of its range with zeros, so a short name after a longer
// one keeps no tail of it.
void setMachine(const char *machine) {
    MW_DEVICE_FACTS facts{};
    mw_get_device_facts(&facts);
    std::strncpy(facts.machine, machine, sizeof facts.machine - 1);
    mw_set_device_facts(&facts);
}

// The tests of this fixture work on one launched application, so whatever a test replaces has to
// be put back: service answers, the player layer, the address opener, the machine name and the
// observers. The helpers note what they changed in the members at the end, and TearDown undoes it
// from there.
class TitlePage : public DetailSuite {
protected:
    static std::shared_ptr<MovieScrollViewController> scroller() {
        return AppWorld::get().root()->movieScrollViewCtrl();
    }
    static std::shared_ptr<platform::View> rootView() { return AppWorld::get().root()->view(); }

    void TearDown() override {
        // Goes first, so that anything the following steps set off is answered by the real
        // handlers and not by a test's lambdas, which may refer to locals of a test body that has
        // ended.
        overlay_.restore();
        platform::setURLOpener(nullptr);
        // A null saved player means the test never called recordPlayer and the application's own
        // layer is still in place. Without the check, null would be installed as the player.
        if (savedPlayer_) AppDelegate::shared()->setObjPlayerLayer(savedPlayer_);
        savedPlayer_.reset();
        setMachine("x86_64");
        // Limited to five boxes, so a box that comes back each time it is dismissed cannot hang
        // the run.
        for (int i = 0; i < 5 && AppWorld::get().driver().alertVisible(); ++i) dismissMessageBox(0);
        // An observer left registered would go on recording in later tests, which run in the same
        // process and post the same notices.
        for (auto &token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
        tokens_.clear();
        // The scroller's view loads with the first push, so a test that opened no page has nothing
        // to dismiss. The two seconds after it let delayed steps of the closed stack run out
        // before the base fixture is torn down.
        if (scroller()->isViewLoaded()) scroller()->dismiss();
        advance(2);
        DetailSuite::TearDown();
    }

    // Until the scroller's stack has come to rest on its top page. A push
    // scrolls the stack there in an animation from wherever the last stack
    // left it (a closed stack of two pages leaves it one page along); a
    // finger held on a button that the scroll carries away meanwhile lifts
    // outside it, and the tap is none.
    static bool waitStackAtRest() {
        // Compares the current offset with the offset the scroller is heading for. Without a
        // scroll view there is nothing to wait for and the condition holds at once.
        return waitFor([] {
            auto s = scroller();
            const auto &strip = s ? s->movieScrollView() : nullptr;
            return !strip || strip->contentOffset() == s->destOffset();
        });
    }

    // A movie page of the demo title pushed onto the scroller (sliding in),
    // once its episode answer was handled or a box is on screen, and the
    // stack is at rest.
    std::shared_ptr<DetailPageViewController> openTitle(int id, int type, float score = 0) {
        // A test that called quiet() and then opens another title would otherwise wait for an
        // episode answer that never comes. The loops that open a title, silence it and open the
        // next one depend on this.
        for (const char *sel : {"reqDetailEpisodes:", "reqDetailPoster:", "reqDetailRelatives:"}) overlay_.restore(sel);
        auto movie = record(id, type);
        // The score travels in the record and not in the detail answer, so it must be set before
        // the record is pushed.
        movie->setScore(score);
        scroller()->addPageInitWithMovieDataInCollection(movie);
        settle();
        auto stacked = scroller()->currentPageCtrl();
        auto page = stacked ? stacked->detailPageCtrl() : nullptr;
        if (!page) return nullptr;
        // The bottom view is unhidden when the episode answer has been handled, and a box means a
        // failure was reported instead. The result of the wait is not checked: the page is
        // returned even if time ran out, and the test's own expectations then tell.
        waitFor([&] {
            return (page->isViewLoaded() && page->bottomView && !page->bottomView->isHidden()) ||
                   AppWorld::get().driver().alertVisible();
        });
        waitStackAtRest();
        settle();
        return page;
    }
    // A movie page whose detail request goes nowhere: the answers the test
    // hands it are the first it gets (the detail module holds no session for
    // it, so its follow-up requests go nowhere either). The stack is at rest.
    std::shared_ptr<DetailPageViewController> openBare(int id, int type, float score = 0) {
        // Set before the push, because pushing makes the page send its detail request. The handler
        // returns a nil value and passes nothing on, so no answer arrives.
        overlay_.set("reqDetailInfos:", [](const Value &) { return Value(); });
        auto movie = record(id, type);
        movie->setScore(score);
        scroller()->addPageInitWithMovieDataInCollection(movie);
        settle();
        // Lifted after settle(), by which time the page's first request has been swallowed. A
        // request made later, such as a retry, reaches the service again.
        overlay_.restore("reqDetailInfos:");
        waitStackAtRest();
        auto stacked = scroller()->currentPageCtrl();
        auto page = stacked ? stacked->detailPageCtrl() : nullptr;
        // Null also stands for a page whose view has not loaded, because the tests go straight to
        // its labels and buttons.
        return page && page->isViewLoaded() ? page : nullptr;
    }
    // The follow-up requests of answers the test hands a loaded page go
    // nowhere, so the service's answers do not overtake them.
    void quiet() {
        // Stays in force until the next openTitle or the end of the test. Call it once the page is
        // open and before handing over an answer: that answer is what makes the page ask for
        // episodes, poster and related titles.
        for (const char *sel : {"reqDetailEpisodes:", "reqDetailPoster:", "reqDetailRelatives:"})
            overlay_.set(sel, [](const Value &) { return Value(); });
    }
    // Until the related-titles answer made the strip (or seconds passed).
    static bool waitStrip(const std::shared_ptr<DetailPageViewController> &page) {
        return waitFor([&] { return page->relativeTableView() != nullptr; }, 10);
    }
    // Hands the page a detail answer and lets the stages it starts run.
    static void answer(const std::shared_ptr<DetailPageViewController> &page, const Info &info) {
        // Stamped with the page's own session, since the page drops an answer that carries another
        // one. The number is read at each call, so pages opened later in a test get theirs.
        page->rspDetailInfos(detailAnswer(page->sessionId(), info));
        settle();
    }
    // The member's state as the user module would give it.
    void member(bool loggedIn, int vipPosition1 = 0) {
        // Call it before the answer or notice that makes the page look at the member. It changes
        // just what the user module would reply and tells the page nothing. A second call replaces
        // the first, which lets one test go from guest to member.
        overlay_.set("isLogined:", [loggedIn](const Value &) {
            return Value(Array{Value(loggedIn ? 1 : 0), Value(loggedIn ? "demo" : "")});
        });
        // The id goes out as text, and "0" is how the page recognises that nobody is logged in.
        overlay_.set("userId:", [loggedIn](const Value &) { return Value(loggedIn ? "900001" : "0"); });
        // Position 1 of the five is the one the page takes the rights from. member(true, 1)
        // answers {0, 1, 0, 0, 0} and grants viewing as soon as a VIP-only answer is handled.
        overlay_.set("getUserMovieVipInfo", [vipPosition1](const Value &) {
            return Value(Array{Value(0), Value(vipPosition1), Value(0), Value(0), Value(0)});
        });
    }
    void playRecord(int index, bool finished) {
        // A negative index gives the one-value answer {-1}, which means there is no record.
        // Otherwise the index and the finished flag lead: playRecord(4, true) answers {4, 1, 3002,
        // 0}, the fifth episode seen to its end.
        overlay_.set("getPlayEpisodeIndex:", [index, finished](const Value &) {
            if (index < 0) return Value(Array{Value(-1)});
            return Value(Array{Value(index), Value(finished ? 1 : 0), Value(3002), Value(0)});
        });
    }
    // Call it once in a test: a second call would save the recorder as the layer to put back, and
    // the real one would be lost to the tests that follow.
    std::shared_ptr<RecordingPlayerLayer> recordPlayer() {
        savedPlayer_ = AppDelegate::shared()->objPlayerLayer();
        auto rec = std::make_shared<RecordingPlayerLayer>();
        AppDelegate::shared()->setObjPlayerLayer(rec);
        return rec;
    }
    // The opener answers true, as if the address had been opened, and keeps it in a member because
    // the lambda outlives this call. The reference returned is that same member, so it shows
    // addresses recorded later too.
    std::vector<std::string> &recordURLs() {
        platform::setURLOpener([this](const std::string &url) {
            opened_.push_back(url);
            return true;
        });
        return opened_;
    }
    // An entry is the name alone, or the name, a colon and the number the notice carries, such as
    // "kDetailPageDeleteCollectionNotification:0". Several names may share one log, which then
    // shows the order in which they were posted.
    void observe(const std::string &name, std::vector<std::string> &log) {
        tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&log, name](const platform::Notification &n) {
                log.push_back(name + (n.userInfo.isNil() ? std::string() : ":" + std::to_string(n.userInfo.intValue())));
            }));
    }
    // The text of the plain message panel in the stacked page's view.
    static std::string panelText(const std::shared_ptr<DetailPageViewController> &page) {
        // The panel is looked for in the stacked page's view, one level above the title page's
        // own. A page without a parent and a parent without a panel both give an empty string.
        auto holder = page->parent() ? page->parent()->view() : nullptr;
        auto panel = holder ? holder->viewWithTag(7000) : nullptr;
        if (!panel) return "";
        std::string text;
        // A std::function because the lambda calls itself by name. It goes depth first and joins
        // the text of the labels it meets, so the tests need not know how the panel nests them.
        std::function<void(const platform::ViewPtr &)> walk = [&](const platform::ViewPtr &v) {
            if (auto l = std::dynamic_pointer_cast<platform::Label>(v)) text += l->text();
            for (const auto &s : v->subviews()) walk(s);
        };
        walk(panel);
        return text;
    }
    static void shot(const std::string &name) { channel_test::channelSnapshot("title_page_" + name); }

    CentreOverlay overlay_;
    // Null until recordPlayer is called; TearDown takes that as the sign that there is nothing to
    // put back.
    std::shared_ptr<PlayerLayer> savedPlayer_;
    std::vector<std::string> opened_;
    std::vector<int> tokens_;
};

// ---- information column ----

TEST_F(TitlePage, TheDemoTitleFillsTheColumnInItsStackedPage) {
    // Title 3004 is the demo's unfinished series. The figures 12 and 24 below come from the demo
    // service, while the score comes from the record handed over here.
    auto page = openTitle(3004, 2, 8.5f);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent(), scroller()->currentPageCtrl());
    EXPECT_EQ(page->view()->superview(), scroller()->currentPageCtrl()->insideScrollView());
    EXPECT_EQ(page->movieId(), 3004);
    EXPECT_FALSE(page->titleLabel->text().empty());
    EXPECT_EQ(page->scoreLabel->text(), "8.5");
    EXPECT_EQ(page->displayType(), 1);
    EXPECT_EQ(page->updateInfoLabel1->text(), "更新至第");
    EXPECT_EQ(page->updateInfoLabel2->text(), "12");
    EXPECT_EQ(page->updateInfoLabel3->text(), " 集 / 共24集");
    // -1 means viewing rights were never settled. It stays so for a title that is not VIP-only,
    // and 1 is the value after a grant.
    EXPECT_EQ(page->canSee(), -1);
    // Either state is right, since the length of the demo's introduction is not fixed here: a
    // short one has no fold button and a long one starts folded.
    EXPECT_TRUE(page->introTextButton->isHidden() || page->introIsFolded());
    // The choosers have the page as parent: play and trailers without
    // downloading, the download chooser with it.
    ASSERT_TRUE(page->playController() && page->downloadController() && page->advanceController());
    EXPECT_EQ(page->playController()->parent(), page);
    EXPECT_FALSE(page->playController()->canDownload());
    EXPECT_TRUE(page->downloadController()->canDownload());
    EXPECT_FALSE(page->advanceController()->canDownload());
    EXPECT_TRUE(waitStrip(page));
    // The analytics service hears the page begin and end with its
    // appearance (the stacked page places the view by hand and sends none).
    platform::clearServiceRecords();
    page->viewWillAppear(false);
    page->viewWillDisappear(false);
    std::vector<std::string> calls;
    for (const auto &r : platform::serviceRecords())
        if (r.name == "PageDetail") calls.push_back(r.call);
    EXPECT_EQ(calls, (std::vector<std::string>{"beginPage", "endPage"}));
    advance(1.2);
    shot("series");
}

// Each row opens a bare page, hands it one answer and reads the labels. Empty strings and -1 mean
// the row makes no statement on that point, so a new row need fill in only what it is about.
TEST_F(TitlePage, TheInformationColumnShortensHidesAndMovesItsRows) {
    // Exactly the longest title shown whole. One character more is cut back to these twenty and
    // gets "...", which the first two rows test from both sides of the limit.
    const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
    struct Row {
        const char *name;
        Info info;
        float score;
        std::string title, scoreText;
        std::vector<std::string> update; // the shown pieces; empty: the row hidden
        float artistTop, bottomTop;      // -1: not checked
    };
    Info longTitle;
    longTitle.title = twenty + "十";
    Info whole;
    whole.display = 1, whole.count = 12, whole.total = 12;
    // A count equal to the total reads as complete: 12 of 12 gives the single piece "12集全".
    Info partial;
    partial.display = 1, partial.count = 5, partial.total = 20;
    Info anime = partial;
    // Type 4 leaves the total out although it is known: 5 of 20 reads "更新至第 5 集" and not "共20集".
    anime.type = 4;
    Info finishedUnknownTotal;
    // The total stays 0 here. The finished flag alone makes the count stand for the whole, so 8
    // episodes read "8集全".
    finishedUnknownTotal.display = 1, finishedUnknownTotal.count = 8, finishedUnknownTotal.finished = 1;
    Info issues;
    issues.display = 2, issues.version = "20130628";
    Info bare;
    bare.artistCaption = "", bare.intro = "";
    Info twentyTitle;
    twentyTitle.title = twenty;
    const Row rows[] = {
        {"20 characters", twentyTitle, 0, twenty, "", {}, 92, -1},
        {"21 characters", longTitle, 0.05f, twenty + "...", "", {}, -1, -1},
        {"single 0.1", Info{}, 0.1f, "测试影片", "0.1", {}, -1, -1},
        {"all episodes", whole, 0, "", "", {"12集全"}, 110, -1},
        {"5 of 20", partial, 0, "", "", {"更新至第", "5", " 集 / 共20集"}, -1, -1},
        {"animation", anime, 0, "", "", {"更新至第", "5", " 集"}, -1, -1},
        {"finished, total unknown", finishedUnknownTotal, 0, "", "", {"8集全"}, -1, -1},
        {"issues", issues, 0, "", "", {"更新至", "20130628", " 期"}, -1, -1},
        {"no artists, no introduction", bare, 0, "", "", {}, -1, 110 - 18 - 15},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh page for each row, because an answer moves and hides rows of the column, and the
        // next row would start from the moved layout.
        auto page = openBare(3002, 1, r.score);
        ASSERT_TRUE(page);
        // A score that rounds to nothing leaves the label as it was: 0 and 0.05 are expected to
        // change nothing, while 0.1 is shown. The text before the answer is therefore what such
        // rows are compared with.
        const std::string scoreBefore = page->scoreLabel->text();
        answer(page, r.info);
        if (!r.title.empty()) EXPECT_EQ(page->titleLabel->text(), r.title);
        // The score stands 20 to the right of wherever the title now ends, so this holds for the
        // shortened title as well and shows that the title was resized first.
        EXPECT_FLOAT_EQ(page->scoreLabel->frame().origin.x,
                        page->titleLabel->frame().origin.x + page->titleLabel->frame().size.width + 20);
        EXPECT_EQ(page->scoreLabel->text(), r.scoreText.empty() ? scoreBefore : r.scoreText);
        if (r.update.empty()) {
            EXPECT_TRUE(page->updateInfoView->isHidden());
        } else {
            EXPECT_FALSE(page->updateInfoView->isHidden());
            EXPECT_EQ(page->updateInfoLabel1->text(), r.update[0]);
            // One piece, as in "12集全", uses just the first label and hides the second; three
            // pieces need them all.
            EXPECT_EQ(page->updateInfoLabel2->isHidden(), r.update.size() == 1);
            if (r.update.size() == 3) {
                EXPECT_EQ(page->updateInfoLabel2->text(), r.update[1]);
                EXPECT_EQ(page->updateInfoLabel3->text(), r.update[2]);
                const Rect a = page->updateInfoLabel1->frame(), b = page->updateInfoLabel2->frame();
                // The three labels must touch with no gap, since they read as one sentence. A
                // change of the number in the middle has to move the last one.
                EXPECT_FLOAT_EQ(b.origin.x, a.origin.x + a.size.width);
                EXPECT_FLOAT_EQ(page->updateInfoLabel3->frame().origin.x, b.origin.x + b.size.width);
            }
        }
        // The artist row is at 110 below a shown update row and at 92 when that row is hidden, so
        // hiding it closes a gap of 18.
        if (r.artistTop >= 0) EXPECT_FLOAT_EQ(page->artistTypeLabel->frame().origin.y, r.artistTop);
        if (r.bottomTop >= 0) {
            EXPECT_TRUE(page->artistTypeLabel->isHidden());
            EXPECT_TRUE(page->introInfoView->isHidden());
            // With the update row, the artists and the introduction all gone, the bottom view
            // rises to 110 - 18 - 15 = 77.
            EXPECT_FLOAT_EQ(page->bottomView->frame().origin.y, r.bottomTop);
        }
    }
}

TEST_F(TitlePage, ADirectorlessAnswerHidesTheRowAndTheBadgeFollowsTheCornerText) {
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    // Taken before the answer, because the row of basic facts is expected to move up to exactly
    // this place once the director row is hidden.
    const float directorTop = page->directorTypeLabel->frame().origin.y;
    Info info;
    info.directorCaption = "";
    info.badge = "1080P";
    answer(page, info);
    EXPECT_TRUE(page->directorTypeLabel->isHidden());
    EXPECT_TRUE(page->directorValueLabel->isHidden());
    EXPECT_FLOAT_EQ(page->baseInfoView->frame().origin.y, directorTop);
    EXPECT_TRUE(isPicture(page->posterCornerView->image(), "movie_poster_corner_1080p"));
    // The same page gets a second answer, so this also shows that a hidden director row is filled
    // again and that a corner picture, once set, survives a text the page does not know.
    info.directorCaption = "导演";
    info.badge = "没有的角标";
    answer(page, info);
    // The answer's caption comes without a colon and the page adds the full-width one.
    EXPECT_EQ(page->directorTypeLabel->text(), "导演：");
    EXPECT_TRUE(isPicture(page->posterCornerView->image(), "movie_poster_corner_1080p")) << "unknown text: unchanged";
    EXPECT_EQ(page->artistTypeLabel->text(), "主演：");
}

TEST_F(TitlePage, TheIntroductionFoldsWhenTallerThanItsBlockAndUnfoldsByTheDifference) {
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    const std::string indent = DetailPageViewController::kIntroIndent;
    // Short: whole, no fold button.
    Info info;
    // Line breaks are taken out and the two parts joined without a space; the indent then goes in
    // front.
    info.intro = "短的\r\n简介";
    answer(page, info);
    EXPECT_EQ(page->introLabel->text(), indent + "短的简介");
    EXPECT_LE(page->introLabel->frame().size.height, DetailPageViewController::kFoldedIntroHeight);
    EXPECT_TRUE(page->introTextButton->isHidden());
    // Only line breaks: the block is hidden.
    page = openBare(3002, 1);
    info.intro = "\r\n\n\r";
    answer(page, info);
    EXPECT_TRUE(page->introInfoView->isHidden());
    // 120 characters or fewer but taller (a large font): whole, then "……".
    page = openBare(3002, 1);
    // The font has to be changed before the answer, since the height is measured while the answer
    // is handled. At this size 100 characters outgrow the folded block although they are under the
    // limit of 120.
    page->introLabel->setFont(platform::Font::systemFont(40));
    std::string hundred;
    // Ten times ten characters, so the text is 100 long and nothing is cut. The "……" comes from
    // the height alone.
    for (int i = 0; i < 10; ++i) hundred += "这是十个字的一句话。";
    info.intro = hundred;
    answer(page, info);
    EXPECT_EQ(page->introLabel->text(), indent + hundred + "……");
    EXPECT_FALSE(page->introTextButton->isHidden());
    // Long: the first 120 characters, then unfold and fold by the same
    // height.
    page = openBare(3002, 1);
    std::string longIntro;
    // Forty times eight characters make 320, well over the limit. The section kept is the first
    // 120, which is 15 whole repetitions.
    for (int i = 0; i < 40; ++i) longIntro += "很长的简介内容，";
    info.intro = longIntro;
    answer(page, info);
    ASSERT_FALSE(page->introTextButton->isHidden());
    EXPECT_EQ(page->movieIntroSection(), platform::substringToIndex(longIntro, 120));
    EXPECT_EQ(page->introLabel->text(), indent + page->movieIntroSection() + "……");
    EXPECT_TRUE(page->introIsFolded());
    shot("folded");
    // Positions while folded. Unfolding is checked as a shift from these, and folding has to come
    // back to them exactly.
    const Rect block = page->introInfoView->frame(), button = page->introTextButton->frame();
    const float bottomTop = page->bottomView->frame().origin.y;
    driver().tap(*page->introTextButton);
    settle();
    const float full = page->introLabel->frame().size.height;
    // The height gained is counted from the folded text's 86. The block grows by 25 more than
    // that: a full text 200 high gives a changed height of 114 and a growth of 139.
    EXPECT_FLOAT_EQ(page->changedHeight(), full - 86);
    const float grow = full - 86 + 25;
    EXPECT_FLOAT_EQ(page->introInfoView->frame().size.height, block.size.height + grow);
    EXPECT_FLOAT_EQ(page->introTextButton->frame().origin.y, button.origin.y + grow);
    EXPECT_FLOAT_EQ(page->bottomView->frame().origin.y, bottomTop + grow);
    EXPECT_FALSE(page->introIsFolded());
    EXPECT_TRUE(isPicture(page->introTextButton->imageForState(platform::kControlStateNormal), "detail_fold_normal"));
    const float bottom = page->bottomView->frame().origin.y + page->bottomView->frame().size.height;
    // The page's view has to enclose the bottom view and the scroll view's content has to match
    // the page's height, or the lower part of an unfolded page could not be scrolled to.
    EXPECT_GE(page->view()->frame().size.height, bottom);
    EXPECT_FLOAT_EQ(page->parent()->insideScrollView()->contentSize().height, page->view()->frame().size.height);
    shot("unfolded");
    driver().tap(*page->introTextButton);
    settle();
    EXPECT_FLOAT_EQ(page->introInfoView->frame().size.height, block.size.height);
    EXPECT_FLOAT_EQ(page->bottomView->frame().origin.y, bottomTop);
    EXPECT_TRUE(page->introIsFolded());
    // The flag has to be cleared with the second tap, so that the page counts as not grown and the
    // next unfolding starts from the folded layout.
    EXPECT_FALSE(page->heightIncreased());
    EXPECT_TRUE(isPicture(page->introTextButton->imageForState(platform::kControlStateNormal), "detail_unfold_normal"));
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "unfold_intro"}).size() >= 1 &&
                                    reportsWith({"ipad_click", "fold_intro"}).size() >= 1; }));
}

// ---- the member's VIP state ----

TEST_F(TitlePage, AVipOnlyTitleShowsTheLoginLinkAndItsLookUntilTheMemberHasRights) {
    // Follows one VIP-only page from guest to member without rights to member with rights, then a
    // second page whose member has the rights from the start.
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    Info info;
    info.vip = 1;
    answer(page, info);
    EXPECT_FALSE(page->vipLoginBtn->isHidden()) << "user id \"0\": nobody logged in";
    EXPECT_FALSE(page->playButton->isHidden());
    EXPECT_TRUE(isPicture(page->playButton->imageForState(platform::kControlStateNormal), "vip_detail_look_btn_normal"));
    // A member logs in without rights known: the play button goes.
    member(true, 0);
    // The login notice by itself moves the link. Viewing stays unsettled at -1, because logging in
    // says nothing about rights.
    platform::NotificationCenter::defaultCenter().post("ilmLoginSuccess");
    settle();
    EXPECT_TRUE(page->vipLoginBtn->isHidden());
    EXPECT_EQ(page->canSee(), -1);
    // Called directly so that the button is worked out for a member whose rights are not settled:
    // neither the guest's look nor play fits, so it is hidden.
    page->setPlayButtonStatus();
    EXPECT_TRUE(page->playButton->isHidden());
    // Short or negative VIP answers change nothing; a VIP answer grants.
    page->rspMovieVipResult(Value(Array{Value(0), Value(0)}));
    page->rspMovieVipResult(Value(Array{Value(0), Value(0), Value(0)}));
    EXPECT_EQ(page->canSee(), -1);
    // The grant is read from position 2 of the VIP answer. The two answers before this one were
    // too short or had 0 there.
    page->rspMovieVipResult(Value(Array{Value(0), Value(0), Value(1)}));
    EXPECT_EQ(page->canSee(), 1);
    EXPECT_FALSE(page->playButton->isHidden());
    EXPECT_TRUE(isPicture(page->playButton->imageForState(platform::kControlStateNormal),
                          "detail_play_immediately_normal"));

    // A member with VIP rights at position 1: the stacked login page goes,
    // the title page stays, and viewing is granted at once.
    page = openBare(3002, 1);
    // The login page is stacked on top of the title page, as the login link would do it. A grant
    // then has to take just that page away and leave the title page at the bottom.
    scroller()->addPageInitWithLoginView();
    advance(0.2);
    ASSERT_EQ(scroller()->pageCtrlArray().size(), 2u);
    // Set before the answer, as the page looks up the member while handling a VIP-only title. No
    // login notice is posted here, so the answer alone has to settle viewing.
    member(true, 1);
    answer(page, info);
    EXPECT_EQ(scroller()->pageCtrlArray().size(), 1u);
    EXPECT_EQ(page->canSee(), 1);
    EXPECT_TRUE(page->vipLoginBtn->isHidden());
}

// The demo's title for VIP members only as the detail module answers it
// (its document marks it): to a guest the page shows the login link and the
// VIP look of the play button; a title that is not marked shows neither.
TEST_F(TitlePage, TheDemosVipOnlyTitleShowsAGuestTheLoginLink) {
    // Has to come before the page opens, because the service's answer is handled inside openTitle.
    member(false);
    auto page = openTitle(1003, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->isVipMovie(), 1);
    EXPECT_FALSE(page->vipLoginBtn->isHidden());
    EXPECT_TRUE(isPicture(page->playButton->imageForState(platform::kControlStateNormal), "vip_detail_look_btn_normal"));
    page = openTitle(3004, 2);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->isVipMovie(), 0);
    EXPECT_TRUE(page->vipLoginBtn->isHidden());
}

TEST_F(TitlePage, LoginAndVipAnswersForATitleThatIsNotVipOnlyOnlyMoveTheLink) {
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    answer(page, Info{});
    // The notice goes to a page whose title is open to all. The link still follows the user id,
    // since this path does not ask whether the title is VIP-only.
    member(false);
    platform::NotificationCenter::defaultCenter().post("ilmLoginSuccess");
    EXPECT_FALSE(page->vipLoginBtn->isHidden()) << "shown by the user id alone";
    member(true, 1);
    platform::NotificationCenter::defaultCenter().post("ilmLoginSuccess");
    EXPECT_TRUE(page->vipLoginBtn->isHidden());
    // This is the same answer that grants viewing on a VIP-only page. Here it is ignored, so
    // viewing stays at -1 and the play button stays as it was.
    page->rspMovieVipResult(Value(Array{Value(0), Value(0), Value(1)}));
    EXPECT_EQ(page->canSee(), -1);
    EXPECT_FALSE(page->playButton->isHidden());
}

TEST_F(TitlePage, ThePlayButtonFollowsTheSeenEpisodeWirelessRightsAndVipState) {
    struct Row {
        const char *name;
        int vip, cpMobile, seen;
        bool finished, loggedIn;
        int vipPosition1;
        const char *picture; // nullptr: hidden
    } rows[] = {
        {"web", 0, 0, 2, false, false, 0, "detail_web_play_normal"},
        {"continue", 0, 1, 2, false, false, 0, "detail_continue_play_normal"},
        {"last seen to its end", 0, 1, 4, true, false, 0, "detail_play_immediately_normal"},
        {"nothing seen", 0, 1, -1, false, false, 0, "detail_play_immediately_normal"},
        {"vip, logged out", 1, 1, 2, false, false, 0, "vip_detail_look_btn_normal"},
        {"vip, rights unknown", 1, 1, 2, false, true, 0, nullptr},
        {"vip, rights", 1, 1, 2, false, true, 1, "detail_continue_play_normal"},
    };
    // The order of the rules shows in the rows. Lacking wireless rights gives the web picture even
    // with a record of episode 2, and VIP-only without rights hides a record too. Otherwise a
    // record offers to continue, unless it is index 4 of 5 seen to its end, which starts afresh.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto page = openBare(3002, 1);
        ASSERT_TRUE(page);
        member(r.loggedIn, r.vipPosition1);
        playRecord(r.seen, r.finished);
        Info info;
        info.vip = r.vip, info.cpMobile = r.cpMobile, info.display = 1, info.count = 5, info.total = 5;
        answer(page, info);
        // The button is worked out from the play record once the episodes are known, so the detail
        // answer alone would not do.
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), 5, 0));
        settle();
        EXPECT_EQ(page->playButton->isHidden(), r.picture == nullptr);
        if (r.picture)
            EXPECT_TRUE(isPicture(page->playButton->imageForState(platform::kControlStateNormal), r.picture));
    }
}

// ---- loading stages ----

TEST_F(TitlePage, TheEpisodeAnswerSizesAndPlacesTheChoosers) {
    // Fixes the figure that dated issues are laid out by. The row with display 2 and 40 issues
    // expects 5 rows, which is 9 at two to a row rounded up and does not depend on the 40.
    overlay_.set("buildEpisodeDateStruct:", [](const Value &) { return Value(9); });
    struct Row {
        int display, count, trailers;
        unsigned rows;
        const char *caption;
        unsigned trailerRows;
        bool playShown;
    } rows[] = {
        {0, 7, 0, 4, "剧集列表", 0, true},    {0, 25, 0, 10, "剧集列表", 0, true},
        {0, 19, 3, 10, "剧集列表", 2, true},  {1, 10, 0, 1, "剧集列表", 0, true},
        {1, 11, 30, 2, "剧集列表", 10, true}, {2, 40, 0, 5, "节目列表", 0, true},
        {0, 1, 3, 0, nullptr, 2, false},
    };
    // Single titles and trailers go two to a row, numbered episodes ten, rounded up and capped at
    // 10 rows. So 7 titles take 4 rows, 25 are held at 10, 11 episodes take 2, 3 trailers take 2
    // and 30 trailers would take 15 but get 10.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.display) + "/" + std::to_string(r.count) + "/" + std::to_string(r.trailers));
        auto page = openBare(3002, 1);
        ASSERT_TRUE(page);
        Info info;
        info.display = r.display, info.count = r.count;
        answer(page, info);
        // Taken after the detail answer and before the episodes, because a short chooser must not
        // shrink the page below this height.
        const float heightBefore = page->view()->frame().size.height;
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), r.count, r.trailers));
        settle();
        auto play = page->playController();
        // The chooser's view is asked for only when it is loaded. One video has nothing to choose
        // from, so its play chooser must not be in the bottom view, and asking must not load it.
        EXPECT_EQ(play->isViewLoaded() && play->view()->superview() == page->bottomView, r.playShown);
        if (r.playShown) {
            EXPECT_EQ(play->maxRowCount(), r.rows);
            EXPECT_EQ(play->episodesTitle(), r.caption);
            EXPECT_EQ(play->view()->frame().origin, (platform::Point{0, 142}));
            EXPECT_EQ(play->displayType(), r.display);
            EXPECT_TRUE(isPicture(page->downloadButton->imageForState(platform::kControlStateHighlighted),
                                  "detail_download_highlighted"));
        }
        auto trailers = page->advanceController();
        if (r.trailers > 0) {
            EXPECT_EQ(trailers->maxRowCount(), r.trailerRows);
            EXPECT_EQ(trailers->episodeType(), 1);
            EXPECT_EQ(trailers->episodesTitle(), r.display == 0 ? "预告片花" : "精彩预告");
            EXPECT_EQ(trailers->hideBackground(), r.display != 0);
            // Trailers stand 20 below the play chooser, or take its place at 142 when there is
            // none, as in the last row.
            const float y = r.playShown ? play->view()->frame().origin.y + play->view()->frame().size.height + 20 : 142;
            EXPECT_FLOAT_EQ(trailers->view()->frame().origin.y, y);
            EXPECT_EQ(trailers->selectedPart(), 0);
        }
        // The bottom view holds the last chooser; the page's view only grows.
        const auto last = r.trailers > 0 ? trailers : play;
        if (last->isViewLoaded() && last->view()->superview()) {
            EXPECT_FLOAT_EQ(page->bottomView->frame().size.height,
                            last->view()->frame().origin.y + last->view()->frame().size.height);
        }
        const float bottom = page->bottomView->frame().origin.y + page->bottomView->frame().size.height;
        // The greater of the two heights: the page grows for tall choosers and stays as it was for
        // short ones.
        EXPECT_FLOAT_EQ(page->view()->frame().size.height, std::max(heightBefore, bottom));
        EXPECT_FLOAT_EQ(page->parent()->insideScrollView()->contentSize().height, page->view()->frame().size.height);
        EXPECT_FALSE(page->bottomView->isHidden());
        EXPECT_EQ(page->displayLevelArray().size(), 3u);
    }
}

TEST_F(TitlePage, ThePlayChooserOpensAtTheSeenEpisodeOrTheNewestOfAnUnfinishedSeries) {
    // 45 episodes: parts of 20 in the play chooser, the newest in part 2.
    struct Row {
        const char *name;
        int display, finished, seen;
        int part;
    } rows[] = {
        {"unfinished series, nothing seen", 1, 0, -1, 2},
        {"finished series, nothing seen", 1, 1, -1, 0},
        {"single titles, nothing seen", 0, 0, -1, 0},
    };
    // With parts of 20, 45 episodes make three: 0 to 19, 20 to 39 and 40 to 44. The newest has
    // index 44 and so lies in part 2. Finished series and single titles start at part 0.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto page = openBare(3002, 1);
        ASSERT_TRUE(page);
        playRecord(r.seen, false);
        Info info;
        info.display = r.display, info.count = 45, info.total = 60, info.finished = r.finished;
        answer(page, info);
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), 45, 0));
        settle();
        EXPECT_EQ(page->playController()->selectedPart(), r.part);
        EXPECT_EQ(page->playController()->episodesPageCount(), 3);
    }
    // Dated issues without a record: the newest month of the newest year.
    auto page = openTitle(3007, 3);
    // The issues come from the demo service, not from a shaped answer, so the chooser works with
    // real dates.
    ASSERT_TRUE(page);
    ASSERT_EQ(page->displayType(), 2);
    EXPECT_EQ(page->playController()->episodesTitle(), "节目列表");
    EXPECT_EQ(page->playController()->selectedPart(), 0);
}

TEST_F(TitlePage, EpisodesAreCachedByPositionAndTrailersAreNot) {
    auto page = openTitle(3004, 2);
    ASSERT_TRUE(page);
    int asked = 0;
    // Counts the requests and still passes them to the real handler, so the page gets true data
    // while the test sees whether it asked at all.
    overlay_.set("getEpisodeData:", [&](const Value &p) {
        ++asked;
        return overlay_.original("getEpisodeData:", p);
    });
    // The size is taken after loading, since opening the page may already have cached episodes.
    const size_t cached = page->episodesDict().size();
    EXPECT_FALSE(page->getEpisodeDataAtIndex(500));
    EXPECT_EQ(page->episodesDict().size(), cached) << "nothing cached past the end";
    asked = 0;
    auto first = page->getEpisodeDataAtIndex(5);
    ASSERT_TRUE(first);
    auto second = page->getEpisodeDataAtIndex(5);
    EXPECT_EQ(first, second);
    // None or one, because episode 5 may have been cached while the page loaded. Two requests
    // would mean that the second call went past the cache.
    EXPECT_LE(asked, 1);
    EXPECT_EQ(first->movieId(), 3004);
    auto t1 = page->getAdvanceEpisodeDataAtIndex(0), t2 = page->getAdvanceEpisodeDataAtIndex(0);
    ASSERT_TRUE(t1 && t2);
    // Two calls for one trailer give two objects, so a flag set on one is not seen by the next
    // call.
    EXPECT_NE(t1, t2);
    EXPECT_FALSE(t1->downloaded());
    // What a chooser asks of its parent.
    EXPECT_EQ(page->getSingleEpisodeDataAtIndex(5), first);
    EXPECT_EQ(page->updateEpisodeCount(), page->episodeCount());
    // An index outside the list answers with the largest 32-bit integer in place of a position.
    EXPECT_EQ(page->getEpisodeDataIndexInArray(99999), Value(Array{Value(2147483647)}));
}

TEST_F(TitlePage, FailedAndShortAnswersAreToldAndTheRetryComesHalfASecondLater) {
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    int requests = 0;
    // The retry has to get a real answer, so the request is counted and passed on. The same holds
    // for the episode request below, whose count shows that the retried answer was accepted.
    overlay_.set("reqDetailInfos:", [&](const Value &p) {
        ++requests;
        return overlay_.original("reqDetailInfos:", p);
    });
    // A detail answer that succeeds asks for the episodes.
    int followUps = 0;
    overlay_.set("reqDetailEpisodes:", [&](const Value &p) {
        ++followUps;
        return overlay_.original("reqDetailEpisodes:", p);
    });
    struct Row {
        const char *name;
        Value answer;
    } detailFailures[] = {
        {"result 1", Value(Array{Value(page->sessionId()), Value(1)})},
        {"27 positions", [&] {
             // Made from a good answer and cut by its last value, so the length is all that is
             // wrong with it.
             Array a = detailAnswer(page->sessionId(), Info{}).arrayValue();
             a.pop_back();
             return Value(a);
         }()},
    };
    for (const Row &r : detailFailures) {
        SCOPED_TRACE(r.name);
        page->rspDetailInfos(r.answer);
        settle();
        EXPECT_EQ(messageBoxText(), "获取详情页数据失败，是否重试？");
        EXPECT_EQ(messageBoxTag(), DetailPageViewController::kDetailRetryTag);
        EXPECT_EQ(messageBoxButtons(), (std::vector<std::string>{"取消", "重试"}));
        // Both counts are cleared after the failure was shown and just before the retry is
        // pressed, so they cover the retry alone.
        requests = 0;
        followUps = 0;
        dismissMessageBox(1);
        EXPECT_TRUE(waitFor([&] { return requests == 1 && followUps == 1; })) << "the retry's answer came";
        settle();
    }
    // The page's answer to a box: the second button of any alert retries
    // 0.5 s later, the first does nothing.
    auto alert = std::make_shared<platform::AlertView>("", "", nullptr, nullptr, std::vector<std::string>{});
    requests = 0;
    followUps = 0;
    page->alertView_clickedButtonAtIndex(*alert, 0);
    advance(1);
    EXPECT_EQ(requests, 0);
    page->alertView_clickedButtonAtIndex(*alert, 1);
    // 0.45 s is still short of the delay and 0.1 s more passes it, so the pair brackets the half
    // second without having to hit it exactly.
    advance(0.45);
    EXPECT_EQ(requests, 0);
    advance(0.1);
    EXPECT_EQ(requests, 1) << "sent again 0.5 s after the retry";
    EXPECT_TRUE(waitFor([&] { return followUps == 1; }));
    settle();
    // Another session's answer is not the page's.
    page->rspDetailInfos(Value(Array{Value(page->sessionId() + 1000), Value(1)}));
    settle();
    EXPECT_EQ(messageBoxText(), "");
    // Episode failures: a result, a short answer, no normal episode.
    const Value episodeFailures[] = {Value(Array{Value(page->sessionId()), Value(2)}),
                                     Value(Array{Value(page->sessionId()), Value(0), Value(1), Value(0)}),
                                     episodeAnswer(page->sessionId(), 0, 0)};
    // Clears the screen, so that each text read in the loop comes from the box its own answer
    // raised.
    for (int i = 0; i < 5 && AppWorld::get().driver().alertVisible(); ++i) dismissMessageBox(0);
    for (const Value &a : episodeFailures) {
        page->rspDetailEpisodes(a);
        settle();
        EXPECT_EQ(messageBoxText(), "获取分集数据失败！");
        dismissMessageBox(0);
    }
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_action", "app_xml_failed", "episode"}).size() >= 3; }));
    // A short poster answer changes nothing.
    const std::string poster = page->posterPath();
    page->rspDetailPoster(Value(Array{Value(page->sessionId()), Value(0)}));
    // Long enough to be read, but the file does not exist; the page must keep the poster it has.
    page->rspDetailPoster(Value(Array{Value(page->sessionId()), Value(0), Value("/no/such/poster.jpg")}));
    EXPECT_EQ(page->posterPath(), poster);
}

TEST_F(TitlePage, ThePreRollAnswerKeepsTheCompanyOnlyForThisTitleAndASuccess) {
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    // The values are result, company and title id. 304 is accepted as a success just as 0 is,
    // another title's answer is ignored even when it succeeds, and a failure for this title sets
    // the company back to 0.
    page->rspGotBeforeBatchAdsInDetail(Value(Array{Value(304), Value(7), Value(3002)}));
    EXPECT_EQ(page->adSdkCompany(), 7);
    page->rspGotBeforeBatchAdsInDetail(Value(Array{Value(0), Value(5), Value(9999)}));
    EXPECT_EQ(page->adSdkCompany(), 7);
    page->rspGotBeforeBatchAdsInDetail(Value(Array{Value(1), Value(5), Value(3002)}));
    EXPECT_EQ(page->adSdkCompany(), 0);
}

// ---- play ----

TEST_F(TitlePage, PlayingNeedsTheNetworkAndOpensTheWebPageWithoutWirelessRights) {
    auto urls = recordURLs();
    (void)urls;
    // Installed so that an attempt to play inside the application would show up. The test expects
    // the recorder to stay empty throughout.
    auto rec = recordPlayer();
    auto page = openTitle(3010, 1);
    ASSERT_TRUE(page);
    // A precondition: the demo's 3010 is the title without wireless rights, and without that the
    // click would go to the player.
    ASSERT_FALSE(page->hasWirelessCopyright());
    setNetwork("");
    page->playButtonClick(Value());
    settle();
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    EXPECT_EQ(messageBoxTitle(), "提示");
    dismissMessageBox(0);
    EXPECT_TRUE(opened_.empty());
    setNetwork("eth0");
    // The same click as above, this time connected. The address count being exactly one shows that
    // the click without a network was dropped and not kept for later.
    page->playButtonClick(Value());
    ASSERT_EQ(opened_.size(), 1u);
    auto first = page->getEpisodeDataAtIndex(0);
    ASSERT_TRUE(first);
    // The directory before the id is in keeping with the id divided by 1000, so 3010 stands under
    // 3. The last part is the episode's own subid.
    EXPECT_EQ(opened_[0], platform::serviceBaseAddress(platform::ServiceHostKind::MobileWebSite) + "/a/3/3010/" +
                              std::to_string(first->subid()) + ".shtml?d=ipad");
    EXPECT_TRUE(rec->played.empty());
    EXPECT_FALSE(page->playerViewController());
    // Also for a VIP-only title.
    Info info;
    info.id = 3010, info.vip = 1, info.cpMobile = 0;
    answer(page, info);
    page->onPosterFrameClick(Value());
    // The poster takes the same way as the play button, and the missing wireless rights are looked
    // at before the VIP state. Otherwise a guest would be stopped instead of sent to the web page.
    EXPECT_EQ(opened_.size(), 2u);
    EXPECT_TRUE(rec->played.empty());
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "poster_click", "3010"}).size() >= 1; }));
}

TEST_F(TitlePage, ThePlayArrayCarriesTheMembersVipRights) {
    auto rec = recordPlayer();
    struct Row {
        bool loggedIn;
        int vipPosition1;
        Value vipPlay, allowed, vip;
    } rows[] = {{true, 1, Value(1), Value(1), Value(true)}, {false, 0, Value(0), Value(0), Value(false)}};
    for (const Row &r : rows) {
        auto page = openTitle(3002, 1);
        ASSERT_TRUE(page);
        // Needed because the handed answer starts new requests for 3002, and the demo's real
        // answers would arrive on top of the shaped state.
        quiet();
        member(r.loggedIn, r.vipPosition1);
        Info info;
        info.vip = 1;
        answer(page, info);
        // The recorder lives through both rows, so what the first row played has to go before the
        // second is counted.
        rec->played.clear();
        rec->targets.clear();
        page->onPosterFrameClick(Value());
        settle();
        ASSERT_EQ(rec->played.size(), 1u);
        const Value a = rec->played[0];
        // The player layer reads this array by position too. Positions 8, 9 and 11 carry the
        // member's rights, the first two as 0 or 1 and the last as a boolean, so the types matter
        // in the comparison.
        ASSERT_EQ(a.count(), 12u);
        EXPECT_EQ(a.at(0), Value(0));
        EXPECT_EQ(a.at(1), Value(3002));
        EXPECT_EQ(a.at(3), Value(page->detailUrl()));
        EXPECT_EQ(a.at(4).stringValue().rfind("测试影片", 0), 0u) << "the title, then the episode's";
        EXPECT_EQ(a.at(7), Value(page->sessionId()));
        EXPECT_EQ(a.at(8), r.vipPlay);
        EXPECT_EQ(a.at(9), r.allowed);
        EXPECT_EQ(a.at(10), Value("useSamllPlayer"));
        EXPECT_EQ(a.at(11), r.vip);
        ASSERT_TRUE(page->playerViewController());
        // The target is the controller that the page keeps, so playback reports back to the object
        // whose view is on screen.
        EXPECT_EQ(rec->targets[0], page->playerViewController().get());
        EXPECT_EQ(page->playerViewController()->isVIPChannel(), r.vipPosition1);
        EXPECT_EQ(page->playerViewController()->view()->superview(), rootView());
        EXPECT_EQ(page->playerViewController()->view()->frame(), (Rect{0, 0, 1024, 768}));
        // The view covers the whole root view, and left there it would lie over the page opened
        // for the next row.
        page->playerViewController()->view()->removeFromSuperview();
    }
}

TEST_F(TitlePage, ThePlayedEpisodeFollowsTheRecordTheDisplayTypeAndTrailers) {
    auto rec = recordPlayer();
    struct Row {
        const char *name;
        int display, seen;
        bool finished;
        int trailer, expectIndexPosition; // the list position played; -1: the first trailer
    } rows[] = {
        {"last seen to its end", 1, 4, true, 0, 0},
        {"dated issues count from the end", 2, 1, false, 0, 3},
        {"a trailer title", 1, 2, false, 1, -1},
    };
    // A series seen to the end of index 4 starts again at 0. Dated issues are listed newest first,
    // so a record of 1 among 5 is position 5 - 1 - 1 = 3. A trailer title plays its first trailer
    // whatever the record says.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto page = openTitle(3004, 2);
        ASSERT_TRUE(page);
        quiet();
        playRecord(r.seen, r.finished);
        overlay_.set("buildEpisodeDateStruct:", [](const Value &) { return Value(2); });
        Info info;
        info.id = 3004, info.display = r.display, info.count = 5, info.total = 5, info.trailer = r.trailer;
        answer(page, info);
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), 5, 2));
        settle();
        rec->played.clear();
        // A real tap on the button, which also needs the stack at rest and no view left lying over
        // the page by the row before.
        driver().tap(*page->playButton);
        settle();
        ASSERT_EQ(rec->played.size(), 1u);
        auto want = r.expectIndexPosition < 0 ? page->getAdvanceEpisodeDataAtIndex(0)
                                              : page->getEpisodeDataAtIndex(r.expectIndexPosition);
        ASSERT_TRUE(want);
        // Compares the episode's own index and not its list position, since the two differ for
        // dated issues.
        EXPECT_EQ(rec->played[0].at(2), Value(want->episodeIndex()));
        if (r.finished)
            EXPECT_TRUE(isPicture(page->playButton->imageForState(platform::kControlStateNormal),
                                  "detail_play_immediately_normal"));
        if (page->playerViewController()) page->playerViewController()->view()->removeFromSuperview();
    }
}

TEST_F(TitlePage, PlayOpensTheLiveDetailPageOverTheRootViewAndThePlayerStarts) {
    // No recorder here: the real player layer is used and has to start.
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    driver().tap(*page->playButton);
    settle();
    auto live = page->playerViewController();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->view()->superview(), rootView());
    EXPECT_EQ(live->movieId(), 3002);
    auto layer = AppDelegate::shared()->objPlayerLayer();
    EXPECT_TRUE(waitFor([&] { return layer->playerLogic() != nullptr; }));
    advance(1);
    shot("play");
    // The player is taken down before the view it plays in, and both go before the stack is closed
    // in TearDown.
    layer->removePlayer();
    live->view()->removeFromSuperview();
    settle();
}

TEST_F(TitlePage, TheLoginLinkOpensOneLoginPageInAThirdOfASecond) {
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    Info info;
    info.vip = 1;
    answer(page, info);
    ASSERT_FALSE(page->vipLoginBtn->isHidden());
    // Two clicks in a row have to open one login page. The first bars the page from further clicks
    // for a third of a second.
    page->vipLoginBtnClicked(Value());
    page->vipLoginBtnClicked(Value());
    advance(0.2);
    EXPECT_EQ(scroller()->pageCtrlArray().size(), 2u);
    EXPECT_FALSE(page->anotherClickedEnabled());
    // 0.2 s and 0.15 s add up to 0.35, just past the third of a second, while the check before it
    // fell inside.
    advance(0.15);
    EXPECT_TRUE(page->anotherClickedEnabled());
}

// ---- favourite and share ----

TEST_F(TitlePage, TheFavouriteButtonAddsThenRemovesTheRecordAndPostsBothTimes) {
    auto page = openTitle(3003, 1);
    ASSERT_TRUE(page);
    // The test starts from a title that is not yet a favourite and ends by removing the record, so
    // it leaves the store as it found it.
    ASSERT_FALSE(page->isFaved());
    std::vector<std::string> posted;
    observe("kDetailPageDeleteCollectionNotification", posted);
    // The button takes touches once nothing lies over it (a slow machine's
    // box of the page's player).
    ASSERT_TRUE(waitFor([&] {
        // Asks the window which view a touch at the button's centre would reach, so the tap is
        // sent only when the button itself would get it.
        return driver().window()->hitTest(driver().centerOf(*page->favButton), nullptr) == page->favButton;
    }));
    driver().tap(*page->favButton);
    settle();
    EXPECT_TRUE(page->isFaved());
    EXPECT_TRUE(page->getMovieFavInfo()) << "the record is in the favourites";
    EXPECT_TRUE(isPicture(page->favButton->imageForState(platform::kControlStateNormal), "detail_fav_highlighed"));
    EXPECT_EQ(panelText(page), "成功收藏，请到个人中心查看");
    driver().tap(*page->favButton);
    settle();
    EXPECT_FALSE(page->isFaved());
    EXPECT_FALSE(page->getMovieFavInfo());
    EXPECT_TRUE(isPicture(page->favButton->imageForState(platform::kControlStateNormal), "detail_fav_normal"));
    EXPECT_EQ(panelText(page), "已取消收藏");
    // Adding and removing post the same name with the same number, so a listener cannot tell the
    // two apart from the notice.
    EXPECT_EQ(posted, (std::vector<std::string>{"kDetailPageDeleteCollectionNotification:0",
                                                "kDetailPageDeleteCollectionNotification:0"}));
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "unFav_button", "3003"}).size() >= 1 &&
                                    reportsWith({"ipad_click", "fav_button", "3003"}).size() >= 1; }));
}

TEST_F(TitlePage, TheSharedAddressFollowsVipStateAndMovieType) {
    auto page = openBare(3002, 1);
    ASSERT_TRUE(page);
    using platform::ServiceHostKind;
    struct Row {
        int type, vip;
        ServiceHostKind site;
        std::string path;
    } rows[] = {
        {1, 0, ServiceHostKind::VideoSite, "/v/123/123456/654321.shtml"},
        {1, 1, ServiceHostKind::VipVodSite, "/vod/123456.html"},
        {101, 0, ServiceHostKind::EntertainmentSite, "/vod/654/654321.shtml"},
        {102, 0, ServiceHostKind::NewsVideoSite, "/news/vod/654/654321.shtml"},
        {103, 0, ServiceHostKind::MainSite, "/"},
    };
    // Movie id 123456 and episode id 654321 are chosen to be told apart in the path. Type 1 uses
    // both, with 123 as the directory, a VIP-only title uses the movie id alone, types 101 and 102
    // use the episode id alone under 654, and 103 falls back to the site's root.
    for (const Row &r : rows) {
        Info info;
        info.id = 123456, info.type = r.type, info.vip = r.vip;
        answer(page, info);
        EXPECT_EQ(page->shareAddress(654321), platform::serviceBaseAddress(r.site) + r.path) << r.type;
    }
    // The share button: one sharing page per page, as a form sheet.
    page = openTitle(3001, 1);
    driver().tap(*page->shareButton);
    settle();
    auto sheet = page->weiboShareController();
    ASSERT_TRUE(sheet);
    // The sheet has to finish coming up before it is dismissed; otherwise the second press would
    // meet a presentation still under way.
    driver().runUntilIdle();
    AppWorld::get().ui()->dismissModalFormSheetAnimated(false);
    settle();
    driver().tap(*page->shareButton);
    settle();
    // Pressing again shows the same controller, so the page makes it once and keeps it.
    EXPECT_EQ(page->weiboShareController(), sheet);
    AppWorld::get().ui()->dismissModalFormSheetAnimated(false);
    settle();
    setNetwork("");
    page->onWeiboShareBtnClick(Value());
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox(0);
    setNetwork("eth0");
}

// ---- downloads ----

TEST_F(TitlePage, TheDownloadButtonTellsAMissingNetworkBeforeTheAbroadCheck) {
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    int abroadAsked = 0;
    // Counting shows the order of the two checks: without a network the abroad question must not
    // be asked at all.
    overlay_.set("getIsAboardIp:", [&](const Value &) {
        ++abroadAsked;
        return Value(true);
    });
    setNetwork("");
    page->downloadButtonClick(Value());
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    EXPECT_EQ(abroadAsked, 0);
    dismissMessageBox(0);
    setNetwork("eth0");
    page->downloadButtonClick(Value());
    settle();
    EXPECT_EQ(abroadAsked, 1);
    auto manager = CVAlertViewManager::sharedAlertViewManager();
    ASSERT_FALSE(manager->alertViewQueue().empty());
    EXPECT_EQ(manager->alertViewQueue().back()->message(), "本视频仅限中国大陆范围下载");
    // This message is in the manager's own queue, which dismissMessageBox is not used for, so it
    // is taken off here.
    manager->dismiss(manager->alertViewQueue().back());
    settle();
}

TEST_F(TitlePage, SeveralEpisodesFlipToTheDownloadChooserAndItsReturnButtonComesBack) {
    struct Row {
        int display, count;
    } rows[] = {{1, 1}, {0, 2}};
    // Either condition is enough for the chooser: a numbered series with a single episode, or
    // plain titles with more than one video.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.display);
        auto page = openTitle(3004, 2);
        ASSERT_TRUE(page);
        quiet();
        Info info;
        info.id = 3004, info.display = r.display, info.count = r.count;
        answer(page, info);
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), r.count, 0));
        settle();
        auto stacked = page->parent();
        // The page is scrolled down first, so the expectation of offset 0 below shows that
        // pressing download really scrolls back to the top.
        stacked->insideScrollView()->setContentOffset({0, 40});
        driver().tap(*page->downloadButton);
        // Read directly after the tap, while the flip is still attached to the layer. The view
        // changes over only later.
        auto flip = stacked->view()->layer().animationForKey("startFlipAnimation");
        ASSERT_TRUE(flip);
        EXPECT_NEAR(flip->duration(), 0.15, 1e-6) << "a single-precision duration";
        EXPECT_EQ(stacked->insideScrollView()->contentOffset(), (platform::Point{0, 0}));
        EXPECT_FALSE(stacked->insideScrollView()->isScrollEnabled());
        auto chooser = page->downloadController();
        EXPECT_EQ(chooser->displayType(), r.display);
        EXPECT_EQ(chooser->maxRowCount(), page->playController()->maxRowCount());
        EXPECT_EQ(chooser->movieId(), page->movieId());
        EXPECT_EQ(chooser->view()->frame().origin, (platform::Point{-12, -7}));
        // Past the 0.15 s of the flip, after which the chooser is in the page and everything
        // beside it is hidden.
        advance(0.2);
        EXPECT_EQ(chooser->view()->superview(), page->view());
        for (const auto &v : page->view()->subviews())
            if (v != chooser->view()) EXPECT_TRUE(v->isHidden());
        EXPECT_EQ(chooser->selectedPart(), 0);
        shot("download_chooser");
        ASSERT_TRUE(chooser->returnButton);
        driver().tap(*chooser->returnButton);
        settle();
        EXPECT_FALSE(chooser->view()->superview());
        EXPECT_FALSE(page->bottomView->isHidden());
        EXPECT_FALSE(page->introInfoView->isHidden());
        // The return has to restore what was visible and not simply show everything: with display
        // 0 the update row was hidden before and must stay so.
        EXPECT_TRUE(page->updateInfoView->isHidden() == (r.display == 0));
        EXPECT_TRUE(stacked->insideScrollView()->isScrollEnabled());
        shot("download_chooser_back");
    }
}

TEST_F(TitlePage, ASingleTitleOffersItsLevelsWithinTheDeviceLimit) {
    struct Row {
        const char *machine;
        Array levels;
        std::vector<std::string> segments; // empty: "下载失败！"
    } rows[] = {
        {"iPad1,1", {Value(1), Value(2), Value(4)}, {"流畅", "标清"}},
        {"iPad1,1", {Value(3), Value(4)}, {}},
        {"x86_64", {Value(1), Value(2), Value(3), Value(4)}, {"流畅", "标清", "高清", "全高清"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.machine + std::to_string(r.levels.size()));
        // Set before the page opens, so that the device limit is in place for whatever the page
        // works out while loading.
        setMachine(r.machine);
        auto page = openTitle(3002, 1);
        ASSERT_TRUE(page);
        // Replaces the levels of the demo's own episode answer. On the first machine nothing above
        // level 2 is offered: 1, 2 and 4 leave two segments, and 3 and 4 leave none, which ends in
        // the failure text.
        page->rspDetailEpisodes(episodeAnswer(page->sessionId(), 1, 0, r.levels));
        settle();
        page->downloadButtonClick(Value());
        settle();
        if (r.segments.empty()) {
            EXPECT_EQ(panelText(page), "下载失败！");
            EXPECT_FALSE(page->tabbar());
            continue;
        }
        auto panel = page->tabbar();
        ASSERT_TRUE(panel);
        ASSERT_EQ(panel->numberOfSegments(), static_cast<int>(r.segments.size()));
        for (size_t i = 0; i < r.segments.size(); ++i)
            EXPECT_EQ(panel->segmentAtIndex(static_cast<int>(i))->titleForState(platform::kControlStateNormal),
                      r.segments[i]);
        EXPECT_EQ(panel->superview(), page->downloadButton->superview());
        EXPECT_EQ(page->displayLevelArray().size(), r.segments.size()) << "the limit stays in the array";
        advance(0.25);
        EXPECT_FLOAT_EQ(panel->alpha(), 1);
        // The panel lines up with the download button's right edge, so a panel with more segments
        // grows to the left.
        EXPECT_FLOAT_EQ(panel->frame().origin.x + panel->frame().size.width,
                        page->downloadButton->frame().origin.x + page->downloadButton->frame().size.width);
        // A second press leaves two panels, the newer on top.
        page->downloadButtonClick(Value());
        auto newer = page->tabbar();
        ASSERT_NE(newer, panel);
        const auto subs = page->downloadButton->superview()->subviews();
        // Subviews are kept from back to front, so the greater position lies on top.
        const auto at = [&](const platform::ViewPtr &v) { return std::find(subs.begin(), subs.end(), v) - subs.begin(); };
        EXPECT_LT(at(panel), at(newer));
        shot("definition_panel");
    }
}

TEST_F(TitlePage, ADownloadAtALevelChecksTheSpaceAndFliesThePosterToTheCorner) {
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    page->rspDetailEpisodes(episodeAnswer(page->sessionId(), 1, 0, {Value(1), Value(2)}));
    settle();
    // Space: more than the free space is refused with both sizes; exactly
    // the free space goes ahead.
    uint64_t needed = 5000000000ull, free = 1000;
    // The handlers refer to the two locals, so assigning new sizes further down changes the
    // answers without setting the overlay again. The first size is over 32 bits, hence the 64-bit
    // casts.
    overlay_.set("getFileSizeFromUrls:", [&](const Value &) {
        return Value(Array{Value(static_cast<int64_t>(needed)), Value(0)});
    });
    overlay_.set("getRemainSpaceSize:", [&](const Value &) { return Value(static_cast<int64_t>(free)); });
    page->downloadMovieOnDisplayLevel(2);
    EXPECT_EQ(messageBoxText(), "下载需要" + cv_stringWithFileSize(needed) + "空间，剩余空间只有" +
                                    cv_stringWithFileSize(free) + "，不能进行下载。");
    dismissMessageBox(0);
    EXPECT_FALSE(page->getEpisodeDataAtIndex(0)->downloaded());
    // Exactly as much space as needed must be enough, so the comparison refuses only what is
    // larger.
    needed = free = 3000000;
    page->addDisplayLevelPannel();
    advance(0.25);
    auto panel = page->tabbar();
    page->downloadMovieOnDisplayLevel(2);
    settle();
    EXPECT_EQ(messageBoxText(), "");
    EXPECT_TRUE(page->getEpisodeDataAtIndex(0)->downloaded());
    std::shared_ptr<platform::View> copy;
    // The flying copy is an extra view of the page and is recognised by its tag, as the page
    // offers no accessor for it here.
    for (const auto &v : page->view()->subviews())
        if (v->tag() == DetailPageViewController::kFlyingPosterTag) copy = v;
    ASSERT_TRUE(copy);
    const Rect b = page->downloadButton->frame();
    EXPECT_EQ(copy->frame(), (Rect{b.origin.x + 185, b.origin.y + 186, 50, 70}));
    auto curve = std::dynamic_pointer_cast<platform::KeyframeAnimation>(copy->layer().animationForKey("startCurveAnimation"));
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->keyPath(), "position");
    EXPECT_NEAR(curve->duration(), 0.8, 1e-6);
    EXPECT_FALSE(curve->isRemovedOnCompletion());
    ASSERT_TRUE(curve->path());
    const Rect box = curve->path()->boundingBox();
    // The right and lower edges of the path's box give the end point, as the curve runs towards
    // the lower right corner.
    EXPECT_FLOAT_EQ(box.origin.x + box.size.width, 870) << "the curve ends at (870, 700)";
    EXPECT_FLOAT_EQ(box.origin.y + box.size.height, 700);
    // From the page's view up to and including the stacked page's, clipping must be off, or the
    // copy would vanish at the page's edge on its way to the corner.
    for (platform::ViewPtr v = page->view(); v && v != page->parent()->view()->superview(); v = v->superview())
        EXPECT_FALSE(v->clipsToBounds());
    // The waits from here add up to 0.3, 0.65, 0.75 and 0.95 s. They fall on either side of the
    // hiding at 0.7 s and after the end of the curve at 0.8 s.
    advance(0.3);
    EXPECT_FLOAT_EQ(panel->alpha(), 0) << "the panel folded and kept";
    EXPECT_EQ(panel->superview(), page->downloadButton->superview());
    advance(0.35);
    EXPECT_FALSE(copy->isHidden());
    advance(0.1);
    EXPECT_TRUE(copy->isHidden()) << "hidden at 0.7 s";
    advance(0.2);
    EXPECT_FALSE(copy->superview()) << "removed when the curve stopped";
    EXPECT_TRUE(isPicture(page->downloadButton->imageForState(platform::kControlStateNormal),
                          "detail_download_highlighted"));
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "single_episode_download_button"}).size() >= 1; }));
    AppWorld::get().ui()->dismissModalFormSheetAnimated(false);
    settle();
    // Downloaded now: the button and the panel say so.
    page->downloadButtonClick(Value());
    EXPECT_EQ(panelText(page), "下载任务已存在！");
}

// ---- related titles ----

TEST_F(TitlePage, TheRelatedStripIsMadeOnceBelowTheLastChooserAndOpensOnePageForTwoQuickTaps) {
    auto page = openTitle(3001, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitStrip(page));
    auto strip = page->relativeTableView();
    EXPECT_EQ(strip->superview(), page->bottomView);
    EXPECT_EQ(strip->frame().origin.x, -5);
    EXPECT_EQ(strip->frame().size, (platform::Size{615, 170}));
    EXPECT_FLOAT_EQ(strip->frame().origin.y,
                    page->relativeLabel->frame().origin.y + page->relativeLabel->frame().size.height + 10);
    EXPECT_FALSE(page->relativeLabel->isHidden());
    EXPECT_EQ(page->relativeMovies().size(), 7u);
    // The cell width is fixed at 123, so the strip's 615 shows exactly five cells and the other
    // two of the seven are reached by scrolling.
    EXPECT_FLOAT_EQ(page->cellWidthInTableView(*strip), 123);
    auto cell = strip->visibleCellForIndex(0);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isExclusiveTouch());
    auto score = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
    ASSERT_TRUE(score);
    // The first cell shows the first related title's score with one decimal, found by the label's
    // tag in the cell.
    EXPECT_EQ(score->text(), platform::format("%.1f", {Value(static_cast<double>(page->relativeMovies()[0]->score()))}));
    // A second answer is dropped.
    page->rspDetailRelatives(Value(Array{Value(page->sessionId()), Value(0), Value(Array{Value(1), Value("x")}),
                                         Value(Array{Value(2), Value("y")})}));
    // The very same strip and still seven titles: the second answer neither rebuilds the strip nor
    // replaces its data.
    EXPECT_EQ(page->relativeTableView(), strip);
    EXPECT_EQ(page->relativeMovies().size(), 7u);
    shot("related");
    // Two quick taps: one page, two reports.
    page->tableView_didSelectCellAtIndex(*strip, 1);
    page->tableView_didSelectCellAtIndex(*strip, 1);
    advance(0.2);
    ASSERT_EQ(scroller()->pageCtrlArray().size(), 2u);
    auto related = scroller()->pageCtrlArray().back()->detailPageCtrl();
    ASSERT_TRUE(related);
    EXPECT_TRUE(waitFor([&] { return related->movieId() == page->relativeMovies()[1]->movieId(); }));
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_click", "relative_movie", "3001"}).size() >= 2; }));
    EXPECT_TRUE(waitFor([&] { return !related->bottomView->isHidden(); }));
    advance(0.5);
    shot("related_opened");
}

TEST_F(TitlePage, TheCaptionSitsBelowTheTrailersOrAt142AndShortAnswersMakeNoStrip) {
    // With trailers: 20 below the trailer chooser.
    auto page = openTitle(3004, 2);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitStrip(page));
    auto trailers = page->advanceController()->view();
    // The trailers are the last chooser here. The caption is placed from the bottom edge of their
    // frame and so moves with the number of their rows.
    EXPECT_FLOAT_EQ(page->relativeLabel->frame().origin.y, trailers->frame().origin.y + trailers->frame().size.height + 20);
    // One video, no chooser: at 142; two items (no related title): none.
    page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    const int s = page->sessionId();
    // Stops after a successful result, so it carries no titles, and the caption must stay hidden
    // along with the strip.
    page->rspDetailRelatives(Value(Array{Value(s), Value(0)}));
    EXPECT_FALSE(page->relativeTableView());
    EXPECT_TRUE(page->relativeLabel->isHidden());
    // A related title is an array of its own: id, title, a text left empty here, the detail
    // address and the score.
    const Value item1 = Value(Array{Value(2001), Value("甲"), Value(""), Value("/detail/2001.xml"), Value(7.5)});
    const Value item2 = Value(Array{Value(2002), Value("乙"), Value(""), Value("/detail/2002.xml"), Value(6.0)});
    page->rspDetailRelatives(Value(Array{Value(s), Value(0), item1, item2}));
    // The short answer before must not count as the one answer that is taken, or this one would be
    // dropped.
    ASSERT_TRUE(page->relativeTableView());
    EXPECT_FLOAT_EQ(page->relativeLabel->frame().origin.y, 142);
    EXPECT_EQ(page->numberOfCellsInTableView(*page->relativeTableView()), 2);
    // A failure is only reported.
    page = openTitle(3002, 1);
    // A failing result raises no box, since the rest of the page works without related titles; it
    // only sends the report awaited below.
    page->rspDetailRelatives(Value(Array{Value(page->sessionId()), Value(3)}));
    EXPECT_FALSE(page->relativeTableView());
    EXPECT_EQ(messageBoxText(), "");
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_action", "app_xml_failed", "relative"}).size() >= 1; }));
}

TEST_F(TitlePage, TheAddressOfAPartIsTheLevelAskedThenHigherThenLower) {
    struct Row {
        std::vector<int> offered;
        int wanted;
        bool onlyLevel2;
        int chosen;
    } rows[] = {
        {{1, 3}, 2, false, 3}, {{1, 3}, 2, true, 1}, {{1, 2}, 4, false, 2}, {{1, 2, 3, 4}, 5, false, 4},
        {{5}, 3, false, 0},    {{2}, 2, false, 2},
    };
    // With levels 1 and 3 offered, asking for 2 gives 3, the next higher, but under the limit to
    // level 2 it falls to 1. Asking for 4 of 1 and 2 finds nothing higher and takes 2. An offer of
    // 5 alone gives 0, so 5 is not taken as a level and 0 means none.
    for (const Row &r : rows) {
        std::map<int, std::string> addresses;
        for (int level : r.offered) addresses[level] = "http://127.0.0.1/" + std::to_string(level);
        EXPECT_EQ(DetailPageViewController::chooseDownloadLevel(addresses, r.wanted, r.onlyLevel2), r.chosen)
            << r.wanted << (r.onlyLevel2 ? " limited" : "");
    }
    EXPECT_EQ(DetailPageViewController::displayLevelName(5), "");
}

TEST_F(TitlePage, TasksCarryTheEpisodeTitleOnlyForSeveralEpisodesAndABatchRunsBetweenItsNotices) {
    std::vector<Value> tasks;
    std::vector<std::string> order;
    // Accepts every task but the one that makes the list two long. The lists are cleared before
    // the batch, so it is the batch's second episode that is refused.
    overlay_.set("reqDownloadMovieEpisode:", [&](const Value &task) {
        tasks.push_back(task);
        order.push_back("task");
        return Value(tasks.size() != 2);
    });
    observe("adtban", order);
    observe("adtean", order);
    auto page = openTitle(3002, 1);
    ASSERT_TRUE(page);
    auto single = page->getEpisodeDataAtIndex(0);
    ASSERT_TRUE(single);
    // The call returns the episodes that were refused, so empty means that the task was accepted.
    EXPECT_TRUE(page->downloadMovieEpisodes({single}).empty());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].at(3), Value("")) << "one episode: no episode title";
    EXPECT_EQ(tasks[0].at(0), Value(3002));
    // A batch of three in a series, the second refused.
    page = openTitle(3004, 2);
    ASSERT_TRUE(page);
    // Cleared after the page is open, so the single title's task counts neither in the order nor
    // towards the refusal.
    tasks.clear();
    order.clear();
    std::vector<std::shared_ptr<EpisodeData>> batch{page->getEpisodeDataAtIndex(0), page->getEpisodeDataAtIndex(1),
                                                    page->getEpisodeDataAtIndex(2)};
    for (auto &e : batch) ASSERT_TRUE(e);
    // Returns at once with the flag and the loading view set, and the tasks are sent later. This
    // is why the checks right after it expect no task yet.
    page->asyncDownloadMovieEpisodes(batch);
    EXPECT_TRUE(page->asyncAddingDownloadTasks());
    EXPECT_TRUE(rootView()->viewWithTag(1234321)) << "the loading view";
    EXPECT_TRUE(tasks.empty()) << "no request inside the call";
    EXPECT_TRUE(waitFor([&] { return !page->asyncAddingDownloadTasks(); }));
    // One refusal does not stop the batch: the third task is still sent, and the closing notice
    // comes after the last of them.
    EXPECT_EQ(order, (std::vector<std::string>{"adtban", "task", "task", "task", "adtean"}));
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[1].at(3), Value(batch[1]->title().value_or(""))) << "several episodes: their titles";
    EXPECT_EQ(messageBoxText(), "下载任务添加失败！") << "the chooser heard of the refused episode";
    dismissMessageBox(0);
    EXPECT_TRUE(batch[0]->downloaded());
    EXPECT_FALSE(batch[1]->downloaded());
    EXPECT_TRUE(batch[2]->downloaded());
}

TEST_F(TitlePage, AMovieSeenNoticeForThisTitleRefreshesTheDownloadFlagsAndOthersChangeNothing) {
    auto page = openTitle(3004, 2);
    ASSERT_TRUE(page);
    auto e = page->getEpisodeDataAtIndex(0);
    ASSERT_TRUE(e);
    bool exists = true;
    // Makes the download store say that any episode exists, so the flag turns true as soon as the
    // page asks again. The foreign notice must then leave it false, which shows that the page did
    // not ask.
    overlay_.set("getVODMovieDownloadInfo:", [&](const Value &) { return Value(Array{Value(exists)}); });
    platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), Value(9999));
    EXPECT_FALSE(e->downloaded());
    // The notice carries the title's id as its user info, and the page compares that with its own
    // before refreshing.
    platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), Value(3004));
    EXPECT_TRUE(e->downloaded());
}

TEST(TitlePageButton, TheLinkButtonDrawsOneLineUnderItsTitleInTheTitleColour) {
    auto b = std::make_shared<UIUnderlinedTextButton>(Rect{0, 0, 200, 40});
    b->setTitle("登录后观看", platform::kControlStateNormal);
    b->setTitleColor(platform::Color::rgba(1, 0, 0, 1), platform::kControlStateNormal);
    // Called by hand, as the button is in no window and nothing else would lay it out. The label
    // needs its frame and font before the line can be placed.
    b->layoutSubviews();
    auto label = b->titleLabel();
    // Not opaque and at scale 1: a pixel nothing was drawn on keeps alpha 0, and a point is
    // exactly one pixel, so label coordinates can be used for sampling.
    platform::beginImageContext({200, 40}, false, 1);
    // Draws only what the button paints itself. The title is a label in a subview and does not
    // appear in the image, so any colour found belongs to the line.
    b->drawRect(b->bounds());
    auto image = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    ASSERT_TRUE(image);
    const Rect f = label->frame();
    const float y = f.origin.y + f.size.height + label->font().descender();
    const auto on = platform::Driver::pixelAt(*image, {f.origin.x + f.size.width / 2, y});
    EXPECT_GT(on.a, 0) << "the line at the title's baseline less the descent";
    // The title colour is pure red, so more red than green shows that the line took its colour
    // from the title.
    EXPECT_GT(on.r, on.g);
    // Six points above the line, in the height of the letters, where a second line or a filled
    // background would show.
    const auto off = platform::Driver::pixelAt(*image, {f.origin.x + f.size.width / 2, y - 6});
    EXPECT_EQ(off.a, 0) << "nothing but the line";
    const auto beyond = platform::Driver::pixelAt(*image, {f.origin.x + f.size.width + 4, y});
    EXPECT_EQ(beyond.a, 0) << "the line spans the title only";
}

} // namespace
