#include "app/account/More/MoreViewController.h"

#include "app/account/More/AppHelpPage.h"
#include "app/account/More/FeedbackViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/UILayer.h"
#include "platform/gfx/image.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(MoreViewController, platform::ViewController)

using platform::Value;

namespace {

struct MoreTab {
    const char *title;
    const char *file; // nullptr for the feedback form
    bool versionQuery;
};
constexpr MoreTab kMoreTabs[] = {
    {"关于CorvaneLumo", "about-lm.html", true},
    {"版本新特性", "about-version.html", true},
    {"使用帮助", "about-help.html", false},
    {"问题反馈", nullptr, false},
    {"免责声明", "about-declare.html", false},
};

void registerMoreMethods() {
    static const bool once = [] {
        platform::Class &c = MoreViewController::staticClass();
        MoreViewController::registerOutlets(c);
        c.add<MoreViewController>("onCancelBtnPressed:", &MoreViewController::onCancelBtnPressed);
        c.add<MoreViewController>("onTabbarSegmentChanged:", &MoreViewController::onTabbarSegmentChanged);
        return true;
    }();
    (void)once;
}

} // namespace

MoreViewController::MoreViewController() { registerMoreMethods(); }

MoreViewController::~MoreViewController() { ctrls_.clear(); }

void MoreViewController::registerOutlets(platform::Class &c) { c.outlet("tabbar", &MoreViewController::tabbar_); }

const std::vector<std::string> &MoreViewController::tabTitles() {
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> t;
        for (const MoreTab &tab : kMoreTabs) t.emplace_back(tab.title);
        return t;
    }();
    return titles;
}

std::string MoreViewController::tabAddress(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kMoreTabs)) || !kMoreTabs[index].file) return {};
    return appHelpPageAddress(kMoreTabs[index].file, kMoreTabs[index].versionQuery);
}

std::shared_ptr<FeedbackViewController> MoreViewController::feedback() const {
    return ctrls_.size() > kFeedbackTab ? std::dynamic_pointer_cast<FeedbackViewController>(ctrls_[kFeedbackTab])
                                        : nullptr;
}

void MoreViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto &titles = tabTitles();
    if (tabbar_) {
        tabbar_->setSegmentWidth(80);
        tabbar_->setBackgroundColor(platform::Color::clearColor());
        tabbar_->setSelectedTitleColor(platform::Color::whiteColor());
        tabbar_->setDivisionImage(platform::Image::named("tab_btn_split_line"));
        tabbar_->setMaxVisibleSegmnetNumber(5);
        tabbar_->setNumberOfSegments(static_cast<int>(titles.size()));
        tabbar_->setShowMoreArrow(false);
        tabbar_->setSegmentMargin(6);
        // A tab as wide as its title needs, at least 80: the about tab's
        // title (the product's name) is longer than 80 points at this size.
        tabbar_->setSegmentSizeIsEqual(false);
    }
    ctrls_.clear();
    for (int i = 0; i < static_cast<int>(titles.size()); ++i) {
        if (tabbar_) {
            tabbar_->setImage(nullptr, platform::Image::named("tab_btn_down"), titles[i], static_cast<unsigned>(i));
            if (auto segment = tabbar_->segmentAtIndex(i)) segment->titleLabel()->setFont(platform::Font::systemFont(13));
        }
        if (i == kFeedbackTab) {
            auto form = FeedbackViewController::create();
            setTop(*form->view(), kContentTop);
            ctrls_.push_back(form);
            continue;
        }
        auto page = makeAppHelpPage(tabAddress(i));
        // Sized for the content area at once: the page is laid out at the
        // width its view has when the file arrives.
        page->view()->setFrame(contentArea());
        ctrls_.push_back(page);
    }
    if (tabbar_) {
        const platform::Point centre = tabbar_->center();
        tabbar_->requestLayout();
        tabbar_->setCenter(centre);
        // A change of selection sends the strip's value-changed action,
        // which shows the first page.
        tabbar_->setSelectedSegmentIndex(0);
    }
}

platform::Rect MoreViewController::contentArea() {
    const platform::Rect bounds = view()->bounds();
    return {0, kContentTop, bounds.size.width, bounds.size.height - kContentTop};
}

void MoreViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    tabbar_.reset();
}

void MoreViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // The form's view lives inside this page's: the form keeps what was
    // typed when the page goes.
    if (auto form = feedback(); form && form->isViewLoaded()) form->viewDidDisappear(animated);
}

bool MoreViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void MoreViewController::onCancelBtnPressed(const Value &) {
    if (auto delegate = AppDelegate::shared(); delegate && delegate->objUILayer())
        delegate->objUILayer()->dismissModalFormSheetAnimated(true);
}

void MoreViewController::onTabbarSegmentChanged(const Value &) {
    if (tabbar_) showMorePageAtIndex(tabbar_->selectedSegmentIndex());
}

void MoreViewController::showMorePageAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(ctrls_.size())) return;
    auto form = feedback();
    if (index != kFeedbackTab) {
        if (form) {
            if (form->txtfQQ()) form->txtfQQ()->resignFirstResponder();
            if (form->txtfEmail()) form->txtfEmail()->resignFirstResponder();
            if (form->txtfDescribe()) form->txtfDescribe()->resignFirstResponder();
        }
        if (auto page = std::dynamic_pointer_cast<CVWebViewController>(ctrls_[index])) page->setBackBtnHidden(true);
    }
    // The form's view leaves when another page is shown: it is told that it
    // disappeared, so that what was typed is kept.
    if (shownIndex_ == kFeedbackTab && index != kFeedbackTab && form && form->isViewLoaded())
        form->viewDidDisappear(false);
    // The web pages are clear: a page shown earlier would show through the
    // one shown now, so only the chosen page stays in the content area.
    for (const auto &other : ctrls_)
        if (other->isViewLoaded() && other->view()->superview() == view()) other->view()->removeFromSuperview();
    const auto &page = ctrls_[index];
    const auto &pageView = page->view();
    pageView->setFrame(contentArea());
    view()->addSubview(pageView);
    shownIndex_ = index;
    cv_applyFadeAnimationWithKey(pageView.get(), "CVFade");
}
