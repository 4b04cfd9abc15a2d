// Character sets: GBK and BIG5 to and from UTF-8 through the runtime's own
// mapping tables, and the guess of a byte string's encoding.
//
// Each mapping is an array of code points indexed by a position computed from
// the double-byte code (see gbk_index / big5_index); the reverse direction
// binary-searches a second array that lists the positions in code point order.
// The arrays are generated into charset_tables_gbk.cpp and
// charset_tables_big5.cpp by tools/gen_charset_tables.py.
#include "common/common/charset.h"

#include <algorithm>
#include <cstring>

namespace charset_tables {
extern const uint16_t gbk_unicode[21796];
extern const uint16_t gbk_symbol_codes[868];
extern const uint16_t gbk_by_unicode[];
extern const uint32_t gbk_by_unicode_count;
extern const uint16_t big5_unicode[13712];
extern const uint16_t big5_by_unicode[];
extern const uint32_t big5_by_unicode_count;
}  // namespace charset_tables

namespace {

using namespace charset_tables;

constexpr int32_t kGbkSize = 21796;
constexpr int32_t kGbkSymbolCount = 868;
constexpr int32_t kBig5Size = 13712;

// Index positions of the first code of each GBK region.
constexpr int32_t kGbkRegionB = 6080;
constexpr int32_t kGbkRegionC = 6948;
constexpr int32_t kGbkRegionD = 7524;
constexpr int32_t kGbkRegionE = 21204;

// BIG5 positions of 0xA440 and 0xC940, the first codes after the two gaps of
// the table (0xA3C0..0xA3FE and the row of lead byte 0xC8).
constexpr int32_t kBig5AfterFirstGap = 408;
constexpr int32_t kBig5AfterSecondGap = 6060;

constexpr uint16_t kInvalidCodePoint = 0xFFFF;
constexpr uint32_t kMaxCodePoint = 0xFFE5;

// Column of a trail byte in a GBK row: trail - 0x40, skipping 0x7F.
int32_t gbk_column(uint8_t trail)
{
    return trail - 0x40 - (trail > 0x7F ? 1 : 0);
}

uint8_t gbk_trail(int32_t column)
{
    return static_cast<uint8_t>(0x40 + column + (column >= 0x3F ? 1 : 0));
}

// GBK code to index position, -1 when the code has none.
int32_t gbk_index(uint16_t code)
{
    const uint8_t lead = code >> 8;
    const uint8_t trail = code & 0xFF;
    if (code < 0x8140 || trail < 0x40 || trail == 0x7F)
        return -1;
    if (lead <= 0xA0 && trail <= 0xFE)
        return (lead - 0x81) * 190 + gbk_column(trail);
    if (code >= 0xA0FF && code <= 0xA9EF) {
        const uint16_t *end = gbk_symbol_codes + kGbkSymbolCount;
        const uint16_t *it = std::lower_bound(gbk_symbol_codes, end, code);
        if (it == end || *it != code)
            return -1;
        return kGbkRegionB + static_cast<int32_t>(it - gbk_symbol_codes);
    }
    if (lead >= 0xAA && lead <= 0xAF && trail <= 0xA0)
        return kGbkRegionC + (lead - 0xAA) * 96 + gbk_column(trail);
    if (lead >= 0xB0 && lead <= 0xF7 && trail <= 0xFE)
        return kGbkRegionD + (lead - 0xB0) * 190 + gbk_column(trail);
    if (code >= 0xF840 && code <= 0xFE4F && trail <= 0xA0)
        return kGbkRegionE + (lead - 0xF8) * 96 + gbk_column(trail);
    return -1;
}

// Index position to GBK code, 0 for a position outside the table.
uint16_t gbk_code(int32_t index)
{
    auto make = [](int32_t lead, int32_t column) {
        return static_cast<uint16_t>(lead << 8 | gbk_trail(column));
    };
    if (index < 0 || index >= kGbkSize)
        return 0;
    if (index < kGbkRegionB)
        return make(0x81 + index / 190, index % 190);
    if (index < kGbkRegionC)
        return gbk_symbol_codes[index - kGbkRegionB];
    if (index < kGbkRegionD)
        return make(0xAA + (index - kGbkRegionC) / 96, (index - kGbkRegionC) % 96);
    if (index < kGbkRegionE)
        return make(0xB0 + (index - kGbkRegionD) / 190, (index - kGbkRegionD) % 190);
    return make(0xF8 + (index - kGbkRegionE) / 96, (index - kGbkRegionE) % 96);
}

// BIG5 code to index position: rows of 157 columns from lead 0xA1, closed
// up over the two gaps. The arithmetic alone gives codes inside a gap the
// position of a later code, so a position counts only when it maps back to
// the same code.
int32_t big5_raw_index(uint16_t code)
{
    const uint8_t lead = code >> 8;
    const uint8_t trail = code & 0xFF;
    if (code < 0xA140 || code > 0xF9D5)
        return -1;
    int32_t column;
    if (trail >= 0x40 && trail <= 0x7E)
        column = trail - 0x40;
    else if (trail >= 0xA1 && trail <= 0xFE)
        column = 63 + trail - 0xA1;
    else
        return -1;
    int32_t index = (lead - 0xA1) * 157 + column;
    if (code > 0xA43F)
        index -= 63;
    if (code > 0xC93F)
        index -= 157;
    return index;
}

uint16_t big5_code(int32_t index)
{
    if (index < 0 || index >= kBig5Size)
        return 0;
    int32_t raw = index;
    if (index >= kBig5AfterFirstGap)
        raw += 63;
    if (index >= kBig5AfterSecondGap)
        raw += 157;
    const int32_t column = raw % 157;
    const int32_t trail = column < 63 ? 0x40 + column : 0xA1 + column - 63;
    return static_cast<uint16_t>((0xA1 + raw / 157) << 8 | trail);
}

int32_t big5_index(uint16_t code)
{
    const int32_t index = big5_raw_index(code);
    return index >= 0 && big5_code(index) == code ? index : -1;
}

// Code point of a double-byte code, 0 when the code has no character (no
// index position, or a position the code page leaves unassigned).
uint16_t gbk_to_unicode(uint16_t code)
{
    const int32_t index = gbk_index(code);
    return index >= 0 && gbk_code(index) == code ? gbk_unicode[index] : 0;
}

uint16_t big5_to_unicode(uint16_t code)
{
    const int32_t index = big5_index(code);
    return index >= 0 ? big5_unicode[index] : 0;
}

// Reverse lookup: the first index position holding the code point, -1 when
// none does. The order arrays list only the first position of each code point.
int32_t find_position(const uint16_t *table, const uint16_t *order, uint32_t count, uint32_t code_point)
{
    if (code_point == 0 || code_point > 0xFFFF)
        return -1;
    const uint16_t *end = order + count;
    const uint16_t *it = std::lower_bound(order, end, code_point,
                                          [table](uint16_t position, uint32_t cp) { return table[position] < cp; });
    if (it == end || table[*it] != code_point)
        return -1;
    return *it;
}

uint16_t unicode_to_gbk(uint32_t code_point)
{
    return gbk_code(find_position(gbk_unicode, gbk_by_unicode, gbk_by_unicode_count, code_point));
}

uint16_t unicode_to_big5(uint32_t code_point)
{
    return big5_code(find_position(big5_unicode, big5_by_unicode, big5_by_unicode_count, code_point));
}

uint16_t pair_code(const char *pair)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(pair[0]) << 8 | static_cast<uint8_t>(pair[1]));
}

