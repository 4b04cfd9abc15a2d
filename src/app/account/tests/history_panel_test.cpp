// The play-history panel in the launched application against the demo
// service, over the real play-record store on SQLite: the status and update
// lines, the time column by day (zones with a daylight-saving change), the
// rows, opening a row with and without network, the pull-down refresh
// logged out, logged in (the demo's cloud), with a failed upload pending
// and with the demo refusing, and the three ways of deleting.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "account_world.h"
#include "app/account/HistoryViewController.h"
#include "app/detail/VideoDetail.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/date.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/gesture.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/UserManagement/LMDataUser.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

namespace account_test {
namespace {

// What a test record differs in.
struct Played {
    // Test ids also stand in for row numbers: tests that add several records count the id up as
    // the play time goes down, so row i holds the first id plus i.
    int id = 0;
    // "" makes add() build a title from the id, so id 600 is stored as 片600.
    std::string title;
    // Seconds since 1970; add() cuts off the fraction. The panel lists the newest first, so a
    // larger value means a higher row.
    double playTime = 0;
    // How far the film was played, in seconds: 3725 reads as 1 hour 2 minutes in the status line.
    int64_t timing = 0;
    std::string dateOnShow;  // "" leaves it unset
    std::string chapter;     // "" leaves it unset
    // 1 makes the status say the film was played to its end, whatever timing holds.
    int finished = 0;
    // 1 makes the row a VIP row, which shows the mark with tag 105.
    int charge = 0;
    // Picks the device icon of the row, for example icon_history_phone for "phone".
    std::string device = "pad";
    int subId = -1;          // -1 leaves it unset
};

// TZ belongs to the whole process, and tzset() makes the C library read it again. A test that
// changes the zone therefore affects later date arithmetic until the fixture sets UTC back.
void historySetZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Turns a wall-clock time in the current TZ into seconds since 1970, so historySetZone() must come
// first. In Europe/Berlin, 2024-04-01 00:30 is summer time and gives the instant 2024-03-31 22:30
// UTC.
double historyLocal(int y, int mo, int d, int h, int mi) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    // -1 lets mktime decide whether summer time applies on that date; a fixed 0 would shift the
    // summer dates by an hour.
    t.tm_isdst = -1;
    return static_cast<double>(mktime(&t));
}

// The same picture: the same pixels.
bool historySamePicture(const ImagePtr &a, const ImagePtr &b) {
    // A missing picture equals nothing, not even another missing one, so a failed image load
    // cannot pass as a match.
    if (!a || !b || a->pixelWidth() != b->pixelWidth() || a->pixelHeight() != b->pixelHeight()) return false;
    // Without pixels on one side the two match only if neither has a surface.
    if (!a->surface() || !b->surface()) return a->surface() == b->surface();
    // Cairo may still hold pending drawing; it has to be flushed before the pixel bytes are read
    // directly.
    cairo_surface_flush(a->surface());
    cairo_surface_flush(b->surface());
    // The memory compare runs over stride times height bytes, so the strides must agree before it
    // may start; the && below keeps that order.
    const int stride = cairo_image_surface_get_stride(a->surface());
    return stride == cairo_image_surface_get_stride(b->surface()) &&
           std::memcmp(cairo_image_surface_get_data(a->surface()), cairo_image_surface_get_data(b->surface()),
                       static_cast<size_t>(stride) * static_cast<size_t>(a->pixelHeight())) == 0;
}

// Fixture for the panel tests. The application, the demo service, the user and the record store
// are shared between tests, so SetUp and TearDown both log out and empty the store; a test begins
// with no records even if the one before it stopped halfway.
class HistoryPanel : public AccountSuite {
protected:
    // Runs once for the whole suite. The host is redirected only if the launch succeeded, since
    // the port is read from the running demo.
    static void SetUpTestSuite() {
        launchDefault();
        // The cloud client resolves host names itself: the demo at its address.
        if (made_) setServiceHost(ServiceHostKind::HistoryServer, "127.0.0.1:" + std::to_string(world().fake().port()));
    }
    // The zone is set before the clock because historyLocal() reads TZ. Every test then starts on
    // 2024-03-10 at 15:00 UTC, logged out and with no records; the fixed date keeps "today" and
    // "yesterday" predictable.
    void SetUp() override {
        AccountSuite::SetUp();
        historySetZone("UTC");
        Date::setNow(Date::fromTimeIntervalSince1970(historyLocal(2024, 3, 10, 15, 0)));
        logOut();
        clearStore();
        world().fake().reset();
    }
    // The panel goes first, so that the clean-up of boxes, login and store below does not reach a
    // panel still on screen. Tests that never call open() leave panel_ null, and view() is asked
    // only of a panel whose view was loaded.
    void TearDown() override {
        if (panel_) {
            if (panel_->isViewLoaded()) panel_->view()->removeFromSuperview();
            panel_.reset();
        }
        dismissAllBoxes();
        // The observers capture this fixture and write to posted_. They must be gone before the
        // fixture is destroyed, or a later post would call into a dead object.
        for (int t : observers_) NotificationCenter::defaultCenter().removeObserver(t);
        observers_.clear();
        logOut();
        clearStore();
        // Undoes the zone changes of the calendar-day test.
        historySetZone("UTC");
    }

