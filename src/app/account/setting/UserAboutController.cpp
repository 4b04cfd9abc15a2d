/*
 * Switches between three bundled HTML pages by swapping their views inside one controller.
 * viewDidLoad builds all the pages up front and selects the first; each button then goes through
 * select, which marks the buttons, shows the page and reports the click. The page index ties
 * everything together: the same 0 to 2 picks the table row, the button and the entry in ctrls_.
 */
#include "app/account/setting/UserAboutController.h"

#include "app/account/More/AppHelpPage.h"
#include "logic/ReportManager.h"
#include "widgets/UIView+CVUI.h"

PLATFORM_DEFINE_CLASS(UserAboutController, platform::ViewController)

using platform::Value;

namespace {

struct UserAboutPage {
    const char *file;
    bool versionQuery;
    const char *clickId;
};
// The row order is the page index, so it must match the button order in select.
constexpr UserAboutPage kUserAboutPages[] = {
    {"about-version.html", true, "new_version_character_button"},
    {"about-help.html", true, "about_lumo_button"},
    {"about-declare.html", false, "declare_button"},
};

// The outlets are registered through a static member because this free function can't name the
// private button fields.
void registerUserAboutMethods() {
    static const bool once = [] {
        platform::Class &c = UserAboutController::staticClass();
        UserAboutController::registerOutlets(c);
        c.add<UserAboutController>("newVersionClicked:", &UserAboutController::newVersionClicked);
        c.add<UserAboutController>("lumoClicked:", &UserAboutController::lumoClicked);
        c.add<UserAboutController>("lawClicked:", &UserAboutController::lawClicked);
        return true;
    }();
    (void)once;
}

} // namespace

UserAboutController::UserAboutController() { registerUserAboutMethods(); }

UserAboutController::~UserAboutController() { ctrls_.clear(); }

void UserAboutController::registerOutlets(platform::Class &c) {
    c.outlet("versionBtn", &UserAboutController::versionBtn_);
    c.outlet("lumoBtn", &UserAboutController::lumoBtn_);
    c.outlet("lawBtn", &UserAboutController::lawBtn_);
}

std::string UserAboutController::pageAddress(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kUserAboutPages))) return {};
    return appHelpPageAddress(kUserAboutPages[index].file, kUserAboutPages[index].versionQuery);
}

// Any index other than 0 or 1, negative ones included, falls back to the third row, so the table
// is never read out of bounds.
std::string UserAboutController::clickIdOf(int index) {
    return index == 0 || index == 1 ? kUserAboutPages[index].clickId : kUserAboutPages[2].clickId;
}

void UserAboutController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Clearing first keeps a second load, after an unload, from appending three more pages. The
    // closing select(0) also reports a click for the first page, though no button was pressed.
    ctrls_.clear();
    for (int i = 0; i < static_cast<int>(std::size(kUserAboutPages)); ++i) {
        ctrls_.push_back(makeAppHelpPage(pageAddress(i)));
    }
    select(0);
}

void UserAboutController::viewDidUnload() {
    ViewController::viewDidUnload();
    versionBtn_.reset();
    lumoBtn_.reset();
    lawBtn_.reset();
}

bool UserAboutController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// There is no check for the current page: pressing the selected button again shows its page anew
// and reports another click.
void UserAboutController::select(int index) {
    if (versionBtn_) versionBtn_->setSelected(index == 0);
    if (lumoBtn_) lumoBtn_->setSelected(index == 1);
    if (lawBtn_) lawBtn_->setSelected(index == 2);
    onBtnTypeChanged(index);
}

void UserAboutController::newVersionClicked(const Value &) { select(0); }
void UserAboutController::lumoClicked(const Value &) { select(1); }
void UserAboutController::lawClicked(const Value &) { select(2); }

void UserAboutController::onBtnTypeChanged(int index) {
    showMorePageAtIndex(index);
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value("about")}), Value(),
                                                 Value(clickIdOf(index)));
}

void UserAboutController::showMorePageAtIndex(int index) {
    for (const auto &page : ctrls_)
        if (page->isViewLoaded()) page->view()->removeFromSuperview();
    // An index out of range leaves the area empty, as the old page is already removed.
    if (index < 0 || index >= static_cast<int>(ctrls_.size())) return;
    const auto &page = ctrls_[index];
    page->setBackBtnHidden(true);
    const platform::Rect bounds = view()->bounds();
    // In bounds of 800 by 600 the page is 797 by 510: it reaches the right edge at 800 and ends at
    // 595, 5 points above the bottom.
    page->view()->setFrame({3, 85, bounds.size.width - 3, bounds.size.height - 90});
    view()->addSubview(page->view());
    cv_applyFadeAnimationWithKey(view().get(), "CVFade");
}
