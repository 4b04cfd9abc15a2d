#include <gtest/gtest.h>

#include "common/interface/os_mem.h"

TEST(Smoke, MallocRoundTrip)
{
    void *p = nullptr;
    ASSERT_EQ(0, mw_malloc(16, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, mw_free(p));
}