    // Id 0 with no session is the logged-out state. The upload-failed flag is cleared too, because
    // it sits in a shared object and would otherwise make the next test's refresh start with an
    // upload.
    static void logOut() {
        auto user = LMDataUser::sharedInstance();
        user->setUserID(0);
        user->setUserSessionID(std::nullopt);
        LMDataPlayRecord::sharedInstance()->setUploadFailed(false);
    }
    // A logged-in member whose session the demo's cloud knows.
    static void logIn() {
        auto user = LMDataUser::sharedInstance();
        user->setUserID(77001);
        user->setUserSessionID(std::string("s-77001"));
        // The demo must know the same id and session as the client, or its answers would not be
        // those for a logged-in member. ASSERT_TRUE needs a function that returns void, so logIn()
        // has no result to check.
        ASSERT_TRUE(world().fake().issueSession(77001, "s-77001"));
    }
    // Deletes the fetched objects one by one and saves once at the end. The loop runs over the
    // fetch result, so deleting from the context does not disturb it.
    static void clearStore() {
        auto logic = LMLogicPlayRecord::sharedInstance();
        auto ctx = logic->currentManagedObjectContext();
        FetchRequest all("LMCDataRecordOnline");
        for (const auto &o : ctx->executeFetch(all)) ctx->deleteObject(o);
        ctx->save();
    }
    // Inserts one record and saves it at once. A panel that is on screen notices the save by
    // itself and rebuilds on a later step of the driver, so tests adding to an open panel call
    // advance() before they look.
    static std::shared_ptr<LMCDataRecordOnline> add(const Played &p) {
        auto ctx = LMLogicPlayRecord::sharedInstance()->currentManagedObjectContext();
        auto r = ctx->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
        r->setMovieID(Value(p.id));
        r->setMovieTitle(Value(p.title.empty() ? "片" + std::to_string(p.id) : p.title));
        r->setPlayTime(Value(static_cast<int64_t>(p.playTime)));
        r->setMovieTiming(Value(p.timing));
        // Left unset rather than stored as "", so the tests cover records that really lack the
        // field; the same holds for the chapter and the sub id.
        if (!p.dateOnShow.empty()) r->setDateOnShow(Value(p.dateOnShow));
        if (!p.chapter.empty()) r->setChapterName(Value(p.chapter));
        r->setIsFinished(Value(p.finished));
        r->setCharge(Value(p.charge));
        r->setViewType(Value("long"));
        r->setPlayType(Value(0));
        r->setLocation(Value(1));
        // Records count as already uploaded. Tests of a pending upload set this back to false
        // themselves and raise the upload-failed flag.
        r->setUpload(Value(true));
        r->setDeviceType(Value(p.device));
        r->setMovieType(Value("teleplay"));
        if (p.subId >= 0) r->setSubMovieID(Value(p.subId));
        ctx->save();
        return r;
    }
    // Fetches anew on each call, so it can be used inside a notification to see what the store
    // holds at that moment.
    static size_t storeCount() {
        auto ctx = LMLogicPlayRecord::sharedInstance()->currentManagedObjectContext();
        return ctx->executeFetch(FetchRequest("LMCDataRecordOnline")).size();
    }

    // The panel as the history button opens it.
    std::shared_ptr<HistoryViewController> open() {
        // Kept in the fixture so that cellAt() can use the panel and TearDown can take it off the
        // screen even when an ASSERT ends the test early.
        panel_ = std::make_shared<HistoryViewController>();
        panel_->show();
        // Gives the work started by show() time to run before the caller looks at rows and labels.
        driver().advance(0.1);
        return panel_;
    }
    // Layout is forced first, because after a reload the cells may not have been made yet. Fetch
    // the cell again after anything that reloads the table rather than keeping an old pointer.
    std::shared_ptr<TableViewCell> cellAt(int64_t row) {
        panel_->tableView()->layoutIfNeeded();
        return panel_->tableView()->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
    }
    // Gives null if the cell is missing, no view has the tag, or the view is of another type. The
    // tags used here: 100 title, 103 check box, 104 update line, 105 VIP mark, 110 the delete
    // button of a swipe, 111 device icon.
    template <class T> std::shared_ptr<T> tagged(const std::shared_ptr<TableViewCell> &cell, int64_t tag) {
        return cell ? std::dynamic_pointer_cast<T>(cell->viewWithTag(tag)) : nullptr;
    }
    // The posted names of "hrdn"/"hrcn" with their values and the store's
    // count at that moment.
    struct Posted {
        std::string name;
        // The movie id for "hrdn", nil for "hrcn".
        Value value;
        // Counted inside the callback, which shows whether the notice went out before or after the
        // records left the store.
        size_t stored;
    };
    // Call this before the deletion under test; posts made earlier are not collected. The returned
    // tokens are kept for TearDown.
    void watchDeletions() {
        for (const char *name : {"hrdn", "hrcn"})
            observers_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const std::string &n, const Value &v) { posted_.push_back({n, v, storeCount()}); }));
    }

    std::shared_ptr<HistoryViewController> panel_;
    std::vector<int> observers_;
    std::vector<Posted> posted_;
};

// Covers which label wins and how the time is rounded. A date on show beats a chapter, except that
// 1970-01-01 counts as no date. Minutes are cut, not rounded: 3725 s is 3600 + 125, giving 1 hour
// 2 minutes with 5 s dropped, and 59 s is "less than 1 minute". A finished record shows no time at
// all.
TEST_F(HistoryPanel, StatusLinesFollowTheLabelKindAndThePlayedTime) {
    struct Case {
        std::string date, chapter;
        int64_t timing;
        int finished;
        std::string want;
    } cases[] = {
        {"", "第3集", 3725, 0, "播放至第3集1小时2分钟"},
        {"", "", 3725, 0, "播放至1小时2分钟"},
        {"", "", 125, 0, "播放至2分钟"},
        {"", "", 59, 0, "播放少于1分钟"},
        {"1970-01-01", "", 125, 0, "播放至2分钟"},
        {"2024-03-01", "第3集", 3725, 0, "播放至第2024-03-01期1小时2分钟"},
        {"2024-03-01", "", 59, 0, "播放至第2024-03-01期少于1分钟"},
        {"", "第3集", 40, 0, "播放至第3集少于1分钟"},
        {"", "第3集", 600, 0, "播放至第3集10分钟"},
        {"2024-03-01", "", 3725, 1, "第2024-03-01期已播完"},
        {"", "第3集", 3725, 1, "第3集已播完"},
        {"", "", 7, 1, "已播完"},
    };
    for (const Case &c : cases) {
        auto r = add({.id = 501, .playTime = 1, .timing = c.timing, .dateOnShow = c.date, .chapter = c.chapter,
                      .finished = c.finished});
        EXPECT_EQ(HistoryViewController::movieStatusWithRecord(r), c.want) << c.date << "|" << c.chapter << "|" << c.timing;
        // Keeps one record in the store per case; r has been read by then.
        clearStore();
    }
    // A record of another class has no status line, so the result is empty rather than a default
    // text.
    EXPECT_EQ(HistoryViewController::movieStatusWithRecord(std::make_shared<LMCDataRecordVodLocal>()), "");
}

