// The channel page's filter model, its order and quick-filter bars, the
// classification filter panel and the user's choices in them.
#include <cmath>

#include "app/browse/ChannelViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "widgets/UIView+x.h"

using platform::Array;
using platform::CGFloat;
using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The bars are laid out in a column of this width, centred in the view: in a view 1024 wide it
// runs from 32 to 992.
constexpr CGFloat kChannelColumnWidth = 960;
constexpr CGFloat kChannelPanelWidth = 954;
constexpr CGFloat kChannelPanelRowHeight = 35;

// A picture stretched from its middle.
platform::ImagePtr channelStretched(const std::string &name) {
    // Half the size becomes the cap on each axis, so a picture of 21 by 31 gets caps of 10 and 15
    // and keeps its edges unstretched. A missing picture gives null.
    auto image = platform::Image::named(name);
    if (!image) return nullptr;
    const platform::Size s = image->size();
    return image->stretchableImage(static_cast<int>(s.width / 2), static_cast<int>(s.height / 2));
}

// The display text and value of an option [display text, value].
std::string channelOptionText(const Value &option) { return option.at(0).stringValue(); }

} // namespace

// ---- the model ----

void ChannelViewController::buildFilterModel(const Value &groups, const Value &orders) {
    // Rebuilds the groups, the quick set and the orders from the channel's answer. A group array
    // holds its two titles at 0 and 1 and its options from 2 on; an option is text, quick flag,
    // selected flag and value. The groups are new objects, so strips of a panel built earlier no
    // longer lead to a group.
    channelFilters_.clear();
    Array quick;
    // The first flagged (group, option) pair, which decides the quick bar's
    // selection.
    int64_t firstGroup = -1, firstOption = -1;
    const Array &groupList = groups.arrayValue();
    for (size_t i = 0; i < groupList.size(); ++i) {
        const Value &g = groupList[i];
        auto group = std::make_shared<FilterType>();
        group->title = g.at(0).stringValue();
        group->titleEn = g.at(1).stringValue();
        group->selectedOptionIndex = -1;
        for (size_t e = 2; e < g.count(); ++e) {
            const Value option = g.at(e);
            // Options count from 0 although they start at element 2. Option 0 is the one that the
            // panel shows as its separate "all" button.
            const int64_t k = static_cast<int64_t>(e - 2);
            const std::string text = option.at(0).stringValue();
            const Value pair(Array{Value(text), option.at(3)});
            group->options.push_back(pair);
            // If several options of a group are flagged, the last one is selected. For the quick
            // bar the first flagged pair over the groups counts, and firstGroup is therefore set
            // once.
            if (option.at(2).intValue() == 1) {
                group->selectedOptionIndex = static_cast<int32_t>(k);
                if (firstGroup < 0) firstGroup = static_cast<int64_t>(i), firstOption = k;
            }
            if (option.at(1).intValue() == 1) {
                // Options with the same text share one quick entry. A text flagged as group 0
                // option 3 and as group 2 option 1 gives [[text, value], 0, 3, 2, 1], with the
                // value of the first one found.
                size_t q = 0;
                while (q < quick.size() && channelOptionText(quick[q].at(0)) != text) ++q;
                if (q == quick.size()) quick.push_back(Value(Array{pair}));
                // The entry is copied, extended and written back, so the change reaches the list
                // with the last assignment.
                Array entry = quick[q].arrayValue();
                entry.push_back(Value(static_cast<int64_t>(i)));
                entry.push_back(Value(k));
                quick[q] = Value(std::move(entry));
            }
        }
        channelFilters_.push_back(group);
    }
    quickFilters_ = std::make_shared<FilterType>();
    quickFilters_->options = quick;
    quickFilters_->selectedOptionIndex = -1;
    // Looks for the first quick entry that contains the first flagged pair. With (0, 3) flagged,
    // the entry [[text, value], 0, 3, 2, 1] matches at e = 1. With nothing flagged the loop does
    // not start, and the quick bar has no selection.
    for (size_t q = 0; q < quick.size() && firstGroup >= 0 && quickFilters_->selectedOptionIndex < 0; ++q)
        for (size_t e = 1; e + 1 < quick[q].count(); e += 2)
            if (quick[q].at(e).intValue() == firstGroup && quick[q].at(e + 1).intValue() == firstOption) {
                quickFilters_->selectedOptionIndex = static_cast<int32_t>(q);
                break;
            }
    orderSegmented_ = std::make_shared<FilterType>();
    // The first order applies unless another one is flagged; among several flagged ones the last
    // wins.
    orderSegmented_->selectedOptionIndex = 0;
    const Array &orderList = orders.arrayValue();
    for (size_t o = 0; o < orderList.size(); ++o) {
        // An order arrives as text, selected flag and value. Dropping the flag gives it the same
        // [text, value] form as a group's option.
        orderSegmented_->options.push_back(Value(Array{orderList[o].at(0), orderList[o].at(2)}));
        if (orderList[o].at(1).intValue() == 1) orderSegmented_->selectedOptionIndex = static_cast<int32_t>(o);
    }
}

