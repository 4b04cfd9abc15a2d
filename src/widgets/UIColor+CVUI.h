// Colours from 0-255 components and from packed hexadecimal integers.
#pragma once

#include <cstdint>

#include "platform/gfx/color.h"

// Each of red, green and blue is its remainder of division by 256 (C's
// truncating division: a negative value stays negative) over 255; alpha as
// given. The colour constructor then takes them as any other components.
platform::Color cv_colorByR(int red, int green, int blue, float alpha);
// 0xRRGGBB: bits 16-23, 8-15 and 0-7 over 255, alpha 1; bits 24-31 are ignored.
platform::Color colorWithRGB(uint32_t rgb);
// 0xRRGGBBAA: bits 24-31, 16-23, 8-15 and 0-7 over 255.
platform::Color colorWithRGBA(uint32_t rgba);
