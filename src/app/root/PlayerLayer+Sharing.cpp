// The player's share button: the microblog share screen over the player,
// with the playing title or the application's own text. It opens a screen,
// so this part of the player layer stands on the top floor, above the
// screens; the rest of it is in the shell (shell/PlayerLayer.cpp).
#include "app/shell/PlayerLayer.h"

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/shell/UILayer.h"

using platform::Array;
using platform::Value;

void PlayerLayer::onWeiboBtnPressed(const Value &info) {
    std::shared_ptr<WeiBoViewController> panel;
    if (playType() == 0) {
        if (!info.isArray() || info.arrayValue().size() < 2 || callBackVideoParams_.size() < 7) return;
        const Array &s = info.arrayValue();
        panel = WeiBoViewController::initWithNibName("WeiBoViewController");
        panel->initMovieInfo(s[0].stringValue(), s[1].stringValue(), callBackVideoParams_[6].stringValue(), "", false);
    } else {
        panel = WeiBoViewController::initWithNibName("WeiBoViewController");
        panel->initMovieInfo("CorvaneLumoHD视频", "CorvaneLumoHD视频播放", "", "", true);
    }
    if (objUILayer_) objUILayer_->presentModalFormSheetWith(panel, true);
}
