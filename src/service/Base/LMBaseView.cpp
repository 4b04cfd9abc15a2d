/*
 * Supplies the shared behaviour of table data, layout-file views and the loading picture. A table
 * asks its data source for a row count and then for cells; both answers come from one lazily made
 * list, and the configuration block fills the cell. The loading picture turns by an animation on
 * its layer, started and stopped under one key, beginning at the angle last set.
 */
#include "service/Base/LMBaseView.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/foundation/environment.h"
#include "platform/ui/animation.h"
#include "service/Basic/LMDebug.h"

PLATFORM_DEFINE_CLASS(LMBaseView, platform::View)
PLATFORM_DEFINE_CLASS(LMErrorView, LMBaseView)
PLATFORM_DEFINE_CLASS(LMBaseTableView, platform::TableView)
PLATFORM_DEFINE_CLASS(LMBaseDataSource, platform::Object)
PLATFORM_DEFINE_CLASS(LMCommonTableViewDataSource, LMBaseDataSource)
PLATFORM_DEFINE_CLASS(CPCircleLoadingView, platform::ImageView)

namespace {
const char *const kLoadingImage = "colorful-loading";
// startAnimation adds the spin under this key and stopAnimation removes it by the same key, so the
// two must agree.
const char *const kSpinKey = "keyFrameAnimation";
} // namespace

platform::ObjectPtr LMBaseView::loadViewWithNibName(const std::string &nibName, const platform::ObjectPtr &owner) {
    auto objects = platform::Bundle::main().loadNibNamed(nibName, owner);
    return objects.empty() ? nullptr : objects.front();
}

LMBaseTableView::~LMBaseTableView() { LM_DEBUG_LINE(); }

// Callers may dereference the result without a null check. Even a plain read creates the list,
// after which hasDataList answers true.
const std::shared_ptr<LMBaseDataSource::List> &LMBaseDataSource::dataList() {
    if (!dataList_) dataList_ = std::make_shared<List>();
    return dataList_;
}

platform::ObjectPtr LMBaseDataSource::dataAtIndexPath(const platform::IndexPath &path) {
    LM_DEBUG_LINE();
    const auto &list = dataList();
    // The unsigned cast lets one comparison reject both ends: with three items rows 0 to 2 pass,
    // while row -1 becomes a huge number and gives nullptr.
    if (static_cast<uint64_t>(path.row) >= list->size()) return nullptr;
    return (*list)[static_cast<size_t>(path.row)];
}

LMCommonTableViewDataSource::~LMCommonTableViewDataSource() {
    reuseCellIdentifier_.reset();
    configureTableViewCellBlock_ = nullptr;
}

// The section is ignored, so a table with several sections would get the full count for each.
int64_t LMCommonTableViewDataSource::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    LM_DEBUG_LINE();
    return static_cast<int64_t>(dataList()->size());
}

std::shared_ptr<platform::TableViewCell>
LMCommonTableViewDataSource::tableView_cellForRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) {
    LM_DEBUG_LINE();
    auto item = dataAtIndexPath(path);
    auto cell = table.dequeueReusableCellWithIdentifier_forIndexPath(reuseCellIdentifier_.value_or(""), path);
    // The item is null when the row lies outside the list, and the block is still called, so it
    // must cope with that.
    if (configureTableViewCellBlock_) configureTableViewCellBlock_(cell, path, item);
    return cell;
}

CPCircleLoadingView::CPCircleLoadingView(const platform::Rect &frame) : platform::ImageView(frame) {
    setBackgroundColor(platform::Color::clearColor());
    setImage(platform::Image::named(kLoadingImage));
}

CPCircleLoadingView::~CPCircleLoadingView() {
    LM_DEBUG_LINE();
    LMLog("CPCircleLoadingView dealloc");
    std::fputs("-------\n", stderr);
}

std::shared_ptr<CPCircleLoadingView> CPCircleLoadingView::defaultLoadingView() {
    auto image = platform::Image::named(kLoadingImage);
    // Without a picture the view is still made, with a default size.
    const platform::Size size = image ? image->size() : platform::Size();
    return std::make_shared<CPCircleLoadingView>(platform::Rect{0, 0, size.width, size.height});
}

void CPCircleLoadingView::startAnimation() {
    auto spin = std::make_shared<platform::BasicAnimation>("transform.rotation.z");
    // Each repeat starts again from the stored angle: 0 gives a full turn per second, a quarter
    // turn leaves three quarters to cover in that second.
    spin->setFromValue(static_cast<double>(rotatingAngle_));
    spin->setToValue(2 * M_PI);
    spin->setDuration(1.0);
    // The count is finite but, at one second a turn, lasts about 68 years.
    spin->setRepeatCount(static_cast<float>(std::numeric_limits<int32_t>::max()));
    layer().addAnimation(spin, kSpinKey);
}

void CPCircleLoadingView::stopAnimation() { layer().removeAnimationForKey(kSpinKey); }

void CPCircleLoadingView::setRotatingAngle(float angle) {
    // The angle is stored as well as applied because the next startAnimation begins from it; a
    // spin already added keeps its old start.
    rotatingAngle_ = angle;
    setTransform(platform::AffineTransform::rotation(angle));
}