TEST_F(HistoryPanel, RowsCarryTheRecordAndEachAskItsOwnDetailSession) {
    const double now = Date::now().timeIntervalSince1970();
    // Played a minute later than the second record, so it must come out as row 0 although it was
    // also inserted first.
    add({.id = 1002, .title = "四季人家", .playTime = now - 60, .charge = 1, .device = "tv", .subId = 7});
    add({.id = 1002000, .title = "同名", .playTime = now - 120});
    auto panel = open();
    ASSERT_EQ(panel->historyDatas().size(), 2u);
    const auto &first = *panel->historyDatas()[0];
    EXPECT_EQ(first.movieId, 1002);
    EXPECT_EQ(first.name, "四季人家");
    EXPECT_TRUE(first.isVip);
    EXPECT_EQ(first.subId, 7);
    EXPECT_EQ(first.deviceType, "tv");
    EXPECT_EQ(first.movieType, "teleplay");
    EXPECT_TRUE(first.detailUrl.ends_with("/ipad/vip_detail/1/1002.xml")) << first.detailUrl;
    // The second record has no sub id in the store, and the row reads that as 0.
    EXPECT_EQ(panel->historyDatas()[1]->subId, 0);
    EXPECT_FALSE(first.sessionId.isNil());
    // Detail answers are matched to rows by session, so two rows sharing one would receive each
    // other's update line.
    EXPECT_NE(first.sessionId.intValue(), panel->historyDatas()[1]->sessionId.intValue());
    // One flag per row, in row order, all cleared by a fresh build.
    EXPECT_EQ(panel->historyChecked(), (std::vector<bool>{false, false}));
    // A rebuild gives the rows new sessions and holds only those.
    const int64_t before = first.sessionId.intValue();
    // The old session id was copied out beforehand because first refers to a row object that this
    // rebuild replaces.
    panel->reloadData();
    ASSERT_EQ(panel->heldSessions().size(), 2u);
    EXPECT_NE(panel->historyDatas()[0]->sessionId.intValue(), before);
    EXPECT_EQ(panel->heldSessions()[0].intValue(), panel->historyDatas()[0]->sessionId.intValue());
}

TEST_F(HistoryPanel, UpdateLinesComeFromTheMatchingDetailAnswer) {
    const double now = Date::now().timeIntervalSince1970();
    // Two records of one title: each row answers to its own session.
    add({.id = 1002, .playTime = now - 60});
    add({.id = 1002, .playTime = now - 120});
    auto panel = open();
    ASSERT_EQ(panel->historyDatas().size(), 2u);
    // Builds a detail answer with the places the panel reads: 0 session, 1 result (0 is success),
    // 2 movie id, 9 type, 10 display kind, 11 version, 12 episodes so far, 13 total, 25 finished.
    // The other places stay empty.
    auto answer = [](const Value &session, int movieId, int movieType, int display, const std::string &version,
                     int episodes, int total, int finished) {
        Array a(28);
        a[0] = session;
        a[1] = Value(0);
        a[2] = Value(movieId);
        a[9] = Value(movieType);
        a[10] = Value(display);
        a[11] = Value(version);
        a[12] = Value(episodes);
        a[13] = Value(total);
        a[25] = Value(finished);
        return Value(a);
    };
    // For type 2, 20 of 20 episodes reads as complete and 12 of 40 as "updated to 12". The cases
    // of types 4 and 5 have a total of 0, and there the finished flag decides. Type 1 shows the
    // version with display kind 2 and nothing with kind 1; type 3 shows nothing.
    struct Case {
        int movieType, display;
        std::string version;
        int episodes, total, finished;
        std::string want;
    } cases[] = {
        {2, 1, "", 20, 20, 0, "20集全"},     {2, 1, "", 12, 40, 0, "更新至第12集"},
        {4, 1, "", 12, 0, 1, "12集全"},      {5, 1, "", 12, 0, 0, "更新至第12集"},
        {1, 2, "20240301", 0, 0, 0, "更新至第20240301期"}, {1, 1, "", 12, 40, 0, ""},
        {3, 1, "", 12, 40, 0, ""},
    };
    for (const Case &c : cases) {
        // Fresh rows for each case, with an empty update line and a new session; otherwise a text
        // from the case before could satisfy an expectation. The row must be taken after this
        // call.
        panel->reloadData();
        const auto row = panel->historyDatas()[0];
        panel->rspDetailInfos(answer(row->sessionId, row->movieId, c.movieType, c.display, c.version, c.episodes,
                                     c.total, c.finished));
        EXPECT_EQ(row->updateInfo, c.want) << c.movieType << "/" << c.display << "/" << c.episodes << "/" << c.total;
        // Row 1 has the same movie id but another session, so its empty line proves that the match
        // goes by session.
        EXPECT_EQ(panel->historyDatas()[1]->updateInfo, "");
    }
    // An answer of an earlier rebuild's session, a failure and a short
    // answer change nothing.
    panel->reloadData();
    const auto row = panel->historyDatas()[0];
    const Value old = Value(row->sessionId.intValue() - 1000);
    // Apart from its session this answer is complete and would give 更新至第3集, so only the session
    // check can keep the row empty.
    panel->rspDetailInfos(answer(old, row->movieId, 2, 1, "", 3, 9, 0));
    Value failed = answer(row->sessionId, row->movieId, 2, 1, "", 3, 9, 0);
    Array f = failed.arrayValue();
    // The same valid answer with its result changed to failure; the session now matches, so the
    // result alone must stop it.
    f[1] = Value(1);
    panel->rspDetailInfos(Value(f));
    // Right session and a success result, but only three places, so the type at place 9 and all
    // that follows is missing. The panel has to check the length before it reads on.
    panel->rspDetailInfos(Value(Array{row->sessionId, Value(0), Value(row->movieId)}));
    EXPECT_EQ(row->updateInfo, "");
}

