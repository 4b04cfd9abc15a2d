// Choosing an item of the movie list and opening it by its action: in the
// player, in the in-app web page or outside the application.
#include "app/browse/MovieListViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CVAssist/CVReporter.h"
#include "platform/ui/application.h"


namespace {

bool movieOpenAddressEmpty(const LMString &address) { return !address || address->empty(); }

// A text of the play arrays: the item's text, or "" when it has none, so
// that an array keeps all its elements.
platform::Value movieOpenText(const LMString &s) { return platform::Value(s ? *s : std::string()); }

bool movieOpenEndsWithXml(const std::string &address) {
    static const std::string kXml = ".xml";
    return address.size() >= kXml.size() && address.compare(address.size() - kXml.size(), kXml.size(), kXml) == 0;
}

// The online-title play array: type 0, the title, its first episode, the
// detail address, name, brief and poster, no detail session, no VIP rights,
// and recorded in the play history.
platform::Value movieOpenOnlineTitleArray(const MovieData &movie) {
    return platform::Value(platform::Array{platform::Value(0), platform::Value(movie.movieId()), platform::Value(0), movieOpenText(movie.detailUrl()),
                                 movieOpenText(movie.name()), movieOpenText(movie.breif()), movieOpenText(movie.thumbnailPath()),
                                 platform::Value(0), platform::Value(0), platform::Value(1)});
}

void movieOpenPlay(const platform::Value &params) {
    auto app = AppDelegate::shared();
    if (auto player = app ? app->objPlayerLayer() : nullptr) player->playVideo(params, nullptr);
}

} // namespace

void MovieListViewController::handleMovieDataSelected_navi(const std::shared_ptr<MovieData> &movie,
                                                           const std::shared_ptr<platform::NavigationController> &navi) {
    if (!movie) return;
    const int32_t action = movie->action();
    if (action == 4) {
        const LMString &address = movie->detailUrl();
        if (movieOpenAddressEmpty(address)) return;
        if (movieOpenEndsWithXml(*address)) movieOpenPlay(movieOpenOnlineTitleArray(*movie));
        else movieOpenPlay(platform::Value(platform::Array{platform::Value(5), platform::Value(*address), movieOpenText(movie->name())}));
    } else if (action == 2 || action == 3) {
        const LMString address = movie->actionUrl();
        if (movieOpenAddressEmpty(address)) return;
        platform::Application::sharedApplication()->openURL(*address);
    } else if (action == 1) {
        const LMString address = movie->actionUrl();
        if (movieOpenAddressEmpty(address)) return;
        auto page = CVWebViewController::initWithURL(*address);
        page->setCanGoBack(false);
        page->setHideAppTabbarWhenAppear(true);
        page->setNeedLoading(true);
        if (movie->isAds()) {
            page->setTopBarStyle(2);
            page->setTitle(movieOpenText(movie->name()).stringValue());
        }
        if (navi) navi->pushViewController(page, true);
    } else {
        if (movieOpenAddressEmpty(movie->detailUrl())) return;
        movieOpenPlay(movieOpenOnlineTitleArray(*movie));
    }
}

void MovieListViewController::handleMovieDataSelected(const std::shared_ptr<MovieData> &movie) {
    if (!movie) return;
    const auto me = shared_from_this();
    std::shared_ptr<platform::NavigationController> navi;
    if (auto parent = parent_.lock())
        if (auto *delegate = dynamic_cast<MovieListViewDelegate *>(parent.get())) navi = delegate->navigationController();
    handleMovieDataSelected_navi(movie, navi);
    if (!movie->isAds()) return;
    // The click report: "", the other report address, "" (a list that ends
    // where the address is not set).
    platform::Array report{platform::Value("")};
    if (const LMString &other = movie->adsOtherReportUrl()) {
        report.push_back(platform::Value(*other));
        report.push_back(platform::Value(""));
    }
    cv_reportCVAction_Ads(me, 0, platform::Value(std::move(report)));
}

void MovieListViewController::selectMovieData(const std::shared_ptr<MovieData> &movie) {
    if (!movie) return;
    const auto me = shared_from_this();
    if (platform::tell<MovieListViewDelegate>(parent_, platform::Selector("movieListCtrl:movieDidSelected:"),
                                              [&](MovieListViewDelegate &d) { d.movieListCtrl_movieDidSelected(*this, movie); }))
        return;
    platform::Array names;
    if (const LMString &name = movie->name()) names.push_back(platform::Value(*name));
    cv_reportCVAction_paramInfo(me, 0, platform::Value(std::move(names)));
    handleMovieDataSelected(movie);
}
