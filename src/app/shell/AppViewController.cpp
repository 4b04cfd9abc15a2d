/*
 * Shows the application's main screen: a container holding one page at a time, each in its own
 * navigation controller, above a bottom bar of buttons and channel segments. The channels come
 * from the logic through the protocol centre, with a built-in list when abroad, and their pictures
 * are taken from a cache folder first while newer ones are requested; the answers arrive in
 * rspChannelTitlePoster. Loading the view creates the pages, fills the bar, restores the last page
 * and only then posts the notice the application delegate waits for. Page changes go through
 * switchToPageCtrl, which also tells listeners which navigation controller comes and which goes.
 * Pages and badge numbers outlive the view, so a view loaded again can be filled from them.
 */
#include "app/shell/AppViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentMoreViewController.h"
#include "app/shell/CVSegmentTableViewController.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(AppViewController, platform::ViewController)

using platform::Button;
using platform::NavigationController;
using platform::Selector;
using platform::Value;
using platform::ViewController;

namespace {

constexpr double kPageFadeDuration = 0.25;

// Makes the methods callable by selector name, which the buttons' targets and the protocol
// centre's answers rely on. A name changed here has to change in the Selector texts too.
void registerAppViewControllerMethods() {
    static const bool once = [] {
        platform::Class &c = AppViewController::staticClass();
        c.add("onTabbarBtnClick:", &AppViewController::onTabbarBtnClick);
        c.add("onRcmmdButtonClick", &AppViewController::onRcmmdButtonClick);
        c.add("onTabbarSegmentClick:", &AppViewController::onTabbarSegmentClick);
        c.add("onTabbarSegmentChanged:", &AppViewController::onTabbarSegmentChanged);
        c.add("showLocalViewCtrl", &AppViewController::showLocalViewCtrl);
        c.add("resumeLastUIState", &AppViewController::resumeLastUIState);
        c.add("rspChannelTitlePoster:", &AppViewController::rspChannelTitlePoster);
        c.add("onCopyrightBtnClick:", &AppViewController::onCopyrightBtnClick);
        c.add("onGuideBtnClick:", &AppViewController::onGuideBtnClick);
        c.declare("popoverControllerShouldDismissPopover:");
        c.declare("popoverControllerDidDismissPopover:");
        return true;
    }();
    (void)once;
}

// The navigation controller travels as the notice's object, so a listener can tell which page is
// meant.
void postPageNotice(const char *name, const std::shared_ptr<NavigationController> &nav) {
    platform::NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<platform::Object>(nav));
}

} // namespace

AppViewController::AppViewController() : ViewController(std::optional<std::string>("AppView")) {
    registerAppViewControllerMethods();
    // An outlet is described by a pointer to a member, not by an object, so one registration on
    // the class serves every controller made later.
    static const bool outlets = [] {
        platform::Class &c = staticClass();
        c.outlet("rcmmdBtn", &AppViewController::rcmmdBtn_);
        c.outlet("shareBtn", &AppViewController::shareBtn_);
        c.outlet("nimboBtn", &AppViewController::nimboBtn_);
        c.outlet("localBtn", &AppViewController::localBtn_);
        c.outlet("channelTabbar", &AppViewController::channelTabbar_);
        c.outlet("vBottomFrame", &AppViewController::vBottomFrame_);
        c.outlet("container", &AppViewController::container_);
        c.outlet("localBadge", &AppViewController::localBadge_);
        c.outlet("shareBadge", &AppViewController::shareBadge_);
        return true;
    }();
    (void)outlets;
}

// Registration needs a shared pointer to the finished object, which a constructor cannot give. A
// controller made without create() is not registered here and gets no picture answers.
std::shared_ptr<AppViewController> AppViewController::create() {
    auto c = std::make_shared<AppViewController>();
    cv_protoRegHandlerOf(c, Selector("rspChannelTitlePoster:"));
    return c;
}

// The handler is taken off by its raw address, since a shared pointer to an object can no longer
// be had in its destructor.
AppViewController::~AppViewController() { cv_protoUnregHandlerOf(this, Selector("rspChannelTitlePoster:")); }

// ---- the channel list ----

