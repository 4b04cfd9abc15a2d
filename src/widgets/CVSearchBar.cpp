/*
 * Works on the text field the platform's bar already holds, through actions registered by selector
 * name. InitCVSearchBar finds the field and ties its begin-editing action to the bar; the first
 * such event lays the extra button over the field, and that button's action then goes by the
 * field's editing state.
 */
#include "widgets/CVSearchBar.h"

#include "framework/CV/CVFramework.h"
#include "platform/ui/image_view.h"
#include "widgets/UIImage+CVUI.h"

using platform::Rect;

PLATFORM_DEFINE_CLASS(CVSearchBar, platform::SearchBar)

namespace {
// The method table belongs to the class, so the static initialiser fills it once, at the first
// construction, whichever constructor runs.
void registerSearchBarMethods() {
    static const bool once = [] {
        auto &cls = CVSearchBar::staticClass();
        cls.add<CVSearchBar>("textFieldEditingDidBegin:", &CVSearchBar::textFieldEditingDidBegin);
        cls.add<CVSearchBar>("onExtendedClearBtnPressed:", &CVSearchBar::onExtendedClearBtnPressed);
        return true;
    }();
    (void)once;
}
} // namespace

CVSearchBar::CVSearchBar() : SearchBar() { registerSearchBarMethods(); }

CVSearchBar::CVSearchBar(const Rect &frame) : SearchBar(frame) { registerSearchBarMethods(); }

std::shared_ptr<platform::TextField> CVSearchBar::fetchTextField() const {
    for (const auto &v : subviews())
        if (v->conformsTo("UITextInputTraits"))
            if (auto field = std::dynamic_pointer_cast<platform::TextField>(v)) return field;
    return nullptr;
}

// Hands out shared_from_this(), so the bar must already be held by a shared_ptr: a constructor
// cannot call this.
bool CVSearchBar::InitCVSearchBar() {
    myTF_ = fetchTextField();
    if (!myTF_) return false;
    const auto &name = CVFramework::getConfig()->imgSearchIcon();
    platform::ImagePtr icon = name ? cv_imageNamed(*name) : nullptr;
    // A 40 by 40 picture gives a 20 by 20 view; without a picture the view is empty and takes no
    // room.
    auto iconView = std::make_shared<platform::ImageView>(
        Rect{0, 0, icon ? icon->size().width / 2 : 0, icon ? icon->size().height / 2 : 0});
    iconView->setImage(icon);
    myTF_->setLeftView(iconView);
    myTF_->addTarget(shared_from_this(), platform::Selector("textFieldEditingDidBegin:"),
                     platform::kControlEventEditingDidBegin);
    myTF_->setClearButtonMode(platform::TextFieldViewMode::WhileEditing);
    return true;
}

void CVSearchBar::textFieldEditingDidBegin(const platform::Value &) {
    // Editing begins many times, but the button is made once.
    if (!myTF_ || extendedClearBtn_) return;
    const Rect f = myTF_->frame();
    // In a field 200 wide and 30 high the button is a 30 by 30 square at x 170.
    extendedClearBtn_ = std::make_shared<platform::Button>(Rect{f.width() - f.height(), 0, f.height(), f.height()});
    extendedClearBtn_->setBackgroundColor(platform::Color::clearColor());
    extendedClearBtn_->addTarget(shared_from_this(), platform::Selector("onExtendedClearBtnPressed:"),
                                 platform::kControlEventTouchUpInside);
    myTF_->addSubview(extendedClearBtn_);
}

void CVSearchBar::onExtendedClearBtnPressed(const platform::Value &) {
    if (!myTF_) return;
    if (myTF_->isEditing())
        setText("");
    else
        myTF_->becomeFirstResponder();
}
