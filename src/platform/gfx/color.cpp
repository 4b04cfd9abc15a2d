/*
 * Builds colours whose components are clamped to 0 to 1, and pattern colours that carry an image.
 * The private constructor and withAlpha both clamp through unit(). A pattern colour holds opaque
 * black beside its image, so code that paints has to look at pattern() before the components.
 */
#include "platform/gfx/color.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/gfx/image.h"

namespace platform {

namespace {
float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
} // namespace

Color::Color(float r, float g, float b, float a) : r_(unit(r)), g_(unit(g)), b_(unit(b)), a_(unit(a)) {}

Color Color::hex(unsigned rgb, float a) {
    // Each byte is masked out, so bits above the low 24 are ignored: 0x4a5361 gives 74/255, 83/255
    // and 97/255.
    return Color(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, a);
}

Color Color::patternImage(std::shared_ptr<const Image> image) {
    Color c(0, 0, 0, 1);
    c.pattern_ = std::move(image);
    return c;
}

Color Color::scrollViewTexturedBackgroundColor() {
    // An 8 x 8 tile: a base of #4a5361 with alternating lighter threads
    // across and darker ones down, opaque, so it tiles without seams.
    static const std::shared_ptr<const Image> tile = [] {
        constexpr int n = 8;
        std::vector<uint8_t> rgba(n * n * 4);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int shade = 0;
                // shade stays within -5 to 6, so no byte wraps. Pixel (0,0) gets 6 - 5 = 1, hence
                // #4b5462. Both threads repeat every 4 pixels, which divides the tile's 8.
                if (y % 2 == 0) shade += (x % 4 < 2) ? 6 : 2;
                if (x % 2 == 0) shade -= (y % 4 < 2) ? 5 : 1;
                uint8_t *p = &rgba[(y * n + x) * 4];
                p[0] = static_cast<uint8_t>(0x4a + shade);
                p[1] = static_cast<uint8_t>(0x53 + shade);
                p[2] = static_cast<uint8_t>(0x61 + shade);
                p[3] = 0xff;
            }
        return std::shared_ptr<const Image>(Image::withPremultipliedRGBA(rgba.data(), n, n, n * 4));
    }();
    return patternImage(tile);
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
