// The application delegate's entry points without the logic: handed-over
// files, detail links (with the link parser's table), the end of a video
// the delegate started, and a push payload acted on once the root
// controller has loaded.
#include <gtest/gtest.h>

#include "app/account/More/MoreViewController.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/DetailLink.h"
#include "app/shell/RemoteNotification.h"
#include "entry_shell.h"
#include "framework/CV/CVCategories.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"

using entry_test::EntryShell;
using platform::Array;
using platform::Value;

namespace {

// A detail presenter that records what it was asked to show.
class RecordingVideoDetail : public VideoDetail {
    PLATFORM_DECLARE_CLASS(RecordingVideoDetail)
public:
    struct Shown {
        unsigned source;
        int32_t movieId;
        std::string detailUrl;
    };
    // Static because the tests never hold the presenter that gets created: the registered factory
    // makes it when the code under test asks for the class. The list therefore outlives each test
    // and must be cleared before a count is checked.
    static inline std::vector<Shown> shown;
    void showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                      const std::shared_ptr<platform::View> &) override {
        // A null movie is recorded as id -1 and a movie without an address as an empty string, so
        // either case shows up as a failed comparison instead of a crash.
        shown.push_back({source(), movie ? movie->movieId() : -1, movie ? movie->detailUrl().value_or("") : ""});
    }
};
// The runtime name is that of the real class, so registering this one puts it in the real one's
// place for code that creates the presenter through the class registry.
PLATFORM_DEFINE_CLASS_NAMED(RecordingVideoDetail, "VideoDetail", VideoDetail)

// A push handler that records the force flag at each receipt.
class RecordingRemoteNotification : public RemoteNotification {
public:
    std::vector<bool> forcedAtReceipt;
    void didReceiveRemoteNotification(platform::Application &) override {
        // The flag is copied at the moment of the call because the delegate clears it again
        // afterwards; reading it once the call had returned would show false in both cases.
        forcedAtReceipt.push_back(forceRecieveRemoteNotification());
    }
};

// A player layer that also records where and how it was asked to play.
class PresentingPlayerLayer : public shell_test::RecordingPlayerLayer {
public:
    std::shared_ptr<platform::ViewController> presenter;
    std::weak_ptr<platform::Object> target; // the delegate holds this layer
    bool animated = true;
    void playVideo(const Value &params, const platform::ObjectPtr &callBackTarget,
                   const std::shared_ptr<platform::ViewController> &p, bool a, const platform::ObjectPtr &data) override {
        presenter = p;
        target = callBackTarget;
        animated = a;
        // The base layer still has to see the call: it writes the "play ..." entry that the tests
        // compare in calls.
        shell_test::RecordingPlayerLayer::playVideo(params, callBackTarget, p, a, data);
    }
};

class EntryPoints : public EntryShell {
protected:
    EntryPoints() {
        before = [this] {
            player_ = std::make_shared<PresentingPlayerLayer>();
            delegate_->setObjPlayerLayer(player_);
            platform::Class::registerClass(RecordingVideoDetail::staticClass(), [] {
                return std::static_pointer_cast<platform::Object>(std::make_shared<RecordingVideoDetail>());
            });
            RecordingVideoDetail::shown.clear();
        };
    }
    // The class registry belongs to the process, so the real presenter is put back here; otherwise
    // tests run later in the same process would still get the recording one.
    void TearDown() override {
        platform::Class::registerClass<VideoDetail>();
        EntryShell::TearDown();
    }
    // The cast is valid only because the hook above has replaced the player that SetUp made with a
    // PresentingPlayerLayer.
    PresentingPlayerLayer &player() { return static_cast<PresentingPlayerLayer &>(*player_); }
    // The result is the application's answer to the open request, which does not tell whether
    // anything was shown or played. The loop is drained before returning so that the callers can
    // check effects straight away.
    bool open(const std::string &url) {
        const bool answer = app().deliverOpenURL(url, "lumo", Value());
        driver_->runUntilIdle();
        return answer;
    }
};

