#include "player/panels/LumoCoreTextLabel.h"

#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/gfx/core_text.h"

PLATFORM_DEFINE_CLASS(LumoCoreTextLabel, platform::Label)

using platform::Range;
using platform::Rect;

LumoCoreTextLabel::LumoCoreTextLabel() { _init(); }

LumoCoreTextLabel::LumoCoreTextLabel(const Rect &frame) : platform::Label(frame) { _init(); }

LumoCoreTextLabel::~LumoCoreTextLabel() {
    _title.clear();
    _subTitle.clear();
}

void LumoCoreTextLabel::_init() { _minFontSize = 22.0f; }

void LumoCoreTextLabel::setTitle(const std::string &t) {
    _title = t;
    setNeedsDisplay();
}

void LumoCoreTextLabel::setSubTitle(const std::string &s) {
    _subTitle = s;
    setNeedsDisplay();
}

void LumoCoreTextLabel::setTitle(const std::string &t, const std::string &s) {
    _title = t;
    _subTitle = s;
    setNeedsDisplay();
}

namespace {

// The search in half-point steps: the first pass decides the direction
// (shrink when the text does not fit, else grow); shrinking stops at the
// first size that fits or at the minimum, growing at the first size that
// does not fit; the result is half a point below where it stopped.
float lumoCoreTextSearch(const platform::AttributedString &s, const std::string &fontName, float start, float minSize,
                         platform::Size box) {
    // Each pass asks whether the whole text fits the box in the font of name
    // and size (the fit range's length against the text's); the text is
    // laid out once for all the passes.
    platform::FitMeasure measure(s.string(), s.attributesAt(0).paragraph, box);
    float size = start;
    int direction = 0;
    // A bound on the passes: a box no text fits in still ends at the minimum,
    // and a box every size fits in ends within reason.
    for (int pass = 0; pass < 4000; ++pass) {
        size += static_cast<float>(direction) * 0.5f;
        const bool whole = measure.fitsWhole(platform::Font(fontName, size));
        if (direction == 0) {
            direction = whole ? 1 : -1;
        } else if (direction < 0) {
            if (whole || size <= minSize) break;
        } else if (!whole) {
            break;
        }
    }
    return size - 0.5f;
}

} // namespace

float LumoCoreTextLabel::searchFontSize(const std::string &text, const std::string &fontName, float startSize,
                                        float minFontSize, platform::Size size) {
    platform::AttributedString s(text);
    return lumoCoreTextSearch(s, fontName, startSize, minFontSize, size);
}

platform::AttributedString LumoCoreTextLabel::attributedLine() {
    const std::string line = _subTitle.empty() ? _title : _title + " " + _subTitle;
    const size_t t = platform::utf16Length(_title);
    setText(line);
    platform::AttributedString s(line);
    const Range all{0, s.length()};
    s.setForegroundColor(all, textColor());
    s.setFont(all, platform::Font(font().fontName(), font().pointSize()));
    platform::ParagraphStyle paragraph;
    paragraph.alignment = platform::CTTextAlignment::Center;
    paragraph.lineBreakMode = platform::LineBreakMode::TruncateMiddle;
    s.setParagraphStyle(all, paragraph);
    platform::appLog("The mini font size is : %f\n", static_cast<double>(minimumFontSize()));
    if (adjustsFontSizeToFitWidth()) {
        float size = lumoCoreTextSearch(s, font().fontName(), font().pointSize(), _minFontSize, bounds().size);
        if (t >= 10 && size > 25) size -= 5;
        // Only a changed size is stored: the next drawing starts from it.
        if (size != font().pointSize()) setFont(platform::Font(font().fontName(), size));
        s.setFont(all, platform::Font(font().fontName(), size));
    }
    if (t < s.length())
        s.setFont(Range{t, s.length() - t}, platform::Font(font().fontName(), font().pointSize() - 8));
    return s;
}

void LumoCoreTextLabel::drawRect(const Rect &) {
    if (_title.empty() && _subTitle.empty()) return;
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    const platform::AttributedString s = attributedLine();
    ctx->saveGState();
    ctx->setTextMatrix(platform::AffineTransform::identity());
    ctx->translateCTM(0, b.size.height);
    ctx->scaleCTM(1, -1);
    ctx->setFillColor(backgroundColor().value_or(platform::Color::clearColor()));
    ctx->fillRect(b);
    platform::Framesetter setter(s);
    const platform::Frame frame = setter.createFrame(Range{0, 0}, b);
    frame.draw(*ctx);
    ctx->restoreGState();
}
