// Pictures: a PNG of the main bundle by name, an empty picture of a size,
// and a nine-slice redraw that stretches only a picture's middle.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/image.h"

// The main bundle's "name.png" read from its file (not kept in the named
// cache) when there is one; otherwise the platform's cached lookup of the
// name as given. nullptr when neither finds a picture.
std::shared_ptr<platform::Image> cv_imageNamed(const std::string &name);

// A fully transparent picture of the size (scale 1).
std::shared_ptr<platform::Image> cv_createEmptyImageOfSize(platform::Size size);

// The picture redrawn at newSize (scale 1) from nine pieces: the corners
// keep their size, the edges stretch along one axis, the centre along both.
// The pieces' source rectangles come from the picture's size and the insets
// as they are (no scale factor); a piece is drawn only when its insets are
// above 0 (the centre always). nullptr for no picture.
std::shared_ptr<platform::Image> cv_stretchToImageWithCapInsets(const std::shared_ptr<platform::Image> &image,
                                                                platform::EdgeInsets insets, platform::Size newSize);
