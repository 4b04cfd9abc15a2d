// The system media volume: one process-wide value from 0.0 to 1.0, 1.0 at
// start. The player's volume is this value, not a gain of its own.
#pragma once

namespace platform {

class MediaVolume {
public:
    static float get();
    // Clamped to 0.0 .. 1.0.
    static void set(float volume);
};

} // namespace platform