// ---- the bars ----

void ChannelViewController::styleBars() {
    // The look that both bars share; they differ in the number of visible segments and the title
    // colour. A bar that the layout does not have is skipped.
    auto style = [](const std::shared_ptr<CVSegmentedControl> &bar, int visible, const Color &titleColor) {
        if (!bar) return;
        bar->setBackgroundColor(Color::clearColor());
        bar->setSegmentWidth(68);
        bar->setMaxVisibleSegmnetNumber(visible);
        bar->setSegmentMargin(0);
        bar->setSegmentSizeIsEqual(false);
        bar->setTitleColor(titleColor);
        bar->setSelectedTitleColor(Color::whiteColor());
        bar->setFontSize(16);
        bar->setTitlePadding(10);
        bar->setArrowGap(10);
    };
    style(orderSegmentedBar_, 3, Color::rgba(18 / 255.0f, 162 / 255.0f, 245 / 255.0f, 1));
    if (orderSegmentedBar_) {
        orderSegmentedBar_->setShowMoreArrow(true);
        orderSegmentedBar_->setRightArrow(platform::Image::named("channel_classify_bar_right_arrow"));
        orderSegmentedBar_->setLeftArrow(platform::Image::named("channel_classify_bar_left_arrow"));
        orderSegmentedBar_->addTarget(shared_from_this(), Selector("onOrderSegmentChanged:"),
                                      platform::kControlEventValueChanged);
    }
    style(quickSegmentedBar_, 9, Color::rgba(133 / 255.0f, 133 / 255.0f, 133 / 255.0f, 1));
    if (quickSegmentedBar_)
        quickSegmentedBar_->addTarget(shared_from_this(), Selector("onQuickFilterSegmentChanged:"),
                                      platform::kControlEventValueChanged);
}

