// The base of every page that shows data fetched from the service and
// reloads it when it has grown old. It keeps a load state (0 not loaded,
// also after a failed load; 1 loading; 2 loaded), the time the last refresh
// started and a refresh interval, and decides on each refreshIfNeed whether
// the page really reloads. Subclasses load by overriding refresh: they set
// state 1 when their requests go out and 2 or 0 when the answer arrives.
// Back in the foreground, a page whose view is loaded checks again unless a
// video is playing. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

class CVNetViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(CVNetViewController)
public:
    CVNetViewController();
    explicit CVNetViewController(std::optional<std::string> nibName);
    ~CVNetViewController() override;

    int32_t state() const { return state_; }
    void setState(int32_t s) { state_ = s; }
    double refreshInterval() const { return refreshInterval_; }
    void setRefreshInterval(double s) { refreshInterval_ = s; }
    // Seconds since 1970 at which refreshIfNeed last started a refresh; 0
    // before the first.
    double timestamp() const { return timestamp_; }

    // Refreshes when the page is not loaded, when its data is
    // refreshInterval seconds old or older, or when the clock went back
    // before the last refresh; never while it loads. The time is stored
    // before refresh runs. YES when it refreshed.
    bool refreshIfNeed();
    // The page's loading. The base only marks the page loaded.
    virtual void refresh();

    // Starts observing the return to the foreground (once per controller).
    void viewDidLoad() override;
    // The foreground rule: a loaded view and no video playing → refreshIfNeed.
    void appWillEnterForeground();

private:
    int32_t state_ = 0;
    double timestamp_ = 0;
    double refreshInterval_ = 0;
    int foregroundToken_ = 0;
};
