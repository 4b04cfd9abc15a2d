/*
 * Defines CommentData's class data, with platform::Object as its parent.
 */
#include "app/detail/CommentData.h"

PLATFORM_DEFINE_CLASS(CommentData, platform::Object)