void ChannelViewController::initQuickSegmentedBar() {
    // The answer holds the button's visibility at 0 and its title at 1. No answer counts as
    // visible.
    const Value info = cv_protoCallGet(Selector("getChannelClassifyFilterBtnInfo:"), Value(int64_t(channelIndex_)));
    const bool buttonVisible = info.isNil() || info.at(0).intValue() != 0;
    const auto &bar = quickSegmentedBar_;
    if (bar) {
        // Cleared even when there are no quick options, so that segments of an earlier model do
        // not stay.
        bar->clear();
        const size_t n = quickFilters_->options.size();
        if (n > 0) {
            bar->setNumberOfSegments(static_cast<int>(n));
            bar->setSegmentControlUnderline(platform::Image::named("channel_filter_background_mid"));
            auto unselected = platform::Image::named("channel_filter_bar_item_unselected");
            for (size_t i = 0; i < n; ++i)
                bar->setImage(unselected,
                              channelStretched(i == 0 ? "channel_filter_bar_item_selected0"
                                                      : "channel_filter_bar_item_selected"),
                              channelOptionText(quickFilters_->options[i].at(0)), static_cast<unsigned>(i));
            bar->setHidden(false);
            // Asked for ahead of the placing below, which reads the bar's width.
            bar->requestLayout();
            // Both bars stand on one line; without an order bar the quick bar keeps its own height
            // on the page.
            const CGFloat orderY = orderSegmentedBar_ ? orderSegmentedBar_->frame().origin.y : bar->frame().origin.y;
            setLeft(*bar, (view()->frame().size.width - kChannelColumnWidth) / 2);
            setTop(*bar, orderY);
            // The underline consists of a strip (201) and an end piece (202), which are fitted to
            // the bar by hand.
            auto strip = bar->viewWithTag(201), end = bar->viewWithTag(202);
            if (strip && end) {
                // Without the button the line ends with the bar: for a bar of 600 and an end piece
                // of 10 the strip is 580 wide, and the end piece overlaps it by 2.
                if (!buttonVisible || !classifyFilterBtn_) {
                    setWidth(*strip, width(*bar) - 2 * width(*end));
                    setLeft(*end, right(*strip) - 2);
                } else {
                    // With a button of 80 the line runs on beneath it: 600 + 80 - 20 + 5 = 665.
                    setWidth(*strip, width(*bar) + width(*classifyFilterBtn_) - 2 * width(*end) + 5);
                    setLeft(*end, right(*strip));
                }
            }
            // The change handlers return while this flag is set, so showing the stored selection
            // cannot restart the list or report a click.
            layingOutBars_ = true;
            bar->setSelectedSegmentIndex(quickFilters_->selectedOptionIndex);
            layingOutBars_ = false;
        }
    }
    if (classifyFilterBtn_) {
        if (!buttonVisible) classifyFilterBtn_->setHidden(true);
        classifyFilterBtn_->setTitle(info.at(1).stringValue(), platform::kControlStateNormal);
        // The button joins the bar's right edge, so this has to follow the placing of the bar.
        if (bar) {
            setLeft(*classifyFilterBtn_, right(*bar));
            setTop(*classifyFilterBtn_, top(*bar) + 3);
        }
    }
}

void ChannelViewController::initOrderSegementedBar() {
    const auto &bar = orderSegmentedBar_;
    if (!bar) return;
    // With no orders the method ends here, and the bar is left cleared.
    bar->clear();
    const size_t n = orderSegmented_->options.size();
    if (n == 0) return;
    bar->setNumberOfSegments(static_cast<int>(n));
    auto unselected = platform::Image::named("channel_filter_bar_item_unselected");
    for (size_t i = 0; i < n; ++i) {
        platform::ImagePtr selected;
        // A single order takes the left picture, because the first position is tested before the
        // last.
        if (i == 0) selected = channelStretched("channel_filter_blue_bar_item_selected_left");
        else if (i == n - 1) selected = channelStretched("channel_filter_blue_bar_item_selected_right");
        else selected = platform::Image::named("channel_filter_blue_bar_item_selected_mid");
        bar->setImage(unselected, selected, channelOptionText(orderSegmented_->options[i]), static_cast<unsigned>(i));
    }
    bar->setHidden(false);
    bar->requestLayout();
    // Right-aligned in the column with a gap of 3: in a view 1024 wide, a bar of 200 starts at 992
    // - 3 - 200 = 789. The bar's width must be settled first, hence the layout request above.
    setLeft(*bar, (view()->frame().size.width + kChannelColumnWidth) / 2 - 3 - width(*bar));
    auto strip = bar->viewWithTag(201), end = bar->viewWithTag(202);
    if (strip && end) {
        // For a bar of 200 and an end piece of 10, the end piece starts at 189 and the strip is
        // 179 wide.
        setLeft(*end, width(*bar) - width(*end) - 1);
        setWidth(*strip, left(*end) - width(*end));
    }
    // Keeps onOrderSegmentChanged from taking this selection for a choice of the user.
    layingOutBars_ = true;
    bar->setSelectedSegmentIndex(orderSegmented_->selectedOptionIndex);
    layingOutBars_ = false;
}

