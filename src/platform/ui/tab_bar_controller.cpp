/*
 * Keeps a list of pages, the bar's buttons and the one visible page in step. A tap runs from the
 * button to buttonTapped, which marks the item and tells the delegate; the controller finds the
 * page at the same position and setSelectedViewController has showSelected swap the views. Because
 * items and pages are paired by index, setViewControllers and setTabBar both rebuild the bar's
 * items from controllers_ in order. Until the controller's view is loaded, a selection is only
 * recorded and marked on the bar, and loadView later puts the page and the bar in place.
 */
#include "platform/ui/tab_bar_controller.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gfx/context.h"
#include "platform/gfx/text.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(TabBarItem, "UITabBarItem", Object)
PLATFORM_DEFINE_CLASS_NAMED(TabBarButton, "UITabBarButton", Control)
PLATFORM_DEFINE_CLASS_NAMED(TabBar, "UITabBar", View)
PLATFORM_DEFINE_CLASS_NAMED(TabBarController, "UITabBarController", ViewController)

namespace {

std::mutex &hooksMutex() {
    // Built at the first call, so items created during static initialisation elsewhere can already
    // use it; the same holds for the hooks below.
    static std::mutex m;
    return m;
}
TabBarItem::SetterHooks &hooks() {
    static TabBarItem::SetterHooks h;
    return h;
}

void registerTabBarMethods() {
    // The static makes this run once, however many bars and controllers call it. The bar's
    // constructor calls it so that "buttonTapped:" is known before setItems makes it a button's
    // action.
    static const bool once = [] {
        TabBar::staticClass().add<TabBar>("buttonTapped:", &TabBar::buttonTapped);
        TabBarController::staticClass().declare("tabBar:didSelectItem:");
        return true;
    }();
    (void)once;
}

} // namespace

// ---- items ----

TabBarItem::TabBarItem(const std::string &title, ImagePtr image, int64_t tag) : tag_(tag) {
    // Goes through the setters, so an installed hook also receives the title and image given at
    // construction.
    setTitle(title);
    setImage(std::move(image));
}

void TabBarItem::setSetterHooks(SetterHooks h) {
    std::lock_guard<std::mutex> lock(hooksMutex());
    // Both hooks are replaced together; passing only one of them puts the other setter back to
    // storing.
    hooks() = std::move(h);
}

void TabBarItem::setTitle(const std::string &title) {
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that set another item's title or installed hooks would deadlock if the lock were
    // still held.
    std::function<void(TabBarItem &, const std::string &)> hook;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        hook = hooks().setTitle;
    }
    // With a hook in place title_ is left untouched, and a hook that calls setTitle comes back to
    // itself.
    if (hook) hook(*this, title);
    else title_ = title;
}

void TabBarItem::setImage(ImagePtr image) {
    std::function<void(TabBarItem &, const ImagePtr &)> hook;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        hook = hooks().setImage;
    }
    if (hook) hook(*this, image);
    else image_ = std::move(image);
}

// ---- the bar ----

void TabBarButton::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx || !item_) return;
    const Rect b = bounds();
    if (const auto &image = item_->image()) {
        const Size s = image->size();
        // Drawn at the image's own size, 3 pt from the top, and rounded down to a whole point: a
        // 25 wide image in a 64 wide slot starts at 19, not 19.5.
        image->drawInRect(*ctx, Rect{std::floor((b.size.width - s.width) / 2), 3, s.width, s.height});
    }
    if (!item_->title().empty()) {
        ctx->setFillColor(isSelected() ? Color::whiteColor() : Color::lightGrayColor());
        drawText(*ctx, item_->title(), Rect{0, b.size.height - 14, b.size.width, 14}, Font::systemFont(10),
                 LineBreakMode::TruncateTail, TextAlignment::Center);
    }
}

TabBar::TabBar() : TabBar(Rect{0, 0, 1024, kTabBarHeight}) {}

