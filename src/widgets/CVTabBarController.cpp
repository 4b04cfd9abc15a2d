/*
 * Runs a tab bar whose item pictures and titles are its own views laid over the platform's
 * buttons. Adding and removing tabs only edits three lists that share one index: page, unselected
 * picture name and selected picture name. refreshView hands the pages to the base class and
 * rebuilds the views from those lists, so added or removed tabs show after the next call of it.
 * Between rebuilds a selection swaps pictures in the existing views, finding the previous tab
 * through an index that all controllers share.
 */
#include "widgets/CVTabBarController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/navigation_controller.h"
#include "widgets/UIView+CVUI.h"

using platform::CGFloat;
using platform::ViewController;

PLATFORM_DEFINE_CLASS(CVTabBarController, platform::TabBarController)

namespace {

platform::ImagePtr tabItemPicture(const std::string &name) {
    return name.empty() ? nullptr : platform::Image::named(name);
}

// A tab's title: its own, else a navigation tab's first page's.
std::string tabItemTitle(const ViewController &vc) {
    if (!vc.title().empty()) return vc.title();
    if (auto nav = dynamic_cast<const platform::NavigationController *>(&vc))
        if (!nav->viewControllers().empty()) return nav->viewControllers().front()->title();
    return "";
}

} // namespace

CVTabBarController::CVTabBarController() {
    static const bool once = [] {
        staticClass().declare("tabBar:didSelectItem:");
        return true;
    }();
    (void)once;
}

void CVTabBarController::initWithCoder(const platform::LayoutNode &node) {
    TabBarController::initWithCoder(node);
    listsMade_ = true;
}

int CVTabBarController::indexOf(const std::shared_ptr<ViewController> &vc) const {
    auto it = std::find(marCtrls_.begin(), marCtrls_.end(), vc);
    return it == marCtrls_.end() || !vc ? -1 : static_cast<int>(it - marCtrls_.begin());
}

int CVTabBarController::addViewController(const std::shared_ptr<ViewController> &vc, const std::string *imgUnselected,
                                          const std::string *imgSelected) {
    if (!listsMade_ || !vc) return -1;
    const std::string unsel = imgUnselected ? *imgUnselected : "";
    const std::string sel = imgSelected ? *imgSelected : "";
    if (int i = indexOf(vc); i >= 0) {
        setViewController(vc, unsel, sel);
        return i;
    }
    marCtrls_.push_back(vc);
    // The three lists grow together here and shrink together in removeViewController; an entry
    // missing from one would give later tabs another tab's picture.
    marUnselImages_.push_back(unsel);
    marSelImages_.push_back(sel);
    return static_cast<int>(marCtrls_.size()) - 1;
}

// Later tabs move down one index. The item views stay as they are until refreshView, so for a
// while there may be more views than tabs.
void CVTabBarController::removeViewController(const std::shared_ptr<ViewController> &vc) {
    const int i = indexOf(vc);
    if (i < 0) return;
    marCtrls_.erase(marCtrls_.begin() + i);
    marUnselImages_.erase(marUnselImages_.begin() + i);
    marSelImages_.erase(marSelImages_.begin() + i);
}

void CVTabBarController::setViewController(const std::shared_ptr<ViewController> &vc, const std::string &imgUnselected,
                                           const std::string &imgSelected) {
    const int i = indexOf(vc);
    if (i < 0) return;
    // Changes the names only; a view already built keeps its picture until refreshView or a
    // selection sets it again.
    marUnselImages_[static_cast<size_t>(i)] = imgUnselected;
    marSelImages_[static_cast<size_t>(i)] = imgSelected;
}

