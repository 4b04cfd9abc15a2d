// The feedback form's small choice widgets: CheckButton, a control showing a
// 12-point check-box picture and a text, which reports taps to a delegate
// but never changes its own state; and RadioGroup, which owns a set of check
// buttons, keeps the last chosen one checked and exposes its text and value.
// Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

class CheckButton;

// The delegate's one optional method ("checkButtonClicked:", declared by
// the implementing class).
class CheckButtonDelegate {
public:
    virtual ~CheckButtonDelegate() = default;
    virtual void checkButtonClicked(CheckButton &) {}
};

class CheckButton : public platform::Control {
    PLATFORM_DECLARE_CLASS(CheckButton)
public:
    CheckButton();
    // The picture at (10, 2, 12, 12), the label at (28, 0, w - 28, h) in
    // Arial 12, style 0, and the button's own clicked on touch-up-inside.
    static std::shared_ptr<CheckButton> initWithFrame(const platform::Rect &frame);

    const std::shared_ptr<platform::Label> &label() const { return label_; }
    void setLabel(std::shared_ptr<platform::Label> l) { label_ = std::move(l); }
    const std::shared_ptr<platform::ImageView> &icon() const { return icon_; }
    void setIcon(std::shared_ptr<platform::ImageView> i) { icon_ = std::move(i); }

    bool checked() const { return checked_; }
    bool isChecked() const { return checked_; }
    // Stores the state and shows the picture of checkname or uncheckname.
    void setChecked(bool checked);

    int style() const { return style_; }
    // 0 and 1: no picture; 2: "checkbox_select" / "checkbox_unselect"; any
    // other: the names stay. The current state is shown again.
    void setStyle(int style);
    const std::string &checkname() const { return checkname_; }
    const std::string &uncheckname() const { return uncheckname_; }

    const platform::Value &value() const { return value_; }
    void setValue(const platform::Value &v) { value_ = v; }
    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &d) { delegate_ = d; }

    // The touch-up-inside action: the delegate's checkButtonClicked: when it
    // answers to it, else nothing.
    void clicked();

private:
    void setUp(const platform::Rect &frame);

    std::shared_ptr<platform::Label> label_;
    std::shared_ptr<platform::ImageView> icon_;
    bool checked_ = false;
    int style_ = 0;
    std::string checkname_, uncheckname_;
    platform::Value value_;
    platform::WeakObjectPtr delegate_;
};

class RadioGroup : public platform::Object, public CheckButtonDelegate {
    PLATFORM_DECLARE_CLASS(RadioGroup)
public:
    RadioGroup();

    const std::vector<std::shared_ptr<CheckButton>> &children() const { return children_; }
    // The chosen button's label text and value.
    const std::string &text() const { return text_; }
    const platform::Value &value() const { return value_; }

    // Becomes the button's delegate; a checked button's text and value
    // become the group's; the button joins the group.
    void add(const std::shared_ptr<CheckButton> &button);
    // A tap: nothing on the checked button; another unchecks the rest and
    // becomes the choice.
    void checkButtonClicked(CheckButton &button) override;

private:
    void take(const CheckButton &button);

    std::vector<std::shared_ptr<CheckButton>> children_;
    std::string text_;
    platform::Value value_;
};
