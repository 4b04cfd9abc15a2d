// The share panel's compose page: the poster, the message, the remaining
// length ("剩余%d字", two ASCII characters weigh one), the picture option
// (kept in the settings store as "weibo_pic_checkBox": "No" on, "Yes" off),
// send and cancel. A message too long is cut on a character boundary with
// "..." before the fixed suffix. The post runs on a background thread that
// holds the client and reaches the page only while it lives; its outcome
// always restores the send button and the loading indicator, and closes
// the panel with a self-closing box only while the page is on screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class WeiBoViewController;

class MessageViewController : public platform::ViewController, public platform::TextViewDelegate {
    PLATFORM_DECLARE_CLASS(MessageViewController)
public:
    MessageViewController();
    void setWeiboViewController(const std::shared_ptr<WeiBoViewController> &panel) { weiboViewController_ = panel; }
    std::shared_ptr<WeiBoViewController> weiboViewController() const { return weiboViewController_.lock(); }

    static constexpr const char *kSuffix = " 快去一起看!#ipadCorvaneLumoHD#";
    static constexpr int kLimit = 140;
    static constexpr const char *kOptionKey = "weibo_pic_checkBox";

    // The weight of a text: ceil((ASCII + blank) / 2) plus every other
    // UTF-16 unit.
    static int getWeiboLen(const std::string &text);
    // How many leading UTF-16 units of text to keep for a weight limit; never
    // between the two halves of a surrogate pair.
    static size_t get_utf8_limited_char_nstring(const std::string &text, int limit);
    // The text actually sent for a typed text: whole with the suffix when it
    // fits, else cut with "..." before the suffix.
    static std::string composedMessage(const std::string &typed);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void SentMessageClicked(const platform::Value &);
    void cancelClicked(const platform::Value &);
    void checkBoxClicked(const platform::Value &);
    void doClick(const platform::Value &);
    void sendSuccess(const platform::Value &);
    void sendFailed(const platform::Value &);

    bool textViewShouldBeginEditing(platform::TextView &) override { return true; }
    void textViewDidChange(platform::TextView &) override { updateCounter(); }

    // The panel, as it disappears: the default message in the text view.
    void resetMessage(const std::string &message);
    void updateCounter();

    const std::string &message() const { return message_; }
    std::string posterPath() const { return posterPath_.value_or(""); }
    bool isSentPoster() const { return isSentPoster_; }
    bool isClickedCancel() const { return isClickedCancel_; }
    void setIsClickedCancel(bool c) { isClickedCancel_ = c; }
    const std::shared_ptr<platform::Button> &checkBox() const { return checkBox_; }
    std::shared_ptr<platform::TextView> textView();
    std::shared_ptr<platform::Button> sendButton();

private:
    void showPoster();
    void storeOption();
    void outcome(bool success);
    std::weak_ptr<WeiBoViewController> weiboViewController_;
    std::string message_, movieTitle_, movieIntro_, playUrl_;
    bool isMovieLocal_ = false;
    std::optional<std::string> posterPath_;
    bool isSentPoster_ = false;
    bool isClickedCancel_ = false;
    std::shared_ptr<platform::Button> checkBox_;
};
