/*
 * Lets the user edit a microblog post and sends it in the background. viewDidLoad takes the text
 * and poster from the share panel and the picture option from the settings store. Sending adds the
 * suffix, shortens a text that is too long and gives copies to a worker, whose result comes back
 * to outcome on the main thread. Lengths are counted in weibo characters: two blank or ASCII
 * characters make one, and anything else counts one per UTF-16 unit.
 */
#include "app/account/Weibo/MessageViewController.h"

#include <cstring>

#include "app/account/Weibo/WeiBoViewController.h"
#include "common/common/mw_string.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(MessageViewController, platform::ViewController)

using platform::Value;

MessageViewController::MessageViewController()
    : platform::ViewController(std::optional<std::string>("MessageViewController")) {
    // Entered once for the class. The action names must match the selectors the layout and the tap
    // recogniser use.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("checkBox", &MessageViewController::checkBox_);
        c.add<MessageViewController>("SentMessageClicked:", &MessageViewController::SentMessageClicked);
        c.add<MessageViewController>("cancelClicked:", &MessageViewController::cancelClicked);
        c.add<MessageViewController>("checkBoxClicked:", &MessageViewController::checkBoxClicked);
        c.add<MessageViewController>("doClick:", &MessageViewController::doClick);
        c.add<MessageViewController>("sendSuccess:", &MessageViewController::sendSuccess);
        c.add<MessageViewController>("sendFailed:", &MessageViewController::sendFailed);
        c.declare("textViewShouldBeginEditing:");
        c.declare("textViewDidChange:");
        return true;
    }();
    (void)once;
}

namespace {
// A line feed is not listed and falls into class 1, but both callers of walk count classes 0 and 1
// alike.
bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Walks text by code point: fn(utf16 units of the character, class 0 blank,
// 1 ASCII, 2 other) returns false to stop.
template <class F> void walk(const std::string &text, F fn) {
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const size_t len = platform::utf8Sequence(text, i, &cp);
        // A length of 0 would leave i where it is and loop for ever, so the walk then moves on by
        // one byte.
        const size_t step = len ? len : 1;
        // Code points from 0x10000 up take a surrogate pair in UTF-16, hence two units.
        const int units = cp >= 0x10000 ? 2 : 1;
        const int cls = isBlank(cp) ? 0 : cp < 128 ? 1 : 2;
        if (!fn(units, cls)) return;
        i += step;
    }
}
} // namespace

int MessageViewController::getWeiboLen(const std::string &text) {
    int narrow = 0, others = 0;
    walk(text, [&](int units, int cls) {
        if (cls == 2) others += units;
        else narrow += units;
        return true;
    });
    // Half characters round up: "abc" gives (3 + 1) / 2 = 2, and "ab中" gives 1 + 1 = 2. An emoji
    // beyond 0xFFFF counts 2.
    return (narrow + 1) / 2 + others;
}

// Returns how many UTF-16 units of text to keep so that its length stays below limit, or all of
// them if it never gets there. With limit 3, "ab中文" measures 1, 1, 2 and then 3 at the last
// character, so the result is 3 units, "ab中".
size_t MessageViewController::get_utf8_limited_char_nstring(const std::string &text, int limit) {
    int narrow = 0, others = 0;
    size_t kept = 0, result = platform::utf16Length(text);
    bool found = false;
    walk(text, [&](int units, int cls) {
        // Counting one unit at a time, as a UTF-16 walk would; a cut inside
        // a surrogate pair falls back to the character's start.
        for (int u = 0; u < units; ++u) {
            if (cls == 2) ++others;
            else ++narrow;
            if ((narrow + 1) / 2 + others >= limit) {
                result = kept;
                found = true;
                return false;
            }
            // Grows only after a character's last unit, so when the walk stops it still marks
            // where the character that reached the limit begins.
            if (u + 1 == units) kept += units;
        }
        return true;
    });
    (void)found;
    return result;
}

std::string MessageViewController::composedMessage(const std::string &typed) {
    const int suffix = getWeiboLen(kSuffix);
    // Strictly below: a text whose length with the suffix equals kLimit is already shortened.
    if (getWeiboLen(typed) + suffix < kLimit) return typed + kSuffix;
    // Room for the suffix is taken off first, so the cut falls on the typed text and the suffix
    // stays whole. keep counts UTF-16 units, not bytes of the UTF-8 string.
    const size_t keep = get_utf8_limited_char_nstring(typed, kLimit - suffix);
    return platform::substringToIndex(typed, keep) + "..." + kSuffix;
}

