/*
 * Draws the balloon, its arrow and its text into the view's bounds, and hands out the button's
 * picture names. setText and clearText change the text together with its flag and ask for a
 * redraw, where drawRect reads both.
 */
#include "player/panels/LumoPopoverView.h"

#include "platform/gfx/context.h"
#include "platform/gfx/text.h"

PLATFORM_DEFINE_CLASS(LumoPopoverView, platform::View)

using platform::Rect;

LumoPopoverView::LumoPopoverView() = default;

LumoPopoverView::LumoPopoverView(const Rect &frame) : platform::View(frame) {}

LumoPopoverView::~LumoPopoverView() {
    text_.clear();
    hasText_ = false;
    imageBg_.reset();
}

void LumoPopoverView::setText(const std::string &t) {
    text_ = t;
    hasText_ = true;
    setNeedsDisplay();
}

void LumoPopoverView::clearText() {
    text_.clear();
    hasText_ = false;
    setNeedsDisplay();
}

void LumoPopoverView::drawRect(const Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    const float x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    // The balloon takes the upper four fifths and the arrow the rest: at height 50 the balloon
    // ends at 40 and the arrow's tip is at 50.
    const float balloonBottom = y + 0.8f * h;
    const float midX = x + w / 2;
    ctx->setFillColor(platform::Color::rgba(0, 0, 0, 0.8f));
    ctx->beginPath();
    // Balloon and arrow share one path and one fill, so the translucent black is not laid down
    // twice where they meet.
    ctx->addPath(platform::Path::roundedRect({x, y, w, 0.8f * h}, 4));
    ctx->moveToPoint(midX, y + h);
    ctx->addLineToPoint(midX - 10, balloonBottom);
    ctx->addLineToPoint(midX + 10, balloonBottom);
    ctx->closePath();
    ctx->fillPath();
    if (!hasText_) return;
    ctx->setFillColor(platform::Color::rgba(1, 1, 1, 0.8f));
    // Measured at full width and unlimited height, so wrapped text is centred as a block: in a
    // view 50 high, text 16 high starts at (40 - 16) / 2 = 12.
    const float textHeight = platform::measureText(text_, font_, {w, platform::kUnlimited},
                                                   platform::LineBreakMode::WordWrap).height;
    platform::drawText(*ctx, text_, {x, (0.8f * h - textHeight) / 2, w, textHeight}, font_,
                       platform::LineBreakMode::WordWrap, platform::TextAlignment::Center);
}

const std::shared_ptr<const std::vector<std::string>> &LumoMovieModeResource::enableNormalImageNames() {
    // A local static is initialised once, even if first calls coincide, and lives to the program's
    // end, so the returned reference stays valid.
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "controlbar_narrow_normal", "controlbar_expand_normal", "controlbar_original_normal",
        "controlbar_high_normal"});
    return names;
}

const std::shared_ptr<const std::vector<std::string>> &LumoMovieModeResource::enableHighlightImageNames() {
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "controlbar_narrow_hover", "controlbar_expand_hover", "controlbar_original_hover",
        "controlbar_high_normal"});
    return names;
}
