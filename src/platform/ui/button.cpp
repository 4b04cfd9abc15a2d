/*
 * Draws a push button from titles, colours and images kept per control state. Setters write to a
 * map keyed by state and call refresh, which copies the values for the current state into a label
 * and an image view made on first need, then asks for layout and drawing. A change of control
 * state takes the same way through stateChanged. Layout centres image and title as one row, while
 * the background image is painted by the button itself.
 */
#include "platform/ui/button.h"

#include <algorithm>

#include "platform/gfx/text.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Button, "UIButton", Control)

namespace {
// Matches the whole state value, not its single bits: with entries for normal and 1, state 5 gets
// the normal one. Null means neither exists. The pointer leads into the map, so callers copy the
// value before anything can erase it.
template <class T> const T *lookup(const std::map<unsigned, T> &m, unsigned state) {
    auto it = m.find(state);
    if (it == m.end()) it = m.find(kControlStateNormal);
    return it == m.end() ? nullptr : &it->second;
}

// No value removes the entry, and the state falls back to normal again. An empty string is still a
// value: it leaves that state without a title instead of falling back.
template <class T> void store(std::map<unsigned, T> &m, unsigned state, std::optional<T> v) {
    if (v) m[state] = std::move(*v);
    else m.erase(state);
}
} // namespace

Button::Button() : Button(Rect{}) {}
Button::Button(const Rect &frame) : Control(frame) {}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    auto b = std::make_shared<Button>();
    b->type_ = type;
    return b;
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    store(titles_, state, std::move(title));
    refresh();
}

// No title at all and an empty one both come out as an empty string, which refresh takes as the
// sign to hide the label.
std::string Button::titleForState(unsigned state) const {
    const std::string *t = lookup(titles_, state);
    return t ? *t : std::string();
}

void Button::setTitleColor(std::optional<Color> c, unsigned state) {
    store(titleColors_, state, std::move(c));
    refresh();
}

Color Button::titleColorForState(unsigned state) const {
    if (const Color *c = lookup(titleColors_, state)) return *c;
    // Custom buttons write white, the others the system's blue.
    return type_ == ButtonType::Custom ? Color::whiteColor() : Color::rgba(0, 122 / 255.0f, 1);
}

void Button::setTitleShadowColor(std::optional<Color> c, unsigned state) {
    store(shadowColors_, state, std::move(c));
    refresh();
}

std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
    const Color *c = lookup(shadowColors_, state);
    return c ? std::optional<Color>(*c) : std::nullopt;
}

void Button::setImage(ImagePtr image, unsigned state) {
    // A null image is turned into no value. Stored as a null pointer it would count as an entry
    // and hide the normal state's image.
    store(images_, state, image ? std::optional<ImagePtr>(std::move(image)) : std::nullopt);
    refresh();
}

ImagePtr Button::imageForState(unsigned state) const {
    const ImagePtr *i = lookup(images_, state);
    return i ? *i : nullptr;
}

// No subview shows this image; it reaches the screen through drawRect, which is why refresh also
// asks for display.
void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    store(backgrounds_, state, image ? std::optional<ImagePtr>(std::move(image)) : std::nullopt);
    refresh();
}

ImagePtr Button::backgroundImageForState(unsigned state) const {
    const ImagePtr *i = lookup(backgrounds_, state);
    return i ? *i : nullptr;
}

const std::shared_ptr<Label> &Button::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        // The same font as the fallback in titleSize; the two must agree, or a title would measure
        // differently before and after the label exists.
        titleLabel_->setFont(Font::systemFont(15));
        titleLabel_->setTextAlignment(TextAlignment::Center);
        titleLabel_->setLineBreakMode(LineBreakMode::TruncateMiddle);
        titleLabel_->setBackgroundColor(Color::clearColor());
        addSubview(titleLabel_);
        // titleLabel_ is already set here, so refresh fills the new label and does not come back
        // to make another. When refresh itself asked for the label, this inner run ends before the
        // outer one goes on.
        refresh();
    }
    return titleLabel_;
}

const std::shared_ptr<ImageView> &Button::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        imageView_->setContentMode(ContentMode::Center);
        // The image lies under the title.
        if (titleLabel_) insertSubviewBelow(imageView_, titleLabel_.get());
        else addSubview(imageView_);
        refresh();
    }
    return imageView_;
}

void Button::setContentEdgeInsets(const EdgeInsets &i) {
    // Layout is enough: the background covers the full bounds whatever the insets are, so nothing
    // needs redrawing.
    contentInsets_ = i;
    setNeedsLayout();
}
void Button::setTitleEdgeInsets(const EdgeInsets &i) {
    titleInsets_ = i;
    setNeedsLayout();
}
void Button::setImageEdgeInsets(const EdgeInsets &i) {
    imageInsets_ = i;
    setNeedsLayout();
}

