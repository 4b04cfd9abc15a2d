#include "detail_world.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVCategories.h"
#include "player/screen/LumoPlayerController.h"

namespace detail_test {

using app_test::AppWorld;

void DetailSuite::SetUp() {
    ChannelSuite::SetUp();
    // The pages' players start their titles without the demo's pre-roll
    // advertisements (an empty list).
    Json::Value noAds(Json::objectValue);
    noAds["file"] = "scenarios/adlist_empty.xml";
    world().fake().knob("positionid=1448", noAds);
}

void DetailSuite::TearDown() {
    if (presenter_ && presenter_->page()) close(presenter_);
    presenter_.reset();
    ChannelSuite::TearDown();
}

std::shared_ptr<MovieData> DetailSuite::record(int movieId, int movieType) {
    auto m = std::make_shared<MovieData>();
    m->setMovieId(movieId);
    m->setMovieType(movieType);
    m->setDetailUrl(cv_constructDetailUrl(movieId, movieType));
    return m;
}

void DetailSuite::advance(double seconds) {
    AppWorld::get().driver().advance(seconds);
    settle();
}

std::shared_ptr<VideoDetail> DetailSuite::show(const std::shared_ptr<MovieData> &movie, unsigned source,
                                               const std::shared_ptr<platform::View> &sender) {
    auto presenter = VideoDetail::create();
    presenter->setSource(source);
    presenter->showVideoDetailWithMovieData(movie, sender);
    settle();
    return presenter;
}

std::shared_ptr<DetailPlayerViewController> DetailSuite::open(int movieId, int movieType, unsigned source) {
    return open(record(movieId, movieType), source);
}

std::shared_ptr<DetailPlayerViewController> DetailSuite::open(const std::shared_ptr<MovieData> &movie, unsigned source) {
    presenter_ = show(movie, source);
    auto page = presenter_->page();
    if (!page) return nullptr;
    waitFor([&] { return page->episodeCount() > 0 || AppWorld::get().driver().alertVisible(); });
    // The page's view joins the root view when the 0.3-s zoom ends, and the
    // answers (a document stored minutes ago is answered from the disk) can
    // come before it: a tap on the page then met the zoom's background.
    waitFor([&] { return page->view()->superview() != nullptr; });
    settle();
    return page;
}

bool DetailSuite::waitComments(const std::shared_ptr<DetailPlayerViewController> &page) {
    return waitFor([&] { return page->commentCount() != -1; });
}

void DetailSuite::close(const std::shared_ptr<VideoDetail> &presenter) {
    if (!presenter) return;
    presenter->onClose();
    advance(0.35);
    // The page's player closes with it: the next page's player is made only
    // once the engine has let the closed one go (under load that takes
    // longer than the engine waits at a creation).
    LumoPlayerController::waitForEngineClosed(20);
}

} // namespace detail_test
