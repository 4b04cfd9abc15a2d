/*
 * Builds a text bubble on demand and tears it down on touch. Showing measures the text, places the
 * arrow, hangs the box on the arrow's position, and only then attaches the view to its host. Being
 * attached is the sole shown state, so dismissing is what allows the next showing in the same
 * host.
 */
#include "app/local/PopView/PopView.h"

#include "platform/gfx/text.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(PopView, platform::View)

using platform::CGFloat;

PopView::PopView() { setBackgroundColor(platform::Color::clearColor()); }

PopView::PopView(const platform::Rect &frame) : platform::View(frame) {
    setBackgroundColor(platform::Color::clearColor());
}

void PopView::showText_inView_atPoint_leftPosition_maxWidth(const std::string &text, const platform::ViewPtr &view,
                                                            platform::Point p, CGFloat l, CGFloat w) {
    // Half the 9-point arrow is 4.5, so 5 keeps it right of l; a w of 9 leaves 1 point for text
    // after the 8 of padding.
    if (!view || superview().get() == view.get() || p.x < l + 5 || w < 9) return;
    const platform::Font font = platform::Font::systemFont(17);
    const platform::Size ts =
        platform::measureText(text, font, {w - 8, platform::kUnlimited}, platform::LineBreakMode::WordWrap);
    auto label = std::make_shared<platform::Label>(platform::Rect{4, 4, ts.width, ts.height});
    label->setNumberOfLines(0);
    label->setLineBreakMode(platform::LineBreakMode::WordWrap);
    label->setTextColor(platform::Color::whiteColor());
    label->setBackgroundColor(platform::Color::clearColor());
    label->setFont(font);
    label->setText(text);

    auto arrow = std::make_shared<platform::ImageView>(platform::Rect{0, 0, 9, 4});
    arrow->setImage(cv_imageNamed("play_record_fullname_arrow"));
    arrow->setCenter(p);
    setBottom(*arrow, p.y);
    addSubview(arrow);

    auto box = std::make_shared<platform::View>(platform::Rect{0, 0, ts.width + 8, ts.height + 8});
    box->layer().setCornerRadius(2.0f);
    box->setClipsToBounds(true);
    box->setBackgroundColor(platform::Color::rgba(40 / 255.0f, 40 / 255.0f, 40 / 255.0f, 0.98f));
    box->setCenter(arrow->center());
    // Wrapping at w - 8 keeps the box within w, so starting at l fits either way: with l 100, w
    // 200, p.x 120 and a 100-wide box, 70 becomes 100.
    if (left(*box) < l) setLeft(*box, l);
    else if (right(*box) > l + w) setLeft(*box, l);
    setBottom(*box, top(*arrow));
    box->addSubview(label);
    addSubview(box);
    // shared_from_this needs this view to be owned by a shared_ptr already.
    view->addSubview(std::static_pointer_cast<platform::View>(shared_from_this()));
}

void PopView::dismiss() {
    clearSubviews(*this);
    removeFromSuperview();
}

void PopView::touchesBegan(const platform::TouchSet &, platform::Event *) { dismiss(); }
