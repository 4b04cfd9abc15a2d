// Questions about the device, asked by class: disk space of the documents
// folder's file system, the model code read from the hardware machine name,
// whether the model mirrors its screen over AirPlay, the system version and
// the main screen's shape. The code is worked out on every call; nothing is
// cached. (The service layer's free isRetina() answers the same question as
// UIDeviceCP::isRetina for the poster sizes.)
#pragma once

#include <cstdint>

class UIDeviceCP {
public:
    // Total and free bytes of the file system holding the documents folder,
    // as exact 64-bit counts; 0 and the console line "Error Obtaining File
    // System Info:…" when the file system cannot be read.
    static uint64_t getTotalDiskSpace();
    static uint64_t getFreeDiskSpace();

    // The model code of the machine name: 0 the simulator or an unknown
    // device, 10-14 the iPod touch models, 30-36 the iPhone models, 50-54
    // the iPad models. Writes the machine name to the console, and a second
    // line when the name matches no row.
    static int32_t enumDeviceModel();
    // NO for the codes 0, 10-13, 30-33 and 50.
    static bool airPlayMirroringEnable();
    // The system version read as a single-precision number is 7.0 or more.
    static bool systemVersionBeyondSeven();
    // The main screen's height, truncated to whole points, is a multiple of 568.
    static bool fourInchScreen();
    // The main screen's scale is exactly 2.0.
    static bool isRetina();
};
