/*
 * Builds the panel and keeps what it shows in fields apart from its views. The setters for
 * content, button titles, panel titles and the cancel flag store their value and touch a view only
 * if it exists, so a panel can be set up in full before its layout file is loaded; viewDidLoad
 * then passes the stored values through the same setters. Content has to be set before buttons,
 * because the row takes its height on the panel from the bottom of the content. Presses come back
 * by selector name and go to a weakly held delegate, while showing and dismissing go through the
 * UI layer of the application delegate.
 */
#include "app/shell/CVPopPanelController.h"

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "widgets/CVProgressView.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(CVPopPanelController, platform::ViewController)

using platform::CGFloat;
using platform::Value;

namespace {

constexpr CGFloat kCVPopPanelWidth = 546;
constexpr CGFloat kCVPopPanelContentTop = 67;
constexpr CGFloat kCVPopPanelMinContent = 140;
// The 80 below is a gap of 20, the 40 of a button and 20 left under it. With content 140 high the
// panel is 287 high, the content ends at 207 and the buttons run from 227 to 267.
constexpr CGFloat kCVPopPanelMargins = 147; // 67 above the content, 80 below it
constexpr CGFloat kCVPopPanelButtonWidth = 120, kCVPopPanelButtonHeight = 40, kCVPopPanelButtonGap = 50;
// Tags carry the index of a button: the third has tag 102, and onButtonClick subtracts 100 to get
// 2 back.
constexpr int64_t kCVPopPanelFirstButtonTag = 100;

std::shared_ptr<UILayer> cvPopPanelUILayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objUILayer() : nullptr;
}

} // namespace

// Runs its body once per process, through the static's initializer, however many panels are made.
// The names are looked up as strings: "onButtonClick:" must match the selector given in
// setButtonTitles, and the outlet names those in the layout files. The download outlets are
// registered here too because the panel is the owner when "CVDownloadPanel" is loaded.
void CVPopPanelController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("onButtonClick:", &CVPopPanelController::onButtonClick);
        c.add("onCancelBtnClick:", &CVPopPanelController::onCancelBtnClick);
        c.outlet("titleLabel", &CVPopPanelController::titleLabel_);
        c.outlet("titleEnLabel", &CVPopPanelController::titleEnLabel_);
        c.outlet("cancelBtn", &CVPopPanelController::cancelBtn_);
        c.outlet("downloadDiskView", &CVPopPanelController::downloadDiskView_);
        c.outlet("downloadDiskLabel", &CVPopPanelController::downloadDiskLabel_);
        c.outlet("downloadTitleLabel", &CVPopPanelController::downloadTitleLabel_);
        return true;
    }();
    (void)once;
}

CVPopPanelController::CVPopPanelController() : ViewController(std::string("CVPopPanel")) { registerMethods(); }

std::shared_ptr<CVPopPanelController> CVPopPanelController::initWithDownloadStyle() {
    auto panel = std::make_shared<CVPopPanelController>();
    // Loading with the panel as owner is what connects downloadDiskView_, so this has to come
    // before initDownloadDiskView, which does nothing without that view.
    panel->setContentView(viewWithNib("CVDownloadPanel", panel));
    panel->initDownloadDiskView();
    panel->setButtonTitles({"确定"});
    panel->setPanelTitle("下载影片");
    panel->setPanelEnTitle("Save Video");
    return panel;
}

std::shared_ptr<CVPopPanelController> CVPopPanelController::initWithPlainTextStyle() {
    auto panel = std::make_shared<CVPopPanelController>();
    panel->initPlainTextStyle();
    panel->setCancelBtnHidden(true);
    panel->setButtonTitles({"确定"});
    return panel;
}

// Makes a new label on each call, so text or colour set on an earlier plainLabel_ does not carry
// over. Set them after this call, as alert does.
void CVPopPanelController::initPlainTextStyle() {
    plainLabel_ = std::make_shared<platform::Label>(platform::Rect{0, 0, 506, 140});
    plainLabel_->setBackgroundColor(platform::Color::clearColor());
    plainLabel_->setNumberOfLines(0);
    plainLabel_->setTextColor(platform::Color::darkGrayColor());
    setContentView(plainLabel_);
}

void CVPopPanelController::alert(const std::string &text) {
    initPlainTextStyle();
    plainLabel_->setText(text);
}

std::shared_ptr<CVPopPanelController> CVPopPanelController::alertDownloadText(const std::string &text) {
    auto panel = initWithPlainTextStyle();
    panel->setPanelTitle("下载影片");
    panel->setPanelEnTitle("Save Video");
    panel->plainLabel()->setText(text);
    panel->show();
    return panel;
}