// Rows are 54 high, and all positions follow from that. Nine rows make a column of 486. Each label
// sits 12 below the start of its group: today at 0 + 12, yesterday after 3 rows at 162 + 12 = 174,
// earlier after 5 rows at 270 + 12 = 282.
TEST_F(HistoryPanel, TheTimeColumnGroupsTodayYesterdayAndEarlier) {
    const double day = 86400;
    const double noon = historyLocal(2024, 3, 10, 12, 0);
    // Ten-minute steps back from noon stay within the same date, so the three loops give groups of
    // 3, 2 and 4 rows.
    for (int i = 0; i < 3; ++i) add({.id = 3000 + i, .playTime = noon - i * 600});
    for (int i = 0; i < 2; ++i) add({.id = 3100 + i, .playTime = noon - day - i * 600});
    for (int i = 0; i < 4; ++i) add({.id = 3200 + i, .playTime = noon - 3 * day - i * 600});
    auto panel = open();
    ASSERT_EQ(panel->historyDatas().size(), 9u);
    EXPECT_EQ(panel->timeContentView()->frame(), (Rect{0, 0, 36, 486}));
    // Being a child of the table, the column scrolls together with the rows it describes.
    EXPECT_EQ(panel->timeContentView()->superview(), panel->tableView());
    EXPECT_EQ(panel->todayLabel()->frame(), (Rect{10, 12, 16, 36}));
    EXPECT_EQ(panel->yestodayLabel()->frame(), (Rect{10, 174, 16, 36}));
    EXPECT_EQ(panel->otherDayLabel()->frame(), (Rect{10, 282, 16, 36}));
    EXPECT_EQ(panel->todayLabel()->text(), "今\n天");
    EXPECT_EQ(panel->otherDayLabel()->numberOfLines(), 3);
    std::vector<CGFloat> separators, firstLines;
    for (const auto &v : panel->timeContentView()->subviews()) {
        const Rect f = v->frame();
        // The column's parts carry no tags, so they are told apart by size: height 1 is a
        // separator, 3 by 12 is the first piece of a group's line.
        if (f.size.height == 1) {
            separators.push_back(f.origin.y);
            EXPECT_EQ(f.origin.x, 24);
            EXPECT_EQ(f.size.width, 301);
        } else if (f.size.width == 3 && f.size.height == 12) {
            firstLines.push_back(f.origin.y);
            EXPECT_EQ(f.origin.x, 16);
        }
    }
    // A separator takes the last point of its group: 162 - 1, 270 - 1 and 486 - 1. The values are
    // collected in subview order, so the groups must also be built from top to bottom.
    EXPECT_EQ(separators, (std::vector<CGFloat>{161, 269, 485}));
    EXPECT_EQ(firstLines, (std::vector<CGFloat>{0, 162, 270}));
    EXPECT_EQ(panel->historyCountLabel()->text(), "共 9 条记录");
}

TEST_F(HistoryPanel, OneGroupOrTwoStartAtTheTop) {
    const double noon = historyLocal(2024, 3, 10, 12, 0);
    // Earlier only.
    add({.id = 1, .playTime = noon - 3 * 86400});
    add({.id = 2, .playTime = noon - 4 * 86400});
    auto panel = open();
    EXPECT_EQ(panel->otherDayLabel()->frame().origin.y, 12);
    EXPECT_EQ(panel->otherDayLabel()->superview(), panel->timeContentView());
    // The label of a group without rows is taken out of the column, not just left empty.
    EXPECT_FALSE(panel->todayLabel()->superview());
    EXPECT_FALSE(panel->yestodayLabel()->superview());
    // Yesterday and earlier: the yesterday group starts at the top.
    add({.id = 3, .playTime = noon - 86400});
    // No reload is called here: the save in add() is enough for the open panel to rebuild its
    // groups.
    driver().advance(0.1);
    EXPECT_EQ(panel->yestodayLabel()->frame().origin.y, 12);
    // One yesterday row of 54 stands above, then the usual 12.
    EXPECT_EQ(panel->otherDayLabel()->frame().origin.y, 54 + 12);
    EXPECT_FALSE(panel->todayLabel()->superview());
}

// The group must follow calendar dates, not spans of 24 hours. In Berlin, 27 October 2024 lasts 25
// hours: seen from the 28th at 23:30, a film played on the 27th at 00:10 is 48 h 20 min old and
// still yesterday's, while one from the 26th at 23:50 is only 20 minutes older and belongs to the
// earlier days.
TEST_F(HistoryPanel, YesterdayIsTheCalendarDayBeforeTodayInTheDevicesZone) {
    struct Case {
        const char *zone;
        // Year, month, day, hour and minute on the wall clock of the zone, as historyLocal() takes
        // them.
        int now[5];
        int played[5];
        // 0 is today, 1 yesterday, 2 any earlier day.
        int want;
    } cases[] = {
        {"UTC", {2024, 3, 10, 0, 1}, {2024, 3, 9, 23, 59}, 1},
        {"UTC", {2024, 3, 10, 0, 1}, {2024, 3, 8, 0, 1}, 2},
        {"UTC", {2024, 3, 10, 0, 1}, {2024, 3, 10, 0, 0}, 0},
        // The day after a 23-hour day: 24 hours back is two dates back.
        {"Europe/Berlin", {2024, 4, 1, 0, 30}, {2024, 3, 31, 12, 0}, 1},
        // The day after a 25-hour day.
        {"Europe/Berlin", {2024, 10, 28, 23, 30}, {2024, 10, 27, 0, 10}, 1},
        {"Europe/Berlin", {2024, 10, 28, 23, 30}, {2024, 10, 26, 23, 50}, 2},
    };
    for (const Case &c : cases) {
        // Must precede both historyLocal() calls, which would otherwise be worked out in the zone
        // of the case before.
        historySetZone(c.zone);
        Date::setNow(Date::fromTimeIntervalSince1970(historyLocal(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4])));
        const double played = historyLocal(c.played[0], c.played[1], c.played[2], c.played[3], c.played[4]);
        EXPECT_EQ(HistoryViewController::checkHistoryTime(static_cast<uint32_t>(played)), c.want)
            << c.zone << " " << c.played[1] << "-" << c.played[2] << " " << c.played[3] << ":" << c.played[4];
    }
}

TEST_F(HistoryPanel, AnEmptyStoreShowsThePictureAndHidesTheEditButton) {
    auto panel = open();
    EXPECT_TRUE(panel->historyDatas().empty());
    EXPECT_EQ(panel->historyCountLabel()->text(), "共 0 条记录");
    EXPECT_TRUE(panel->editBtn()->isHidden());
    auto back = panel->tableView()->backgroundView();
    ASSERT_TRUE(back);
    Rect b = panel->tableView()->bounds();
    ASSERT_EQ(back->subviews().size(), 1u);
    auto picture = std::dynamic_pointer_cast<ImageView>(back->subviews()[0]);
    ASSERT_TRUE(picture && picture->image());
    // The picture is shown at half the size the image reports.
    EXPECT_EQ(picture->frame().size.width, picture->image()->size().width / 2);
    // Sits 30 above the middle of the table.
    EXPECT_EQ(picture->center().y, b.size.height / 2 - 30);
    // No rows, so the column has no height and draws no group.
    EXPECT_EQ(panel->timeContentView()->frame().size.height, 0);
    writeShot("history-empty");
}

