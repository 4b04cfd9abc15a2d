/*
 * Checks bounded reading and writing of little-endian fields at two levels. The cursor functions
 * move a position and a remaining count together, and refuse a field that does not fit without
 * changing either. The reader and writer classes keep their first error instead, so a run of
 * fields can be handled first and checked once at the end. The tests compare exact bytes, counts
 * and error codes, at the boundary where a field just fits and one byte short of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"

namespace {

// A buffer of exactly the given size with a cursor over all of it.
struct Cursor {
    // The position points into the object's own vector, so a copied Cursor would still point into
    // the original. The vector is declared first because the position is initialised from it.
    explicit Cursor(size_t size) : bytes(size, '\0'), pos(bytes.data()), remaining(static_cast<int32_t>(size)) {}
    explicit Cursor(std::vector<char> data) : bytes(std::move(data)), pos(bytes.data()), remaining(static_cast<int32_t>(bytes.size())) {}
    // Bytes moved over so far; together with remaining it must add up to the buffer size.
    size_t used() const { return static_cast<size_t>(pos - bytes.data()); }
    std::vector<char> bytes;
    char *pos;
    int32_t remaining;
};

// Takes ints because a value such as 0xFE in a braced list of char would be a narrowing error
// where char is signed.
std::vector<char> chars_of(std::initializer_list<int> values)
{
    std::vector<char> out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

} // namespace

TEST(ByteCursor, WritesLittleEndianFieldByField)
{
    // Sized to the exact sum of the fields, 18 bytes, so the last write must end with nothing
    // remaining.
    Cursor c(1 + 2 + 4 + 8 + 3);
    EXPECT_EQ(0, mw_set_int8(&c.pos, &c.remaining, static_cast<int8_t>(-2)));
    EXPECT_EQ(0, mw_set_int16_to_lt(&c.pos, &c.remaining, 0x1234));
    EXPECT_EQ(0, mw_set_int32_to_lt(&c.pos, &c.remaining, static_cast<int32_t>(0x89ABCDEFu)));
    EXPECT_EQ(0, mw_set_int64_to_lt(&c.pos, &c.remaining, 0x0102030405060708LL));
    EXPECT_EQ(0, mw_set_bytes(&c.pos, &c.remaining, "xyz", 3));
    EXPECT_EQ(0, c.remaining);
    EXPECT_EQ(c.bytes.size(), c.used());
    // The low byte comes first: -2 is 0xFE, and 0x1234 becomes 0x34, 0x12.
    EXPECT_EQ(chars_of({0xFE, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7, 6, 5, 4, 3, 2, 1, 'x', 'y', 'z'}), c.bytes);
}

TEST(ByteCursor, ReadsBackSignedAndUnsigned)
{
    // The values have their top bit set, so a wrong sign extension would show: 0x34, 0x82 is
    // 0x8234, negative as int16_t, and eight 0xFF bytes are -1.
    Cursor c(chars_of({0xFE, 0x34, 0x82, 0xEF, 0xCD, 0xAB, 0x89, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       'h', 'i'}));
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    char text[2] = {};
    EXPECT_EQ(0, mw_get_int8(&c.pos, &c.remaining, &i8));
    EXPECT_EQ(0, mw_get_int16_from_lt(&c.pos, &c.remaining, &i16));
    EXPECT_EQ(0, mw_get_int32_from_lt(&c.pos, &c.remaining, &u32));
    EXPECT_EQ(0, mw_get_int64_from_lt(&c.pos, &c.remaining, &i64));
    EXPECT_EQ(0, mw_get_bytes(&c.pos, &c.remaining, text, 2));
    EXPECT_EQ(-2, i8);
    EXPECT_EQ(static_cast<int16_t>(0x8234), i16);
    EXPECT_EQ(0x89ABCDEFu, u32);
    EXPECT_EQ(-1, i64);
    EXPECT_EQ(0, std::memcmp(text, "hi", 2));
    EXPECT_EQ(0, c.remaining);

    // The same bytes go through the overloads of opposite signedness; the bits must agree and only
    // their reading may differ.
    Cursor again(chars_of({0xFE, 0x34, 0x82, 0xEF, 0xCD, 0xAB, 0x89, 0xFF}));
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    EXPECT_EQ(0, mw_get_int8(&again.pos, &again.remaining, &u8));
    EXPECT_EQ(0, mw_get_int16_from_lt(&again.pos, &again.remaining, &u16));
    EXPECT_EQ(0, mw_get_int32_from_lt(&again.pos, &again.remaining, &i32));
    EXPECT_EQ(0xFE, u8);
    EXPECT_EQ(0x8234, u16);
    EXPECT_EQ(static_cast<int32_t>(0x89ABCDEFu), i32);
}

// Every operation that does not fit refuses with 1424 and leaves the cursor,
// the buffer and the output untouched; a negative count refuses everything.
TEST(ByteCursor, ShortOrNegativeRemainingMovesNothing)
{
    using Op = std::function<int32_t(char **, int32_t *)>;
    // 11 is a marker: a refused read must leave it in place.
    int8_t v8 = 11;
    int16_t v16 = 11;
    int32_t v32 = 11;
    int64_t v64 = 11;
    char out[8] = {};
    // Each operation is paired with the number of bytes it needs.
    const std::vector<std::pair<int32_t, Op>> ops = {
        {1, [&](char **p, int32_t *r) { return mw_get_int8(p, r, &v8); }},
        {2, [&](char **p, int32_t *r) { return mw_get_int16_from_lt(p, r, &v16); }},
        {4, [&](char **p, int32_t *r) { return mw_get_int32_from_lt(p, r, &v32); }},
        {8, [&](char **p, int32_t *r) { return mw_get_int64_from_lt(p, r, &v64); }},
        {5, [&](char **p, int32_t *r) { return mw_get_bytes(p, r, out, 5); }},
        {1, [](char **p, int32_t *r) { return mw_set_int8(p, r, 1); }},
        {2, [](char **p, int32_t *r) { return mw_set_int16_to_lt(p, r, 1); }},
        {4, [](char **p, int32_t *r) { return mw_set_int32_to_lt(p, r, 1); }},
        {8, [](char **p, int32_t *r) { return mw_set_int64_to_lt(p, r, 1); }},
        {5, [](char **p, int32_t *r) { return mw_set_bytes(p, r, "abcde", 5); }},
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const int32_t need = ops[i].first;
        // One byte short, and a negative count. For a one-byte field the first of these is a
        // remaining count of 0.
        for (int32_t remaining : {need - 1, -1}) {
            v8 = v16 = v32 = v64 = 11;
            std::memset(out, '#', sizeof(out));
            // The buffer has room for the whole field although the count says otherwise, so a
            // wrong write lands in it and is seen.
            std::vector<char> buf(static_cast<size_t>(need), '#');
            char *pos = buf.data();
            int32_t left = remaining;
            EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, ops[i].second(&pos, &left)) << "op " << i << " remaining " << remaining;
            EXPECT_TRUE(v8 == 11 && v16 == 11 && v32 == 11 && v64 == 11) << "op " << i;
            EXPECT_EQ(std::string(8, '#'), std::string(out, sizeof(out))) << "op " << i;
            EXPECT_EQ(buf.data(), pos) << "op " << i;
            EXPECT_EQ(remaining, left) << "op " << i;
            EXPECT_EQ(std::vector<char>(static_cast<size_t>(need), '#'), buf) << "op " << i;
        }
        // With exactly enough the same operation succeeds.
        std::vector<char> buf(static_cast<size_t>(need), '#');
        char *pos = buf.data();
        int32_t left = need;
        EXPECT_EQ(0, ops[i].second(&pos, &left)) << "op " << i;
        EXPECT_EQ(0, left);
        EXPECT_EQ(buf.data() + need, pos);
    }
}

TEST(ByteCursor, BytesWithZeroOrBadLengths)
{
    Cursor c(4);
    char out[4] = {};
    // A read of zero bytes succeeds, while a write of zero bytes is refused as an invalid
    // argument.
    EXPECT_EQ(0, mw_get_bytes(&c.pos, &c.remaining, out, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_set_bytes(&c.pos, &c.remaining, "a", 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_set_bytes(&c.pos, &c.remaining, "a", -1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_bytes(&c.pos, &c.remaining, out, -1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_set_bytes(&c.pos, &c.remaining, nullptr, 2));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_bytes(&c.pos, &c.remaining, nullptr, 2));
    // None of the calls above, successful or refused, may have moved the cursor.
    EXPECT_EQ(4, c.remaining);
    EXPECT_EQ(0u, c.used());

    int32_t v = 0;
    int32_t left = 4;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_int32_from_lt(nullptr, &left, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_int32_from_lt(&c.pos, nullptr, &v));
    // The cast picks one overload; a bare nullptr would fit both the signed and the unsigned
    // version.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_int32_from_lt(&c.pos, &c.remaining, static_cast<int32_t *>(nullptr)));
    // Here the cursor's address is valid but the position it holds is null, which is refused as
    // well.
    char *null_pos = nullptr;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_set_int32_to_lt(&null_pos, &left, 1));

    char buffer[4];
    EXPECT_EQ(buffer, bytebuffer_init(buffer));
}

// ---- Field readers and writers ----

// Fields go out and come back little-endian; the first field that does not
// fit sticks as the error, every later one does nothing, and a read after it
// yields 0 even where bytes would remain.
TEST(ByteFields, FirstErrorSticksAndLaterFieldsDoNothing)
{
    unsigned char buf[16] = {};
    // The limit is 15 although the buffer has 16 bytes. The fields take 1 + 2 + 4 + 6 = 13, which
    // leaves 2, too few for the next u32.
    ByteWriter w(buf, 15);
    w.u8(0x11);
    w.u16(0x2233);
    w.u32(0x44556677);
    w.text("ab", 2);  // 4 + 2 bytes: 13 in all
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(13u, w.written());
    w.u32(1);  // 2 bytes left
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, w.error());
    w.u8(0x99);  // would fit, but the write already failed
    EXPECT_EQ(13u, w.written());
    // The byte after the last good field is still 0, so neither refused write touched the buffer.
    EXPECT_EQ(0, buf[13]);

    ByteReader r(buf, 13);
    EXPECT_EQ(0x11, r.u8());
    EXPECT_EQ(0x2233, r.u16());
    EXPECT_EQ(0x44556677u, r.u32());
    // Reads the four-byte length and checks that the text is there, but does not pass over it: the
    // caller uses here() and then skips.
    const uint32_t len = r.text_len();
    ASSERT_EQ(2u, len);
    EXPECT_EQ(0, std::memcmp(r.here(), "ab", 2));
    r.skip(len);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(13u, r.consumed());
    EXPECT_EQ(0u, r.u8());
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, r.error());

    // A text length whose bytes are not there fails the read at once.
    ByteReader t(buf + 7, 6);  // the text's length word, then 2 bytes
    // Claims 9 bytes of text with none following.
    unsigned char cut[4] = {9, 0, 0, 0};
    ByteReader cut_text(cut, 4);
    EXPECT_EQ(0u, cut_text.text_len());
    EXPECT_FALSE(cut_text.ok());
    EXPECT_EQ(2u, t.text_len());

    // A caller's own code sticks the same way and is not overwritten.
    ByteReader f(buf, 13);
    f.fail(11276);
    // Skipping 20 of 13 bytes would be an error of its own, but the earlier code must stay.
    f.skip(20);
    EXPECT_EQ(11276, f.error());
    // After a failure nothing counts as remaining, though no byte was consumed.
    EXPECT_EQ(0u, f.remaining());
}

// Lengths the cursors cannot describe are refused whole, as is a null buffer
// with bytes; zero-length copies are no error for either side.
TEST(ByteFields, ImpossibleLengthsAreRefusedAndEmptyCopiesAreNot)
{
    unsigned char buf[8] = {};
    // 0x80000000 is one more than an int32_t count can hold. The reader has to refuse it before
    // the first read, as the buffer has just 8 bytes.
    ByteReader huge(buf, 0x80000000u);
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, huge.error());
    EXPECT_EQ(0u, huge.u8());
    // Squeezed into a signed 32-bit count, this length would turn into -1.
    ByteWriter huge_out(buf, 0xFFFFFFFFu);
    huge_out.u8(1);
    EXPECT_FALSE(huge_out.ok());
    EXPECT_EQ(0, buf[0]);
    EXPECT_FALSE(ByteReader(nullptr, 4).ok());

    ByteWriter w(buf, 8);
    w.bytes("x", 0);
    // An empty text still writes its four-byte length word; with the 4 zeros after it, the 8 bytes
    // are full.
    w.text(nullptr, 0);
    w.zeros(4);
    EXPECT_TRUE(w.full());
    ByteReader r(buf, 8);
    r.bytes(nullptr, 0);
    EXPECT_TRUE(r.ok());
    // A reader over nothing is valid, unlike a null buffer that claims to have bytes.
    ByteReader empty;
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(0u, empty.remaining());
}
