// The alert box, still a headless model (title, message, buttons, tag,
// visible flag, dismissal time-out): nothing of it is drawn yet. A
// UiPresenter is told when a box is shown or dismissed, and when a view
// controller (real, in view_controller.h) presents or dismisses another.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/index_path.h"
#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {

class AlertView;

// What the UI layer implements to draw the models. All calls come on the
// thread that changed the model (the main thread).
class UiPresenter {
public:
    virtual ~UiPresenter() = default;
    virtual void alertShown(AlertView &) {}
    virtual void alertDismissed(AlertView &, int64_t /*buttonIndex*/, bool /*animated*/) {}
    virtual void controllerPresented(ViewController & /*parent*/, ViewController & /*presented*/, bool /*animated*/) {}
    virtual void controllerDismissed(ViewController & /*parent*/, ViewController & /*presented*/, bool /*animated*/) {}
};
void setUiPresenter(UiPresenter *presenter); // not owned; nullptr removes
UiPresenter *uiPresenter();

// The alert box. Button 0 is the cancel button when one was given. The
// delegate (not retained) hears "alertView:clickedButtonAtIndex:" for a
// button press and "alertView:didDismissWithButtonIndex:" for every
// dismissal, each with the argument [alert view, button index].
class AlertView : public View {
    PLATFORM_DECLARE_CLASS(AlertView)
public:
    AlertView(std::string title, std::string message, const ObjectPtr &delegate, const std::string *cancelTitle,
              const std::vector<std::string> &otherTitles);
    ~AlertView() override;

    std::string title, message;
    bool hasTitle = true, hasMessage = true; // absent texts differ from empty ones
    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    int64_t addButtonWithTitle(const std::string &t);
    int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
    std::string buttonTitleAtIndex(int64_t i) const;
    int64_t cancelButtonIndex() const { return cancelIndex_; }

    bool bIsVisible = false;
    virtual void show();
    // A time-out above 0 replaces any pending dismissal timer with a one-shot
    // timer that dismisses the box with its cancel button index if it is
    // still visible; then shows the box.
    void showWithDismissTimeout(double seconds);
    void dismissWithClickedButtonIndex(int64_t index, bool animated);
    void clickButton(int64_t index); // a user's press: clicked, then dismissed

private:
    void stopDismissTimer();
    WeakObjectPtr delegate_;
    std::vector<std::string> buttons_;
    int64_t cancelIndex_ = -1;
    RunLoop *timerLoop_ = nullptr;
    TimerId dismissTimer_ = 0;
};

class TableView;

// The questions a table asks its data source and its delegate. A class
// declares the optional ones it implements ("numberOfSectionsInTableView:",
// "tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:");
// the bodies here are the platform's defaults.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TableView &) { return 1; }
    virtual int64_t tableView_numberOfRowsInSection(TableView &, int64_t /*section*/) { return 0; }
};
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) { return 44; }
    virtual CGFloat tableView_heightForHeaderInSection(TableView &, int64_t /*section*/) { return 0; }
};

// The table model: its frame, its data source and delegate (not retained)
// and its footer view, which sits right below the last row. Rows, cells and
// scrolling come with the scrolling views.
class TableView : public View {
    PLATFORM_DECLARE_CLASS(TableView)
public:
    using View::View;
    ObjectPtr dataSource() const { return dataSource_.lock(); }
    void setDataSource(const ObjectPtr &s) { dataSource_ = s; }
    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    // The height of a row whose delegate does not tell it (44 by default).
    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat h) { rowHeight_ = h; }
    const std::shared_ptr<View> &tableFooterView() const { return footer_; }
    void setTableFooterView(const std::shared_ptr<View> &footer);

private:
    WeakObjectPtr dataSource_, delegate_;
    CGFloat rowHeight_ = 44;
    std::shared_ptr<View> footer_;
};

} // namespace platform
