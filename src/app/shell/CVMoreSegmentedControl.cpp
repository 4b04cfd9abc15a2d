#include "app/shell/CVMoreSegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "app/shell/NotAvailable.h"
#include "framework/CVCommonKits/CVCommonKits.h"

PLATFORM_DEFINE_CLASS(CVMoreSegmentedControl, platform::Control)

using platform::Button;
using platform::Rect;

namespace {
void registerMoreSegmentedControlMethods() {
    static const bool once = [] {
        CVMoreSegmentedControl::staticClass().add("onSegmentButton:", &CVMoreSegmentedControl::onSegmentButton);
        return true;
    }();
    (void)once;
}
} // namespace

CVMoreSegmentedControl::CVMoreSegmentedControl() { registerMoreSegmentedControlMethods(); }
CVMoreSegmentedControl::CVMoreSegmentedControl(const Rect &frame) : platform::Control(frame) { registerMoreSegmentedControlMethods(); }

void CVMoreSegmentedControl::setNumberOfSegments(int n) {
    for (const auto &b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    selected_ = -1;
    for (int i = 0; i < std::max(n, 0); ++i) {
        auto b = std::make_shared<Button>();
        b->setTag(i);
        b->addTarget(shared_from_this(), platform::Selector("onSegmentButton:"), platform::kControlEventTouchUpInside);
        buttons_.push_back(b);
        addSubview(b);
    }
    requestLayout();
}

int CVMoreSegmentedControl::visibleButtonCounts() const {
    const int n = numberOfSegments();
    if (segmentWidth_ <= 0) return n;
    const int slots = static_cast<int>(std::floor(bounds().size.width / segmentWidth_));
    return std::min(std::max(slots, 1), n);
}

bool CVMoreSegmentedControl::hasMoreSegment() const { return numberOfSegments() > visibleButtonCounts(); }

void CVMoreSegmentedControl::requestLayout() {
    const int visible = visibleButtonCounts();
    const float height = bounds().size.height;
    for (int i = 0; i < numberOfSegments(); ++i) {
        const auto &b = buttons_[static_cast<size_t>(i)];
        b->setHidden(i >= visible);
        b->setFrame({segmentWidth_ * static_cast<float>(i), 0, segmentWidth_, height});
        if (titleColor_) b->setTitleColor(*titleColor_, platform::kControlStateNormal);
        if (selectedTitleColor_) b->setTitleColor(*selectedTitleColor_, platform::kControlStateSelected);
        if (fontSize_ > 0) b->titleLabel()->setFont(platform::Font::systemFont(fontSize_));
    }
    if (hasMoreSegment()) buttons_[static_cast<size_t>(visible - 1)]->setTitle("更多", platform::kControlStateNormal);
}

void CVMoreSegmentedControl::setImage_selectedImage_withTitle_forSegmentAtIndex(platform::ImagePtr normal,
                                                                               platform::ImagePtr selected,
                                                                               const std::string &title, int index) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    b->setBackgroundImage(std::move(normal), platform::kControlStateNormal);
    b->setBackgroundImage(std::move(selected), platform::kControlStateSelected);
    if (!(hasMoreSegment() && index == visibleButtonCounts() - 1)) b->setTitle(title, platform::kControlStateNormal);
}

void CVMoreSegmentedControl::setImage_selectedImage_forSegmentAtIndex(platform::ImagePtr normal,
                                                                     platform::ImagePtr selected, int index) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    if (normal) b->setBackgroundImage(std::move(normal), platform::kControlStateNormal);
    if (selected) b->setBackgroundImage(std::move(selected), platform::kControlStateSelected);
}

std::shared_ptr<Button> CVMoreSegmentedControl::segmentAtIndex(int index) const {
    if (index < 0 || index >= numberOfSegments()) return nullptr;
    return buttons_[static_cast<size_t>(index)];
}

bool CVMoreSegmentedControl::bMoreButton() const { return hasMoreSegment() && selected_ == visibleButtonCounts() - 1; }

bool CVMoreSegmentedControl::bSelectedButtonInMoreView() const {
    return hasMoreSegment() && selected_ >= visibleButtonCounts();
}

void CVMoreSegmentedControl::setSelectedSegmentIndex(int index) {
    const bool same = index == selected_;
    selected_ = index;
    for (int i = 0; i < numberOfSegments(); ++i) buttons_[static_cast<size_t>(i)]->setSelected(i == index);
    if (bMoreButton() || bSelectedButtonInMoreView()) openMoreList();
    sendActionsForControlEvents(same ? platform::kControlEventTouchUpInside : platform::kControlEventValueChanged);
}

void CVMoreSegmentedControl::switchToSegmentIndex(int channelIndex) {
    const int visible = visibleButtonCounts();
    if (!hasMoreSegment() || channelIndex < visible - 1) setSelectedSegmentIndex(channelIndex);
    else setSelectedSegmentIndex(channelIndex + 1);
}

void CVMoreSegmentedControl::onSegmentButton(const platform::Value &sender) {
    auto b = sender.objectAs<Button>();
    if (b) setSelectedSegmentIndex(static_cast<int>(b->tag()));
}

void CVMoreSegmentedControl::openMoreList() {
    shellNotAvailable("CVMoreSegmentedControl More list");
    CVCommonKits::MessageBox(std::string("The More list is not built yet."));
}
