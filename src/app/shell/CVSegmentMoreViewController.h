// Placeholder of the More view's list controller: a plain page whose list
// stays empty until the channel bar's More lists are built. The root
// controller makes one on the first use of its accessor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view_controller.h"

class CVSegmentMoreViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(CVSegmentMoreViewController)
public:
    CVSegmentMoreViewController();

    const std::vector<std::string> &subtitlesArray() const { return subtitles_; }
    const std::weak_ptr<platform::Object> &delegate() const { return delegate_; }
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    int32_t selectIndex() const { return selectIndex_; }

    // An empty page (the list is not built yet).
    void loadView() override;

private:
    std::vector<std::string> subtitles_;
    std::weak_ptr<platform::Object> delegate_;
    int32_t selectIndex_ = -1;
};
