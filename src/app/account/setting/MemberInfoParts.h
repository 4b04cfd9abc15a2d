// What the member pages (the user centre's member page and the logged-in
// information page) share: the expiry date's text, the avatar drawn in two
// layers, the cloud-space bar's width, the space answer and the logout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/foundation/value.h"
#include "platform/gfx/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

namespace member_info {

// "yyyyMMdd" → "yyyy-MM-dd到期"; a text shorter than 8 characters → the text
// and "到期"; nil → nil.
std::optional<std::string> formatDate(const platform::Value &date);

// Adds the avatar's two layers to the view's layer: a frame layer over the
// bounds showing "mycenter_default_avatar.png", then the picture of the file
// (the default avatar when the file gives none) 4 points in from every edge,
// clipped and masked by a white ellipse filling it.
void addAvatarLayers(platform::ImageView &view, const std::string &picturePath);

// The used share of the 175-point space bar, truncated to whole points: 0
// for a total of 0, at most the full bar when used exceeds total.
platform::CGFloat spaceBarWidth(uint64_t used, uint64_t total);

// The space line: "used/total" as size texts.
std::string spaceText(uint64_t used, uint64_t total);

// Logs out, tells the container (addLoginedView: with 1) when it answers,
// then reports the logout click.
void logout(const std::shared_ptr<platform::ViewController> &container);

// A repeating timer of 1.0 s that sends sel to the page while the page
// lives, fired once at once. The timer holds only a forwarder, so a page that
// owns its timer still goes when its owners let it go (its destruction then
// invalidates the timer).
std::shared_ptr<platform::Timer> startSpaceTimer(const std::shared_ptr<platform::Object> &page, platform::Selector sel);

// Posts the login-state broadcast with the state (2: the avatar is ready).
void postLoginedState(int state);

} // namespace member_info
