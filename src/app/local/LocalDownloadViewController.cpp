/*
 * Shows a notice and one button that opens the page made by LocalViewController::create(). The
 * constructor registers the action with the class, viewDidLoad aims the button at it, and a touch
 * pushes the new page. The selector string has to match in both places for the touch to arrive.
 */
#include "app/local/LocalDownloadViewController.h"

#include "app/local/LocalViewController.h"
#include "platform/ui/navigation_controller.h"

PLATFORM_DEFINE_CLASS(LocalDownloadViewController, NotBuiltPageController)

LocalDownloadViewController::LocalDownloadViewController() {
    static const bool once = [] {
        staticClass().add("openFolderScreen:", &LocalDownloadViewController::openFolderScreen);
        staticClass().declareConformance("AppViewControllerDelegate");
        return true;
    }();
    (void)once;
    setTitle("本地");
    setNotice("The local downloads page is not built yet.");
}

void LocalDownloadViewController::viewDidLoad() {
    NotBuiltPageController::viewDidLoad();
    const platform::Rect b = view()->bounds();
    // Centred across, 60 below the middle: a 1024 by 768 view gives x 392 and y 444.
    folderScreenButton_ = std::make_shared<platform::Button>(platform::Rect{b.width() / 2 - 120, b.height() / 2 + 60, 240, 48});
    folderScreenButton_->setTitle("本地视频", platform::kControlStateNormal);
    folderScreenButton_->setTitleColor(platform::Color::whiteColor(), platform::kControlStateNormal);
    folderScreenButton_->setBackgroundColor(platform::Color::hex(0x2f9be0));
    folderScreenButton_->setTag(9101);
    folderScreenButton_->addTarget(shared_from_this(), platform::Selector("openFolderScreen:"),
                                   platform::kControlEventTouchUpInside);
    view()->addSubview(folderScreenButton_);
}

void LocalDownloadViewController::openFolderScreen(const platform::Value &) {
    auto nav = navigationController();
    // Once another page is on top, a further tap is dropped, so quick taps don't stack a second
    // one.
    if (!nav || nav->topViewController().get() != this) return;
    nav->pushViewController(LocalViewController::create(), true);
}
