/*
 * Takes an IPv4 address typed by the user, checks its form, hands it to the delegate and closes
 * the modal sheet. The add button and the return key both end in onAddComputer(), the latter after
 * a short delay. A refused address keeps the page open with an error text, which the next edit
 * clears. System versions below 7 get a different layout name and a delayed keyboard focus.
 */
#include "app/transfer/ShareAddComputerViewController.h"

#include <cstdlib>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(ShareAddComputerViewController, platform::ViewController)

using platform::Value;

namespace {

constexpr int kShareAddPageType = 3;
constexpr platform::CGFloat kShareAddFieldHeight = 42;
constexpr double kShareAddOldSystemFocusDelay = 0.5;
constexpr double kShareAddReturnDelay = 0.1;

Value shareAddPageIds() { return Value(platform::Array{Value("share_AddComputer")}); }

std::shared_ptr<UILayer> shareAddUILayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

} // namespace

// strtof reads the leading number and stops at a second dot, so "6.1.3" gives 6.1 and counts as
// old, while "7.0.4" gives 7.0 and does not. Comparing numbers also keeps "10.2" above 7, which a
// text comparison would not.
bool shareInputPageIsOldSystem() {
    return std::strtof(platform::Device::current().systemVersion().c_str(), nullptr) < 7.0f;
}

// On an old system "Page" becomes "Page1", so a page using this needs a layout under both names.
std::string shareInputPageNibName(const std::string &name) {
    return shareInputPageIsOldSystem() ? name + "1" : name;
}

// Called by both constructors; the static initialiser makes the second and later calls do nothing.
// The selectors used with performAfterDelay are entered here as well.
void ShareAddComputerViewController::registerShareAddComputerMethods() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("addButtonClicked:", &ShareAddComputerViewController::addButtonClicked);
        c.add("cancelButtonClicked:", &ShareAddComputerViewController::cancelButtonClicked);
        c.add("textFieldExit:", &ShareAddComputerViewController::textFieldExit);
        c.add("onAddComputer", &ShareAddComputerViewController::onAddComputer);
        c.add("focusField", &ShareAddComputerViewController::focusField);
        c.declare("textField:shouldChangeCharactersInRange:replacementString:");
        c.declare("textFieldDidBeginEditing:");
        c.outlet("ipInputTextField", &ShareAddComputerViewController::ipInputTextField_);
        c.outlet("errorLabel", &ShareAddComputerViewController::errorLabel_);
        return true;
    }();
    (void)once;
}

ShareAddComputerViewController::ShareAddComputerViewController() { registerShareAddComputerMethods(); }

// The layout name is used as given; a caller wanting the old-system layout passes it through
// shareInputPageNibName() first.
ShareAddComputerViewController::ShareAddComputerViewController(const std::string &nibName)
    : ViewController(std::optional<std::string>(nibName)) {
    registerShareAddComputerMethods();
}

// A focusField or onAddComputer perform may still be waiting when the page goes.
ShareAddComputerViewController::~ShareAddComputerViewController() { platform::cancelPreviousPerformRequests(this); }

int ShareAddComputerViewController::checkHostIpFormat(const std::string &text) {
    // Needs its own test, because its four zeros would pass the checks below.
    if (text == "0.0.0.0") return 1;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // Empty parts are kept: "1.2.3." yields a fourth, empty part, which then fails the text
        // comparison instead of being overlooked.
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return 1;
    for (const std::string &part : parts) {
        const int32_t value = platform::intValue(part);
        if (value < 0 || value > 255) return 1;
        // Exactly the value's decimal text: no leading zero, sign, space or
        // other character, and no empty part.
        if (part != std::to_string(value)) return 1;
    }
    return 0;
}

void ShareAddComputerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (ipInputTextField_) {
        platform::Rect f = ipInputTextField_->frame();
        // Just the height is replaced; position and width stay as the layout set them.
        f.size.height = kShareAddFieldHeight;
        ipInputTextField_->setFrame(f);
        // As the field's delegate the page hears of each edit and can clear the error text.
        ipInputTextField_->setDelegate(shared_from_this());
    }
    // Old systems get the focus half a second later through the selector; newer ones get it now,
    // with a second try in viewDidAppear().
    if (shareInputPageIsOldSystem())
        platform::performAfterDelay(shared_from_this(), platform::Selector("focusField"), Value(),
                                    kShareAddOldSystemFocusDelay);
    else
        focusField();
    ReportManager::sharedInstance()->reportPV(kShareAddPageType, shareAddPageIds(), Value());
}

void ShareAddComputerViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Catches the case where the focus asked for in viewDidLoad() did not take hold; a field that
    // already has it is left alone.
    if (!shareInputPageIsOldSystem() && ipInputTextField_ && !ipInputTextField_->isFirstResponder()) focusField();
}

bool ShareAddComputerViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void ShareAddComputerViewController::focusField() {
    if (ipInputTextField_) ipInputTextField_->becomeFirstResponder();
}

void ShareAddComputerViewController::addButtonClicked(const Value &) {
    onAddComputer();
    // The click is reported whether or not the address was accepted.
    ReportManager::sharedInstance()->reportClick(kShareAddPageType, shareAddPageIds(), Value(), Value("add"));
}

void ShareAddComputerViewController::cancelButtonClicked(const Value &) {
    // The delegate is told before the sheet starts to close.
    shareAddComputerViewCancelButtonClicked();
    ReportManager::sharedInstance()->reportClick(kShareAddPageType, shareAddPageIds(), Value(), Value("cancel"));
    if (auto ui = shareAddUILayer()) ui->dismissModalFormSheetAnimated(true);
}

// Leaves the field's own event before the address is checked, since onAddComputer() changes the
// focus and may close the page.
void ShareAddComputerViewController::textFieldExit(const Value &) {
    platform::performAfterDelay(shared_from_this(), platform::Selector("onAddComputer"), Value(), kShareAddReturnDelay);
}

void ShareAddComputerViewController::onAddComputer() {
    // The page may have been dismissed while the return key's perform waited.
    const auto keep = shared_from_this();
    if (ipInputTextField_) ipInputTextField_->resignFirstResponder();
    const std::string text = ipInputTextField_ ? ipInputTextField_->text() : std::string();
    // Empty text would fail the check too, as it splits into a single part.
    if (text.empty() || checkHostIpFormat(text) == 1) {
        if (errorLabel_) {
            errorLabel_->setText("无效的ip地址");
            errorLabel_->setTextColor(platform::Color::redColor());
            errorLabel_->setHidden(false);
        }
        // The focus was given up above, so it is taken back to let the user correct the address
        // straight away.
        focusField();
        return;
    }
    // Reached with a well-formed address; the sheet closes even when no delegate is there to take
    // it.
    addComputerByIpAddress(text);
    if (auto ui = shareAddUILayer()) ui->dismissModalFormSheetAnimated(true);
}

void ShareAddComputerViewController::addComputerByIpAddress(const std::string &address) {
    // The delegate is held weakly and cast to the protocol, so one that is gone or does not
    // implement it is passed over silently. The locked pointer keeps it alive during the call.
    if (auto d = std::dynamic_pointer_cast<ShareAddComputerViewControllerDelegate>(delegate_.lock()))
        d->addComputerByIpAddress(address);
}

void ShareAddComputerViewController::shareAddComputerViewCancelButtonClicked() {
    if (auto d = std::dynamic_pointer_cast<ShareAddComputerViewControllerDelegate>(delegate_.lock()))
        d->shareAddComputerViewCancelButtonClicked();
}

bool ShareAddComputerViewController::textField_shouldChangeCharactersInRange_replacementString(platform::TextField &,
                                                                                               platform::Range,
                                                                                               const std::string &) {
    // Clears the text but does not hide the label. Returning true lets every edit through, as the
    // address is checked when it is submitted.
    if (errorLabel_) errorLabel_->setText("");
    return true;
}
