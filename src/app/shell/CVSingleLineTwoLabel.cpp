/*
 * Composes two texts into one attributed line and typesets it by hand on each redraw. The text
 * setters only store their strings and mark the view dirty; drawRect joins them, clears the
 * background, searches for a fitting size if asked, restyles the subtitle's part and draws. The
 * search writes its result back to the label's font, so one drawing affects the next. What was
 * drawn last is kept in lastLine_ and lastPointSize_.
 */
#include "app/shell/CVSingleLineTwoLabel.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"

PLATFORM_DEFINE_CLASS(CVSingleLineTwoLabel, platform::Label)

namespace {
// The fit search's step, and a ceiling for a line that fits at any size.
constexpr platform::CGFloat kTwoLabelFontStep = 0.5f;
// Growth stops here even if the box could hold larger text, so the upward search ends.
constexpr platform::CGFloat kTwoLabelLargestSize = 512;

// Modes 0 to 4 map straight to the typesetter's values; a larger one, such as 9, becomes Natural
// instead of an invalid enum value.
platform::CTTextAlignment twoLabelAlignment(uint8_t mode) {
    return mode <= 4 ? static_cast<platform::CTTextAlignment>(mode) : platform::CTTextAlignment::Natural;
}
} // namespace

CVSingleLineTwoLabel::CVSingleLineTwoLabel() { setDefaults(); }

CVSingleLineTwoLabel::CVSingleLineTwoLabel(const platform::Rect &frame) : Label(frame) { setDefaults(); }

void CVSingleLineTwoLabel::initWithCoder(const platform::LayoutNode &node) {
    Label::initWithCoder(node);
    // Runs after the base has read the node, so a label from a layout file starts with the same
    // values as one built in code.
    setDefaults();
}

void CVSingleLineTwoLabel::setDefaults() {
    textAlignmentMode_ = 0;
    fontSize_ = 15;
    subFontSizeDelta_ = 3;
    // 51/255 is 0.2, a dark grey; the subtitle's 146/255 is about 0.57, a lighter one.
    titleColor_ = platform::Color::rgba(51.0f / 255, 51.0f / 255, 51.0f / 255, 1);
    subtitleColor_ = platform::Color::rgba(146.0f / 255, 146.0f / 255, 146.0f / 255, 1);
}

void CVSingleLineTwoLabel::setTitle(const std::string &t) {
    title_ = t;
    setNeedsDisplay();
}

void CVSingleLineTwoLabel::setSubTitle(const std::string &s) {
    subTitle_ = s;
    setNeedsDisplay();
}

void CVSingleLineTwoLabel::setTitle(const std::string &t, const std::string &s) {
    title_ = t;
    subTitle_ = s;
    setNeedsDisplay();
}

void CVSingleLineTwoLabel::drawRect(const platform::Rect &) {
    if (title_.empty() && subTitle_.empty()) return;
    const std::string line = subTitle_.empty() ? title_ : title_ + " " + subTitle_;
    // Counted in UTF-16 units to match the attributed string's ranges; a byte count would put the
    // subtitle's start too far right after a non-ASCII title.
    const size_t titleLength = platform::utf16Length(title_);
    // The label's own text follows the line (unchanged text asks for no redraw).
    if (text() != line) Label::setText(line);

    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const platform::Rect box = bounds();
    ctx->setTextMatrix(platform::AffineTransform());
    // The typesetter's y axis points up while the view's points down. Move and flip together send
    // y to height - y: in a box 20 high, 0 lands at 20, the bottom edge. Without them the text
    // would be upside down.
    ctx->translateCTM(0, box.size.height);
    ctx->scaleCTM(1, -1);
    ctx->setFillColor(backgroundColor() ? *backgroundColor() : platform::Color::clearColor());
    ctx->fillRect(box);

    platform::AttributedString attributed(line);
    const size_t length = attributed.length();
    const platform::Range whole{0, length};
    const platform::Font &labelFont = font();
    attributed.setForegroundColor(whole, titleColor_);
    attributed.setFont(whole, platform::Font(labelFont.fontName(), labelFont.pointSize()));
    platform::ParagraphStyle paragraph;
    paragraph.alignment = twoLabelAlignment(textAlignmentMode_);
    paragraph.lineBreakMode = platform::LineBreakMode::TruncateTail;
    attributed.setParagraphStyle(whole, paragraph);

    platform::CGFloat size = labelFont.pointSize();
    if (adjustsFontSizeToFitWidth()) {
        // Tries one size on the whole line and asks how much of it the box can hold; it fits when
        // no unit is left out. Each try leaves its size on the attributed string.
        auto fits = [&](platform::CGFloat s) {
            attributed.setFont(whole, platform::Font(labelFont.fontName(), s));
            platform::Range fit;
            platform::Framesetter(attributed).suggestFrameSize(platform::Range{0, 0}, box.size, &fit);
            return fit.length >= length;
        };
        if (!fits(size)) {
            // Down until the line fits or the size reaches the minimum.
            do {
                // From 15, if 14.5 is too large and 14 fits, the search ends at 14. At the minimum
                // it ends whether the line fits or not.
                size -= kTwoLabelFontStep;
            } while (!fits(size) && size > minimumFontSize());
        } else {
            // Up until it no longer fits, then one step back.
            do {
                size += kTwoLabelFontStep;
            } while (fits(size) && size < kTwoLabelLargestSize);
            // The loop ends one step past the last good size: if 15.5 fits and 16 does not, size
            // goes from 16 back to 15.5.
            size -= kTwoLabelFontStep;
        }
        setFont(platform::Font(labelFont.fontName(), size));
        // Needed because the last try may have left a size on the string that was too large.
        attributed.setFont(whole, platform::Font(labelFont.fontName(), size));
    }

    // For title "News" and subtitle "HD" the line has 7 units, and the range {4, 3} covers the
    // space and "HD". At size 15 with delta 3 that part is drawn at 12. The search measured it at
    // the title's size, so shrinking it now does not make the line wider. Without a subtitle both
    // lengths are equal and this is skipped.
    if (titleLength < length) {
        const platform::Range sub{titleLength, length - titleLength};
        attributed.setFont(sub, platform::Font(labelFont.fontName(), size - subFontSizeDelta_));
        attributed.setForegroundColor(sub, subtitleColor_);
    }
    lastLine_ = attributed;
    lastPointSize_ = size;
    platform::Framesetter(attributed).createFrame(platform::Range{0, 0}, box).draw(*ctx);
}