int32_t code_to_utf8(uint16_t code_point, char *out)
{
    if (code_point == 0)
        return -1;
    return mw_unicode_to_uft8(code_point, out);
}

int32_t utf8_to_code(uint16_t (*from_unicode)(uint32_t), const char *character, char *out)
{
    const uint16_t code_point = mw_uft8_to_unicode(character);
    if (code_point == kInvalidCodePoint)
        return -1;
    const uint16_t code = from_unicode(code_point);
    if (code == 0)
        return -1;
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFF);
    return 0;
}

// One double-byte encoding as the string conversions see it.
struct Codec {
    uint8_t first_lead;                       // bytes below it stand for themselves
    int32_t (*pair_to_utf8)(const char *, char *);
    int32_t (*utf8_to_pair)(const char *, char *);
};

const Codec kGbk{0x81, mw_gbk_2_utf8_char, mw_utf8_2_gbk_char};
const Codec kBig5{0xA1, mw_big5_2_utf8_char, mw_utf8_2_big5_char};

enum class Direction { to_utf8, from_utf8 };

// Copies the character at text[i] (at most 3 bytes, never past len) into a
// terminated scratch buffer, so the per-character functions, which read up to
// a terminator, never read beyond the text.
void take_character(const char *text, size_t len, size_t i, char (&scratch)[4])
{
    std::memset(scratch, 0, sizeof scratch);
    std::memcpy(scratch, text + i, std::min<size_t>(3, len - i));
}

