// The player screen and the network: a change to cellular pauses and stops
// downloading, a change to Wi-Fi resumes, a lost network during a stall (or
// a load that never answers) shows the no-network picture over the video.
// Also the main controls enabled or disabled as a group.
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/log.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "player/panels/LumoBundleImage.h"

using platform::Rect;
using platform::Value;

namespace {

// The last status any player screen handled; main thread only.
int g_playerNetworkLastStatus = -1;

// The label is looked up again under this tag whenever the picture is reused, so the tag set at
// creation and the one searched for must stay the same.
constexpr int64_t kPlayerNetworkLabelTag = 10000;

} // namespace

int LumoPlayerViewController::lastNetworkStatus() { return g_playerNetworkLastStatus; }

void LumoPlayerViewController::setLastNetworkStatus(int status) { g_playerNetworkLastStatus = status; }

// The status is compared with one value shared by all player screens. A repeat of that status
// therefore returns before any flag of this screen is touched, even if another screen was the one
// that handled it.
void LumoPlayerViewController::handleNetworkChange(const Value &) {
    const int status = reachabilityStatus();
    if (status == g_playerNetworkLastStatus) return;
    g_playerNetworkLastStatus = status;
    // All three flags are cleared before the switch, so a case sets only what is true for it:
    // going from 0 to 1 leaves none set, and going from 1 to 2 leaves only _is3G.
    _isNetworkDisconnect = false;
    _is3G = false;
    _isAgree3G = false;
    switch (status) {
    case 2:
        _is3G = true;
        if (!_appResignActiveIsPlay) doPause();
        hideNetworkImageView();
        call("startVodTask:", Value(false));
        call("stopPreLoad:");
        break;
    case 1: {
        auto app = platform::Application::sharedApplication();
        // Playback starts only while the application is active; the picture is removed and the
        // preview download started in either case.
        if (app && app->applicationState() == platform::kApplicationStateActive) doPlay();
        hideNetworkImageView();
        startPreviewDownload();
        break;
    }
    case 0:
        _isNetworkDisconnect = true;
        // Losing the network shows nothing while the video still plays from its buffer. Only a
        // stall on a title that is not local brings the picture up, and passing true skips the
        // position test in handleNetWorkError.
        if (_isBuffering && !isLocalType()) handleNetWorkError(true);
        break;
    default: break;
    }
}

void LumoPlayerViewController::handleNetWorkError(bool force) {
    if (!_isNetworkDisconnect) {
        hideNetworkImageView();
        return;
    }
    const long long buffered = call("getPlayerMovieBufferedSize:").intValue();
    const long long current = call("getPlayerCurrentTime:").intValue();
    // Unforced, the picture needs a playing video whose position is less than 20 from the buffered
    // size, on either side. With current 100 and buffered 115 the difference is 15 and it shows;
    // with buffered 130 it is 30 and the picture is hidden. A position of 0 does not count.
    if (force || (current > 0 && std::llabs(current - buffered) < 20 && isPlaying())) {
        hideActivityView();
        showNetworkImageView(Value(std::string("网络不可用，请检查网络")));
    } else {
        hideNetworkImageView();
    }
}

void LumoPlayerViewController::showNetworkImageView(const Value &message) {
    platform::appLog("LumoPlayerViewController: network picture \"%s\"\n", message.stringValue().c_str());
    doShowNetworkImageView(message.stringValue());
}

void LumoPlayerViewController::doShowNetworkImageView(const std::string &text) {
    // Nothing is built before the view is loaded, because the picture is added to that view at the
    // end.
    if (!isViewLoaded()) return;
    if (!_networkDisconnectImageView) {
        auto picture = std::make_shared<platform::ImageView>(lumoBundleImage("bg_net_error"));
        picture->setFrame(Rect{0, 0, 256, 69});
        picture->setCenter(isInSmallMode ? platform::Point{smallWindowWidth / 2, smallWindowHeight / 2}
                                         : platform::Point{512, 384});
        Rect labelFrame = picture->bounds();
        labelFrame.origin.x += 64;
        auto label = std::make_shared<platform::Label>(labelFrame);
        label->setTextAlignment(platform::TextAlignment::Left);
        label->setBackgroundColor(platform::Color::clearColor());
        label->setTextColor(platform::Color::whiteColor());
        label->setFont(platform::Font::systemFont(17));
        label->setTag(kPlayerNetworkLabelTag);
        picture->addSubview(label);
        _networkDisconnectImageView = picture;
    }
    if (auto label = std::dynamic_pointer_cast<platform::Label>(
            _networkDisconnectImageView->viewWithTag(kPlayerNetworkLabelTag)))
        label->setText(text);
    // This runs on reuse as well as on creation, so a picture covered by later subviews comes back
    // to the front with its new text.
    view()->addSubview(_networkDisconnectImageView);
    view()->bringSubviewToFront(_networkDisconnectImageView.get());
}

void LumoPlayerViewController::hideNetworkImageView() {
    if (_networkDisconnectImageView) _networkDisconnectImageView->removeFromSuperview();
    // Dropping the picture makes the next showing build a new one, centred for the window mode in
    // force at that time.
    _networkDisconnectImageView.reset();
}

void LumoPlayerViewController::adjustNoNetView() {
    if (!_networkDisconnectImageView) return;
    Rect area;
    if (isInSmallMode && isViewLoaded()) {
        area = view()->frame();
    } else {
        const Rect b = platform::Screen::mainScreen()->bounds();
        // Taking the longer side as the width gives landscape whichever way the screen reports
        // itself: bounds of 768 by 1024 become 1024 by 768, and the centre is 512, 384.
        area = Rect{0, 0, std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
    }
    _networkDisconnectImageView->setCenter(platform::Point{area.size.width / 2, area.size.height / 2});
}

// Each control may be absent and is tested by itself. The button is disabled as a control, while
// the other two views only stop receiving touches.
void LumoPlayerViewController::enableAllControls(bool enable) {
    if (twitterButton) twitterButton->setEnabled(enable);
    if (lumoVolumeView) lumoVolumeView->setUserInteractionEnabled(enable);
    if (lumoControlView) lumoControlView->setUserInteractionEnabled(enable);
}
