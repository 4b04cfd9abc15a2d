/*
 * Measures a byte rate over a sliding window of half-second ticks kept in a ring of slots.
 * Initialise a record first; after that, adding and reading both turn the clock into a tick and
 * call speed_calculator_advance before they touch the slots. That step clears the slots of skipped
 * ticks, so bytes from an earlier lap of the ring do not count again. A read therefore changes the
 * record too, and nothing here locks it, so threads sharing a record must serialise both calls.
 */
#include "common/common/speed_calculator.h"

#include "common/common/errcode.h"
#include "common/interface/os_time.h"

namespace {

// Distances up to 4294960 count as forward in time, larger ones as backward.
constexpr uint32_t kHalfModulus = SPEED_TICK_MODULUS / 2;

uint32_t clock_ms()
{
    uint32_t ms = 0;
    mw_time_ms(&ms);
    return ms;
}

uint32_t tick_of(uint32_t ms)
{
    return (ms / SPEED_SLOT_MS) % SPEED_TICK_MODULUS;
}

// (a - b) mod M for ticks a, b below M.
uint32_t tick_distance(uint32_t a, uint32_t b)
{
    // Adding the modulus first keeps the unsigned subtraction from wrapping: a = 3 and b = 8589918
    // give 5.
    return (a + SPEED_TICK_MODULUS - b) % SPEED_TICK_MODULUS;
}

// Tick t2 is at or after t1 when it lies at most half the tick range ahead.
bool at_or_after(uint32_t t2, uint32_t t1)
{
    return tick_distance(t2, t1) <= kHalfModulus;
}

void speed_calculator_advance(SPEED_CALCULATOR *sc, uint32_t now)
{
    const uint32_t new_last = (now + 1) % SPEED_TICK_MODULUS;
    // From last_tick 101, now = 105 gives step 5 and clears ticks 101 to 105. A second call in the
    // same tick gives step 0 and keeps its bytes.
    const uint32_t step = tick_distance(new_last, sc->last_tick);
    if (step <= kHalfModulus) {
        // Ticks that passed without records start from zero.
        const uint32_t zeroed = step < SPEED_SLOT_COUNT ? step : SPEED_SLOT_COUNT;
        for (uint32_t i = 0; i < zeroed; ++i)
            sc->slots[(sc->last_tick + i) % SPEED_TICK_MODULUS % SPEED_SLOT_COUNT] = 0;
    }
    sc->last_tick = new_last;
    const uint32_t window_end = (sc->first_tick + SPEED_SLOT_COUNT) % SPEED_TICK_MODULUS;
    // With first_tick 100 and last_tick 113 the end, 110, is passed, so first_tick becomes 103.
    if (!at_or_after(window_end, sc->last_tick))
        sc->first_tick = tick_distance(sc->last_tick, SPEED_SLOT_COUNT);
}

} // namespace

int32_t init_speed_calculator_at(SPEED_CALCULATOR *sc, uint32_t now_ms)
{
    if (!sc)
        return MW_ERR_INVALID_ARGUMENT;
    *sc = SPEED_CALCULATOR{};
    sc->first_tick = tick_of(now_ms);
    sc->last_tick = (sc->first_tick + 1) % SPEED_TICK_MODULUS;
    return SUCCESS;
}

int32_t add_speed_record_at(SPEED_CALCULATOR *sc, uint32_t bytes, uint32_t now_ms)
{
    if (!sc)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t now = tick_of(now_ms);
    speed_calculator_advance(sc, now);
    sc->slots[now % SPEED_SLOT_COUNT] += bytes;
    return SUCCESS;
}

int32_t calculate_speed_at(SPEED_CALCULATOR *sc, uint32_t *speed, uint32_t now_ms)
{
    if (!sc || !speed)
        return MW_ERR_INVALID_ARGUMENT;
    speed_calculator_advance(sc, tick_of(now_ms));
    const uint32_t n = tick_distance(sc->last_tick, sc->first_tick);
    if (n < 1 || n > kHalfModulus)
        return SUCCESS;
    // The window never spans more than the ten slots.
    const uint32_t counted = n < SPEED_SLOT_COUNT ? n : SPEED_SLOT_COUNT;
    // 64 bits hold the sum times 1000; 3000 bytes over two ticks give 3000 per second.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < counted; ++i)
        sum += sc->slots[(sc->first_tick + i) % SPEED_TICK_MODULUS % SPEED_SLOT_COUNT];
    *speed = static_cast<uint32_t>(sum * 1000u / (static_cast<uint64_t>(n) * SPEED_SLOT_MS));
    return SUCCESS;
}

int32_t init_speed_calculator(SPEED_CALCULATOR *sc, uint32_t, uint32_t)
{
    return init_speed_calculator_at(sc, clock_ms());
}

int32_t uninit_speed_calculator(SPEED_CALCULATOR *sc)
{
    return sc ? SUCCESS : MW_ERR_INVALID_ARGUMENT;
}

int32_t add_speed_record(SPEED_CALCULATOR *sc, uint32_t bytes)
{
    return add_speed_record_at(sc, bytes, clock_ms());
}

int32_t calculate_speed(SPEED_CALCULATOR *sc, uint32_t *speed)
{
    return calculate_speed_at(sc, speed, clock_ms());
}
