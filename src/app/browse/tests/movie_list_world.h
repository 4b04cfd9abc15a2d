// What the movie list's suites share: the application launched against the
// demo catalogue service (one launch per suite, each suite in a process of
// its own), the demo's titles and posters fetched through the real logic,
// a small embedding page that adopts the list's delegate protocol and
// records what the list asks of it, a player layer that records the arrays
// it is handed, and a record of the framework's report hooks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/browse/MovieListViewController.h"
#include "app/shell/PlayerLayer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "test_support/app_launch.h"

namespace browse_test {

// ---- one ordered record of what reached the player layer and the report hooks ----
struct Heard {
    std::string what;    // "play", "paramInfo", "param", "Ads"
    platform::Value value;
    int64_t action = 0;  // the report's action code
    bool withTarget = false; // a play handed a callback target
};
std::vector<Heard> &heard();
std::vector<Heard> heardOf(const std::string &what);
// Installs the report-hook watcher and the recording player layer in the
// launched application (its own layer comes back with restoreWorld()).
void recordWorld();
void restoreWorld();

// The recording player layer: records the arrays (nothing is opened).
class RecordingPlayerLayer : public PlayerLayer {
public:
    void playVideo(const platform::Value &params, const platform::ObjectPtr &callBackTarget,
                   const std::shared_ptr<platform::ViewController> &, bool, const platform::ObjectPtr &) override {
        heard().push_back({"play", params, 0, callBackTarget != nullptr});
    }
};

// ---- the demo's titles ----
// The titles of the first page of the demo's first channel, as MovieData
// made from the channel module's answer, each with its poster fetched from
// the demo service into a file (thumbnailPath). Fetched once per process.
const std::vector<std::shared_ptr<MovieData>> &demoTitles();
// Why demoTitles() came back empty.
const std::string &demoTitlesWhy();
// n items made from the demo's titles in turn: copy k of title t has the id
// t's id + 100000 x k (copy 0 keeps the title's id), the same texts and
// poster file.
std::vector<std::shared_ptr<MovieData>> demoItems(size_t n);
std::shared_ptr<MovieData> copyOf(const MovieData &m);

// ---- the embedding page ----
// A page holding the list's view at listFrame, between two plain sibling
// views, inside a navigation controller presented over the root controller.
// It answers the optional delegate methods named in `answers` (all of them
// by default) and records what the list asks.
class Shelf : public platform::ViewController, public MovieListViewDelegate {
    PLATFORM_DECLARE_CLASS(Shelf)
public:
    Shelf();
    static const std::set<std::string> &everyMethod();
    std::set<std::string> answers = everyMethod();
    bool respondsTo(platform::Selector sel) const override;

    std::shared_ptr<platform::NavigationController> navigationController() const override {
        return ViewController::navigationController();
    }
    void movieListCtrl_movieDidSelected(MovieListViewController &, const std::shared_ptr<MovieData> &m) override {
        selected.push_back(m);
    }
    void movieListCtrl_requestThumbnailForMovie(MovieListViewController &, const std::shared_ptr<MovieData> &m) override {
        posterAsks.push_back(m);
    }
    void movieListCtrlForwardNextPage(MovieListViewController &) override { ++nextPages; }
    void movieListCtrlBackPreviousPage(MovieListViewController &) override { ++previousPages; }
    void scrollViewDidScroll(platform::ScrollView &) override;
    int64_t numberOfSectionsInTableView(MovieListViewController &) override {
        return static_cast<int64_t>(sections.size());
    }
    int64_t movieListCtrl_numberOfRowsInSection(MovieListViewController &, int64_t s) override {
        return s < static_cast<int64_t>(sections.size()) ? sections[static_cast<size_t>(s)] : 0;
    }

    void loadView() override;

    // Rows per section when the shelf answers the section methods.
    std::vector<int64_t> sections{1};
    std::vector<std::shared_ptr<MovieData>> selected, posterAsks;
    int nextPages = 0, previousPages = 0;
    // The list's offyStep when each scroll event reached the shelf (the
    // shelf hears it before the list's own bookkeeping).
    int scrolls = 0;
    std::shared_ptr<MovieListViewController> list;
    std::shared_ptr<platform::View> before, after; // the list view's siblings
};

// A shelf with its list (form, columns, picture mode, items), its view in
// place and on screen: the shelf's navigation controller presented over
// the root controller without animation, the list reloaded.
struct ShelfOptions {
    int32_t type = 0;
    int32_t columns = 5;
    int32_t picMode = 0;
    std::vector<std::shared_ptr<MovieData>> items;
    platform::Rect listFrame{0, 40, 1024, 600};
    std::set<std::string> answers = Shelf::everyMethod();
    std::vector<int64_t> sections{};
    bool reload = true;
};
std::shared_ptr<Shelf> showShelf(const ShelfOptions &o);
// Takes the shelf's navigation controller off the screen again.
void closeShelf(const std::shared_ptr<Shelf> &shelf);

// Writes the window as it shows now to the build's artefacts
// (artefacts/browse/NAME.png; never compared).
void snapshot(const std::string &name);

// A cell's part by tag, and a label's text.
std::shared_ptr<platform::View> part(const platform::ViewPtr &cell, int64_t tag);
std::string textOf(const platform::ViewPtr &cell, int64_t tag);
bool shown(const platform::ViewPtr &cell, int64_t tag);

// The suite base: one launch per suite, the recorders installed, every
// test's shelf closed at its end.
class MovieListSuite : public app_test::LaunchedSuite {
protected:
    static void launchForMovieList();
    static void TearDownTestSuite() {
        restoreWorld();
        app_test::LaunchedSuite::TearDownTestSuite();
    }
    void SetUp() override;
    void TearDown() override;
    // Runs the main loop (virtual clock) until idle.
    static void settle();
    std::shared_ptr<Shelf> shelf_;
};

} // namespace browse_test