// Title and update line share a width of 240. A short title takes its measured width plus 2 and
// the update line follows directly; a long title gets what the update line leaves over and is cut
// at its end; without an update line the title has all 240.
TEST_F(HistoryPanel, TheTitleMakesRoomForTheUpdateLine) {
    const double now = Date::now().timeIntervalSince1970();
    add({.id = 11, .title = "短名", .playTime = now - 10});
    add({.id = 12, .title = "一个非常非常非常非常非常非常非常长的名字", .playTime = now - 20});
    add({.id = 13, .title = "无更新", .playTime = now - 30, .charge = 1, .device = "phone"});
    auto panel = open();
    // Written straight into the rows in place of a detail answer. Only the table view may be
    // reloaded afterwards, since the panel's own reloadData() would build new rows and lose these
    // texts.
    panel->historyDatas()[0]->updateInfo = "更新至第12集";
    panel->historyDatas()[1]->updateInfo = "更新至第12集";
    panel->tableView()->reloadData();
    const CGFloat w = measureText("短名", Font::systemFont(14)).width;
    auto shortRow = cellAt(0);
    auto update = tagged<Label>(shortRow, 104);
    auto title = tagged<Label>(shortRow, 100);
    ASSERT_TRUE(update && title);
    EXPECT_FALSE(update->isHidden());
    EXPECT_EQ(update->text(), "(更新至第12集)");
    EXPECT_EQ(title->frame().size.width, w + 2);
    EXPECT_EQ(update->frame().origin.x, title->frame().origin.x + w + 2);
    auto longRow = cellAt(1);
    EXPECT_EQ(tagged<Label>(longRow, 100)->frame().size.width, 240 - tagged<Label>(longRow, 104)->frame().size.width);
    EXPECT_EQ(tagged<Label>(longRow, 100)->lineBreakMode(), LineBreakMode::TruncateTail);
    auto plain = cellAt(2);
    EXPECT_TRUE(tagged<Label>(plain, 104)->isHidden());
    EXPECT_EQ(tagged<Label>(plain, 104)->frame().size.width, 0);
    EXPECT_EQ(tagged<Label>(plain, 100)->frame().size.width, 240);
    EXPECT_FALSE(plain->viewWithTag(105)->isHidden());
    EXPECT_TRUE(shortRow->viewWithTag(105)->isHidden());
    auto icon = tagged<ImageView>(plain, 111);
    EXPECT_FALSE(icon->isHidden());
    EXPECT_TRUE(historySamePicture(icon->image(), cv_imageNamed("icon_history_phone")));
    // Checks that the two icons really differ, so that the match above means something.
    EXPECT_FALSE(historySamePicture(icon->image(), cv_imageNamed("icon_history_tv")));
    writeShot("history-rows");
}

TEST_F(HistoryPanel, ATapOpensTheRowOnlyWithNetwork) {
    const double now = Date::now().timeIntervalSince1970();
    add({.id = 1003, .title = "VIP片", .playTime = now - 10, .charge = 1, .subId = 4});
    auto panel = open();
    world().media().setNetwork("");
    // Lets the change of network reach the application before the row is tapped.
    driver().runUntilIdle();
    panel->tableView_didSelectRowAtIndexPath(*panel->tableView(), IndexPath::forRow(0, 0));
    EXPECT_EQ(boxMessage(), "网络未连接，请检查网络！");
    EXPECT_EQ(boxTitle(), "提示");
    // Without network the tap stops at the message: no detail page is made and the panel stays
    // open.
    EXPECT_FALSE(panel->videoDetailInfo());
    EXPECT_TRUE(panel->view()->superview());
    closeBox();
    world().media().setNetwork("eth0");
    driver().runUntilIdle();
    // The report log keeps growing, so the searches below start at this offset and cannot find
    // text from before the tap.
    const size_t before = world().reportLog().size();
    panel->tableView_didSelectRowAtIndexPath(*panel->tableView(), IndexPath::forRow(0, 0));
    auto detail = panel->videoDetailInfo();
    ASSERT_TRUE(detail && detail->movie());
    EXPECT_EQ(detail->source(), 6u);
    EXPECT_EQ(detail->movie()->payType(), 1);
    EXPECT_EQ(detail->movie()->movieId(), 1003);
    EXPECT_TRUE(detail->movie()->detailUrl().value_or("").ends_with("/ipad/vip_detail/1/1003.xml"));
    // The fade lasts 0.3 s: at 0.15 s the view must still be there, and after another 0.2 s, at
    // 0.35 s, it must be gone.
    driver().advance(0.15);
    EXPECT_TRUE(panel->view()->superview()) << "the panel fades out over 0.3 s";
    driver().advance(0.2);
    EXPECT_FALSE(panel->view()->superview());
    // The report is sent in the background, so the test has to wait for it to show up in the log.
    world().runUntil([&] { return world().reportLog().find("history_cell_button", before) != std::string::npos; }, 30);
    EXPECT_NE(world().reportLog().find("u7=12", before), std::string::npos);
    EXPECT_NE(world().reportLog().find("u9=1003", before), std::string::npos);
    // The detail page is separate from the panel, so TearDown does not close it with the panel.
    detail->onClose();
}

TEST_F(HistoryPanel, ATouchOutsideThePanelClosesIt) {
    auto panel = open();
    const Rect inside = panel->historyFrame()->frame();
    // A point near the lower left corner, still within the panel's frame; the tap must not close
    // anything.
    driver().tap(Point{inside.origin.x + 20, inside.origin.y + inside.size.height - 5});
    // Longer than the 0.3 s fade, so a panel that was closing would be gone by now.
    driver().advance(0.5);
    EXPECT_TRUE(panel->view()->superview());
    driver().tap(Point{100, 400});
    driver().advance(0.5);
    EXPECT_FALSE(panel->view()->superview());
}