// The string conversion shared by the eight public functions. Returns the
// number of multi-byte characters converted, or -1; on success *result is
// the byte count written (with out) or the buffer size needed (without).
int32_t convert(const Codec &codec, Direction direction, const char *text, uint32_t len, char *out,
                const uint32_t *size, uint32_t *result)
{
    if (text == nullptr || size == nullptr)
        return -1;
    // The text must be exactly len bytes followed by its terminator; nothing
    // past that terminator is read.
    if (strnlen(text, len) != len || text[len] != '\0')
        return -1;

    const bool has_out = out != nullptr;
    uint64_t remaining = has_out ? *size : 0;
    if (has_out)
        std::memset(out, 0, *size);

    uint64_t written = 0;
    int32_t characters = 0;
    size_t i = 0;
    while (i < len) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        const uint8_t next = i + 1 < len ? static_cast<uint8_t>(text[i + 1]) : 0;
        const bool single = direction == Direction::to_utf8 ? (byte < codec.first_lead || next == 0)
                                                            : (byte < 0xC0 || next < 0x80);
        if (single) {
            if (has_out) {
                if (remaining == 0)
                    return -1;
                out[written] = static_cast<char>(byte);
                --remaining;
            }
            ++written;
            ++i;
            continue;
        }

        char scratch[4];
        int32_t produced;
        size_t consumed;
        if (direction == Direction::to_utf8) {
            // A pair may produce up to 3 bytes (with a terminator after 1 or 2).
            if (has_out && remaining < 3)
                return -1;
            char utf8[3];
            produced = codec.pair_to_utf8(text + i, utf8);
            if (produced < 0)
                return -1;
            if (has_out)
                std::memcpy(out + written, utf8, static_cast<size_t>(produced));
            consumed = 2;
        } else {
            if (has_out && remaining < 2)
                return -1;
            take_character(text, len, i, scratch);
            char pair[2];
            if (codec.utf8_to_pair(scratch, pair) != 0)
                return -1;
            if (has_out)
                std::memcpy(out + written, pair, 2);
            produced = 2;
            // Two bytes for a lead below 0xE0, three otherwise; a sequence cut
            // short by the end of the text ends the conversion.
            consumed = std::min<size_t>(byte < 0xE0 ? 2 : 3, len - i);
        }
        if (has_out)
            remaining -= static_cast<uint32_t>(produced);
        written += static_cast<uint32_t>(produced);
        ++characters;
        i += consumed;
    }

    if (has_out) {
        // The terminator needs a byte of its own.
        if (remaining == 0)
            return -1;
        *result = static_cast<uint32_t>(written);
    } else {
        if (written + 1 > UINT32_MAX)
            return -1;
        *result = static_cast<uint32_t>(written + 1);
    }
    return characters;
}

int32_t convert_status(const Codec &codec, Direction direction, const char *text, uint32_t len, char *out,
                       uint32_t *size)
{
    uint32_t result = 0;
    const int32_t rc = convert(codec, direction, text, len, out, size, &result);
    if (size != nullptr)
        *size = rc < 0 ? 0 : result;
    return rc < 0 ? -1 : 0;
}

int32_t convert_count(const Codec &codec, Direction direction, const char *text, uint32_t len, char *out,
                      uint32_t *size)
{
    uint32_t result = 0;
    const int32_t rc = convert(codec, direction, text, len, out, size, &result);
    if (rc >= 0)
        *size = result;
    return rc;
}

// Counters of one reading in the encoding guess, by GBK class.
struct ClassCounts {
    uint32_t c03 = 0;  // GB2312 hanzi and GBK/1 symbols
    uint32_t c1 = 0;   // GBK/3
    uint32_t c2 = 0;   // GBK/4

    void add(uint16_t gbk)
    {
        switch (mw_get_gbk_type(gbk)) {
        case MW_GBK_TYPE_GB2312_HANZI:
        case MW_GBK_TYPE_GBK1:
            ++c03;
            break;
        case MW_GBK_TYPE_GBK3:
            ++c1;
            break;
        case MW_GBK_TYPE_GBK4:
            ++c2;
            break;
        default:
            break;
        }
    }
};

