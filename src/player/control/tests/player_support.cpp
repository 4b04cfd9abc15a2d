/*
 * Holds the single out-of-line class definition that RecordingAdapter's declaration needs.
 */
#include "player/control/tests/player_support.h"

PLATFORM_DEFINE_CLASS(RecordingAdapter, Object)