std::shared_ptr<platform::TextView> MessageViewController::textView() {
    if (!isViewLoaded()) return nullptr;
    // Null if the view tagged 1 is not a text view; callers then treat the text as empty or skip
    // it.
    return std::dynamic_pointer_cast<platform::TextView>(view()->viewWithTag(1));
}

std::shared_ptr<platform::Button> MessageViewController::sendButton() {
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<platform::Button>(view()->viewWithTag(10));
}

void MessageViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto panel = weiboViewController();
    isSentPoster_ = false;
    // The panel must be set before the view loads, or the text and poster keep the values they
    // had.
    if (panel) {
        movieTitle_ = panel->movieTitle();
        movieIntro_ = panel->movieIntro();
        isMovieLocal_ = panel->isMovieLocal();
        playUrl_ = panel->playUrl();
        message_ = panel->defaultShareMessage();
        posterPath_ = panel->posterPathText();
    }
    isClickedCancel_ = false;
    if (auto area = view()->viewWithTag(2)) {
        area->setUserInteractionEnabled(true);
        area->addGestureRecognizer(
            std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), platform::Selector("doClick:")));
    }
    // 256 bytes: the store writes up to 255 and a terminator.
    char buffer[256];
    // Zeroed so that the buffer reads as an empty string if the store writes nothing into it.
    std::memset(buffer, 0, sizeof buffer);
    egm_settings_get_str_item(kOptionKey, buffer);
    // The stored answer is inverted: "Yes" means without the picture. An empty buffer differs from
    // "Yes", so the picture is on until the user turns it off.
    isSentPoster_ = mw_strcmp(buffer, "Yes") != 0;
    if (checkBox_) checkBox_->setSelected(isSentPoster_);
    if (auto text = textView()) {
        text->setDelegate(shared_from_this());
        text->setKeyboardType(platform::KeyboardType::Default);
        text->setText(message_);
    }
    showPoster();
    if (auto frame = view()->viewWithTag(11)) cv_applyDefaultShadow(frame.get());
    // Comes after the text is set, because it measures what the text view holds.
    updateCounter();
}

void MessageViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    // Read again at each appearance, since the panel's path may have changed after the view
    // loaded.
    if (auto panel = weiboViewController()) posterPath_ = panel->posterPathText();
    showPoster();
}

void MessageViewController::showPoster() {
    if (!isViewLoaded()) return;
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(view()->viewWithTag(3));
    if (!poster) return;
    // No path or an empty one shows the default picture; if that cannot be found either, the image
    // view keeps what it has.
    if (!posterPath_ || posterPath_->empty()) {
        if (auto fallback = cv_imageNamed("default_movie_image_125x175.jpg")) poster->setImage(fallback);
        return;
    }
    const std::string bundle = platform::Bundle::main().bundlePath();
    // A path inside the application's bundle leaves the image view as it is. rfind from position 0
    // tests the prefix only, and the added slash keeps a bundle "/a/App" from matching
    // "/a/App2/x.jpg".
    if (!bundle.empty() && posterPath_->rfind(bundle + "/", 0) == 0) return;
    poster->setImage(platform::Image::withContentsOfFile(*posterPath_));
}

void MessageViewController::updateCounter() {
    if (!isViewLoaded()) return;
    auto counter = std::dynamic_pointer_cast<platform::Label>(view()->viewWithTag(5));
    auto text = textView();
    if (!counter) return;
    // Goes below zero when the text is too long; typing is not stopped here, and composedMessage
    // shortens the text at sending.
    const int left = kLimit - getWeiboLen(text ? text->text() : std::string()) - getWeiboLen(kSuffix);
    counter->setText("剩余" + std::to_string(left) + "字");
}

void MessageViewController::resetMessage(const std::string &message) {
    // Before the view loads only this field changes, and viewDidLoad then replaces it with the
    // panel's default message if there is a panel.
    message_ = message;
    if (auto text = textView()) text->setText(message_);
    updateCounter();
}

// Writes the inverted form viewDidLoad reads back: "No" when the picture is to be sent.
void MessageViewController::storeOption() { egm_settings_set_str_item(kOptionKey, isSentPoster_ ? "No" : "Yes"); }

void MessageViewController::checkBoxClicked(const Value &) {
    isSentPoster_ = !isSentPoster_;
    if (checkBox_) checkBox_->setSelected(isSentPoster_);
    storeOption();
    ReportManager::sharedInstance()->reportClick(11, Value(), Value(), Value(std::string("check_pic_button")));
}