const std::vector<AppViewController::Channel> &AppViewController::builtInChannels() {
    static const std::vector<Channel> list = {
        {"电影", "app_bottom_movie", "app_bottom_movie_clicked", std::nullopt},
        {"电视剧", "app_bottom_tv", "app_bottom_tv_clicked", std::nullopt},
        {"综艺", "app_bottom_variety", "app_bottom_variety_clicked", std::nullopt},
        {"动漫", "app_bottom_cartoon", "app_bottom_cartoon_clicked", std::nullopt},
        {"视频快报", "app_bottom_video", "app_bottom_video_clicked", std::nullopt},
        {"纪录片", "app_bottom_record", "app_bottom_record_clicked", std::nullopt},
    };
    return list;
}

// Each entry of the answer is an array: title, normal picture, selected picture and one further
// text. An empty answer gives the built-in list abroad and an empty list, hence no channels,
// elsewhere.
std::vector<AppViewController::Channel> AppViewController::channelList(bool *fromLogic) const {
    const Value answer = cv_protoCallGet(Selector("getChannelTitles:"), Value());
    std::vector<Channel> list;
    for (const Value &entry : answer.arrayValue())
        list.push_back({entry.at(0).stringValue(), entry.at(1).stringValue(), entry.at(2).stringValue(),
                        entry.at(3).stringValue()});
    // Set before the built-in list steps in, so it is false for that list: its pictures are plain
    // names, while those from the logic are treated as addresses.
    if (fromLogic) *fromLogic = !list.empty();
    if (list.empty() && abroad()) return builtInChannels();
    return list;
}

// ---- pages ----

bool AppViewController::abroad() {
    auto delegate = AppDelegate::shared();
    // Before the UI layer exists the answer is no, so the built-in list is not used then.
    return delegate && delegate->objUILayer() && delegate->objUILayer()->bIsInAbroad();
}

void AppViewController::refuse() { CVCommonKits::MessageBox(std::string(kAbroadRefusal)); }

void AppViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const std::vector<Channel> list = channelList();
    // The view can be loaded again after viewDidUnload; the pages already made are kept, and with
    // them what the user had open.
    if (channelCtrls_.empty()) createChannelPages(list, true);
    configChannelBar();
    if (!isFirstLaunch_) {
        resumeLastUIState();
    } else {
        const Value first = cv_protoCallGet(Selector("isFirstLaunch:"), Value());
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        // Reports the installation when the logic says so or when the flag of this name was never
        // set. The flag is saved before the report, so a later start reports again only if the
        // logic still answers yes.
        if (first.boolValue() || !defaults.boolForKey("guide_shown_3.11")) {
            defaults.setObject("guide_shown_3.11", Value(true));
            defaults.synchronize();
            ReportManager::sharedInstance()->reportAction(Value("ipadLumo_install"), Value());
        }
        resumeLastUIState();
        isFirstLaunch_ = false;
    }
    initPopoverViewController();
    // Posted last, because the delegate may act on a stored push payload at once and open a page,
    // which needs the bar, the pages and the selected page in place.
    platform::NotificationCenter::defaultCenter().post("ilmApplicationAlreayLanched");
}

void AppViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    rcmmdBtn_.reset();
    shareBtn_.reset();
    nimboBtn_.reset();
    localBtn_.reset();
    channelTabbar_.reset();
    vBottomFrame_.reset();
    localBadge_.reset();
    shareBadge_.reset();
    container_.reset();
}

// ---- switching ----

bool AppViewController::popToRootViewControllerIfNeed(const std::shared_ptr<ViewController> &page, bool animated) {
    if (!page) return false;
    if (page->conformsTo("AppViewControllerDelegate"))
        if (auto *veto = dynamic_cast<AppViewControllerDelegate *>(page.get()))
            if (!veto->shouldPopToRootViewController(*this)) return false;
    auto nav = page->navigationController();
    return nav && !nav->popToRootViewControllerAnimated(animated).empty();
}