TabBar::TabBar(const Rect &frame) : View(frame) {
    registerTabBarMethods();
    setBackgroundColor(Color::white(0.1f));
}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool) {
    checkMainThread("TabBar::setItems");
    // Buttons are not reused: the old ones leave the bar before the list that holds them is
    // cleared.
    for (const auto &b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    items_ = std::move(items);
    // The selection survives only if the very same item object is in the new list.
    if (selected_ && std::find(items_.begin(), items_.end(), selected_) == items_.end()) selected_ = nullptr;
    // Throws if no shared_ptr owns the bar, so setItems cannot be called from a constructor, not
    // even with an empty list.
    auto self = shared_from_this();
    for (const auto &item : items_) {
        auto button = std::make_shared<TabBarButton>();
        button->item_ = item;
        button->setSelected(item == selected_);
        button->addTarget(self, Selector("buttonTapped:"), kControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(button);
    }
    // Called directly so that the buttons have their frames when this returns.
    layoutSubviews();
}

void TabBar::layoutSubviews() {
    View::layoutSubviews();
    if (buttons_.empty()) return;
    const Rect b = bounds();
    // Whole points, with the remainder left at the right end: five buttons on 1024 get 204 each
    // and leave 4. The check for no buttons above keeps this from dividing by zero.
    const CGFloat slot = std::floor(b.size.width / static_cast<CGFloat>(buttons_.size()));
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setFrame(Rect{slot * static_cast<CGFloat>(i), 0, slot, b.size.height});
}

void TabBar::setSelectedItem(const std::shared_ptr<TabBarItem> &item) {
    // An item that is not on this bar clears the selection, so setItems has to come before this
    // call.
    selected_ = item && std::find(items_.begin(), items_.end(), item) != items_.end() ? item : nullptr;
    for (const auto &b : buttons_) {
        b->setSelected(b->item_ == selected_);
        // The title's colour depends on the selection.
        b->setNeedsDisplay();
    }
}

void TabBar::buttonTapped(const Value &sender) {
    auto button = sender.objectAs<TabBarButton>();
    if (!button || !button->item_) return;
    // These references, and self below, keep the item and the bar alive while the delegate runs,
    // even if it replaces the items.
    auto item = button->item_;
    // Marked before the delegate hears of it, so selectedItem already gives the new item. A tap on
    // the selected item is reported again.
    setSelectedItem(item);
    auto self = std::static_pointer_cast<TabBar>(shared_from_this());
    tell<TabBarDelegate>(delegate_, Selector("tabBar:didSelectItem:"),
                         [&](TabBarDelegate &d) { d.tabBar_didSelectItem(*self, *item); });
}

// ---- the controller ----

const std::shared_ptr<TabBarItem> &ViewController::tabBarItem() {
    // Made when first asked for, with the title as it is at that moment.
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_, nullptr, 0);
    return tabBarItem_;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    // Starts at the parent and takes the nearest match, so a page nested inside other controllers
    // finds its tab bar controller too.
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto t = std::dynamic_pointer_cast<TabBarController>(p)) return t;
    return nullptr;
}

TabBarController::TabBarController() { registerTabBarMethods(); }

const std::shared_ptr<TabBar> &TabBarController::tabBar() {
    // Through setTabBar and not a plain assignment, so that the new bar gets its delegate, items
    // and selection.
    if (!bar_) setTabBar(std::make_shared<TabBar>());
    return bar_;
}

void TabBarController::setTabBar(const std::shared_ptr<TabBar> &bar) {
    // Null is ignored, so once there is a bar bar_ stays set.
    if (!bar || bar == bar_) return;
    if (bar_) bar_->removeFromSuperview();
    bar_ = bar;
    // A weak reference: the bar does not keep its controller alive. It is empty unless a
    // shared_ptr already owns the controller.
    bar_->setDelegate(weak_from_this());
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (const auto &vc : controllers_) items.push_back(vc->tabBarItem());
    bar_->setItems(std::move(items));
    if (auto vc = selectedViewController()) bar_->setSelectedItem(vc->tabBarItem());
    // With the view loaded, loadView skips the base call and just puts the new bar and the page in
    // place.
    if (isViewLoaded()) loadView();
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    // No selection is stored as the largest size_t, which fails this test and gives null.
    return selected_ < controllers_.size() ? controllers_[selected_] : nullptr;
}