void Button::stateChanged() { refresh(); }

// A plain button makes neither subview until it has a title or image to show. Once made they are
// kept, and hidden when the current state has nothing for them.
void Button::refresh() {
    const std::string title = currentTitle();
    if (!title.empty() && !titleLabel_) titleLabel();
    if (titleLabel_) {
        titleLabel_->setText(title);
        titleLabel_->setTextColor(currentTitleColor());
        titleLabel_->setShadowColor(titleShadowColorForState(state()));
        titleLabel_->setHidden(title.empty());
    }
    const ImagePtr image = currentImage();
    if (image && !imageView_) imageView();
    if (imageView_) {
        imageView_->setImage(image);
        imageView_->setHidden(!image);
    }
    setNeedsLayout();
    setNeedsDisplay();
}

// The title's size with its width cut to what is left for it. A negative width counts as 0, and
// the height stays as measured. An empty title gives 0 by 0, which titleRectForContentRect reads
// as no title.
Size Button::titleSize(CGFloat width) const {
    const std::string title = currentTitle();
    if (title.empty()) return {};
    const Font font = titleLabel_ ? titleLabel_->font() : Font::systemFont(15);
    Size s = measureText(title, font);
    s.width = std::min(s.width, std::max<CGFloat>(0, width));
    return s;
}

Rect Button::backgroundRectForBounds(const Rect &b) const { return b; }

Rect Button::contentRectForBounds(const Rect &b) const { return contentInsets_.inset(b); }

// The image takes its width first and the title gets the rest. With content 100 by 40, no insets,
// a 20 by 20 image and a 50 by 18 title, the row is 70 wide, so the image starts at x 50 - 35 = 15
// and y 20 - 10 = 10.
Rect Button::imageRectForContentRect(const Rect &cr) const {
    const ImagePtr image = currentImage();
    if (!image) return {cr.midX(), cr.midY(), 0, 0};
    const Size is{std::min(image->size().width, std::max<CGFloat>(0, cr.width())),
                  std::min(image->size().height, std::max<CGFloat>(0, cr.height()))};
    const Rect r = imageInsets_.inset(cr);
    const CGFloat tw = titleSize(titleInsets_.inset(cr).width() - is.width).width;
    return {r.midX() - (is.width + tw) / 2, r.midY() - is.height / 2, is.width, is.height};
}

// Must work out the image width as imageRectForContentRect does, or the two would overlap or part.
// In the example there the title starts at x 50 - 35 + 20 = 35 and y 20 - 9 = 11.
Rect Button::titleRectForContentRect(const Rect &cr) const {
    const ImagePtr image = currentImage();
    const CGFloat iw = image ? std::min(image->size().width, std::max<CGFloat>(0, cr.width())) : 0;
    // Insets move the centre, so a title shifts by half of a one-sided inset: left 10 on a content
    // 100 wide moves the middle from 50 to 55.
    const Rect r = titleInsets_.inset(cr);
    const Size ts = titleSize(r.width() - iw);
    if (ts.width == 0 && ts.height == 0) return {cr.midX(), cr.midY(), 0, 0};
    return {r.midX() - (iw + ts.width) / 2 + iw, r.midY() - ts.height / 2, ts.width, ts.height};
}

// Places only the subviews that exist; making them is left to refresh and the accessors.
void Button::layoutSubviews() {
    const Rect content = contentRectForBounds(bounds());
    if (imageView_) imageView_->setFrame(imageRectForContentRect(content));
    if (titleLabel_) titleLabel_->setFrame(titleRectForContentRect(content));
}

// Ignores the offered size and measures the title without a limit. Title and image insets are not
// counted, content insets are. A 20 by 20 image, a 50 by 18 title and content insets of 5 give 80
// by 30; a 100 by 25 background then widens it to 100 by 30.
Size Button::sizeThatFits(Size) const {
    const Size ts = titleSize(kUnlimited);
    const ImagePtr image = currentImage();
    const Size is = image ? image->size() : Size{};
    Size s{is.width + ts.width + contentInsets_.left + contentInsets_.right,
           std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom};
    if (const ImagePtr bg = currentBackgroundImage()) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

void Button::drawRect(const Rect &) {
    // Drawn over the whole bounds, not the rectangle passed in, because the image is fitted to the
    // button's full size.
    if (const ImagePtr bg = currentBackgroundImage()) bg->drawInRect(backgroundRectForBounds(bounds()));
}

} // namespace platform
