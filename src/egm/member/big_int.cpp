/*
 * Does unsigned arithmetic on numbers of at most BIG_INT_LIMBS 32-bit limbs, lowest limb first, up
 * to modular exponentiation. big_int_rsa drives mul_mod, which combines multiplication by one
 * limb, a limb shift, addition and big_int_mod. Values are expected to have no zero limbs on top,
 * with zero stored as one zero limb, since comparison goes by length first. Results are built in
 * locals and stored last, so the result may be the same object as an operand. An operation whose
 * result does not fit sets it to zero and returns -1.
 */
#include "egm/member/big_int.h"

#include <cstring>

namespace {

constexpr uint64_t LIMB_BASE = uint64_t{1} << 32;

void set_zero(big_int *r)
{
    std::memset(r, 0, sizeof *r);
    r->len = 1;
}

// Drops zero limbs from the top (one limb stays).
void trim(big_int *r)
{
    while (r->len > 1 && r->limb[r->len - 1] == 0)
        --r->len;
}

// Shared failure exit: the result becomes a valid zero, so a caller that ignores the -1 does not
// go on with half-written limbs.
int32_t overflow(big_int *r)
{
    set_zero(r);
    return -1;
}

// r = a * B^shift (limbs moved up); -1 when it does not fit.
int32_t shift_limbs(big_int *r, const big_int *a, uint32_t shift)
{
    // Zero is handled apart because shifting it would give a longer number with zero limbs on top,
    // which big_int_cmp would take for a large one.
    if (a->len == 1 && a->limb[0] == 0) {
        set_zero(r);
        return 0;
    }
    if (a->len + shift > BIG_INT_LIMBS)
        return overflow(r);
    big_int out{};
    out.len = a->len + shift;
    for (uint32_t i = 0; i < a->len; ++i)
        out.limb[i + shift] = a->limb[i];
    *r = out;
    return 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// r = x * y mod n, y taken limb by limb from its top limb down.
int32_t mul_mod(big_int *r, const big_int *x, const big_int *y, const big_int *n)
{
    // Each round computes acc = (acc * B + x * y[j]) mod n, so the full double-length product is
    // never formed. The steps still need room above the modulus for the shift and the carry; when
    // one does not fit, the whole product fails.
    big_int acc{};
    big_int part{};
    big_int shifted{};
    big_int sum{};
    if (big_int_mul_by_u32(&part, x, y->limb[y->len - 1]) != 0 || big_int_mod(&acc, &part, n) != 0)
        return overflow(r);
    for (uint32_t j = y->len - 1; j-- > 0;) {
        if (shift_limbs(&shifted, &acc, 1) != 0 || big_int_mul_by_u32(&part, x, y->limb[j]) != 0 ||
            big_int_add(&sum, &shifted, &part) != 0 || big_int_mod(&acc, &sum, n) != 0)
            return overflow(r);
    }
    *r = acc;
    return 0;
}

}  // namespace

void big_int_set_u32(big_int *r, uint32_t value)
{
    set_zero(r);
    r->limb[0] = value;
}

int32_t big_int_cmp(const big_int *a, const big_int *b)
{
    // A longer number counts as larger without a look at its limbs, which holds only while the top
    // limbs are not zero.
    if (a->len != b->len)
        return a->len > b->len ? 1 : -1;
    for (uint32_t i = a->len; i-- > 0;) {
        if (a->limb[i] != b->limb[i])
            return a->limb[i] > b->limb[i] ? 1 : -1;
    }
    return 0;
}

int32_t big_int_add(big_int *r, const big_int *a, const big_int *b)
{
    big_int out = *a;
    const uint32_t len = a->len > b->len ? a->len : b->len;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const uint64_t s = uint64_t{i < a->len ? a->limb[i] : 0u} + (i < b->len ? b->limb[i] : 0u) + carry;
        out.limb[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    out.len = len;
    if (carry != 0) {
        if (len == BIG_INT_LIMBS)
            return overflow(r);
        // The carry out of the top limb is 0 or 1 and becomes a new limb of its own.
        out.limb[len] = static_cast<uint32_t>(carry);
        out.len = len + 1;
    }
    *r = out;
    return 0;
}

int32_t big_int_add_by_u32(big_int *r, const big_int *a, uint32_t u)
{
    big_int b{};
    big_int_set_u32(&b, u);
    return big_int_add(r, a, &b);
}

int32_t big_int_sub(big_int *r, const big_int *a, const big_int *b)
{
    // Unsigned subtraction that stops at zero: when a is not larger than b the result is 0, not an
    // error. Past this point the last borrow is 0.
    if (big_int_cmp(a, b) <= 0) {
        set_zero(r);
        return 0;
    }
    big_int out = *a;
    int64_t borrow = 0;
    for (uint32_t i = 0; i < a->len; ++i) {
        int64_t d = int64_t{a->limb[i]} - (i < b->len ? b->limb[i] : 0u) - borrow;
        borrow = d < 0 ? 1 : 0;
        if (d < 0)
            d += static_cast<int64_t>(LIMB_BASE);
        out.limb[i] = static_cast<uint32_t>(d);
    }
    trim(&out);
    *r = out;
    return 0;
}

int32_t big_int_mul_by_u32(big_int *r, const big_int *a, uint32_t u)
{
    big_int out{};
    uint64_t carry = 0;
    for (uint32_t i = 0; i < a->len; ++i) {
        // The largest limb product plus the largest carry still fits in 64 bits, so nothing is
        // lost before the split.
        const uint64_t p = uint64_t{a->limb[i]} * u + carry;
        out.limb[i] = static_cast<uint32_t>(p);
        carry = p >> 32;
    }
    out.len = a->len;
    if (carry != 0) {
        if (a->len == BIG_INT_LIMBS)
            return overflow(r);
        out.limb[a->len] = static_cast<uint32_t>(carry);
        out.len = a->len + 1;
    }
    // Needed for u == 0, where all the limbs become zero and the length has to go back to one.
    trim(&out);
    *r = out;
    return 0;
}

int32_t big_int_mul(big_int *r, const big_int *a, const big_int *b)
{
    if (b->len == 1)
        return big_int_mul_by_u32(r, a, b->limb[0]);
    // Schoolbook with 64-bit partial products; one spare limb for the carry.
    uint32_t wide[2 * BIG_INT_LIMBS + 1] = {};
    for (uint32_t i = 0; i < a->len; ++i) {
        uint64_t carry = 0;
        for (uint32_t j = 0; j < b->len; ++j) {
            // In the worst case this is (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, which just fits.
            const uint64_t p = uint64_t{a->limb[i]} * b->limb[j] + wide[i + j] + carry;
            wide[i + j] = static_cast<uint32_t>(p);
            carry = p >> 32;
        }
        // A plain store is enough: earlier rows reached only up to index i + b->len - 1, so this
        // limb is still untouched.
        wide[i + b->len] = static_cast<uint32_t>(carry);
    }
    uint32_t len = a->len + b->len;
    while (len > 1 && wide[len - 1] == 0)
        --len;
    if (len > BIG_INT_LIMBS)
        return overflow(r);
    big_int out{};
    out.len = len;
    std::memcpy(out.limb, wide, len * sizeof(uint32_t));
    *r = out;
    return 0;
}

int32_t big_int_div_by_u32(big_int *r, const big_int *a, uint32_t u)
{
    if (u == 0)
        return overflow(r);
    big_int out{};
    out.len = a->len;
    uint64_t rest = 0;
    // Long division from the top limb down. rest stays below u, so each quotient digit fits in 32
    // bits. For 2^32 / 3 the digits are 0 and 1431655765, with rest 1.
    for (uint32_t i = a->len; i-- > 0;) {
        const uint64_t cur = (rest << 32) | a->limb[i];
        out.limb[i] = static_cast<uint32_t>(cur / u);
        rest = cur % u;
    }
    trim(&out);
    *r = out;
    return 0;
}

uint32_t big_int_mod_by_u32(const big_int *a, uint32_t u)
{
    if (u == 0)
        return 0;
    uint64_t rest = 0;
    for (uint32_t i = a->len; i-- > 0;)
        rest = ((rest << 32) | a->limb[i]) % u;
    return static_cast<uint32_t>(rest);
}

int32_t big_int_mod(big_int *r, const big_int *a, const big_int *n)
{
    if (n->len == 1 && n->limb[0] == 0)
        return overflow(r);
    big_int rest = *a;
    // One more than the top limb of n, so each estimate of q comes out low or exact. It is 64 bits
    // wide because the sum can reach 2^32.
    const uint64_t divisor = uint64_t{n->limb[n->len - 1]} + 1;
    big_int product{};
    big_int shifted{};
    // Each round takes away a positive multiple of n, so the loop ends. For 100 mod 7 the divisor
    // is 8: q = 12 leaves 16, then q = 2 leaves 2.
    while (big_int_cmp(&rest, n) >= 0) {
        const uint64_t top = rest.limb[rest.len - 1];
        uint64_t q = 0;
        uint32_t shift = 0;
        if (rest.len == n->len) {
            q = top / divisor;
        } else if (top >= divisor) {
            q = top / divisor;
            shift = rest.len - n->len;
        } else {
            // The top limb is too small on its own, so the next one is brought in. As top is below
            // the divisor, q stays below 2^32 and the cast further down loses nothing.
            q = ((top << 32) | rest.limb[rest.len - 2]) / divisor;
            shift = rest.len - n->len - 1;
        }
        if (q == 0) {
            // The rest has the divisor's length and is below twice it.
            big_int_sub(&rest, &rest, n);
            continue;
        }
        // q * n * B^shift never exceeds the rest: q was estimated low.
        big_int_mul_by_u32(&product, n, static_cast<uint32_t>(q));
        // The results of these calls need no check: the shifted product is at most the rest, which
        // already fits.
        shift_limbs(&shifted, &product, shift);
        big_int_sub(&rest, &rest, &shifted);
    }
    *r = rest;
    return 0;
}

int32_t big_int_get(big_int *r, const char *text, uint32_t length)
{
    if (text == nullptr || length > BIG_INT_LIMBS * 8)
        return overflow(r);
    big_int out{};
    out.len = 1;
    for (uint32_t i = 0; i < length; ++i) {
        // The text has its highest digit first and the limbs have the lowest first. "1234567890"
        // gives limb[0] = 0x34567890 and limb[1] = 0x12; a character that is no hex digit counts
        // as 0.
        const uint32_t digit = length - 1 - i;  // position from the right
        out.limb[digit / 8] |= static_cast<uint32_t>(hex_value(text[i])) << (4 * (digit % 8));
    }
    out.len = length == 0 ? 1 : (length + 7) / 8;
    trim(&out);
    *r = out;
    return 0;
}

int32_t big_int_put(const big_int *a, char *buffer, uint32_t size)
{
    // Checked against the full width before leading zeros are dropped, so a one-limb number needs
    // 9 bytes even if it prints as "AB".
    if (buffer == nullptr || a->len * 8 >= size)
        return -1;
    static const char digits[] = "0123456789ABCDEF";
    uint32_t at = 0;
    bool started = false;
    for (uint32_t i = a->len * 8; i-- > 0;) {
        const uint32_t d = (a->limb[i / 8] >> (4 * (i % 8))) & 0xFu;
        // Leading zeros are skipped, but the last digit is always written, so zero prints as "0".
        if (d == 0 && !started && i != 0)
            continue;
        started = true;
        buffer[at++] = digits[d];
    }
    buffer[at] = '\0';
    return 0;
}

int32_t big_int_rsa(big_int *r, const big_int *base, const big_int *exponent, const big_int *modulus)
{
    // Square-and-multiply from the top bit down. Starting with the base accounts for the highest
    // set bit, so the loop begins one bit lower. For exponent 5 (binary 101) it squares to base^2,
    // squares to base^4 and multiplies to base^5.
    big_int result = *base;
    int32_t top_bit = -1;
    for (int32_t bit = static_cast<int32_t>(exponent->len * 32) - 1; bit >= 0; --bit) {
        if ((exponent->limb[bit / 32] >> (bit % 32)) & 1u) {
            top_bit = bit;
            break;
        }
    }
    big_int next{};
    for (int32_t bit = top_bit - 1; bit >= 0; --bit) {
        if (mul_mod(&next, &result, &result, modulus) != 0)
            return overflow(r);
        result = next;
        if ((exponent->limb[bit / 32] >> (bit % 32)) & 1u) {
            if (mul_mod(&next, &result, base, modulus) != 0)
                return overflow(r);
            result = next;
        }
    }
    *r = result;
    return 0;
}
