#include "movie_list_world.h"

#include <chrono>
#include <filesystem>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/label.h"

PLATFORM_DEFINE_CLASS(browse_test::Shelf, platform::ViewController)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace browse_test {

std::vector<Heard> &heard() {
    static auto *h = new std::vector<Heard>;
    return *h;
}

std::vector<Heard> heardOf(const std::string &what) {
    std::vector<Heard> out;
    for (const Heard &h : heard())
        if (h.what == what) out.push_back(h);
    return out;
}

namespace {
std::shared_ptr<PlayerLayer> &ownPlayerLayer() {
    static auto *p = new std::shared_ptr<PlayerLayer>;
    return *p;
}
} // namespace

void recordWorld() {
    cv_setReportHookWatcher([](const char *hook, const platform::ObjectPtr &, int64_t action, const Value &info) {
        heard().push_back({hook, info, action, false});
    });
    auto app = AppDelegate::shared();
    if (!app) return;
    if (!ownPlayerLayer()) ownPlayerLayer() = app->objPlayerLayer();
    app->setObjPlayerLayer(std::make_shared<RecordingPlayerLayer>());
}

void restoreWorld() {
    cv_setReportHookWatcher(nullptr);
    if (auto app = AppDelegate::shared(); app && ownPlayerLayer()) app->setObjPlayerLayer(ownPlayerLayer());
    ownPlayerLayer().reset();
}

// ---- the demo's titles ----------------------------------------------------------------------------

// Receives the channel module's answers.
class DemoAnswers : public platform::Object {
    PLATFORM_DECLARE_CLASS(DemoAnswers)
public:
    DemoAnswers() {
        static const bool once = [] {
            staticClass().add("rspRefreshChannel:", &DemoAnswers::refreshed);
            staticClass().add("rspChannelMovieList:", &DemoAnswers::paged);
            staticClass().add("rspChannelPoster:", &DemoAnswers::postered);
            return true;
        }();
        (void)once;
    }
    void refreshed(const Value &v) { refresh.push_back(v); }
    void paged(const Value &v) { pages.push_back(v); }
    void postered(const Value &v) { posters.push_back(v); }
    std::vector<Value> refresh, pages, posters;
};

} // namespace browse_test

PLATFORM_DEFINE_CLASS(browse_test::DemoAnswers, platform::Object)