TEST_F(HistoryPanel, PullDownLoggedOutAsksToLogIn) {
    auto panel = open();
    // Calls the header's callback directly instead of dragging the table, so the refresh starts at
    // a known moment.
    panel->tugRefreshTableHeaderDidTriggerRefresh(*panel->refreshHeaderView());
    EXPECT_TRUE(panel->isRefreshing());
    EXPECT_FALSE(panel->editBtn()->isEnabled());
    EXPECT_FLOAT_EQ(panel->editBtn()->alpha(), 0.4f);
    EXPECT_TRUE(panel->reloading());
    // The refresh does its work only after a short delay. Up to then the edit button stays
    // disabled and dimmed; the message about logging in then ends the refresh and enables it
    // again.
    driver().advance(0.45);
    EXPECT_EQ(boxMessage(), "您还没有登录，请先登录");
    EXPECT_FALSE(panel->isRefreshing());
    EXPECT_TRUE(panel->editBtn()->isEnabled());
    EXPECT_FALSE(panel->reloading());
    // Being logged out is found on the device, so no list request goes out.
    EXPECT_EQ(world().fake().requests("/query").size(), 0u);
}

TEST_F(HistoryPanel, PullDownLoggedInRefillsTheStoreFromTheCloud) {
    logIn();
    const double now = Date::now().timeIntervalSince1970();
    // Played while the cloud was away: the upload failed and is pending.
    add({.id = 1002, .title = "四季人家", .playTime = now - 100, .timing = 125});
    auto ctx = LMLogicPlayRecord::sharedInstance()->currentManagedObjectContext();
    // add() stores records as uploaded; this turns them back to pending. The shared flag below is
    // set as well, to give the state that a failed upload leaves behind.
    for (const auto &o : ctx->executeFetch(FetchRequest("LMCDataRecordOnline")))
        std::static_pointer_cast<LMCDataRecordOnline>(o)->setUpload(Value(false));
    ctx->save();
    LMDataPlayRecord::sharedInstance()->setUploadFailed(true);
    auto panel = open();
    panel->tugRefreshTableHeaderDidTriggerRefresh(*panel->refreshHeaderView());
    driver().advance(0.3);
    // At 0.3 s the delay is still running, so nothing may have been sent yet.
    EXPECT_EQ(world().fake().requests("/report").size(), 0u);
    driver().advance(0.15);
    ASSERT_TRUE(world().runUntil([&] { return !panel->isRefreshing(); }, 20));
    // The pending record is sent once, and one list request is made in the same refresh. The
    // record then comes back from the cloud, with its 125 s still shown as 2 minutes.
    auto reports = world().fake().requests("/report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].path.find("movieid=1002"), std::string::npos);
    auto queries = world().fake().requests("/query");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].path.find("size=150"), std::string::npos);
    EXPECT_FALSE(driver().alertVisible());
    ASSERT_EQ(panel->historyDatas().size(), 1u);
    EXPECT_EQ(panel->historyDatas()[0]->name, "四季人家");
    EXPECT_EQ(panel->historyDatas()[0]->status, "播放至2分钟");
    // Cleared by the successful upload; otherwise the next refresh would send again.
    EXPECT_FALSE(LMDataPlayRecord::sharedInstance()->uploadFailed());
    // A second pull with nothing pending only asks the list.
    panel->tugRefreshTableHeaderDidTriggerRefresh(*panel->refreshHeaderView());
    driver().advance(0.45);
    ASSERT_TRUE(world().runUntil([&] { return !panel->isRefreshing(); }, 20));
    // The request lists run on from the first pull: a second query, but still the single report.
    EXPECT_EQ(world().fake().requests("/query").size(), 2u);
    EXPECT_EQ(world().fake().requests("/report").size(), 1u);
}

// Either step of the refresh may be refused: the list request with nothing pending, or the upload
// that goes with it when a record is. Both must end the refresh, show the same message and enable
// the edit button again.
TEST_F(HistoryPanel, ARefusedLoadOrUploadEndsTheRefreshWithTheAlert) {
    logIn();
    struct Case {
        const char *refuse;
        bool pendingUpload;
    } cases[] = {{"/query", false}, {"/report", true}};
    auto panel = open();
    for (const Case &c : cases) {
        world().fake().reset();
        // Done again after the reset, so that the demo is given the session anew for this round.
        logIn();
        world().fake().knob(c.refuse, Json::Value(Json::objectValue));
        Json::Value refuse;
        refuse["reply"] = "{\"code\": 9}";
        world().fake().knob(c.refuse, refuse);
        if (c.pendingUpload) {
            add({.id = 1004, .playTime = Date::now().timeIntervalSince1970() - 5});
            auto ctx = LMLogicPlayRecord::sharedInstance()->currentManagedObjectContext();
            for (const auto &o : ctx->executeFetch(FetchRequest("LMCDataRecordOnline")))
                std::static_pointer_cast<LMCDataRecordOnline>(o)->setUpload(Value(false));
            ctx->save();
        }
        // False in the first round, so that only the list request can fail there.
        LMDataPlayRecord::sharedInstance()->setUploadFailed(c.pendingUpload);
        panel->tugRefreshTableHeaderDidTriggerRefresh(*panel->refreshHeaderView());
        driver().advance(0.45);
        ASSERT_TRUE(world().runUntil([&] { return !panel->isRefreshing(); }, 20)) << c.refuse;
        EXPECT_EQ(boxMessage(), "获取数据失败或网络异常") << c.refuse;
        EXPECT_TRUE(panel->editBtn()->isEnabled());
        // The message must be closed before the next round, which would otherwise read this one.
        closeBox();
    }
}

TEST_F(HistoryPanel, AClosedPanelNeitherRebuildsNorAlertsUntilShownAgain) {
    const double now = Date::now().timeIntervalSince1970();
    add({.id = 21, .playTime = now - 10});
    auto panel = open();
    // Takes the view away without going through the panel's own closing, while the object and its
    // rows live on.
    panel->view()->removeFromSuperview();
    const Value session = panel->historyDatas()[0]->sessionId;
    add({.id = 22, .playTime = now - 5});
    // Announces a failed load. On a visible panel this would bring up the error message; a closed
    // one must ignore it, as well as the record added just before.
    NotificationCenter::defaultCenter().post(kLMLogicPlayRecordDidFinishLoadRecordList, LMLogicPlayRecord::sharedInstance(),
                                             Value(Dictionary{{"lmParameterKey", Value(Error::make("test", 1))}}));
    driver().advance(0.1);
    EXPECT_FALSE(driver().alertVisible());
    ASSERT_EQ(panel->historyDatas().size(), 1u);
    // An unchanged session shows that the rows were not rebuilt, which the row count alone could
    // not tell.
    EXPECT_EQ(panel->historyDatas()[0]->sessionId.intValue(), session.intValue());
    // show() reads the store itself and at once: both records are there without any advance().
    panel->show();
    EXPECT_EQ(panel->historyDatas().size(), 2u);
}

