/*
 * Keeps the details of a title to share and shows a sheet saying that sharing is not built.
 * loadView hands the stored title to the sheet, so initMovieInfo has to be called before the view
 * loads for the title to reach it.
 */
#include "app/account/WeiBoViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/NotBuiltPage.h"
#include "app/shell/UILayer.h"

PLATFORM_DEFINE_CLASS(WeiBoViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

WeiBoViewController::WeiBoViewController() {
    // One entry for the whole class, made by the first page constructed.
    static const bool once = [] {
        WeiBoViewController::staticClass().add<WeiBoViewController>("closeButtonClick:",
                                                                    &WeiBoViewController::closeButtonClick);
        return true;
    }();
    (void)once;
}

// A static factory despite its name: each call returns a new page, already owned by the shared
// pointer that shared_from_this in loadView requires.
std::shared_ptr<WeiBoViewController> WeiBoViewController::initWithNibName(const std::string &nibName) {
    auto panel = std::make_shared<WeiBoViewController>();
    panel->setNibName(nibName);
    return panel;
}

void WeiBoViewController::initMovieInfo(const std::string &title, const std::string &intro,
                                        const std::string &posterPath, const std::string &playUrl, bool isLocal) {
    title_ = title;
    intro_ = intro;
    posterPath_ = posterPath;
    playUrl_ = playUrl;
    isLocal_ = isLocal;
}

void WeiBoViewController::loadView() {
    setView(makeNotBuiltSheet(title_, std::string("Sharing is not built yet."), shared_from_this(), closeButton_));
}

void WeiBoViewController::closeButtonClick(const Value &) {
    closeNotBuiltSheet(*this);
}
