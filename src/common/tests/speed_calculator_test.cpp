#include <gtest/gtest.h>

#include <cstdint>

#include "common/common/speed_calculator.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

uint32_t speed_at(SPEED_CALCULATOR &sc, uint32_t now_ms)
{
    uint32_t speed = kUntouched;
    EXPECT_EQ(0, calculate_speed_at(&sc, &speed, now_ms));
    return speed;
}

class SpeedCalculatorTest : public ::testing::Test {
protected:
    SPEED_CALCULATOR sc;
    void start(uint32_t now_ms) { ASSERT_EQ(0, init_speed_calculator_at(&sc, now_ms)); }
};

TEST_F(SpeedCalculatorTest, CurrentHalfSecondCountsAsAWholeSlot)
{
    start(100000);
    ASSERT_EQ(0, add_speed_record_at(&sc, 1000, 100000));
    EXPECT_EQ(2000u, speed_at(sc, 100000));
    // Later in the same half second: still one slot.
    EXPECT_EQ(2000u, speed_at(sc, 100499));
    // The next half second opens a second, empty slot.
    EXPECT_EQ(1000u, speed_at(sc, 100500));
}

TEST_F(SpeedCalculatorTest, FullWindowAveragesTenSlots)
{
    start(0);
    for (uint32_t t = 0; t < 5000; t += 500)
        add_speed_record_at(&sc, 500, t);
    // 5000 bytes over ten half-second slots.
    EXPECT_EQ(1000u, speed_at(sc, 4999));
}

TEST_F(SpeedCalculatorTest, RecordsOlderThanFiveSecondsDropOut)
{
    start(0);
    add_speed_record_at(&sc, 1000, 0);
    add_speed_record_at(&sc, 500, 5000);  // tick 10: tick 0 leaves the window
    EXPECT_EQ(100u, speed_at(sc, 5000));   // 500 bytes over ten slots
    EXPECT_EQ(sc.first_tick + 10, sc.last_tick);
}

TEST_F(SpeedCalculatorTest, PauseLongerThanTheWindowGivesZero)
{
    start(0);
    add_speed_record_at(&sc, 100000, 200);
    EXPECT_EQ(0u, speed_at(sc, 5500));
    // A pause much longer than the window: every slot is cleared, not just ten
    // positions after the old end.
    EXPECT_EQ(0u, speed_at(sc, 600000));
    add_speed_record_at(&sc, 1000, 600000);
    EXPECT_EQ(200u, speed_at(sc, 600000));
}

TEST_F(SpeedCalculatorTest, ClockGoingBackLeavesTheOutputUntouched)
{
    start(10000);  // tick 20
    add_speed_record_at(&sc, 1000, 10000);
    EXPECT_EQ(kUntouched, speed_at(sc, 9000));
}

TEST_F(SpeedCalculatorTest, WindowContinuesAcrossTheTickModulus)
{
    // The last tick below the modulus, then tick 0.
    const uint32_t before_wrap = (SPEED_TICK_MODULUS - 1) * SPEED_SLOT_MS;
    start(before_wrap);
    add_speed_record_at(&sc, 1000, before_wrap);
    add_speed_record_at(&sc, 1000, before_wrap + SPEED_SLOT_MS);
    EXPECT_EQ(1u, sc.last_tick);
    EXPECT_EQ(2000u, speed_at(sc, before_wrap + SPEED_SLOT_MS));
}

TEST_F(SpeedCalculatorTest, ByteCountersWrapAt32Bits)
{
    start(0);
    add_speed_record_at(&sc, 0xFFFFFFFFu, 0);
    add_speed_record_at(&sc, 3, 0);
    EXPECT_EQ(4u, speed_at(sc, 0));
}

TEST_F(SpeedCalculatorTest, SpeedsAboveFourGigabytesPerSecondAreTruncated)
{
    start(0);
    add_speed_record_at(&sc, 0xFFFFFFFFu, 0);
    // 0xFFFFFFFF * 2 truncated to 32 bits.
    EXPECT_EQ(0xFFFFFFFEu, speed_at(sc, 0));
}

TEST(SpeedCalculatorClockTest, RuntimeClockVariants)
{
    SPEED_CALCULATOR sc;
    ASSERT_EQ(0, init_speed_calculator(&sc, 20, 500));
    ASSERT_EQ(0, add_speed_record(&sc, 1000));
    uint32_t speed = 0;
    ASSERT_EQ(0, calculate_speed(&sc, &speed));
    // One slot (2000 B/s), or two or three when a half-second boundary fell
    // between the calls.
    EXPECT_GE(speed, 666u);
    EXPECT_LE(speed, 2000u);
    EXPECT_EQ(0, uninit_speed_calculator(&sc));
}

} // namespace
