/*
 * Turns colour components given as 0-255 integers, separate or packed into one 32-bit word, into
 * platform colours by dividing each by 255.
 */
#include "widgets/UIColor+CVUI.h"

// The remainder wraps and does not clamp: 255 gives 1.0, but 256 gives 0 and 300 gives 44 / 255.
platform::Color cv_colorByR(int red, int green, int blue, float alpha) {
    return platform::Color::rgba(static_cast<float>(red % 256) / 255.0f, static_cast<float>(green % 256) / 255.0f,
                                 static_cast<float>(blue % 256) / 255.0f, alpha);
}

platform::Color colorWithRGB(uint32_t rgb) {
    return platform::Color::rgba(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                                 static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
                                 1.0f);
}

// 0xFF000080 gives red 1, green and blue 0, and alpha 128 / 255.
platform::Color colorWithRGBA(uint32_t rgba) {
    return platform::Color::rgba(static_cast<float>((rgba >> 24) & 0xFF) / 255.0f,
                                 static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
                                 static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
                                 static_cast<float>(rgba & 0xFF) / 255.0f);
}