// ---- deleting ----

TEST_F(HistoryPanel, CheckedRowsAreNoticedInRowOrderThenDeletedTogether) {
    const double now = Date::now().timeIntervalSince1970();
    // Row i holds movie 600 + i, as the play times go back by 10 s per row.
    for (int i = 0; i < 5; ++i) add({.id = 600 + i, .playTime = now - 10 * (i + 1)});
    auto panel = open();
    watchDeletions();
    panel->onEditBtnClick(Value());
    EXPECT_TRUE(panel->isEditStyle());
    EXPECT_EQ(panel->editBtn()->titleForState(kControlStateNormal), "取消");
    EXPECT_TRUE(panel->timeContentView()->isHidden());
    EXPECT_TRUE(panel->historyCountLabel()->isHidden());
    // Edit mode takes the refresh header out of the table, so no pull can start while rows are
    // being checked.
    EXPECT_FALSE(panel->refreshHeaderView()->superview());
    // In edit mode a tap on a row checks it instead of opening the film.
    for (int row : {0, 2}) panel->tableView_didSelectRowAtIndexPath(*panel->tableView(), IndexPath::forRow(row, 0));
    // Checking and unchecking a row again leaves the count.
    auto third = tagged<Button>(cellAt(3), 103);
    panel->checkBtnClicked(Value(third));
    panel->checkBtnClicked(Value(third));
    // Rows 0 and 2; row 3 was checked and unchecked, so it must neither count nor be deleted.
    EXPECT_EQ(panel->delCount(), 2u);
    EXPECT_EQ(panel->delBtn()->titleForState(kControlStateNormal), "删除(2)");
    EXPECT_TRUE(historySamePicture(tagged<Button>(cellAt(0), 103)->backgroundImageForState(kControlStateNormal),
                                   cv_imageNamed("history_check")));
    EXPECT_TRUE(historySamePicture(third->backgroundImageForState(kControlStateNormal), cv_imageNamed("history_checkbox")));
    panel->onDelBtnClick(Value());
    ASSERT_EQ(posted_.size(), 2u);
    EXPECT_EQ(posted_[0].value.intValue(), 600);
    EXPECT_EQ(posted_[1].value.intValue(), 602);
    // Still five at both posts: all notices go out before the first record is removed, so a
    // listener can still find its record.
    EXPECT_EQ(posted_[0].stored, 5u);
    EXPECT_EQ(posted_[1].stored, 5u);
    // Logged out, the deletion waits for no answer, so the store has shrunk as soon as the click
    // returns.
    EXPECT_EQ(storeCount(), 3u);
    EXPECT_FALSE(panel->isEditStyle());
    EXPECT_EQ(panel->delBtn()->titleForState(kControlStateNormal), "删除(0)");
    EXPECT_EQ(panel->editBtn()->titleForState(kControlStateNormal), "编辑");
    ASSERT_EQ(panel->historyDatas().size(), 3u);
    // Movies 601, 603 and 604 remain, which puts 603 at index 1.
    EXPECT_EQ(panel->historyDatas()[1]->movieId, 603);
    EXPECT_TRUE(panel->refreshHeaderView()->superview());
    EXPECT_TRUE(tagged<Button>(cellAt(0), 103)->isHidden());
    // Nothing checked: the delete button does nothing.
    panel->onEditBtnClick(Value());
    panel->onDelBtnClick(Value());
    // With nothing checked the click does not even leave edit mode.
    EXPECT_TRUE(panel->isEditStyle());
    EXPECT_EQ(storeCount(), 3u);
}

TEST_F(HistoryPanel, RowsMoveInAndOutOfTheEditLayoutAndKeepTheirPlace) {
    const double now = Date::now().timeIntervalSince1970();
    add({.id = 31, .playTime = now - 10, .device = "pc"});
    auto panel = open();
    auto cell = cellAt(0);
    std::vector<CGFloat> start;
    // Left edges in normal layout, in the order of the tags: start[3] belongs to tag 111.
    for (int64_t tag : {100, 101, 104, 111}) start.push_back(cell->viewWithTag(tag)->frame().origin.x);
    // Going through it twice shows that the shift of 25 is taken back each time. If it added up,
    // the second round would find the title at start + 50.
    for (int round = 0; round < 2; ++round) {
        panel->onEditBtnClick(Value());
        cell = cellAt(0);
        EXPECT_EQ(cell->viewWithTag(100)->frame().origin.x, start[0] + 25);
        EXPECT_EQ(cell->viewWithTag(101)->frame().origin.x, start[1] + 25);
        EXPECT_EQ(cell->viewWithTag(111)->frame().origin.x, start[3] + 25);
        EXPECT_TRUE(cell->viewWithTag(102)->isHidden());
        EXPECT_FALSE(cell->viewWithTag(103)->isHidden());
        EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::None);
        panel->onEditBtnClick(Value());
        cell = cellAt(0);
        EXPECT_EQ(cell->viewWithTag(100)->frame().origin.x, start[0]);
        EXPECT_EQ(cell->viewWithTag(101)->frame().origin.x, start[1]);
        EXPECT_FALSE(cell->viewWithTag(102)->isHidden());
        EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::Gray);
    }
    EXPECT_TRUE(panel->refreshHeaderView()->superview());
    EXPECT_FALSE(panel->timeContentView()->isHidden());
}

