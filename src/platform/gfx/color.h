// Colours: red, green, blue and alpha from 0 to 1 (not premultiplied), or a
// pattern image tiled from the origin of the space it fills.
#pragma once

#include <memory>
#include <string>

namespace platform {

class Image;

class Color {
public:
    Color() = default; // opaque black
    static Color rgba(float r, float g, float b, float a = 1) { return Color(r, g, b, a); }
    static Color white(float w, float a = 1) { return Color(w, w, w, a); }
    // 0xRRGGBB with an alpha.
    static Color hex(unsigned rgb, float a = 1);
    static Color patternImage(std::shared_ptr<const Image> image);

    // The platform's named colours.
    static Color clearColor() { return Color(0, 0, 0, 0); }
    static Color blackColor() { return Color(0, 0, 0, 1); }
    static Color whiteColor() { return Color(1, 1, 1, 1); }
    static Color grayColor() { return Color(0.5f, 0.5f, 0.5f, 1); }
    static Color lightGrayColor() { return white(2.0f / 3); }
    static Color darkGrayColor() { return white(1.0f / 3); }
    static Color redColor() { return Color(1, 0, 0, 1); }
    static Color greenColor() { return Color(0, 1, 0, 1); }
    static Color blueColor() { return Color(0, 0, 1, 1); }
    static Color yellowColor() { return Color(1, 1, 0, 1); }
    static Color orangeColor() { return Color(1, 0.5f, 0, 1); }
    static Color cyanColor() { return Color(0, 1, 1, 1); }
    static Color magentaColor() { return Color(1, 0, 1, 1); }
    static Color purpleColor() { return Color(0.5f, 0, 0.5f, 1); }
    static Color brownColor() { return Color(0.6f, 0.4f, 0.2f, 1); }
    // The textured background of scroll views and application windows: a
    // fine, slightly uneven dark grey-blue weave (a pattern, made once).
    static Color scrollViewTexturedBackgroundColor();

    float red() const { return r_; }
    float green() const { return g_; }
    float blue() const { return b_; }
    float alpha() const { return a_; }
    const std::shared_ptr<const Image> &pattern() const { return pattern_; }
    Color withAlpha(float a) const;

    bool operator==(const Color &o) const {
        return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_ && pattern_ == o.pattern_;
    }
    bool operator!=(const Color &o) const { return !(*this == o); }
    std::string description() const; // "UIDeviceRGBColorSpace r g b a"

private:
    Color(float r, float g, float b, float a);
    float r_ = 0, g_ = 0, b_ = 0, a_ = 1;
    std::shared_ptr<const Image> pattern_;
};

} // namespace platform