TEST(DetailLinks, OnlyAWholeLinkInItsOrderIsRead) {
    struct Row {
        std::string text;
        std::optional<std::pair<int32_t, int32_t>> read;
    };
    // Text around the link is tolerated and numbers are read leniently: " -3" gives -3, "+0042x"
    // gives 42 because reading stops at the x, and 99999999999 is beyond 2147483647 and is held at
    // INT32_MAX. Order, keys and the scheme's form are strict.
    const Row rows[] = {
        {"lumo://detail?type=1&movieId=12345", std::make_pair(1, 12345)},
        {"see lumo://detail?type=2&movieId=7&from=push", std::make_pair(2, 7)},
        {"lumo://detail?type= -3&movieId=+0042x", std::make_pair(-3, 42)},
        {"lumo://detail?type=1&movieId=99999999999", std::make_pair(1, INT32_MAX)},
        {"lumo://detail?type=1", std::nullopt},                 // no second part
        {"lumo://detail?movieId=12345&type=1", std::nullopt},  // keys reversed
        {"lumo://detail?typ=1&movieId=12345", std::nullopt},   // a key missing
        {"lumo://detail?type=1&id=12345", std::nullopt},       // a key missing
        {"lumo://detail?type=&movieId=12345", std::nullopt},   // a number missing
        {"lumo://detail?type=x&movieId=12345", std::nullopt},  // not a number
        {"lumo://detail/type=1&movieId=12345", std::nullopt},  // not the scheme's form
        {"http://127.0.0.1/detail?type=1&movieId=5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto link = parseDetailLink(row.text);
        // A fatal check, since the comparisons below dereference row.read and may only run when
        // both sides hold a value.
        ASSERT_EQ(link.has_value(), row.read.has_value());
        if (link) {
            EXPECT_EQ(link->type, row.read->first);
            EXPECT_EQ(link->movieId, row.read->second);
        }
    }
    EXPECT_EQ(handedOverFileName("/home/u/Videos/my film.mp4"), "my film.mp4");
    EXPECT_EQ(handedOverFileName("C:\\clips\\one.flv"), "one.flv");
    // Both separators count, whichever comes last: in /a\b/c\d.mkv that is the backslash before
    // d.mkv. Without a separator the whole string is the name.
    EXPECT_EQ(handedOverFileName("/a\\b/c\\d.mkv"), "d.mkv");
    EXPECT_EQ(handedOverFileName("plain.mp4"), "plain.mp4");
}

TEST_F(EntryPoints, AFileWhileAVideoPlaysIsNotPlayed) {
    player().playing = true;
    EXPECT_TRUE(open("file:///tmp/clip.mp4"));
    EXPECT_TRUE(player().calls.empty());
}

TEST_F(EntryPoints, AFileClosesTheSheetAndTheBoxesThenPlays) {
    shell_test::NotificationLog notes({"closeLocalMusicPlayer"});
    ui_->presentModalFormSheetWith(std::make_shared<MoreViewController>(), false);
    CVCommonKits::MessageBox(std::string("一条消息"));
    driver_->runUntilIdle();
    // Both must really be showing first, or the later checks that they are gone would pass without
    // anything having been closed.
    ASSERT_TRUE(root()->presentedViewController());
    ASSERT_TRUE(driver_->alertVisible());

    EXPECT_TRUE(open("file:///tmp/Lumo%20clips/my%20film.mp4"));
    driver_->advance(1);
    EXPECT_FALSE(root()->presentedViewController());
    EXPECT_FALSE(driver_->alertVisible());
    EXPECT_EQ(notes.of("closeLocalMusicPlayer").size(), 1u);
    const Value expected(Array{Value(2), Value("/tmp/Lumo clips/my film.mp4"), Value("my film.mp4"), Value("")});
    EXPECT_EQ(player().calls, (std::vector<std::string>{"play " + expected.description()}));
    EXPECT_EQ(player().presenter, ui_->currentViewCtrl());
    EXPECT_EQ(player().target.lock(), std::static_pointer_cast<platform::Object>(delegate_));
    EXPECT_FALSE(player().animated);
}

TEST_F(EntryPoints, APathLongerThan1023BytesIsIgnored) {
    struct Row {
        size_t length;
        bool played;
    };
    for (const Row &row : {Row{1023, true}, Row{1024, false}}) {
        SCOPED_TRACE(row.length);
        player().calls.clear();
        // One slash, length - 5 letters and the four characters of ".mp4" add up to length: for
        // 1023 that is 1 + 1018 + 4.
        const std::string path = "/" + std::string(row.length - 5, 'a') + ".mp4";
        ASSERT_EQ(path.size(), row.length);
        EXPECT_TRUE(open("file://" + path));
        EXPECT_EQ(player().calls.size(), row.played ? 1u : 0u);
    }
    player().calls.clear();
    // An address with no path after the prefix is also answered YES and plays nothing.
    EXPECT_TRUE(open("file://"));
    EXPECT_TRUE(player().calls.empty());
}

TEST_F(EntryPoints, ADetailLinkShowsTheRecommendationTabAndOpensTheTitle) {
    // Another tab first.
    driver_->tap(*root()->localBtn());
    driver_->runUntilIdle();
    ASSERT_FALSE(root()->rcmmdBtn()->isSelected());

    struct Row {
        std::string url;
        std::optional<std::pair<int32_t, int32_t>> opened; // type, id
    };
    const Row rows[] = {
        {"lumo://detail?type=1&movieId=1002", std::make_pair(1, 1002)},
        {"lumo://detail?type=2&movieId=1003", std::make_pair(2, 1003)},
        {"lumo://detail?type=1", std::nullopt},
        {"lumo://detail?movieId=1002&type=1", std::nullopt},
        {"lumo://detail?type=1&movie=1002", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        RecordingVideoDetail::shown.clear();
        EXPECT_TRUE(open(row.url));
        // Checked for the malformed links too: the tab changes and the address is stored whether
        // or not the link can be read; only opening a title depends on the parse.
        EXPECT_TRUE(root()->rcmmdBtn()->isSelected());
        EXPECT_EQ(delegate_->detailUrlInfo(), row.url);
        if (!row.opened) {
            EXPECT_TRUE(RecordingVideoDetail::shown.empty());
            continue;
        }
        ASSERT_EQ(RecordingVideoDetail::shown.size(), 1u);
        EXPECT_EQ(RecordingVideoDetail::shown[0].source, 10u);
        EXPECT_EQ(RecordingVideoDetail::shown[0].movieId, row.opened->second);
        // The address builder takes the id first and the type second, the reverse of the pair in
        // the table.
        EXPECT_EQ(RecordingVideoDetail::shown[0].detailUrl, cv_constructDetailUrl(row.opened->second, row.opened->first));
    }
    // Any other address does nothing, and is still answered YES.
    RecordingVideoDetail::shown.clear();
    EXPECT_TRUE(open("http://127.0.0.1:9/page.html"));
    EXPECT_TRUE(RecordingVideoDetail::shown.empty());
    EXPECT_TRUE(player().calls.empty());
}

TEST_F(EntryPoints, ALinkWhileAVideoPlaysClosesThePlayerFirst) {
    player().playing = true;
    EXPECT_TRUE(open("lumo://detail?type=1&movieId=1002"));
    // While a video plays, the link leads only to a quit with the delegate as its target; the
    // title is held back until the player reports its end.
    EXPECT_EQ(player().calls, (std::vector<std::string>{"quit"}));
    EXPECT_EQ(player().forceQuitTarget(), std::static_pointer_cast<platform::Object>(delegate_));
    EXPECT_TRUE(RecordingVideoDetail::shown.empty());
    // The player reports the end of the forced quit.
    player().playing = false;
    // The recording layer does not end by itself, so the test clears playing and makes the report
    // in the player's place. The delegate then drops the quit target and opens the title from the
    // link.
    delegate_->playerAlreadyEnded();
    EXPECT_FALSE(player().forceQuitTarget());
    ASSERT_EQ(RecordingVideoDetail::shown.size(), 1u);
    EXPECT_EQ(RecordingVideoDetail::shown[0].movieId, 1002);
}

TEST_F(EntryPoints, TheEndOfAHandedOverVideoShowsTheRootController) {
    auto other = std::make_shared<MoreViewController>();
    struct Row {
        bool posterShows, abroad;
        bool rootAgain, abroadPage;
    };
    // A showing poster keeps the current screen; without one the root controller returns, and with
    // an address from abroad it also presents the web page.
    const Row rows[] = {{true, false, false, false}, {false, false, true, false}, {false, true, true, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "poster " << row.posterShows << " abroad " << row.abroad);
        ui_->switchToViewCtrl(other, false, kUILayerAnimatePush, 0, true);
        ASSERT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<platform::ViewController>(other));
        if (row.posterShows) ui_->setCtrlPoster(PosterViewController::create());
        if (row.abroad) {
            ui_->rspGotAbroadURL(Value(std::string("http://127.0.0.1:9/abroad.html")));
            // Cancels what the UI layer has scheduled for itself, so that a page seen below comes
            // from the end of the video and not from a delayed call.
            platform::cancelPreviousPerformRequests(ui_.get());
        }
        delegate_->onPlayVideoEnd(Value());
        driver_->advance(1);
        EXPECT_EQ(ui_->currentViewCtrl() == std::static_pointer_cast<platform::ViewController>(root()), row.rootAgain);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<CVWebViewController>(root()->presentedViewController())),
                  row.abroadPage);
        // The poster and the page are removed so the next row starts clean. The address is not
        // taken back here, so the row that sets it stands last.
        ui_->setCtrlPoster(nullptr);
        if (root()->presentedViewController()) root()->dismissModalViewControllerAnimated(false);
        driver_->advance(1);
    }
}

TEST_F(EntryPoints, APushPayloadIsActedOnOnceTheRootControllerHasLoaded) {
    auto push = std::make_shared<RecordingRemoteNotification>();
    delegate_->setObjRemoteNTF(push);
    // Nothing stored: nothing to act on.
    delegate_->iLMApplicationAlreayLanched(Value());
    EXPECT_TRUE(push->forcedAtReceipt.empty());
    // The launch stored a payload: it is handed over with the force flag
    // set for the call only.
    push->setDictUserInfo(Value(platform::Dictionary{{"type", Value(1)}, {"movieId", Value(1002)}}));
    delegate_->iLMApplicationAlreayLanched(Value());
    EXPECT_EQ(push->forcedAtReceipt, (std::vector<bool>{true}));
    EXPECT_FALSE(push->forceRecieveRemoteNotification());
    // A payload received later is stored and handed over without force.
    app().deliverRemoteNotification(platform::Dictionary{{"type", Value(2)}});
    EXPECT_EQ(push->forcedAtReceipt, (std::vector<bool>{true, false}));
    // The stored payload is replaced, not merged: the movieId of the launch payload is gone.
    EXPECT_EQ(push->dictUserInfo(), Value(platform::Dictionary{{"type", Value(2)}}));
}

} // namespace