void AppViewController::switchToPageCtrl(const std::shared_ptr<ViewController> &page, bool animated) {
    if (!page) return;
    if (page == selectedPageCtrl_) {
        auto nav = page->navigationController();
        // A tap on the page already shown goes back to its first screen. The tests run from left
        // to right: front() is valid only once the list is known not to be empty, and the notice
        // goes out only after a pop that happened.
        if (nav && !nav->viewControllers().empty() && nav->viewControllers().front() != nav->topViewController() &&
            popToRootViewControllerIfNeed(page, true))
            postPageNotice("ilmddfan", nav);
        return;
    }
    auto old = selectedPageCtrl_;
    // Changed before any animation starts, so a second tap during the fade is compared with the
    // new page and not the old one.
    selectedPageCtrl_ = page;
    auto oldNav = old ? old->navigationController() : nullptr;
    auto newNav = page->navigationController();
    // A view that was never loaded is not on screen; asking for it here would load it only to
    // remove it.
    if (oldNav && oldNav->isViewLoaded()) {
        std::weak_ptr<platform::Object> weak = weak_from_this();
        // Holds the old page and its navigation controller strongly, so both live to the end of
        // the fade, but this controller weakly. If it has gone, the view is still removed and the
        // notice still sent, and only the pop is left out.
        auto leave = [weak, old, oldNav] {
            auto self = std::static_pointer_cast<AppViewController>(weak.lock());
            oldNav->view()->removeFromSuperview();
            // Popped once the view is off the screen and without animation, so the user does not
            // see the old page jump back to its first screen.
            if (self) self->popToRootViewControllerIfNeed(old, false);
            postPageNotice("ilmddfan", oldNav);
        };
        if (!animated) {
            leave();
        } else {
            auto oldView = oldNav->view();
            platform::View::animateWithDuration(
                kPageFadeDuration, [oldView] { oldView->setAlpha(0); }, [leave](bool) { leave(); });
        }
    }
    if (!newNav) return;
    const auto &view = newNav->view();
    // Sized at each entry, since the container may have changed while the page was away. Without a
    // container the frame is empty and the view is not added at all.
    view->setFrame(container_ ? container_->bounds() : platform::Rect{});
    postPageNotice("ilmvwaian", newNav);
    if (!animated) {
        // An earlier animated switch may have left this view at alpha 0 when it went out; without
        // this line it would come back invisible.
        view->setAlpha(1);
        if (container_) container_->addSubview(view);
    } else {
        // Made transparent before it is added, or the page would flash at full strength before
        // fading in.
        view->setAlpha(0);
        if (container_) container_->addSubview(view);
        platform::View::animateWithDuration(kPageFadeDuration, [view] { view->setAlpha(1); });
    }
}

void AppViewController::deselectButtons() {
    for (const auto &b : {rcmmdBtn_, shareBtn_, nimboBtn_, localBtn_})
        if (b) b->setSelected(false);
}

void AppViewController::fadeBottomBar() { cv_applyFadeAnimationWithKey(vBottomFrame_.get(), "CVFade"); }

void AppViewController::onTabbarSegmentClick(const Value &sender) { onTabbarSegmentChanged(sender); }

// Maps a channel to its place in the bar, leaving out the last visible segment. With 6 visible,
// channels 0 to 4 keep their number and channel 5 goes to segment 6, so segment 5 gets no channel.
int AppViewController::segmentOfChannel(int channelIndex) const {
    const int visible = channelTabbar_ ? channelTabbar_->visibleButtonCounts() : 0;
    return channelIndex < visible - 1 ? channelIndex : channelIndex + 1;
}

void AppViewController::swithToChannel(int32_t channelIndex) {
    if (channelIndex < 0 || static_cast<size_t>(channelIndex) >= channelCtrls_.size()) return;
    if (channelTabbar_) channelTabbar_->switchToSegmentIndex(channelIndex);
}

// Takes the same path as a tap on the local button, with that button as the sender, so the
// selection and the page change together.
void AppViewController::showLocalViewCtrl() { onTabbarBtnClick(Value(localBtn_)); }

void AppViewController::setTabbarHidden(bool hidden) {
    // Remembered even when the bar is not loaded, so the wish is not lost with the view.
    tabbarHidden_ = hidden;
    if (vBottomFrame_) vBottomFrame_->setHidden(hidden);
}

// ---- the channel bar ----

