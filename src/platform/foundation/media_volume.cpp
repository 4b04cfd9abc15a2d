/*
 * Holds the volume in an atomic, so threads share it without a lock.
 */
#include "platform/foundation/media_volume.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<float> g_media_volume{1.0f};
}

float MediaVolume::get()
{
    return g_media_volume.load();
}

void MediaVolume::set(float volume)
{
    // Negated so that NaN also becomes 0.
    if (!(volume >= 0.0f))
        volume = 0.0f;
    if (volume > 1.0f)
        volume = 1.0f;
    g_media_volume.store(volume);
}

} // namespace platform
