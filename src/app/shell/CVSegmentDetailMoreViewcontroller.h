// The content of the channel bar's More popover: the channels that did not
// fit on the bar, shown as a second, horizontally scrolling channel bar with
// the same pictures. A pick reports the entry's index to the list's delegate
// (tableView:selectRow:). Its views come from the layout file of its name:
// the background imageView and the inner bar segmentedControl, whose
// value-changed event runs segmentButtonClick:. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "app/shell/CVMoreSegmentedControl.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

class CVSegmentDetailMoreViewcontroller : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(CVSegmentDetailMoreViewcontroller)
public:
    CVSegmentDetailMoreViewcontroller();

    // Not owned.
    const std::weak_ptr<platform::Object> &myDelegate() const { return myDelegate_; }
    void setMyDelegate(const std::weak_ptr<platform::Object> &d) { myDelegate_ = d; }
    // The channel buttons the entries stand for, in order; read once, when
    // the view loads.
    const std::vector<std::shared_ptr<CVMoreSegmentedButton>> &subtitlesArray() const { return subtitlesArray_; }
    void setSubtitlesArray(std::vector<std::shared_ptr<CVMoreSegmentedButton>> entries) {
        subtitlesArray_ = std::move(entries);
    }

    const std::shared_ptr<platform::ImageView> &imageView() const { return imageView_; }
    const std::shared_ptr<CVMoreSegmentedControl> &segmentedControl() const { return segmentedControl_; }

    // Configures the inner bar like the channel bar (with the More button
    // disabled and scrolling on) and gives it one button per entry.
    void viewDidLoad() override;
    // The inner bar's value changed: a selected entry goes to the delegate.
    void segmentButtonClick(const platform::Value &sender);
    // The inner bar selects nothing.
    void reset();
    // The view and the inner bar take the rectangle.
    void layout(const platform::Rect &rect);

private:
    std::weak_ptr<platform::Object> myDelegate_;
    std::vector<std::shared_ptr<CVMoreSegmentedButton>> subtitlesArray_;
    std::shared_ptr<platform::ImageView> imageView_;
    std::shared_ptr<CVMoreSegmentedControl> segmentedControl_;
};