void MessageViewController::doClick(const Value &) {
    // Switches the same flag as checkBoxClicked, but shows it through the image tagged 4 inside
    // the tap area and sends no click report.
    isSentPoster_ = !isSentPoster_;
    if (isViewLoaded())
        if (auto area = view()->viewWithTag(2))
            if (auto mark = std::dynamic_pointer_cast<platform::ImageView>(area->viewWithTag(4)))
                mark->setImage(cv_imageNamed(isSentPoster_ ? "page_weibo_pic_selected.png" : "page_weibo_pic_no.png"));
    storeOption();
}

void MessageViewController::SentMessageClicked(const Value &) {
    auto panel = weiboViewController();
    if (!panel) return;
    const int service = panel->companyIndex();
    cv_reportCVAction_paramInfo(shared_from_this(), 0,
                                Value(platform::Array{Value(std::string(service == 1 ? "发送Sina微薄" : "发送Tencent微薄"))}));
    // Stays disabled until outcome or Cancel enables it, so a second tap cannot post the message
    // twice while the first is under way.
    if (auto send = sendButton()) send->setEnabled(false);
    // Keeps the composed text in the field only; the text view still shows what was typed, so a
    // retry does not add the suffix twice.
    message_ = composedMessage(textView() ? textView()->text() : std::string());
    if (auto indicator = cv_showLoadingView(view().get())) indicator->setFrozen(false);

    // The post holds its client; the page is reached only while it lives.
    std::shared_ptr<WeiboBase> client = service == 1 ? std::static_pointer_cast<WeiboBase>(panel->sinaWeibo())
                                                     : std::static_pointer_cast<WeiboBase>(panel->tencentWeibo());
    // Held weakly so that the running post does not keep a closed page alive.
    std::weak_ptr<MessageViewController> weak = std::static_pointer_cast<MessageViewController>(shared_from_this());
    // Copied on the main thread, so the worker reads none of the page's fields while the user may
    // be changing them.
    const std::string message = message_;
    const std::string poster = posterPath_.value_or("");
    const bool withPicture = isSentPoster_;
    platform::dispatchAsync(platform::DispatchPriority::Default, [weak, client, service, message, poster, withPicture] {
        int result;
        if (service == 1) {
            // For Sina the picture option alone decides; for Tencent an empty poster path also
            // leads to a plain text post.
            result = withPicture ? client->sendWeiboMessageWithPic(message, poster) : client->sendWeiboMessage(message);
        } else {
            result = !withPicture || poster.empty() ? client->sendWeiboMessage(message)
                                                    : client->sendWeiboMessageWithPic(message, poster);
        }
        // The worker waits here until the main thread has run the block, so the main thread must
        // never wait for this worker. The page is locked inside the block, which keeps the view
        // work on the main thread. A result of 0 means sent.
        platform::dispatchMainSync([weak, result] {
            if (auto self = weak.lock()) self->outcome(result == 0);
        });
    });
    // Reports the tap itself, before the result is known; outcome reports success or failure.
    ReportManager::sharedInstance()->reportClick(11, Value(), Value(), Value(std::string("sent_button")));
}

void MessageViewController::sendSuccess(const Value &) { outcome(true); }
void MessageViewController::sendFailed(const Value &) { outcome(false); }

// Ends a send whichever way it went. The controls are restored first, and the message, the closing
// and the report follow only if the page is still in front of the user.
void MessageViewController::outcome(bool success) {
    // Always restored, on screen or not.
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    if (auto send = sendButton()) send->setEnabled(true);
    // On screen: in a window, and the panel not closed meanwhile (a sheet
    // that is leaving stays in the window while it slides out).
    auto panel = weiboViewController();
    if (!cv_isCurrentVisible(*this) || !panel || !panel->isPresentedSheet()) return;
    // After Cancel the panel has already been told to close, so it is not told again. The flag is
    // then cleared for the next send.
    if (!isClickedCancel_) panel->exitWeiboController();
    isClickedCancel_ = false;
    CVCommonKits::MessageBox(std::string(success ? "发送成功!" : "发送失败!"), 3.0);
    ReportManager::sharedInstance()->reportAction(Value(std::string(success ? "weibo_sent_succ" : "weibo_sent_failed")),
                                                  Value());
}

// Does not stop a post under way: the worker owns its client and its copies and runs to the end.
// Send is enabled again in case the page is shown once more.
void MessageViewController::cancelClicked(const Value &) {
    if (auto send = sendButton()) send->setEnabled(true);
    isClickedCancel_ = true;
    if (auto panel = weiboViewController()) panel->exitWeiboController();
}