// ---- choices ----

void ChannelViewController::restartList() {
    // Starts the list again from the first page. The titles are emptied before the grid reloads,
    // so that it does not show those of the former choice while the request runs. Callers store
    // the new choice in the model before they come here.
    currentPageIndex_ = 0;
    movieDataArray_.clear();
    answeredPageIndex_ = -1;
    if (gridView_) {
        gridView_->setEnableLoadingMore(false);
        gridView_->reloadData();
    }
    reqChannelMovieData();
}

// Offline or during layout the event is dropped and the model keeps its former order.
void ChannelViewController::onOrderSegmentChanged(const Value &) {
    if (layingOutBars_ || !online() || !orderSegmentedBar_) return;
    const int s = orderSegmentedBar_->selectedSegmentIndex();
    // A bar without a selection reports a negative index, which is refused along with one past the
    // model's end.
    if (s < 0 || static_cast<size_t>(s) >= orderSegmented_->options.size()) return;
    orderSegmented_->selectedOptionIndex = s;
    restartList();
    ReportManager::sharedInstance()->reportClick(
        2, Value(Array{Value(shortTitle_.value_or(std::string())), Value("order")}), Value(),
        orderSegmented_->options[static_cast<size_t>(s)].at(1));
}

void ChannelViewController::onQuickFilterSegmentChanged(const Value &) {
    if (layingOutBars_ || !online() || !quickSegmentedBar_) return;
    const int s = quickSegmentedBar_->selectedSegmentIndex();
    if (s < 0 || static_cast<size_t>(s) >= quickFilters_->options.size()) return;
    quickFilters_->selectedOptionIndex = s;
    // Sets the options that a quick entry names: after its first element come pairs of group index
    // and option index. Pairs that point to no existing group are passed over.
    auto apply = [this](const Value &quickOption) {
        for (size_t e = 1; e + 1 < quickOption.count(); e += 2) {
            const int64_t g = quickOption.at(e).intValue();
            if (g >= 0 && static_cast<size_t>(g) < channelFilters_.size())
                channelFilters_[static_cast<size_t>(g)]->selectedOptionIndex =
                    static_cast<int32_t>(quickOption.at(e + 1).intValue());
        }
    };
    // Entry 0 goes in first as the base, and the chosen one is laid over it. If entry 0 holds the
    // pairs (0, 0) and (1, 0) and the chosen one holds (1, 3), group 0 ends at option 0 and group
    // 1 at option 3. Groups that neither names keep their choice. The range check above guarantees
    // that entry 0 exists.
    apply(quickFilters_->options[0]);
    apply(quickFilters_->options[static_cast<size_t>(s)]);
    restartList();
    // The reported value is the second part of the entry's leading [text, value] pair.
    ReportManager::sharedInstance()->reportClick(
        2, Value(Array{Value(shortTitle_.value_or(std::string())), Value("quickFilter")}), Value(),
        quickFilters_->options[static_cast<size_t>(s)].at(0).at(1));
}

// Leads from a strip back to its group by identity. The strips are held weakly, so a group whose
// panel is gone is passed over.
std::shared_ptr<FilterType> ChannelViewController::groupOfStrip(const platform::View *strip) const {
    for (const auto &group : channelFilters_)
        if (auto bar = group->filterBar.lock(); bar && bar.get() == strip) return group;
    return nullptr;
}

