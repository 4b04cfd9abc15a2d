// The geometry of a stacked page's flight: where the flying card starts, its
// size at the start and at the end, and the poster picture it flies from.
// A plain record: no behaviour.
#pragma once

#include "platform/foundation/object.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"

class LayerInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(LayerInfo)
public:
    // Starting x and y used by the translation rules, in the page view's
    // coordinates (the flight in: the card's left edge, and 20 points below
    // its top edge).
    float startX = 0;
    float startY = 0;
    platform::Point startCenter;
    platform::Size startSize;
    platform::Size destSize;
    platform::ImagePtr originalImage;
};