std::shared_ptr<CVPopPanelController> CVPopPanelController::alertDownloadText2(const std::string &text) {
    auto panel = initWithPlainTextStyle();
    panel->setPanelTitle("下载影片");
    panel->setPanelEnTitle("Save Video");
    panel->plainLabel()->setText(text);
    panel->plainLabel()->setTextColor(platform::Color::rgba(0.85f, 0.22f, 0.22f, 1));
    panel->show();
    return panel;
}

// Content goes first, since setButtonTitles reads its frame to place the row. Each setter is
// handed its own stored field, which leaves the value as it was and only applies it to the views.
void CVPopPanelController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->layer().setCornerRadius(5);
    setContentView(contentView_);
    setButtonTitles(buttonTitles_);
    setCancelBtnHidden(cancelBtnHidden_);
    setPanelTitle(panelTitle_);
    setPanelEnTitle(panelEnTitle_);
}

// Titles, flag and content stay stored for the next load. The download outlets are kept as well,
// since they belong to the content and not to the panel's own file.
void CVPopPanelController::viewDidUnload() {
    ViewController::viewDidUnload();
    titleLabel_.reset();
    titleEnLabel_.reset();
    cancelBtn_.reset();
}

void CVPopPanelController::setContentView(const std::shared_ptr<platform::View> &content) {
    if (isViewLoaded()) {
        // At load the stored content is passed in again, and the comparison keeps it from being
        // taken off its parent. Null content removes the old view and leaves the panel's height
        // alone.
        if (contentView_ && contentView_ != content) contentView_->removeFromSuperview();
        if (content) {
            const platform::Size size = content->frame().size;
            setHeight(*view(), std::max(size.height, kCVPopPanelMinContent) + kCVPopPanelMargins);
            // Centres the content: a label 506 wide starts at (546 - 506) / 2 = 20. Content lower
            // than 140 still gets a panel 287 high.
            setPosition(*content, {(kCVPopPanelWidth - size.width) / 2, kCVPopPanelContentTop});
            view()->addSubview(content);
        }
    }
    contentView_ = content;
}