// Handles a choice in a strip of the panel. The strip leaves out option 0, so segment s stands for
// option s + 1: segment 2 is option 3.
void ChannelViewController::onFilterSegmentChanged(const Value &sender) {
    if (layingOutBars_ || !online()) return;
    auto strip = sender.objectAs<CVSegmentedControl>();
    auto group = strip ? groupOfStrip(strip.get()) : nullptr;
    if (!group) return;
    const int s = strip->selectedSegmentIndex();
    // Compared with s + 1 for the same reason: five options give four segments, and 3 is the last
    // valid one.
    if (s < 0 || static_cast<size_t>(s) + 1 >= group->options.size()) return;
    // A choice made in a single group no longer matches a quick entry, so the quick bar loses its
    // selection on screen and in the model.
    if (quickSegmentedBar_) quickSegmentedBar_->unselectSegmentAtIndex(quickSegmentedBar_->selectedSegmentIndex());
    quickFilters_->selectedOptionIndex = -1;
    group->selectedOptionIndex = s + 1;
    // The row's "all" button (101) and a chosen segment exclude each other.
    if (auto row = strip->superview())
        if (auto all = std::dynamic_pointer_cast<platform::Button>(row->viewWithTag(101))) all->setSelected(false);
    restartList();
    ReportManager::sharedInstance()->reportClick(
        2, Value(Array{Value(shortTitle_.value_or(std::string())), Value(group->titleEn)}), Value(),
        group->options[static_cast<size_t>(s) + 1].at(1));
}

void ChannelViewController::onFilterAllBtnClick(const Value &sender) {
    if (!online()) return;
    auto button = sender.objectAs<platform::Button>();
    // A click on the button that is already lit would ask for the same list again.
    if (!button || button->isSelected()) return;
    auto row = button->superview();
    // The button knows its row and the row its strip (102); the group is then found through the
    // strip.
    auto strip = row ? std::dynamic_pointer_cast<CVSegmentedControl>(row->viewWithTag(102)) : nullptr;
    auto group = strip ? groupOfStrip(strip.get()) : nullptr;
    if (!group || group->options.empty()) return;
    button->setSelected(true);
    // The strip is emptied under the flag, or onFilterSegmentChanged could run in the middle of
    // this choice.
    layingOutBars_ = true;
    strip->setSelectedSegmentIndex(-1);
    layingOutBars_ = false;
    // Option 0 of a group stands for "all".
    group->selectedOptionIndex = 0;
    restartList();
    ReportManager::sharedInstance()->reportClick(
        2, Value(Array{Value(shortTitle_.value_or(std::string())), Value(group->titleEn)}), Value(),
        group->options[0].at(1));
}

// ---- the panel ----

