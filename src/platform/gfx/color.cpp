#include "platform/gfx/color.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {
float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
} // namespace

Color::Color(float r, float g, float b, float a) : r_(unit(r)), g_(unit(g)), b_(unit(b)), a_(unit(a)) {}

Color Color::hex(unsigned rgb, float a) {
    return Color(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, a);
}

Color Color::patternImage(std::shared_ptr<const Image> image) {
    Color c(0, 0, 0, 1);
    c.pattern_ = std::move(image);
    return c;
}

Color Color::withAlpha(float a) const {
    Color c = *this;
    c.a_ = unit(a);
    return c;
}

std::string Color::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", r_, g_, b_, a_);
    return pattern_ ? std::string("UIPatternColor") : std::string(buf);
}

} // namespace platform