// Rebuilds the whole row, so buttons got earlier from buttons() are no longer on the panel. An
// empty list just clears it.
void CVPopPanelController::setButtonTitles(const std::vector<std::string> &titles) {
    buttonTitles_ = titles;
    if (!isViewLoaded()) return;
    for (const auto &b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    const size_t n = titles.size();
    if (n == 0) return;
    const CGFloat count = static_cast<CGFloat>(n);
    // n buttons have n - 1 gaps between them. One button starts at (546 - 120) / 2 = 213; two take
    // 290 in all and start at 128 and 298.
    const CGFloat x0 = (kCVPopPanelWidth - (kCVPopPanelButtonWidth * count + kCVPopPanelButtonGap * (count - 1))) / 2;
    // Taken from the content's frame at this moment, so on a loaded panel new content must be set
    // before the titles.
    const CGFloat y = (contentView_ ? bottom(*contentView_) : 0) + 20;
    for (size_t i = 0; i < n; ++i) {
        auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
        button->setFrame({x0 + (kCVPopPanelButtonWidth + kCVPopPanelButtonGap) * static_cast<CGFloat>(i), y,
                          kCVPopPanelButtonWidth, kCVPopPanelButtonHeight});
        button->setTag(kCVPopPanelFirstButtonTag + static_cast<int64_t>(i));
        button->setBackgroundImage(platform::Image::named("page_weibo_sent_btn_normal"), platform::kControlStateNormal);
        button->setBackgroundImage(platform::Image::named("page_weibo_sent_btn_down"), platform::kControlStateHighlighted);
        button->setTitle(titles[i], platform::kControlStateNormal);
        button->setTitleColor(platform::Color::darkGrayColor(), platform::kControlStateNormal);
        button->setTitleColor(platform::Color::darkGrayColor(), platform::kControlStateHighlighted);
        button->titleLabel()->setFont(platform::Font::systemFont(17));
        // shared_from_this needs the panel to be held by a shared_ptr already, so this cannot run
        // from a constructor.
        button->addTarget(shared_from_this(), platform::Selector("onButtonClick:"), platform::kControlEventTouchUpInside);
        view()->addSubview(button);
        buttons_.push_back(button);
    }
}

void CVPopPanelController::setPanelTitle(const std::string &t) {
    panelTitle_ = t;
    if (titleLabel_) titleLabel_->setText(t);
}

void CVPopPanelController::setPanelEnTitle(const std::string &t) {
    panelEnTitle_ = t;
    if (titleEnLabel_) titleEnLabel_->setText(t);
}

void CVPopPanelController::setCancelBtnHidden(bool hidden) {
    cancelBtnHidden_ = hidden;
    if (cancelBtn_) cancelBtn_->setHidden(hidden);
}

// Not stored, unlike the panel titles: the text is dropped if the download content's label is not
// connected yet.
void CVPopPanelController::setDownloadTitle(const std::string &title) {
    if (downloadTitleLabel_) downloadTitleLabel_->setText(title);
}

void CVPopPanelController::initDownloadDiskView() {
    if (!downloadDiskView_) return;
    downloadDiskView_->setBackgroundColor(platform::Color::clearColor());
    // Nine pieces in a fixed order, colour by colour and left, mid, right within each.
    CVTwoProgressView::Pieces pieces;
    for (const char *colour : {"blue", "yellow", "black"})
        for (const char *part : {"left", "mid", "right"}) {
            const std::string name = std::string("local_wnd_disk_info_") + colour + "_" + part;
            platform::ImagePtr image = platform::Image::named(name);
            // Caps of half the size make the middle of the picture stretch and keep its edges. A
            // picture that is not found still gets an image view, so the later pieces keep their
            // places.
            if (image)
                image = image->stretchableImage(static_cast<int>(image->size().width / 2),
                                                static_cast<int>(image->size().height / 2));
            pieces.push_back(std::make_shared<platform::ImageView>(image));
        }
    downloadDiskView_->setImages(pieces);
}

std::pair<double, double> CVPopPanelController::diskShares(uint64_t size, uint64_t total, uint64_t free) {
    if (total == 0) return {0, 0};
    // Converted to double before subtracting, so free above total gives a negative share and not a
    // huge unsigned number. For size 10, total 100 and free 40 the result is (0.6, 0.7); size 50
    // gives 1.1 as the second share, as nothing is clamped here.
    const double t = static_cast<double>(total), used = t - static_cast<double>(free);
    return {used / t, (static_cast<double>(size) + used) / t};
}

// Asks for free and total space anew on each call, so bar and text show the disk as it is now.
// Either view may be absent without affecting the other.
void CVPopPanelController::setDownloadSize(uint64_t bytes) {
    const auto free = static_cast<uint64_t>(cv_protoCallGet(platform::Selector("getRemainSpaceSize:")).intValue());
    const auto total = static_cast<uint64_t>(cv_protoCallGet(platform::Selector("getTotalSpaceSize:")).intValue());
    const auto shares = diskShares(bytes, total, free);
    if (downloadDiskView_)
        downloadDiskView_->setProgress(static_cast<float>(shares.first), static_cast<float>(shares.second));
    if (downloadDiskLabel_)
        downloadDiskLabel_->setText(platform::format(
            "下载该片需要%@空间(剩余%@可用)", {Value(cv_stringWithFileSize(bytes)), Value(cv_stringWithFileSize(free))}));
}

void CVPopPanelController::show() {
    if (auto ui = cvPopPanelUILayer())
        ui->presentModalFormSheetWith(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

void CVPopPanelController::dismiss() {
    if (auto ui = cvPopPanelUILayer()) ui->dismissModalFormSheetAnimated(true);
}

void CVPopPanelController::onButtonClick(const Value &sender) {
    // Holds the panel until the method ends, as the delegate may dismiss it and let go of the last
    // other reference.
    auto self = std::static_pointer_cast<CVPopPanelController>(shared_from_this());
    auto button = sender.objectAs<platform::View>();
    if (auto d = std::dynamic_pointer_cast<CVPopPanelDelegate>(delegate_.lock())) {
        // A sender that is not a view counts as the first button, index 0.
        d->cvPopPanelCtrl_clickedButtonAtIndex(*this, (button ? button->tag() : kCVPopPanelFirstButtonTag) -
                                                          kCVPopPanelFirstButtonTag);
        return;
    }
    if (auto ui = cvPopPanelUILayer()) ui->dismissModalFormSheetAnimated(true);
}

void CVPopPanelController::onCancelBtnClick(const Value &) {
    // The delegate is called with *this after dismiss, which may release the panel; this reference
    // keeps it alive until then.
    auto self = std::static_pointer_cast<CVPopPanelController>(shared_from_this());
    dismiss();
    if (auto d = std::dynamic_pointer_cast<CVPopPanelDelegate>(delegate_.lock())) d->cancelButtonClick(*this);
}
