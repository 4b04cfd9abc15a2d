// Shared pieces of the detail page's download benchmarks: the application
// launched against the demo catalogue service (app_demo_bench_common.h), a
// title's detail page opened through its presenter as the address scheme
// does, and its episode chooser.
#pragma once

#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/EpisodeViewController.h"
#include "app/detail/VideoDetail.h"
#include "app_demo_bench_common.h"
#include "framework/CV/CVCategories.h"
#include "platform/ui/image_view.h"

namespace chooser_bench {

// Launched, the home page settled.
inline bool launch(app_bench::App &app, int port, const char *bench) {
    std::string why;
    if (!app.launch(port, why)) {
        app_bench::say("%s: %s", bench, why.c_str());
        return false;
    }
    app.runUntil([] { return false; }, 2.0);
    app.settle();
    return true;
}

// The page of a title, its episode answer handled and its levels known.
inline std::shared_ptr<DetailPlayerViewController> openPage(app_bench::App &app, std::shared_ptr<VideoDetail> &presenter,
                                                            int movieId, int movieType) {
    auto movie = std::make_shared<MovieData>();
    movie->setMovieId(movieId);
    movie->setMovieType(movieType);
    movie->setDetailUrl(cv_constructDetailUrl(movieId, movieType));
    presenter = VideoDetail::create();
    presenter->setSource(10);
    presenter->showVideoDetailWithMovieData(movie, nullptr);
    app.settle();
    auto page = presenter->page();
    if (!page) return nullptr;
    if (!app.runUntil([&] { return page->episodeCount() > 0 && !page->displayLevelArray().empty(); }, 30)) return nullptr;
    app.runUntil([] { return false; }, 1.0);
    app.settle();
    return page;
}

} // namespace chooser_bench
