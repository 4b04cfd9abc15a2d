// Unsigned big integers for the login's RSA text: up to 35 limbs of 32
// bits, least significant first, with the limb count in front. Zero is one
// limb of value 0. Every operation copies its first operand into the result
// before working, so the result must be another object than the operands.
//
// The operations that build a value return 0, or -1 when the value would
// need more than BIG_INT_LIMBS limbs (or for a division by zero); the
// result is then left as zero.
#pragma once

#include <cstdint>

constexpr uint32_t BIG_INT_LIMBS = 35;

struct big_int {
    uint32_t len;  // limbs in use, 1 at least
    uint32_t limb[BIG_INT_LIMBS];
};

void big_int_set_u32(big_int *r, uint32_t value);
// -1, 0 or 1: limb counts first, then the limbs from the top.
int32_t big_int_cmp(const big_int *a, const big_int *b);
int32_t big_int_add(big_int *r, const big_int *a, const big_int *b);
int32_t big_int_add_by_u32(big_int *r, const big_int *a, uint32_t u);
// 0 when a is not above b.
int32_t big_int_sub(big_int *r, const big_int *a, const big_int *b);
int32_t big_int_mul(big_int *r, const big_int *a, const big_int *b);
int32_t big_int_mul_by_u32(big_int *r, const big_int *a, uint32_t u);
// Quotient of a by u.
int32_t big_int_div_by_u32(big_int *r, const big_int *a, uint32_t u);
// Remainder of a by n: the quotient is estimated from the top limb(s) of
// the rest divided by the top limb of n plus one, multiplied back and
// subtracted, until the rest is below n.
int32_t big_int_mod(big_int *r, const big_int *a, const big_int *n);
// Remainder of a by u (0 for u = 0).
uint32_t big_int_mod_by_u32(const big_int *a, uint32_t u);
// Reads length hexadecimal digits (0-9, A-F, a-f; any other character
// counts as 0). -1 for more digits than 35 limbs hold.
int32_t big_int_get(big_int *r, const char *text, uint32_t length);
// Writes upper-case hexadecimal without leading zeros ("0" for zero) and a
// terminator; -1 when the limb count times 8 is not below size.
int32_t big_int_put(const big_int *a, char *buffer, uint32_t size);
// r = base ^ exponent mod modulus, by squaring and multiplying from the
// exponent's highest set bit down (an exponent below 2 leaves r = base);
// each product x * y mod n is formed limb by limb from the top limb of y.
int32_t big_int_rsa(big_int *r, const big_int *base, const big_int *exponent, const big_int *modulus);