bool starts_character(uint8_t byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// The decision between two double-byte readings: `db` is the count of the
// leading reading (GBK or BIG5) with its class counts, `u` the UTF-8 counts.
int32_t decide(int32_t lean, uint32_t db, const ClassCounts &dbc, uint32_t u, uint32_t uf, const ClassCounts &uc)
{
    const uint32_t s = uf + uc.c03 + uc.c1;
    if (u == 0)
        return lean;
    if (uf > 0 && uc.c03 == 0 && uc.c1 == 0 && uc.c2 == 0 && dbc.c03 == 0)
        return MW_CODE_PAGE_UTF8;
    if (db == dbc.c03)
        return lean;
    if (u == uf + uc.c03)
        return MW_CODE_PAGE_UTF8;
    if (dbc.c03 > uc.c03)
        return lean;
    if (dbc.c03 < uc.c03)
        return MW_CODE_PAGE_UTF8;
    if (db == dbc.c1 + dbc.c03) {
        if (dbc.c1 > uc.c1)
            return lean;
        if (u != s)
            return lean;
    } else {
        if (u == s)
            return MW_CODE_PAGE_UTF8;
        if (dbc.c1 > uc.c1)
            return lean;
    }
    if (dbc.c1 < uc.c1)
        return MW_CODE_PAGE_UTF8;
    if (dbc.c2 > uc.c1)
        return lean;
    if (dbc.c2 < uc.c2)
        return MW_CODE_PAGE_UTF8;
    return lean;
}

// The guess over the first n bytes of text (n stops short of any terminator).
int32_t conjecture(const char *text, size_t n)
{
    const auto *t = reinterpret_cast<const uint8_t *>(text);

    // Double-byte pass: GBK and BIG5 readings side by side.
    uint32_t g = 0, b = 0;
    ClassCounts gc, bc;
    bool gbk_on = true, big5_on = true;
    for (size_t i = 0; i < n;) {
        if (!starts_character(t[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            // A lead byte cut off by the end fits neither reading.
            g = 0;
            b = 0;
            break;
        }
        const uint16_t code = static_cast<uint16_t>(t[i] << 8 | t[i + 1]);
        if (gbk_on) {
            if (is_gbk_char(code)) {
                ++g;
                gc.add(code);
            } else {
                g = 0;
                gbk_on = false;
            }
        }
        if (big5_on) {
            if (is_big5_char(code)) {
                ++b;
                char utf8[4] = {};
                char gbk[2];
                if (mw_big5_2_utf8_char(text + i, utf8) > 0 && mw_utf8_2_gbk_char(utf8, gbk) == 0)
                    bc.add(pair_code(gbk));
            } else {
                b = 0;
                big5_on = false;
            }
        }
        if (!gbk_on && !big5_on)
            break;
        i += 2;
    }

    // UTF-8 pass over the whole text.
    uint32_t u = 0, uf = 0;
    ClassCounts uc;
    for (size_t i = 0; i < n;) {
        const uint8_t lead = t[i];
        if (!starts_character(lead)) {
            ++i;
            continue;
        }
        const uint8_t next = i + 1 < n ? t[i + 1] : 0;
        if (lead < 0xC0 || lead > 0xEF || next < 0x80 || next > 0xBF) {
            u = 0;
            break;
        }
        ++u;
        char scratch[4];
        take_character(text, n, i, scratch);
        char gbk[2];
        if (mw_utf8_2_gbk_char(scratch, gbk) != 0)
            ++uf;
        else
            uc.add(pair_code(gbk));
        i += 2;
        if (lead >= 0xE0 && i < n && t[i] >= 0x80 && t[i] <= 0xBF)
            ++i;
    }

    if (g == 0 && b == 0 && u == 0)
        return MW_CODE_PAGE_ASCII;
    if (g < b)
        return decide(MW_CODE_PAGE_BIG5, b, bc, u, uf, uc);
    if (g == 0)
        return MW_CODE_PAGE_UTF8;
    return decide(MW_CODE_PAGE_GBK, g, gc, u, uf, uc);
}

}  // namespace

int32_t mw_gbk_2_utf8(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_status(kGbk, Direction::to_utf8, text, len, out, size);
}

int32_t mw_utf8_2_gbk(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_status(kGbk, Direction::from_utf8, text, len, out, size);
}

int32_t mw_big5_2_utf8(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_status(kBig5, Direction::to_utf8, text, len, out, size);
}

int32_t mw_utf8_2_big5(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_status(kBig5, Direction::from_utf8, text, len, out, size);
}

int32_t mw_gbk_2_utf8_str(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_count(kGbk, Direction::to_utf8, text, len, out, size);
}

int32_t mw_utf8_2_gbk_str(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_count(kGbk, Direction::from_utf8, text, len, out, size);
}

int32_t mw_big5_2_utf8_str(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_count(kBig5, Direction::to_utf8, text, len, out, size);
}

int32_t mw_utf8_2_big5_str(const char *text, uint32_t len, char *out, uint32_t *size)
{
    return convert_count(kBig5, Direction::from_utf8, text, len, out, size);
}

int32_t mw_conjecture_code_page(const char *text)
{
    if (text == nullptr)
        return MW_CODE_PAGE_ASCII;
    return conjecture(text, std::strlen(text));
}

int32_t mw_any_format_to_utf8(const char *text, uint32_t len, char *out, uint32_t *size)
{
    if (text == nullptr || len == 0 || size == nullptr)
        return -1;
    // The guess looks at no more than the len bytes the caller vouches for.
    const size_t n = strnlen(text, len);
    switch (conjecture(text, n)) {
    case MW_CODE_PAGE_GBK:
        return mw_gbk_2_utf8(text, len, out, size);
    case MW_CODE_PAGE_BIG5:
        return mw_big5_2_utf8(text, len, out, size);
    default:
        break;
    }
    // ASCII and UTF-8 text is already what the caller wants: copy it whole,
    // or not at all when the buffer is too small.
    if (out == nullptr || *size == 0) {
        *size = len;
        return 0;
    }
    if (*size < len) {
        *size = 0;
        return -1;
    }
    std::memcpy(out, text, len);
    if (*size > len)
        out[len] = '\0';
    *size = len;
    return 0;
}

int32_t mw_gbk_2_utf8_char(const char *pair, char *out)
{
    if (pair == nullptr || out == nullptr)
        return -1;
    return code_to_utf8(gbk_to_unicode(pair_code(pair)), out);
}

int32_t mw_big5_2_utf8_char(const char *pair, char *out)
{
    if (pair == nullptr || out == nullptr)
        return -1;
    return code_to_utf8(big5_to_unicode(pair_code(pair)), out);
}

int32_t mw_utf8_2_gbk_char(const char *character, char *out)
{
    if (character == nullptr || out == nullptr)
        return -1;
    return utf8_to_code(unicode_to_gbk, character, out);
}

int32_t mw_utf8_2_big5_char(const char *character, char *out)
{
    if (character == nullptr || out == nullptr)
        return -1;
    return utf8_to_code(unicode_to_big5, character, out);
}

uint16_t mw_uft8_to_unicode(const char *character)
{
    if (character == nullptr)
        return kInvalidCodePoint;
    const auto *c = reinterpret_cast<const uint8_t *>(character);
    const uint16_t lead = c[0];
    if (lead == 0 || lead >= 0xF0)
        return kInvalidCodePoint;
    if (lead >= 0xE0 && c[1] != 0 && c[2] != 0)
        return static_cast<uint16_t>((lead & 0x0F) << 12 | (c[1] & 0x3F) << 6 | (c[2] & 0x3F));
    if (lead < 0xC0 || c[1] == 0)
        return lead;
    return static_cast<uint16_t>((lead & 0x1F) << 6 | (c[1] & 0x3F));
}

int32_t mw_unicode_to_uft8(uint32_t code_point, char *out)
{
    if (out == nullptr || code_point > kMaxCodePoint)
        return -1;
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        out[1] = '\0';
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | code_point >> 6);
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        out[2] = '\0';
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | code_point >> 12);
    out[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
}

bool is_gbk_char(uint16_t code)
{
    return gbk_to_unicode(code) != 0;
}

bool is_big5_char(uint16_t code)
{
    return big5_to_unicode(code) != 0;
}

int32_t mw_get_gbk_type(uint16_t code)
{
    const uint8_t lead = code >> 8;
    const uint8_t trail = code & 0xFF;
    if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA0 && trail <= 0xFE)
        return MW_GBK_TYPE_GB2312_HANZI;
    if (lead >= 0x81 && lead <= 0xA0 && trail >= 0x40 && trail <= 0xFE)
        return MW_GBK_TYPE_GBK3;
    if (code >= 0xAA00 && lead < 0xFF && trail >= 0x40 && trail <= 0xA0)
        return MW_GBK_TYPE_GBK4;
    if (lead >= 0xA1 && lead <= 0xA9 && trail >= 0xA0 && trail <= 0xEF)
        return MW_GBK_TYPE_GBK1;
    if ((lead == 0xA8 || lead == 0xA9) && trail >= 0x40 && trail <= 0x95)
        return MW_GBK_TYPE_GBK5;
    return MW_GBK_TYPE_OTHER;
}
