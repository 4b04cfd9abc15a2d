// A transparent touch catcher laid over a whole parent view while one of its
// views (a row's delete button) keeps receiving touches: a touch inside the
// let-through view goes to that view, any other touch to the catcher, where
// the owner's recognisers end the state that needed the catcher.
#pragma once

#include <memory>

#include "platform/ui/view.h"

class CVLMBgTouch : public platform::View {
    PLATFORM_DECLARE_CLASS(CVLMBgTouch)
public:
    CVLMBgTouch();
    // The catcher with the parent's frame (its frame, not its bounds), clear,
    // taking touches, added to the parent; ignoreView is held weakly.
    static std::shared_ptr<CVLMBgTouch> initWithParentView(const std::shared_ptr<platform::View> &parent,
                                                           const std::shared_ptr<platform::View> &ignoreView);

    std::shared_ptr<platform::View> ignoreView() const { return ignoreView_.lock(); }
    void setIgnoreView(const std::shared_ptr<platform::View> &v) { ignoreView_ = v; }

    // The platform's answer, replaced by ignoreView for a point inside it.
    std::shared_ptr<platform::View> hitTest(platform::Point point, platform::Event *event) override;

private:
    std::weak_ptr<platform::View> ignoreView_;
};
