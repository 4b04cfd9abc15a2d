// The movie list's posters (from memory, from their files or asked of the
// embedding page, only while scrolling slowly and at rest), the memory
// warning, and the seen marks kept in step with the play history.
#include <algorithm>
#include <fstream>

#include "framework/CV/CVProtoCenter.h"
#include "logic/CHistory.h"
#include "movie_list_world.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"

using namespace browse_test;
using platform::Array;
using platform::CGFloat;
using platform::Value;

namespace {

// The helpers read what the list did from traces it leaves: the rectangle written on an item when
// its cell is built, and the shelf's record of poster requests.
class MovieListPosters : public MovieListSuite {
protected:
    static void SetUpTestSuite() { launchForMovieList(); }

    // With an empty path and no image in memory a cell has no poster source of its own, so
    // building it at low speed has to ask the delegate.
    static std::vector<std::shared_ptr<MovieData>> withoutPosters(size_t n) {
        auto items = demoItems(n);
        for (auto &m : items) m->setThumbnailPath(std::string());
        return items;
    }
    // Every item a grid cell was built for since the last call.
    static std::set<MovieData *> built(const std::vector<std::shared_ptr<MovieData>> &items) {
        // An impossible rectangle serves as the "not built" mark. Each call collects the items
        // whose rectangle changed and marks them all again, so a first call before the list is
        // shown only sets the marks.
        static const platform::Rect unbuilt{-1, -1, -1, -1};
        std::set<MovieData *> out;
        for (const auto &m : items) {
            if (m->thumbnailRect() != unbuilt) out.insert(m.get());
            m->setThumbnailRect(unbuilt);
        }
        return out;
    }
    // Turns visible rows into items by row times columns plus column: with 5 columns, row 2 and
    // column 3 give item 13. The bound check drops the empty places of a last row that is not
    // full.
    static std::set<MovieData *> visible(const std::shared_ptr<MovieListViewController> &list) {
        std::set<MovieData *> out;
        auto grid = list->gridView();
        for (const platform::IndexPath &row : grid->indexPathsForVisibleRows())
            for (int64_t c = 0; c < list->gridNumberOfRow(); ++c)
                if (row.row * list->gridNumberOfRow() + c < static_cast<int64_t>(list->movies().size()))
                    out.insert(list->movies()[static_cast<size_t>(row.row * list->gridNumberOfRow() + c)].get());
        return out;
    }
    // Keeps order and repeats, since the tests check both, and empties the record so that the next
    // call covers only what came after. The bare pointers hold as long as the test keeps its
    // items.
    static std::vector<MovieData *> asked(Shelf &shelf) {
        std::vector<MovieData *> out;
        for (const auto &m : shelf.posterAsks) out.push_back(m.get());
        shelf.posterAsks.clear();
        return out;
    }
    // A finger moved from from to to in steps over seconds, then held still
    // (stillness) or lifted at speed.
    static void drag(platform::Point from, platform::Point to, double seconds, int steps, bool still) {
        auto &d = app_test::AppWorld::get().driver();
        d.touchDown(72, from);
        // Time passes before each move, so the finger's speed is distance over seconds: 500 points
        // in 0.1 s is 5000 points a second, while 400 points in 2 s is 200.
        for (int i = 1; i <= steps; ++i) {
            d.advance(seconds / steps);
            const float f = static_cast<float>(i) / static_cast<float>(steps);
            d.touchMove(72, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        // The pause without movement lets the speed drop before the lift, so the grid doesn't go
        // on gliding after it.
        if (still) d.advance(0.2);
        d.touchUp(72, to);
    }
};

// The three blocks run on one shelf and build on each other: each empties the records of cells
// built and posters asked, and the next starts from the scroll position left behind.
TEST_F(MovieListPosters, PostersAreAskedWhileScrollingSlowlyAndForEveryVisibleItemAtRest) {
    ShelfOptions o;
    o.items = withoutPosters(300);
    o.listFrame = {0, 40, 1024, 600};
    // Sets the marks before the list exists; otherwise the first block couldn't tell built cells
    // from the rest.
    built(o.items);
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    auto &driver = app_test::AppWorld::get().driver();
    {
        SCOPED_TRACE("a reload asks for the cells it builds");
        const auto first = built(o.items);
        const auto a = asked(*shelf_);
        EXPECT_FALSE(a.empty());
        // Compared as sets, because showing and reloading may build a cell more than once and so
        // ask for its poster again.
        EXPECT_EQ(std::set<MovieData *>(a.begin(), a.end()), first);
    }
    {
        SCOPED_TRACE("a fling: nothing asked at speed, every visible item once at rest");
        drag({512, 600}, {512, 100}, 0.1, 5, false);
        auto grid = list->gridView();
        // The loop ends after 1200 frames, 20 seconds of driver time, so a grid that doesn't come
        // to rest fails the check below and doesn't hang the run.
        for (int frame = 0; frame < 1200 && (grid->isDecelerating() || grid->isDragging()); ++frame)
            driver.advance(1.0 / 60);
        ASSERT_FALSE(grid->isDecelerating());
        settle();
        const auto passed = built(o.items);
        const auto a = asked(*shelf_);
        const auto now = visible(list);
        // Also guards the iterator arithmetic below, which steps back from the end by the number
        // of visible items.
        ASSERT_GE(a.size(), now.size());
        // The last pass asks for exactly the visible items, each once.
        const std::vector<MovieData *> restPass(a.end() - static_cast<std::ptrdiff_t>(now.size()), a.end());
        // Earlier entries may come from the slow end of the glide, so only the tail is compared.
        // It has as many entries as there are visible items, so a repeat would leave the set too
        // small to match.
        EXPECT_EQ(std::set<MovieData *>(restPass.begin(), restPass.end()), now);
        EXPECT_EQ(restPass.size(), now.size());
        // Cells built at speed were not asked for.
        size_t builtUnasked = 0;
        // Counts items whose cell was built on the way but that are missing from all the requests,
        // the rest pass included: these went by at speed.
        for (MovieData *m : passed)
            if (std::find(a.begin(), a.end(), m) == a.end()) ++builtUnasked;
        EXPECT_GT(builtUnasked, 10u);
        EXPECT_EQ(list->offyStep(), 0);
    }
    {
        SCOPED_TRACE("a slow drag, held before lifting: new cells asked as they come, then the rest pass");
        const auto before = visible(list);
        // The finger moves down, so earlier rows come back in at the top. 400 points is less than
        // the list's height of 600, so cells that enter during the drag are still visible at its
        // end.
        drag({512, 200}, {512, 600}, 2.0, 80, true);
        settle();
        const auto a = asked(*shelf_);
        const auto now = visible(list);
        std::set<MovieData *> fresh;
        for (MovieData *m : now)
            if (!before.count(m)) fresh.insert(m);
        ASSERT_FALSE(fresh.empty());
        // Each new item is asked for twice, once when its cell comes in and once in the rest pass.
        // With 5 new among 20 visible items that makes 25 requests, the first 5 for the new ones.
        ASSERT_EQ(a.size(), fresh.size() + now.size());
        EXPECT_EQ(std::set<MovieData *>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(fresh.size())), fresh);
    }
}

// The four items stand for four sources in column order: a good file, a file that is no picture, a
// path with no file, and an image already in memory.
TEST_F(MovieListPosters, PostersComeFromMemoryThenTheirFilesElseTheDelegateIsAsked) {
    const std::string notAPicture = app_test::AppWorld::get().scratch() + "/poster.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // list tries to read it as a picture.
    std::ofstream(notAPicture) << "no picture here";
    ShelfOptions o;
    o.items = demoItems(4);
    o.items[1]->setThumbnailPath(notAPicture);
    o.items[2]->setThumbnailPath(app_test::AppWorld::get().scratch() + "/missing.jpg");
    // A picture of 2 by 3 pixels at 4 bytes each: 24 bytes in rows of 8.
    o.items[3]->setThumbnailImage(platform::Image::withPremultipliedRGBA(std::vector<uint8_t>(4 * 6, 255).data(), 2, 3, 8));
    shelf_ = showShelf(o);
    // Each build of the cells asks again for the posters it lacks: one reload.
    shelf_->posterAsks.clear();
    shelf_->list->reloadData();
    auto grid = shelf_->list->gridView();
    // Captures grid by reference, so once grid is reassigned for the second shelf below, the same
    // lambda reads the new cells.
    auto posterOf = [&](int64_t column) {
        return std::dynamic_pointer_cast<platform::ImageView>(part(grid->cellForRow_columns(0, column), 100))->image();
    };
    snapshot("grid_posters_and_placeholders");
    // The checks compare image pointers, so they count on the same name giving the same image
    // object each time.
    const auto placeholder = platform::Image::named("movie_prev_poster_120_168");
    ASSERT_NE(placeholder, nullptr);
    // The file's picture, kept on the item.
    ASSERT_NE(o.items[0]->thumbnailImage(), nullptr);
    EXPECT_EQ(posterOf(0), o.items[0]->thumbnailImage());
    EXPECT_GT(o.items[0]->thumbnailImage()->size().width, 0);
    // A file that is no picture, and no file: the placeholder, asked for.
    EXPECT_EQ(posterOf(1), placeholder);
    // A failed load must leave the item without an image, so that a later build tries again and
    // doesn't take the placeholder for its poster.
    EXPECT_EQ(o.items[1]->thumbnailImage(), nullptr);
    EXPECT_EQ(posterOf(2), placeholder);
    // In memory already.
    EXPECT_EQ(posterOf(3), o.items[3]->thumbnailImage());
    std::vector<std::shared_ptr<MovieData>> expected{o.items[1], o.items[2]};
    // Exactly these two, once each and in column order; items 0 and 3 found their posters without
    // the delegate.
    EXPECT_EQ(shelf_->posterAsks, expected);
    // Landscape pictures have their own placeholder.
    closeShelf(shelf_);
    // The options are reused with only the picture mode and the items replaced. The first shelf is
    // closed beforehand because each shelf is presented on the same root controller.
    o.picMode = 1;
    o.items = demoItems(1);
    o.items[0]->setThumbnailPath(std::string());
    shelf_ = showShelf(o);
    grid = shelf_->list->gridView();
    EXPECT_EQ(posterOf(0), platform::Image::named("movie_prev_poster_120_90"));
}

TEST_F(MovieListPosters, AfterAMemoryWarningThePostersComeBackFromTheirFiles) {
    ShelfOptions o;
    o.items = demoItems(10);
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    size_t inMemory = 0;
    for (const auto &m : o.items) inMemory += m->thumbnailImage() != nullptr;
    // Every item must have its image at this point, or finding none after the warning would prove
    // nothing.
    ASSERT_EQ(inMemory, o.items.size());
    shelf_->posterAsks.clear();

    app_test::AppWorld::get().driver().memoryWarning();
    for (const auto &m : o.items) EXPECT_EQ(m->thumbnailImage(), nullptr);
    EXPECT_TRUE(list->isViewLoaded()); // on screen: the view stays
    // The warning drops the images but not the paths, so rebuilding the cells can load them again;
    // the empty request record below shows that the delegate wasn't needed.
    list->reloadData();
    settle();
    for (const auto &m : o.items) EXPECT_NE(m->thumbnailImage(), nullptr);
    EXPECT_TRUE(shelf_->posterAsks.empty());
}

// ---- seen marks ----

class SeenMarks : public MovieListPosters {
protected:
    // Posts with no sender object and settles at once, so the checks that follow see the notice's
    // full effect on items and cells.
    static void post(const std::string &name, const Value &info = Value()) {
        platform::NotificationCenter::defaultCenter().post(name, platform::ObjectPtr(), info);
        settle();
    }
    // Gives the marks in item order, so one comparison covers the items that must stay unchanged
    // too.
    static std::vector<bool> marks(const std::vector<std::shared_ptr<MovieData>> &items) {
        std::vector<bool> out;
        for (const auto &m : items) out.push_back(m->seen());
        return out;
    }
};

TEST_F(SeenMarks, ThePlayHistoryAndItsNoticesSetAndClearTheMarks) {
    // A real play record of the first title's first episode.
    const int32_t played = demoTitles().front()->movieId();
    HistoryMovieInfoVod record;
    record.movie_id = static_cast<uint32_t>(played);
    record.episode_index = 0;
    record.play_second = 60;
    record.play_state = 1;
    record.title = *demoTitles().front()->name();
    // The record travels as its address in a plain number, so the local must stay alive while the
    // request reads it.
    const Value address(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    cv_protoCallReq(platform::Selector("setMovieInfoToHistory:"),
                    Value(Array{Value(0), address, Value(record.title), Value(""), Value("")}));

    ShelfOptions o;
    o.items = demoItems(6);
    o.items[4]->setMovieId(played); // the title held twice: at 0 and at 4
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    // Both conditions carry the test: the played title is in the history and item 1 is not, so the
    // first two notices differ only in that.
    ASSERT_TRUE(list->isMovieSeen(played));
    ASSERT_FALSE(list->isMovieSeen(o.items[1]->movieId()));
    auto grid = list->gridView();

    post("mvsn", Value(o.items[1]->movieId())); // no play record: nothing
    EXPECT_EQ(marks(o.items), (std::vector<bool>{false, false, false, false, false, false}));
    post("mvsn", Value(played)); // the first occurrence only, shown at once
    EXPECT_EQ(marks(o.items), (std::vector<bool>{true, false, false, false, false, false}));
    EXPECT_TRUE(shown(grid->cellForRow_columns(0, 0), 110));
    EXPECT_FALSE(shown(grid->cellForRow_columns(0, 4), 110));
    snapshot("grid_seen_mark");

    // Set on the items directly, so that the next notice has marks to clear and the others show
    // whether they were left alone.
    for (auto &m : o.items) m->setSeen(true);
    post("hrdn", Value(played)); // one record deleted: its first occurrence
    EXPECT_EQ(marks(o.items), (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_FALSE(shown(grid->cellForRow_columns(0, 0), 110));
    // shown() is also false for a missing cell, so this true result confirms that column 4 really
    // has one and that the false results for it mean a hidden mark.
    EXPECT_TRUE(shown(grid->cellForRow_columns(0, 4), 110));
    // Carries no title, unlike the notice for one deleted record, and clears every mark, the
    // second occurrence included.
    post("hrcn");
    EXPECT_EQ(marks(o.items), (std::vector<bool>{false, false, false, false, false, false}));
    EXPECT_FALSE(shown(grid->cellForRow_columns(0, 4), 110));
    for (auto &m : o.items) m->setSeen(true);
    // The settings' own notice must have the same effect on the items; the marks are set again
    // first because the notice before cleared them.
    post("SETTINGCLEARBOOKMARKNOTIFICATION");
    EXPECT_EQ(marks(o.items), (std::vector<bool>{false, false, false, false, false, false}));
}

} // namespace
