/*
 * Resolves a title's action address on read, falling back to its detail address.
 */
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(MovieData, platform::Object)
PLATFORM_DEFINE_CLASS(EpisodeData, platform::Object)

LMString MovieData::actionUrl() const {
    if (!actionUrl_ || actionUrl_->empty()) return detailUrl_;
    return actionUrl_;
}
