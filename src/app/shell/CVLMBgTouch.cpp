/*
 * Lays a clear view over a parent and steers touches in hitTest(), so one chosen view underneath
 * stays usable.
 */
#include "app/shell/CVLMBgTouch.h"

PLATFORM_DEFINE_CLASS(CVLMBgTouch, platform::View)

CVLMBgTouch::CVLMBgTouch() = default;

std::shared_ptr<CVLMBgTouch> CVLMBgTouch::initWithParentView(const std::shared_ptr<platform::View> &parent,
                                                             const std::shared_ptr<platform::View> &ignoreView) {
    auto catcher = std::make_shared<CVLMBgTouch>();
    if (parent) catcher->setFrame(parent->frame());
    catcher->setBackgroundColor(platform::Color::clearColor());
    catcher->setUserInteractionEnabled(true);
    if (parent) parent->addSubview(catcher);
    catcher->ignoreView_ = ignoreView;
    return catcher;
}

std::shared_ptr<platform::View> CVLMBgTouch::hitTest(platform::Point point, platform::Event *event) {
    auto hit = View::hitTest(point, event);
    if (auto ignore = ignoreView_.lock()) {
        // The point arrives in the catcher's coordinates and must be converted before the other
        // view can test it. Once that view is gone the weak reference locks to null and the
        // platform's answer stands.
        const platform::Point inIgnore = convertPointTo(point, ignore.get());
        if (ignore->pointInside(inIgnore, event)) return ignore;
    }
    return hit;
}
