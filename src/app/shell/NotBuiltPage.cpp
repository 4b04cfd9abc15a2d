/*
 * Builds two placeholders: a dark full page, as a controller, and a white sheet, as a free
 * function that any controller can use. The page keeps its title and notice as text, so they can
 * be set before or after loadView makes the labels. The sheet's owner handles the button's touch
 * and can end the sheet with closeNotBuiltSheet.
 */
#include "app/shell/NotBuiltPage.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"

PLATFORM_DEFINE_CLASS(NotBuiltPageController, platform::ViewController)

using platform::Color;
using platform::Font;
using platform::Label;
using platform::Rect;

NotBuiltPageController::NotBuiltPageController() = default;

// Before the view loads, only the text is kept; loadView puts it in the label.
void NotBuiltPageController::setNotice(const std::string &text) {
    notice_ = text;
    if (noticeLabel_) noticeLabel_->setText(text);
}

// The base class keeps the title, which loadView reads back through title(); an existing label is
// changed as well.
void NotBuiltPageController::setTitle(const std::string &t) {
    platform::ViewController::setTitle(t);
    if (titleLabel_) titleLabel_->setText(t);
}

void NotBuiltPageController::loadView() {
    const Rect screen = UILayer::landscapeScreenFrame();
    const float width = screen.size.width, height = screen.size.height;
    auto view = std::make_shared<platform::View>(Rect{0, 0, width, height});
    view->setBackgroundColor(Color::hex(0x1d2129));
    view->setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
    // All four margins flex, so a label keeps its size and its place about the middle when the
    // page is resized.
    const unsigned centred = platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin |
                             platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin;
    // On a 1024 x 768 page the title covers y 314 to 364 and the notice y 374 to 434, both 944
    // wide.
    titleLabel_ = std::make_shared<Label>(Rect{40, height / 2 - 70, width - 80, 50});
    titleLabel_->setFont(Font::boldSystemFont(32));
    titleLabel_->setTextColor(Color::whiteColor());
    titleLabel_->setBackgroundColor(Color::clearColor());
    titleLabel_->setTextAlignment(platform::TextAlignment::Center);
    titleLabel_->setText(title());
    titleLabel_->setAutoresizingMask(centred);
    noticeLabel_ = std::make_shared<Label>(Rect{40, height / 2 - 10, width - 80, 60});
    noticeLabel_->setFont(Font::systemFont(18));
    noticeLabel_->setTextColor(Color::hex(0xa9b2c0));
    noticeLabel_->setBackgroundColor(Color::clearColor());
    noticeLabel_->setTextAlignment(platform::TextAlignment::Center);
    // Zero lifts the line limit, so a long notice can wrap within its 60 points.
    noticeLabel_->setNumberOfLines(0);
    noticeLabel_->setText(notice_);
    noticeLabel_->setAutoresizingMask(centred);
    view->addSubview(titleLabel_);
    view->addSubview(noticeLabel_);
    setView(view);
}

std::shared_ptr<platform::View> makeNotBuiltSheet(const std::string &heading, const std::string &notice,
                                                  const std::shared_ptr<platform::Object> &owner,
                                                  std::shared_ptr<platform::Button> &closeButton) {
    const Rect frame{0, 0, 540, 620};
    auto page = std::make_shared<platform::View>(frame);
    page->setBackgroundColor(Color::whiteColor());
    auto label = [&](const std::string &text, const Font &font, float y) {
        auto l = std::make_shared<Label>();
        l->setText(text);
        l->setFont(font);
        l->setTextAlignment(platform::TextAlignment::Center);
        l->setFrame({20, y, frame.width() - 40, 30});
        page->addSubview(l);
    };
    label(heading, Font::boldSystemFont(20), 200);
    label(notice, Font::systemFont(18), 250);
    closeButton = platform::Button::buttonWithType(platform::ButtonType::RoundedRect);
    closeButton->setTitle(std::string("Close"), platform::kControlStateNormal);
    // 540 / 2 - 60 puts the 120-wide button at x 210, the middle of the sheet.
    closeButton->setFrame({frame.width() / 2 - 60, 320, 120, 44});
    // The owner must answer this selector, or the button has nobody to close the sheet.
    closeButton->addTarget(owner, platform::Selector("closeButtonClick:"), platform::kControlEventTouchUpInside);
    page->addSubview(closeButton);
    return page;
}

void closeNotBuiltSheet(platform::ViewController &sheet) {
    auto delegate = AppDelegate::shared();
    if (delegate && delegate->objUILayer()) delegate->objUILayer()->dismissModalFormSheetAnimated(true);
    else sheet.dismissModalViewControllerAnimated(true);
}
