// SPEED_CALCULATOR: byte-rate meter over the last ten half-second slots.
//
// A tick is (runtime milliseconds from mw_time_ms) / 500, taken modulo
// SPEED_TICK_MODULUS; tick t uses slot t % 10. The window runs from
// first_tick up to, not including, last_tick and covers at most ten ticks
// (five seconds); the current, partly filled half-second counts as a whole
// slot.
#pragma once

#include <cstdint>

constexpr uint32_t SPEED_SLOT_COUNT = 10;
constexpr uint32_t SPEED_SLOT_MS = 500;
constexpr uint32_t SPEED_TICK_MODULUS = 8589920;

struct SPEED_CALCULATOR {
    uint32_t first_tick;  // oldest tick of the window
    uint32_t last_tick;   // one past the newest tick of the window
    uint32_t slots[SPEED_SLOT_COUNT];  // bytes per tick
};

// The slot count and length that callers pass are not used: every
// calculator has ten slots of 500 ms.
int32_t init_speed_calculator(SPEED_CALCULATOR *sc, uint32_t slot_count, uint32_t slot_ms);
int32_t uninit_speed_calculator(SPEED_CALCULATOR *sc);
// Adds `bytes` to the slot of the current tick.
int32_t add_speed_record(SPEED_CALCULATOR *sc, uint32_t bytes);
// Bytes per second over the window; always returns 0 for a valid record.
// The output is left untouched when the window is empty.
int32_t calculate_speed(SPEED_CALCULATOR *sc, uint32_t *speed);

// The same operations with the clock reading (milliseconds of the runtime
// clock) supplied by the caller instead of read from mw_time_ms.
int32_t init_speed_calculator_at(SPEED_CALCULATOR *sc, uint32_t now_ms);
int32_t add_speed_record_at(SPEED_CALCULATOR *sc, uint32_t bytes, uint32_t now_ms);
int32_t calculate_speed_at(SPEED_CALCULATOR *sc, uint32_t *speed, uint32_t now_ms);
