// The player's picture and device helpers: the nine-slice redraw of a picture
// at a new size, and the class of the device by its hardware model.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"

// The picture redrawn at newSize by nine pieces: corners keep their size,
// edges stretch along one axis, the centre along both; a corner or an edge
// is drawn only where its insets are above 0. nullptr for no picture.
std::shared_ptr<platform::Image> lumo_stretchToImageWithCapInsets(const std::shared_ptr<platform::Image> &image,
                                                                  platform::EdgeInsets insets,
                                                                  platform::Size newSize);

// The device classes by hardware model ("hw.machine"); the classification
// itself is the framework's deviceModel().
enum LumoDeviceModel : int32_t {
    LumoDeviceModeliPod1 = 0,
    LumoDeviceModeliPod2 = 1,
    LumoDeviceModeliPod3 = 2,
    LumoDeviceModeliPod4 = 3,
    LumoDeviceModeliPhone = 4,
    LumoDeviceModeliPhone3G = 5,
    LumoDeviceModeliPhone3GS = 6,
    LumoDeviceModeliPhone4 = 7,
    LumoDeviceModeliPhone4S = 8,
    LumoDeviceModeliPad1 = 9,
    LumoDeviceModeliPad2 = 10,
    LumoDeviceModeliPad3 = 11,
    LumoDeviceModelSimulator = 12,
    LumoDeviceModelUnknown = 13,
};
