/*
 * A tap travels from the control through clicked to the delegate, normally a RadioGroup, which
 * alone decides whether the button becomes checked. The group owns its buttons, while each button
 * refers back to it weakly, so the two do not keep each other alive. The group copies the chosen
 * button's text and value at that moment.
 */
#include "app/account/More/CheckButton.h"

#include "platform/gfx/image.h"

using platform::Rect;
using platform::Selector;

PLATFORM_DEFINE_CLASS(CheckButton, platform::Control)
PLATFORM_DEFINE_CLASS(RadioGroup, platform::Object)

namespace {

void registerCheckButtonMethods() {
    static const bool once = [] {
        CheckButton::staticClass().add<CheckButton>("clicked", &CheckButton::clicked);
        RadioGroup::staticClass().declare("checkButtonClicked:");
        return true;
    }();
    (void)once;
}

} // namespace

CheckButton::CheckButton() { registerCheckButtonMethods(); }

std::shared_ptr<CheckButton> CheckButton::initWithFrame(const Rect &frame) {
    auto button = std::make_shared<CheckButton>();
    button->setFrame(frame);
    // Runs after make_shared because setUp calls shared_from_this, which has no owner to return
    // inside the constructor.
    button->setUp(frame);
    return button;
}

void CheckButton::setUp(const Rect &frame) {
    icon_ = std::make_shared<platform::ImageView>(Rect{10, 2, 12, 12});
    setStyle(0);
    addSubview(icon_);
    // The label starts the image's width plus 16 points from the left.
    label_ = std::make_shared<platform::Label>(Rect{28, 0, frame.size.width - 28, frame.size.height});
    label_->setBackgroundColor(platform::Color::clearColor());
    label_->setFont(platform::Font("Arial", 12));
    label_->setTextAlignment(platform::TextAlignment::Left);
    addSubview(label_);
    addTarget(shared_from_this(), Selector("clicked"), platform::kControlEventTouchUpInside);
}

void CheckButton::setChecked(bool checked) {
    checked_ = checked;
    const std::string &name = checked ? checkname_ : uncheckname_;
    // An empty name, as in styles 0 and 1, clears the picture.
    if (icon_) icon_->setImage(name.empty() ? nullptr : platform::Image::named(name));
}

void CheckButton::setStyle(int style) {
    style_ = style;
    if (style == 0 || style == 1) {
        checkname_.clear();
        uncheckname_.clear();
    } else if (style == 2) {
        checkname_ = "checkbox_select";
        uncheckname_ = "checkbox_unselect";
    }
    // Shows the unchanged state again, so the picture follows the new names.
    setChecked(checked_);
}

void CheckButton::clicked() {
    platform::tell<CheckButtonDelegate>(delegate_, Selector("checkButtonClicked:"),
                                        [this](CheckButtonDelegate &d) { d.checkButtonClicked(*this); });
}

RadioGroup::RadioGroup() { registerCheckButtonMethods(); }

void RadioGroup::take(const CheckButton &button) {
    text_ = button.label() ? button.label()->text() : std::string();
    value_ = button.value();
}

void RadioGroup::add(const std::shared_ptr<CheckButton> &button) {
    if (!button) return;
    button->setDelegate(shared_from_this());
    // A button must be checked before it is added for the group to start with its value.
    if (button->checked()) take(*button);
    children_.push_back(button);
}

void RadioGroup::checkButtonClicked(CheckButton &button) {
    // Tapping the current choice does nothing, so a choice cannot be cleared by tapping.
    if (button.checked()) return;
    for (const auto &child : children_)
        if (child->checked()) child->setChecked(false);
    button.setChecked(true);
    take(button);
}