namespace {

// The last path component of an address ("" for an empty one).
std::string appViewLastPathComponent(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

} // namespace

// With the folder "/tmp/" and an address ending in "/x/movie.png" the result is
// "/tmp/channel/movie.png". Only the last component counts, so two addresses that end in the same
// name share one cache file.
std::string AppViewController::channelIconCachePath(const std::string &url) {
    // A null folder is turned into "", since building a string from a null pointer is undefined.
    std::string folder = cv_get_temporary_path() ? cv_get_temporary_path() : "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/channel/" + appViewLastPathComponent(url);
}

void AppViewController::configChannelBar() {
    bool fromLogic = false;
    const std::vector<Channel> list = channelList(&fromLogic);
    if (auto bar = channelTabbar_) {
        bar->setSegmentWidth(92.0f);
        bar->setTitleColor(platform::Color::white(116.0f / 255.0f, 1.0f));
        bar->setSelectedTitleColor(platform::Color::whiteColor());
        bar->setFontSize(18.0f);
        bar->setShowMoreArrow(false);
        bar->setArrowGap(22.0f);
        bar->setNumberOfSegments(static_cast<int>(list.size()));
        bar->setClipsToBounds(true);
        bar->setAnimatedSlided(false);
        for (size_t i = 0; i < list.size(); ++i) {
            const Channel &c = list[i];
            // segmentOfChannel asks the bar for its number of visible buttons, so this loop has to
            // stay below the lines that set the segments' width and number.
            const int s = segmentOfChannel(static_cast<int>(i));
            // An address from the logic is cut to its last component, which serves as the name of
            // the bundled picture shown until a downloaded one is there.
            const std::string normalName = fromLogic ? appViewLastPathComponent(c.normalImage) : c.normalImage;
            const std::string selectedName = fromLogic ? appViewLastPathComponent(c.selectedImage) : c.selectedImage;
            auto normal = initChannelBarImage(c.normalImage, normalName, s, false);
            auto selected = initChannelBarImage(c.selectedImage, selectedName, s, true);
            bar->setImage_selectedImage_withTitle_forSegmentAtIndex(normal, selected, c.title, s);
        }
        bar->requestLayout();
    }
    cv_applyDefaultShadow(localBadge_.get());
    cv_applyDefaultShadow(shareBadge_.get());
    // The numbers may have been set before the view was loaded, and buttons from a fresh load do
    // not know them; setting the stored values again brings the badges up to date.
    setLocalBadgeNumber(localBadgeNumber_);
    setShareBadgeNumber(shareBadgeNumber_);
}

// Gives the cached file first, then the bundled picture, and nullptr when there is neither. The
// request carries the segment and the state, which come back in the answer and tell
// rspChannelTitlePoster where the picture belongs.
platform::ImagePtr AppViewController::initChannelBarImage(const std::string &url, const std::string &defaultImage,
                                                          int index, bool selected) {
    if (!url.empty()) {
        auto cached = platform::Image::withContentsOfFile(channelIconCachePath(url));
        // Asked in every case: a newer picture replaces the cached one
        // through the answer.
        cv_protoCallReq(Selector("requestChannelTitlePoster:"),
                        Value(platform::Array{Value(url), Value(index), Value(selected)}));
        if (cached) return cached;
    }
    return defaultImage.empty() ? nullptr : cv_imageNamed(defaultImage);
}

void AppViewController::rspChannelTitlePoster(const Value &answer) {
    // The answer is an array of segment, selected state, result and file path, where a result
    // other than 0 is dropped. For example 6, true, 0 and a path set the selected picture of
    // segment 6.
    if (!answer.isArray() || answer.arrayValue().size() < 4 || answer.at(2).intValue() != 0) return;
    auto image = platform::Image::withContentsOfFile(answer.at(3).stringValue());
    // A file that cannot be read leaves the present picture in place, and the bar may have been
    // unloaded between the request and its answer.
    if (!image || !channelTabbar_) return;
    const int segment = static_cast<int>(answer.at(0).intValue());
    if (answer.at(1).boolValue()) channelTabbar_->setImage_selectedImage_forSegmentAtIndex(nullptr, image, segment);
    else channelTabbar_->setImage_selectedImage_forSegmentAtIndex(image, nullptr, segment);
}

// ---- badges ----

namespace {

// 0 and negative numbers hide the badge, 1 to 99 are shown as they are, and 100 or more become
// "99+" so that the text stays within the button.
void applyAppViewBadge(const std::shared_ptr<Button> &badge, int32_t n) {
    if (!badge) return;
    if (n >= 100) {
        badge->setHidden(false);
        badge->setTitle(std::string("99+"), platform::kControlStateNormal);
    } else if (n < 1) {
        badge->setHidden(true);
    } else {
        badge->setHidden(false);
        badge->setTitle(std::to_string(n), platform::kControlStateNormal);
    }
}

} // namespace

void AppViewController::setLocalBadgeNumber(int32_t n) {
    // Stored first, so the number is kept while there is no badge button and configChannelBar can
    // apply it later.
    localBadgeNumber_ = n;
    applyAppViewBadge(localBadge_, n);
}

void AppViewController::setShareBadgeNumber(int32_t n) {
    shareBadgeNumber_ = n;
    applyAppViewBadge(shareBadge_, n);
}

// ---- the version button, the More popover ----

void AppViewController::initPopoverViewController() {
    auto list = std::make_shared<CVSegmentTableViewController>();
    popover_ = std::make_shared<platform::PopoverController>(list);
    popover_->setPopoverContentSize({100, 132});
    // Passed weakly, because this controller owns the popover and a strong reference back would
    // keep both alive for good.
    popover_->setDelegate(weak_from_this());
}

void AppViewController::showPopoverViewController(int segment) {
    if (!popover_) return;
    // The same call closes an open popover, so a second tap on the segment acts as a switch.
    if (popover_->isPopoverVisible()) {
        popover_->dismissPopoverAnimated(true);
        return;
    }
    auto button = channelTabbar_ ? channelTabbar_->segmentAtIndex(segment) : nullptr;
    if (!button) return;
    // A button was found, which proves that the bar exists and may be dereferenced. The button's
    // frame is given together with the bar as the view it is measured in.
    popover_->presentPopoverFromRect(button->frame(), *channelTabbar_, platform::kPopoverArrowDirectionAny, true);
}

const std::shared_ptr<CVSegmentMoreViewController> &AppViewController::segmentMoreViewController() {
    // Made at the first request and then kept, so later calls give the same controller and its
    // state.
    if (!segmentMoreViewController_) segmentMoreViewController_ = std::make_shared<CVSegmentMoreViewController>();
    return segmentMoreViewController_;
}

// ---- the guide pictures ----

void AppViewController::showGuidePostersOnFirstLaunch() {
    const platform::Rect b = view()->bounds();
    const float w = b.size.width, h = b.size.height;
    auto scroll = std::make_shared<platform::ScrollView>(platform::Rect{0, 0, w, h});
    scroll->setContentSize({2 * w, h});
    scroll->setPagingEnabled(true);
    scroll->setAlwaysBounceHorizontal(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setBounces(false);
    for (int n = 1; n <= 2; ++n) {
        auto picture = std::make_shared<platform::ImageView>(platform::Image::named("guide" + std::to_string(n) + ".jpg"));
        // Image views ignore touches by default, and so would a button placed inside one; without
        // this the finish button could not be pressed.
        picture->setUserInteractionEnabled(true);
        picture->setFrame({w * static_cast<float>(n - 1), 0, w, h});
        scroll->addSubview(picture);
        // Only the second, last picture carries the button, so the user has to page through to it.
        if (n != 2) continue;
        auto normal = cv_imageNamed("guide_finish_btn");
        // A missing picture gives a size of zero instead of a null access, and the button then has
        // no area.
        const platform::Size size = normal ? normal->size() : platform::Size{};
        auto finish = std::make_shared<Button>(platform::Rect{0, 0, size.width / 2, size.height / 2});
        // Drawn over the whole button, at half the picture's size.
        finish->setBackgroundImage(normal, platform::kControlStateNormal);
        finish->setBackgroundImage(cv_imageNamed("guide_finish_btn_clicked"), platform::kControlStateHighlighted);
        // Measured inside the second picture and not in the scroll view, hence w - 20 and not 2 *
        // w - 20. The button's right edge ends 20 from the picture's edge and its bottom 30 above
        // it.
        setRight(*finish, w - 20);
        setBottom(*finish, h - 30);
        finish->addTarget(shared_from_this(), Selector("onGuideBtnClick:"), platform::kControlEventTouchUpInside);
        picture->addSubview(finish);
    }
    view()->addSubview(scroll);
    guide_ = scroll;
}

void AppViewController::onGuideBtnClick(const Value &sender) {
    // Finds the scroll view by climbing from the button over its picture, so this depends on the
    // nesting built in showGuidePostersOnFirstLaunch. Another sender, or a button outside that
    // nesting, does nothing.
    auto button = sender.objectAs<Button>();
    auto picture = button ? button->superview() : nullptr;
    auto scroll = picture ? picture->superview() : nullptr;
    if (!scroll) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::View::animateWithDuration(
        0.3, [scroll] { scroll->setAlpha(0); },
        [scroll, weak](bool) {
            // Removed only after the fade has ended, and the last page is restored after that. The
            // scroll view is held strongly for the animation, the controller weakly, so the guide
            // still goes if the controller has gone.
            scroll->removeFromSuperview();
            if (auto self = std::static_pointer_cast<AppViewController>(weak.lock())) self->resumeLastUIState();
        });
}