void ChannelViewController::onClassificationFilterBtnClick(const Value &sender) {
    if (!online()) return;
    auto b = sender.objectAs<platform::Button>();
    // Called without a button as sender, the panel still opens at the page's own one.
    if (!b) b = classifyFilterBtn_;
    // The bottom view doubles as the mark of an open panel: a second click does nothing until
    // onChannelFilterBottomTapGesture has reset it.
    if (!b || channelFilterBottomView_) return;
    b->setSelected(true);
    channelFilterBottomView_ = viewWithNib("ChannelFilterBottomView", shared_from_this());
    // If the layout cannot be loaded, a plain view over the whole page carries the panel.
    if (!channelFilterBottomView_) channelFilterBottomView_ = std::make_shared<platform::View>(view()->bounds());
    channelFilterPanel_ = std::make_shared<platform::View>();
    // Four groups give H = 140: the middle picture then spans 13 to 153, and the bottom one starts
    // where it ends.
    const CGFloat H = static_cast<CGFloat>(channelFilters_.size()) * kChannelPanelRowHeight;
    const Rect converted = b->convertRectTo(b->frame(), view().get());
    channelFilterPanel_->setFrame({35, std::floor(converted.maxY()), kChannelPanelWidth, H + 6 + 28});
    auto picture = [](const char *name, const Rect &frame) {
        auto v = std::make_shared<platform::ImageView>(platform::Image::named(name));
        v->setFrame(frame);
        return v;
    };
    channelFilterPanel_->addSubview(picture("channel_classify_view_top", {0, 7, kChannelPanelWidth, 6}));
    channelFilterPanel_->addSubview(picture("channel_classify_view_triangle", {b->frame().origin.x + 7, 0, 14, 9}));
    channelFilterPanel_->addSubview(picture("channel_classify_view_middle", {0, 13, kChannelPanelWidth, H}));
    channelFilterPanel_->addSubview(picture("channel_classify_view_bottom", {0, 13 + H, kChannelPanelWidth, 28}));
    channelFilterBottomView_->addSubview(channelFilterPanel_);
    view()->addSubview(channelFilterBottomView_);

    // Each row is placed at the bottom of the one before, starting just inside the middle picture.
    CGFloat y = 14;
    const Color grey = Color::rgba(0.6f, 0.6f, 0.6f, 1);
    for (const auto &group : channelFilters_) {
        const size_t n = group->options.size();
        // A group with no more than its "all" option offers nothing to choose and gets no row.
        if (n <= 1) continue;
        auto row = viewWithNib("ChannelFilterBar", shared_from_this());
        if (!row) continue;
        if (auto label = std::dynamic_pointer_cast<platform::Label>(row->viewWithTag(100)))
            label->setText(group->title + "：");
        auto strip = std::dynamic_pointer_cast<CVSegmentedControl>(row->viewWithTag(102));
        if (strip) {
            strip->setSegmentWidth(55);
            strip->setSegmentSizeIsEqual(false);
            strip->setBackgroundColor(Color::clearColor());
            strip->setTitleColor(grey);
            strip->setSelectedTitleColor(Color::whiteColor());
            strip->setSizeToFitSegments(true);
            strip->setFontSize(15);
            strip->setShowMoreArrow(true);
            strip->setArrowGap(13);
            strip->setRightArrow(platform::Image::named("channel_classify_bar_right_arrow"));
            strip->setLeftArrow(platform::Image::named("channel_classify_bar_left_arrow"));
            strip->setTitlePadding(10);
            // One segment fewer than options, since "all" has its own button; option k goes to
            // segment k - 1.
            strip->setNumberOfSegments(static_cast<int>(n - 1));
            auto selected = platform::Image::named("channel_classify_bar_item_selected");
            for (size_t k = 1; k < n; ++k)
                strip->setImage(nullptr, selected, channelOptionText(group->options[k]), static_cast<unsigned>(k - 1));
            strip->requestLayout();
        }
        setPosition(*row, {10, y});
        channelFilterPanel_->addSubview(row);
        y = bottom(*row);
        // The link that groupOfStrip follows. It is weak, so the view tree alone decides how long
        // the strip lives.
        group->filterBar = strip;
        auto all = std::dynamic_pointer_cast<platform::Button>(row->viewWithTag(101));
        // Shows the group's stored choice: 0 lights the "all" button and empties the strip, while
        // 3 selects segment 2.
        layingOutBars_ = true;
        if (group->selectedOptionIndex == 0) {
            if (all) all->setSelected(true);
            if (strip) strip->setSelectedSegmentIndex(-1);
        } else {
            if (all) all->setSelected(false);
            if (strip) strip->setSelectedSegmentIndex(group->selectedOptionIndex - 1);
        }
        layingOutBars_ = false;
        // Attached after the stored choice is shown, so that the handler hears of later changes.
        if (strip)
            strip->addTarget(shared_from_this(), Selector("onFilterSegmentChanged:"), platform::kControlEventValueChanged);
    }
}

// Closes the panel and puts the button back. The choices live in channelFilters_ and not in the
// views, so the next opening shows them again.
void ChannelViewController::onChannelFilterBottomTapGesture(const Value &) {
    if (classifyFilterBtn_) classifyFilterBtn_->setSelected(false);
    if (channelFilterPanel_) channelFilterPanel_->removeFromSuperview();
    if (channelFilterBottomView_) channelFilterBottomView_->removeFromSuperview();
    channelFilterPanel_.reset();
    // Resetting this view is what allows the panel to be opened again.
    channelFilterBottomView_.reset();
}
