/*
 * Composes and draws the result count of a search as a single two-coloured line. The setters store
 * the keyword or number and ask for a redraw; drawRect then has countText build the sentence and
 * report where the keyword lies in it.
 */
#include "app/search/CVCoreTextLabel.h"

#include "platform/gfx/context.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(CVCoreTextLabel, platform::Label)

namespace {

const platform::Color kCountLabelGrey = platform::Color::rgba(0.2f, 0.2f, 0.2f, 1);
const platform::Color kCountLabelOrange = platform::Color::rgba(1, 132 / 255.f, 0, 1);
constexpr const char *kCountLabelHead = "搜索“";
constexpr const char *kCountLabelMiddle = "”,共";
constexpr const char *kCountLabelTail = "条结果";

} // namespace

CVCoreTextLabel::CVCoreTextLabel() = default;
CVCoreTextLabel::CVCoreTextLabel(const platform::Rect &frame) : platform::Label(frame) {}

void CVCoreTextLabel::setName(const std::string &name) {
    name_ = name;
    setNeedsDisplay();
}

void CVCoreTextLabel::setNumber(uint64_t number) {
    number_ = number;
    setNeedsDisplay();
}

std::string CVCoreTextLabel::countText(const std::string &name, uint64_t number, platform::Range *nameRange) {
    // A keyword of 25 units becomes 20 plus "...", so with the 3-unit head the range is {3, 23}:
    // the dots are coloured too.
    const std::string part =
        platform::utf16Length(name) > kNameMaxLength ? platform::substringToIndex(name, kNameMaxLength) + "..." : name;
    if (nameRange) *nameRange = platform::Range{platform::utf16Length(kCountLabelHead), platform::utf16Length(part)};
    return std::string(kCountLabelHead) + part + kCountLabelMiddle + std::to_string(static_cast<int>(number)) +
           kCountLabelTail;
}

void CVCoreTextLabel::drawRect(const platform::Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    platform::Range nameRange;
    platform::AttributedString line(countText(name_, number_, &nameRange));
    const platform::Range whole{0, line.length()};
    line.setFont(whole, platform::Font(font().fontName(), font().pointSize()));
    // Grey covers the whole line first; set after the orange, it would overwrite the keyword's
    // colour.
    line.setForegroundColor(whole, kCountLabelGrey);
    line.setForegroundColor(nameRange, kCountLabelOrange);
    ctx->setTextMatrix(platform::AffineTransform());
    // Core Text draws with y upwards, so the view's axis is flipped: in a label 30 high, the
    // baseline at 5 lands 25 below the top.
    ctx->translateCTM(0, bounds().size.height);
    ctx->scaleCTM(1, -1);
    ctx->setTextPosition(2, 5);
    platform::Line::withAttributedString(line).draw(*ctx);
}
