/*
 * Paints the page dots in drawRect, working out their size from the current frame on each draw, so
 * no geometry is cached. The constructors and the layout-file path share one initialiser for the
 * default colours.
 */
#include "widgets/CVPageIndicator.h"

#include "platform/gfx/context.h"

PLATFORM_DEFINE_CLASS(CVPageIndicator, platform::View)

CVPageIndicator::CVPageIndicator() { _page_indicator_init(); }
CVPageIndicator::CVPageIndicator(const platform::Rect &frame) : View(frame) { _page_indicator_init(); }

void CVPageIndicator::initWithCoder(const platform::LayoutNode &node) {
    View::initWithCoder(node);
    _page_indicator_init();
}

void CVPageIndicator::_page_indicator_init() {
    color_ = platform::Color::grayColor();
    selectedColor_ = platform::Color::whiteColor();
}

void CVPageIndicator::setPageIndex(int64_t index) {
    pageIndex_ = index;
    setNeedsDisplay();
}

void CVPageIndicator::drawRect(const platform::Rect &) {
    const int64_t n = pageNumber_;
    if (n <= 0) return;
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const platform::Rect f = frame();
    // n is above 0 here, so the division holds. A width of 100 with 5 pages and a gap of 5 gives
    // (100 - 20) / 5 = 16, with dots at x = 0, 21, 42, 63 and 84.
    const platform::CGFloat d =
        (f.size.width - static_cast<platform::CGFloat>(n - 1) * gap_) / static_cast<platform::CGFloat>(n);
    for (int64_t i = 0; i < n; ++i) {
        const platform::Rect dot{(d + gap_) * static_cast<platform::CGFloat>(i), (f.size.height - d) / 2, d, d};
        const bool current = i == pageIndex_;
        // Each state falls back on its own: without a selected picture the current dot is a filled
        // ellipse, even when the others use pictures.
        const platform::ImagePtr &picture = current ? selectedImage_ : image_;
        if (picture) {
            picture->drawInRect(*ctx, dot);
        } else {
            ctx->setFillColor(current ? selectedColor_ : color_);
            ctx->fillEllipseInRect(dot);
        }
    }
}