TEST_F(HistoryPanel, ASwipeShowsTheDeleteButtonAndATapElsewhereHidesIt) {
    const double now = Date::now().timeIntervalSince1970();
    add({.id = 41, .playTime = now - 10, .charge = 1});
    add({.id = 42, .playTime = now - 20});
    auto panel = open();
    watchDeletions();
    auto cell = cellAt(0);
    driver().swipe(driver().centerOf(*cell), kSwipeDirectionLeft);
    driver().advance(0.3);
    auto del = cell->viewWithTag(110);
    ASSERT_FALSE(del->isHidden());
    // A button that covers the whole panel exists only while a delete button is showing. It
    // catches the next touch elsewhere.
    ASSERT_TRUE(panel->bgTouchBtn());
    EXPECT_EQ(panel->bgTouchBtn()->superview(), panel->view());
    EXPECT_TRUE(cell->viewWithTag(105)->isHidden()) << "the VIP mark gives way to the button";
    // The edit button lies under the catcher.
    driver().tap(*panel->editBtn());
    driver().advance(0.3);
    EXPECT_FALSE(panel->isEditStyle());
    EXPECT_TRUE(del->isHidden());
    EXPECT_FALSE(panel->bgTouchBtn());
    EXPECT_FALSE(cellAt(0)->viewWithTag(105)->isHidden());
    EXPECT_EQ(storeCount(), 2u);
    // In edit mode a swipe does nothing.
    panel->onEditBtnClick(Value());
    driver().swipe(driver().centerOf(*cellAt(1)), kSwipeDirectionLeft);
    driver().advance(0.3);
    EXPECT_TRUE(cellAt(1)->viewWithTag(110)->isHidden());
    panel->onEditBtnClick(Value());
    // The delete button deletes the swiped row.
    cell = cellAt(1);
    driver().swipe(driver().centerOf(*cell), kSwipeDirectionLeft);
    driver().advance(0.3);
    ASSERT_FALSE(cell->viewWithTag(110)->isHidden());
    // The delete button itself must still get its touch while the catcher is up.
    driver().tap(*cell->viewWithTag(110));
    driver().advance(0.3);
    // One notice in all: neither the dismissed swipe nor the one in edit mode deleted anything.
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, "hrdn");
    EXPECT_EQ(posted_[0].value.intValue(), 42);
    EXPECT_EQ(storeCount(), 1u);
    EXPECT_FALSE(panel->bgTouchBtn());
    // A reused row carries one swipe recogniser.
    panel->tableView()->reloadData();
    size_t swipes = 0;
    for (const auto &g : cellAt(0)->gestureRecognizers())
        if (std::dynamic_pointer_cast<SwipeGestureRecognizer>(g)) ++swipes;
    EXPECT_EQ(swipes, 1u);
}

TEST_F(HistoryPanel, ClearingAsksFirstAndTheEditButtonWaitsForARefresh) {
    const double now = Date::now().timeIntervalSince1970();
    for (int i = 0; i < 3; ++i) add({.id = 700 + i, .playTime = now - 10 * (i + 1)});
    auto panel = open();
    watchDeletions();
    panel->onEditBtnClick(Value());
    // One row is checked so that cancelling can be seen to keep both edit mode and the selection.
    panel->tableView_didSelectRowAtIndexPath(*panel->tableView(), IndexPath::forRow(1, 0));
    panel->onClearBtnClick(Value());
    EXPECT_EQ(boxMessage(), "清空后无法恢复，你确定要清空吗？");
    EXPECT_EQ(boxTitle(), "");
    EXPECT_EQ(boxTag(), 1000);
    EXPECT_EQ(driver().alertVisible()->buttonTitleAtIndex(0), "取消");
    // Button 0 cancels, button 1 confirms.
    driver().tapAlertButton(0);
    driver().advance(0.5);
    EXPECT_TRUE(panel->isEditStyle());
    EXPECT_EQ(panel->delCount(), 1u);
    EXPECT_EQ(storeCount(), 3u);
    panel->onClearBtnClick(Value());
    driver().tapAlertButton(1);
    driver().advance(0.5);
    // Clearing posts a single notice without an id, not one per record.
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, "hrcn");
    EXPECT_TRUE(posted_[0].value.isNil());
    EXPECT_EQ(storeCount(), 0u);
    EXPECT_FALSE(panel->isEditStyle());
    EXPECT_EQ(panel->editBtn()->titleForState(kControlStateNormal), "编辑");
    EXPECT_TRUE(panel->editBtn()->isHidden());
    EXPECT_EQ(panel->historyCountLabel()->text(), "共 0 条记录");
    // While a refresh runs the edit button does nothing.
    add({.id = 710, .playTime = now - 5});
    driver().advance(0.1);
    panel->tugRefreshTableHeaderDidTriggerRefresh(*panel->refreshHeaderView());
    // Called directly, so the disabled button cannot be what stops it; the handler itself must
    // refuse during a refresh.
    panel->onEditBtnClick(Value());
    EXPECT_FALSE(panel->isEditStyle());
    // Lets the refresh finish. Logged out, it ends with the message about logging in, which is
    // then dismissed.
    driver().advance(0.5);
    dismissAllBoxes();
}

TEST_F(HistoryPanel, ADeletionTheCloudRefusesBringsTheNormalLayoutBack) {
    // Logged in, a deletion goes to the cloud first and the store waits for its answer; this is
    // what sets this test apart from the deletions above.
    logIn();
    Json::Value refuse;
    refuse["reply"] = "{\"code\": 5}";
    world().fake().knob("/delete", refuse);
    const double now = Date::now().timeIntervalSince1970();
    for (int i = 0; i < 2; ++i) add({.id = 800 + i, .playTime = now - 10 * (i + 1)});
    auto panel = open();
    panel->onEditBtnClick(Value());
    panel->tableView_didSelectRowAtIndexPath(*panel->tableView(), IndexPath::forRow(0, 0));
    panel->onDelBtnClick(Value());
    ASSERT_TRUE(world().runUntil([&] { return world().fake().requests("/delete").size() == 1; }, 30));
    // Edit mode had removed the refresh header, so its return marks the moment the normal layout
    // is back. The request alone is too early, since the answer still has to arrive.
    ASSERT_TRUE(world().runUntil([&] { return panel->refreshHeaderView()->superview() != nullptr; }, 30));
    // The refusal leaves both records in the store and in the list.
    EXPECT_EQ(storeCount(), 2u);
    EXPECT_EQ(panel->historyDatas().size(), 2u);
    EXPECT_TRUE(tagged<Button>(cellAt(0), 103)->isHidden());
    EXPECT_FALSE(panel->timeContentView()->isHidden());
}

} // namespace
} // namespace account_test
