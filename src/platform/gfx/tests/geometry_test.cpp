#include <gtest/gtest.h>

#include "platform/gfx/geometry.h"

using namespace platform;

TEST(Geometry, Placeholder) { EXPECT_TRUE(Rect::null().isNull()); }
