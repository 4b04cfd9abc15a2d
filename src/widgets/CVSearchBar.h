// The kit's search bar: the platform's search bar with the framework's
// search icon (imgSearchIcon) in its text field and an enlarged clear
// control, an invisible square button over the field's right end that
// clears the text while the user types and starts typing otherwise. The
// owner calls InitCVSearchBar once after making it. Main thread.
#pragma once

#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/text_input.h"

class CVSearchBar : public platform::SearchBar {
    PLATFORM_DECLARE_CLASS(CVSearchBar)
public:
    CVSearchBar();
    explicit CVSearchBar(const platform::Rect &frame);

    // Finds the field, gives it the icon (half the picture's size) as its
    // left view, its editing-did-begin action and a clear button while
    // editing. NO, changing nothing, when the bar has no text field.
    bool InitCVSearchBar();
    // The first direct subview declaring the text input traits, or nullptr.
    std::shared_ptr<platform::TextField> fetchTextField() const;
    const std::shared_ptr<platform::TextField> &myTF() const { return myTF_; }
    // The enlarged clear button, made when editing first begins.
    const std::shared_ptr<platform::Button> &extendedClearBtn() const { return extendedClearBtn_; }

    // The field's editing-did-begin action ("textFieldEditingDidBegin:").
    void textFieldEditingDidBegin(const platform::Value &sender);
    // The enlarged button's action ("onExtendedClearBtnPressed:").
    void onExtendedClearBtnPressed(const platform::Value &sender);

private:
    std::shared_ptr<platform::TextField> myTF_;
    std::shared_ptr<platform::Button> extendedClearBtn_;
};