void CVTabBarController::refreshView() {
    view();
    TabBarController::setViewControllers(marCtrls_, false);
    for (const auto &v : marCustomViews_) v->removeFromSuperview();
    for (const auto &l : marLabels_) l->removeFromSuperview();
    marCustomViews_.clear();
    marLabels_.clear();

    const auto &bar = tabBar();
    const size_t count = marCtrls_.size();
    // Whole points per tab, with zero tabs kept out of the division. A bar 320 wide with 3 tabs
    // gives 106.
    const CGFloat itemW = count ? std::trunc(bar->frame().width() / static_cast<CGFloat>(count)) : 0;
    const CGFloat barH = std::trunc(bar->frame().height());
    const auto selected = selectedViewController();
    size_t idx = 0;
    const std::vector<std::shared_ptr<platform::View>> buttons = bar->subviews();
    for (const auto &v : buttons) {
        // Other subviews of the bar are passed over without advancing idx, so a view's position in
        // marCustomViews_ equals its tab's index.
        if (v->objClass().name() != "UITabBarButton" || idx >= count) continue;
        const platform::Rect r = v->bounds();
        // In the button's own coordinates: centred across it and sharing its bottom edge. With
        // itemW 106, barH 49 and a button of 102 x 48 at (0, 0), the view starts at x = -2 and y =
        // -1, reaching 2 points past each side and 1 above.
        auto item = std::make_shared<platform::ImageView>(
            platform::Rect{r.x() - (itemW - r.width()) / 2, r.y() + r.height() - barH, itemW, barH});
        marCustomViews_.push_back(item);
        const auto &c = marCtrls_[idx];
        // While the base class reports no selection, the first tab is drawn as the selected one.
        const bool isSelected = (!selected && idx == 0) || c == selected;
        item->setImage(tabItemPicture(isSelected ? marSelImages_[idx] : marUnselImages_[idx]));
        v->addSubview(item);
        if (sampleLabel) {
            auto label = std::make_shared<platform::Label>();
            label->setBackgroundColor(platform::Color::clearColor());
            label->setTextAlignment(platform::TextAlignment::Center);
            label->setText(tabItemTitle(*c));
            applyStyleOnLabel(*label, isSelected);
            marLabels_.push_back(label);
            v->addSubview(label);
        }
        ++idx;
    }
}

std::shared_ptr<platform::ImageView> CVTabBarController::getItemView(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= marCustomViews_.size()) return nullptr;
    return marCustomViews_[static_cast<size_t>(index)];
}

void CVTabBarController::setSelectedViewController(const std::shared_ptr<ViewController> &vc) {
    const int i = indexOf(vc);
    if (i < 0 || marCustomViews_.empty()) return;
    auto restyle = [this](int k, bool selected) {
        // An index beyond the views (tabs removed since) is left alone.
        if (k < 0 || static_cast<size_t>(k) >= marCustomViews_.size()) return;
        const size_t u = static_cast<size_t>(k);
        marCustomViews_[u]->setImage(tabItemPicture(selected ? marSelImages_[u] : marUnselImages_[u]));
        if (sampleLabel && u < marLabels_.size()) applyStyleOnLabel(*marLabels_[u], selected);
    };
    restyle(i, true);
    // Moving from tab 0 to 2 styles 2 as selected, then 0 as unselected. Selecting the same tab
    // again must skip this second step, or its picture would end up unselected.
    if (sLastSelected_ != i) restyle(sLastSelected_, false);
    sLastSelected_ = i;
    TabBarController::setSelectedViewController(vc);
}

void CVTabBarController::setSelectedIndex(size_t index) {
    if (index < marCtrls_.size()) setSelectedViewController(marCtrls_[index]);
}

void CVTabBarController::tabBar_didSelectItem(platform::TabBar &bar, platform::TabBarItem &item) {
    const auto &items = bar.items();
    // An item not found in the bar leaves i at -1, for which getItemView returns nullptr, so
    // nothing fades for it now or as the previous item next time.
    int i = -1;
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k].get() == &item) i = static_cast<int>(k);
    // A tab picked before the first refreshView has no view to fade.
    if (auto v = getItemView(i)) cv_applyFadeAnimationWithKey(v.get(), "FadeAnimation");
    if (auto v = getItemView(sLastReported_)) cv_applyFadeAnimationWithKey(v.get(), "FadeAnimation");
    sLastReported_ = i;
}

void CVTabBarController::viewWillAppear(bool animated) {
    TabBarController::viewWillAppear(animated);
    const auto &tabs = viewControllers();
    if (tabs.size() <= 1) return;
    auto previous = selectedViewController();
    // The detour goes to the last tab, or to the first when the last is selected: with A, B, C and
    // C selected it is A, then C. Both calls name the base class, so neither runs the override
    // that swaps pictures and moves sLastSelected_.
    auto other = tabs.back() == previous ? tabs.front() : tabs.back();
    TabBarController::setSelectedViewController(other);
    TabBarController::setSelectedViewController(previous);
}

void CVTabBarController::applyStyleOnLabel(platform::Label &label, bool selected) const {
    if (!sampleLabel) return;
    const auto &sample = selected && sampleLabelSelected ? sampleLabelSelected : sampleLabel;
    label.setFrame(sample->frame());
    label.setTextColor(sample->textColor());
    label.setFont(sample->font());
}