namespace browse_test {

namespace {
LMString textAt(const Value &a, size_t i) { return a.at(i).stringValue(); }
} // namespace

namespace {
std::string &titlesWhy() {
    static auto *why = new std::string;
    return *why;
}
} // namespace

const std::string &demoTitlesWhy() { return titlesWhy(); }

const std::vector<std::shared_ptr<MovieData>> &demoTitles() {
    static auto *titles = new std::vector<std::shared_ptr<MovieData>>;
    if (!titles->empty()) return *titles;
    const auto failTitles = [&](const std::string &why) -> const std::vector<std::shared_ptr<MovieData>> & {
        titlesWhy() = why;
        return *titles;
    };
    auto &world = app_test::AppWorld::get();
    auto answers = std::make_shared<DemoAnswers>();
    for (const char *sel : {"rspRefreshChannel:", "rspChannelMovieList:", "rspChannelPoster:"})
        cv_protoRegHandlerOf(answers, Selector(sel));
    // The channel's information (its orders and the list pages' address) is
    // dropped when it is asked for and taken again only from the answer to
    // the latest request: this one, made while the launched channel page's
    // own request may still be on its way. Until that answer is in, a list
    // page asked for has no address and fails at once, and the page's
    // earlier answer, which reaches every listener, is no sign of it. So
    // the orders, empty from here, are waited for.
    const auto orders = [] { return cv_protoCallGet(Selector("getChannelOrders:"), Value(0)); };
    cv_protoCallReq(Selector("reqRefreshChannel:"), Value(0));
    if (orders().count() != 0) return failTitles("the channel's information was not dropped when asked for");
    // A file request is answered within the engine's time-outs once it
    // starts, but it waits its turn behind the launched pages' downloads,
    // which the data proxy's one worker and the task manager's thread (each
    // write flushed to the disk) serve one after another: on a machine busy
    // with a whole parallel test run that took over ten seconds. The bound
    // only ends a request that never comes back.
    constexpr double kAnswerBound = 120;
    if (!world.runUntil([&] { return orders().count() != 0; }, kAnswerBound)) {
        std::string results;
        for (const Value &r : answers->refresh) results += " " + std::to_string(r.at(1).intValue());
        return failTitles("the channel's information did not come in " + std::to_string(int(kAnswerBound)) +
                          " s (the refresh answers' results:" + results + ")");
    }
    // The first page, asked with the information in place. The channel
    // answers its latest request only, the fixture's or the page's own, but
    // an answer already on its way to the main loop when a newer request
    // came still arrives: failed (asked before the information came) or
    // without titles (the newer request emptied the list). Such an answer
    // ends in asking again, once it came, until one with titles; a page that
    // never loads ends at the bound with what came.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kAnswerBound));
    const auto left = [&] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    std::string came;
    Value page;
    while (page.isNil()) {
        platform::RunLoop::main().runUntilIdle();
        const size_t before = answers->pages.size();
        cv_protoCallReq(Selector("reqChannelMovieList:"), Value(Array{Value(0), Value(1), Value(0)}));
        if (left() <= 0 || !world.runUntil([&] { return answers->pages.size() > before; }, left()))
            return failTitles("no first list page with titles in " + std::to_string(int(kAnswerBound)) +
                              " s (the answers' channel/page/result/titles:" + came + ")");
        const Value &a = answers->pages[before];
        if (a.at(0).intValue() == 0 && a.at(1).intValue() == 1 && a.at(2).intValue() == 0 && a.count() > 6)
            page = a;
        else
            came += " " + std::to_string(a.at(0).intValue()) + "/" + std::to_string(a.at(1).intValue()) + "/" +
                    std::to_string(a.at(2).intValue()) + "/" + std::to_string(a.count() > 6 ? a.count() - 6 : 0);
    }
    for (size_t i = 6; i < page.count(); ++i) {
        const Value t = page.at(i);
        auto m = std::make_shared<MovieData>();
        m->setMovieId(static_cast<int32_t>(t.at(0).intValue()));
        m->setAction(static_cast<int32_t>(t.at(1).intValue()));
        m->setActionUrl(textAt(t, 2));
        m->setName(textAt(t, 3));
        m->setBreif(textAt(t, 4));
        m->setDate(textAt(t, 5));
        m->setDirector(textAt(t, 6));
        m->setActors(textAt(t, 7));
        m->setLongBreif(textAt(t, 8));
        m->setDetailUrl(textAt(t, 9));
        m->setVersionTag(textAt(t, 10));
        m->setScore(static_cast<float>(t.at(11).doubleValue()));
        m->setPayType(static_cast<int32_t>(t.at(12).intValue()));
        m->setThumbnailURL(textAt(t, 15));
        titles->push_back(m);
    }
    // Their posters, through the channel module into files. The launched
    // application's channel page asks for the same posters meanwhile: its
    // answers come here too, and a request for a file already on its way
    // fails at once, so each title's own good answer is waited for, asking
    // again a second after a failure.
    for (const auto &m : *titles) {
        const auto goodAnswer = [&]() -> const Value * {
            for (const Value &a : answers->posters)
                if (a.at(2).intValue() == m->movieId() && a.at(1).intValue() == 0) return &a;
            return nullptr;
        };
        for (int attempt = 0; attempt < 10 && !goodAnswer(); ++attempt) {
            if (attempt > 0) world.runUntil([&] { return goodAnswer() != nullptr; }, 1.0);
            if (goodAnswer()) break;
            cv_protoCallReq(Selector("reqChannelPoster:"),
                            Value(Array{Value(0), Value(m->movieId()), Value(*m->thumbnailURL()), Value(1)}));
            world.runUntil([&] {
                for (const Value &a : answers->posters)
                    if (a.at(2).intValue() == m->movieId()) return true;
                return false;
            });
        }
        if (const Value *answer = goodAnswer()) m->setThumbnailPath(answer->at(3).stringValue());
    }
    return *titles;
}

std::shared_ptr<MovieData> copyOf(const MovieData &t) {
    auto m = std::make_shared<MovieData>();
    m->setMovieId(t.movieId());
    m->setAction(t.action());
    m->setActionUrl(t.actionUrl());
    m->setName(t.name());
    m->setBreif(t.breif());
    m->setDate(t.date());
    m->setDirector(t.director());
    m->setActors(t.actors());
    m->setLongBreif(t.longBreif());
    m->setDetailUrl(t.detailUrl());
    m->setVersionTag(t.versionTag());
    m->setScore(t.score());
    m->setPayType(t.payType());
    m->setThumbnailURL(t.thumbnailURL());
    m->setThumbnailPath(t.thumbnailPath());
    return m;
}

std::vector<std::shared_ptr<MovieData>> demoItems(size_t n) {
    const auto &titles = demoTitles();
    std::vector<std::shared_ptr<MovieData>> items;
    if (titles.empty()) return items;
    for (size_t i = 0; i < n; ++i) {
        auto m = copyOf(*titles[i % titles.size()]);
        m->setMovieId(m->movieId() + static_cast<int32_t>(100000 * (i / titles.size())));
        items.push_back(m);
    }
    return items;
}

// ---- the embedding page ---------------------------------------------------------------------------

Shelf::Shelf() = default;

const std::set<std::string> &Shelf::everyMethod() {
    static const std::set<std::string> all{"movieListCtrl:movieDidSelected:",
                                           "movieListCtrl:requestThumbnailForMovie:",
                                           "movieListCtrlForwardNextPage:",
                                           "movieListCtrlBackPreviousPage:",
                                           "scrollViewDidScroll:"};
    return all;
}

bool Shelf::respondsTo(Selector sel) const { return answers.count(sel.name()) > 0 || ViewController::respondsTo(sel); }

void Shelf::scrollViewDidScroll(platform::ScrollView &) { ++scrolls; }

void Shelf::loadView() {
    auto page = std::make_shared<platform::View>(platform::Rect{0, 0, 1024, 768});
    page->setBackgroundColor(platform::Color::hex(0x15191f));
    before = std::make_shared<platform::View>(platform::Rect{0, 0, 1024, 40});
    after = std::make_shared<platform::View>(platform::Rect{0, 700, 1024, 68});
    page->addSubview(before);
    page->addSubview(after);
    setView(page);
}

std::shared_ptr<Shelf> showShelf(const ShelfOptions &o) {
    auto shelf = std::make_shared<Shelf>();
    shelf->answers = o.answers;
    if (!o.sections.empty()) shelf->sections = o.sections;
    auto list = MovieListViewController::init();
    list->setType(o.type);
    list->setGridNumberOfRow(o.columns);
    list->setPicMode(o.picMode);
    list->setMovies(o.items);
    list->setParent(shelf);
    shelf->list = list;
    auto nav = platform::NavigationController::create(shelf);
    auto &world = app_test::AppWorld::get();
    world.root()->presentViewController(nav, false);
    // The list's view between the page's two other views.
    const platform::ViewPtr page = shelf->view();
    const platform::ViewPtr listView = list->view();
    listView->setFrame(o.listFrame);
    page->insertSubview(listView, 1);
    shelf->addChildViewController(list);
    list->didMoveToParentViewController(shelf);
    world.driver().runUntilIdle();
    if (o.reload) list->reloadData();
    world.driver().runUntilIdle();
    return shelf;
}

void closeShelf(const std::shared_ptr<Shelf> &shelf) {
    if (!shelf) return;
    auto &world = app_test::AppWorld::get();
    if (auto root = world.root(); root && root->presentedViewController()) root->dismissViewControllerAnimated(false);
    world.driver().runUntilIdle();
}

void snapshot(const std::string &name) {
#ifdef BROWSE_SNAPSHOT_DIR
    auto &driver = app_test::AppWorld::get().driver();
    driver.runUntilIdle();
    platform::ImagePtr image = driver.snapshot();
    if (!image) return;
    std::error_code ec;
    std::filesystem::create_directories(BROWSE_SNAPSHOT_DIR, ec);
    platform::Driver::writePng(*image, std::string(BROWSE_SNAPSHOT_DIR) + "/" + name + ".png");
#else
    (void)name;
#endif
}

std::shared_ptr<platform::View> part(const platform::ViewPtr &cell, int64_t tag) {
    return cell ? cell->viewWithTag(tag) : nullptr;
}

std::string textOf(const platform::ViewPtr &cell, int64_t tag) {
    auto label = std::dynamic_pointer_cast<platform::Label>(part(cell, tag));
    return label ? label->text() : std::string("<no label>");
}

bool shown(const platform::ViewPtr &cell, int64_t tag) {
    auto v = part(cell, tag);
    return v && !v->isHidden();
}

// ---- the suite base -------------------------------------------------------------------------------

void MovieListSuite::launchForMovieList() {
    app_test::LaunchScenario s;
    launchWith(s);
    if (!made_) return;
    if (!app_test::AppWorld::get().runUntilRootShows()) {
        made_ = false;
        why_ = "the root controller did not show";
        return;
    }
    if (demoTitles().empty()) {
        made_ = false;
        why_ = "the demo's titles could not be fetched: " + demoTitlesWhy();
        return;
    }
    recordWorld();
}

void MovieListSuite::SetUp() {
    app_test::LaunchedSuite::SetUp();
    heard().clear();
}

void MovieListSuite::TearDown() {
    closeShelf(shelf_);
    shelf_.reset();
}

void MovieListSuite::settle() { app_test::AppWorld::get().driver().runUntilIdle(); }

} // namespace browse_test
