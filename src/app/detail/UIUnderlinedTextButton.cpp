/*
 * Strokes a straight line beneath a button's title whenever the button draws itself, placed from
 * the title label's current frame, font and colour.
 */
#include "app/detail/UIUnderlinedTextButton.h"

#include "platform/gfx/context.h"
#include "platform/ui/label.h"

PLATFORM_DEFINE_CLASS(UIUnderlinedTextButton, platform::Button)

void UIUnderlinedTextButton::drawRect(const platform::Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    const auto &label = titleLabel();
    if (!ctx || !label) return;
    const platform::Rect f = label->frame();
    // A label at y 10, 20 high, with a descender of -4 gives 10 + 20 - 4 = 26.
    const platform::CGFloat y = f.origin.y + f.size.height + label->font().descender();
    ctx->setStrokeColor(label->textColor());
    ctx->moveToPoint(f.origin.x, y);
    ctx->addLineToPoint(f.origin.x + f.size.width, y);
    ctx->drawPath(platform::PathDrawingMode::Stroke);
}