Rect TabBarController::pageFrame() {
    const Rect b = view()->bounds();
    // The space above the bar: a view 768 high with a 49 high bar leaves 719.
    return Rect{0, 0, b.size.width, b.size.height - tabBar()->frame().size.height};
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
    checkMainThread("TabBarController::setViewControllers");
    // Taken before the list changes, since showSelected needs the old page to take its view down.
    auto from = selectedViewController();
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    // Only pages that leave and still have this parent are let go; one that another controller has
    // already taken keeps its new parent.
    for (const auto &vc : controllers_)
        if (std::find(vcs.begin(), vcs.end(), vc) == vcs.end() && vc->parentViewController() == self)
            vc->setParentViewController(nullptr);
    controllers_ = std::move(vcs);
    for (const auto &vc : controllers_) vc->setParentViewController(self);
    // The selected page is followed to its new position: with B selected, a new list of C, B
    // selects 1, while A, C selects 0. An empty list selects nothing.
    auto kept = std::find(controllers_.begin(), controllers_.end(), from);
    selected_ = controllers_.empty() ? static_cast<size_t>(-1)
                : kept != controllers_.end() ? static_cast<size_t>(kept - controllers_.begin())
                                             : 0;
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (const auto &vc : controllers_) items.push_back(vc->tabBarItem());
    tabBar()->setItems(std::move(items), animated);
    if (auto vc = selectedViewController()) bar_->setSelectedItem(vc->tabBarItem());
    if (isViewLoaded()) showSelected(from);
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController> &vc) {
    checkMainThread("TabBarController::setSelectedViewController");
    auto it = std::find(controllers_.begin(), controllers_.end(), vc);
    if (!vc || it == controllers_.end()) return;
    auto from = selectedViewController();
    selected_ = static_cast<size_t>(it - controllers_.begin());
    // The mark is set even when vc is already selected; only the view swap below is skipped then.
    tabBar()->setSelectedItem(vc->tabBarItem());
    if (isViewLoaded() && from != vc) showSelected(from);
}

void TabBarController::setSelectedIndex(size_t index) {
    if (index < controllers_.size()) setSelectedViewController(controllers_[index]);
}

// Matches by position and checks both lengths, since the bar's items can also be set directly and
// need not match the pages in number.
void TabBarController::tabBar_didSelectItem(TabBar &bar, TabBarItem &item) {
    const auto &items = bar.items();
    for (size_t i = 0; i < items.size() && i < controllers_.size(); ++i)
        if (items[i].get() == &item) {
            setSelectedViewController(controllers_[i]);
            return;
        }
}

void TabBarController::loadView() {
    // setTabBar calls this again on a loaded view, when the base must not run a second time.
    if (!isViewLoaded()) ViewController::loadView();
    const auto &v = view();
    const auto &bar = tabBar();
    const CGFloat h = bar->frame().size.height;
    bar->setFrame(Rect{0, v->bounds().size.height - h, v->bounds().size.width, h});
    // The flexible top margin keeps the bar at the bottom when the view changes height.
    bar->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin);
    v->addSubview(bar);
    if (auto vc = selectedViewController()) {
        const auto &page = vc->view();
        page->setFrame(pageFrame());
        page->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        // Index 0 puts the page beneath the bar.
        v->insertSubview(page, 0);
    }
}

// Puts the selected page's view in place of from's, with the appearance
// calls when the controller's view is in a window.
void TabBarController::showSelected(const std::shared_ptr<ViewController> &from) {
    auto to = selectedViewController();
    if (to == from) return;
    // Read once, so that each "will" call gets its "did" call even if a callback moves the view in
    // or out of a window.
    const bool visible = view()->window() != nullptr;
    if (visible) {
        if (to) to->viewWillAppear(false);
        if (from) from->viewWillDisappear(false);
    }
    // A page not yet loaded has nothing to remove, and a view that has since moved to another
    // parent is left there.
    if (from && from->isViewLoaded() && from->view()->superview() == view()) from->view()->removeFromSuperview();
    if (to) {
        const auto &page = to->view();
        // Set at every showing, since the view or the bar may have changed size while this page
        // was away.
        page->setFrame(pageFrame());
        page->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        view()->insertSubview(page, 0);
    }
    if (visible) {
        if (from) from->viewDidDisappear(false);
        if (to) to->viewDidAppear(false);
    }
}

} // namespace platform
