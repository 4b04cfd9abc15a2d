/*
 * Builds small synthetic FLV, RealMedia and ASF heads byte by byte, feeds them to the index
 * parser, and checks the return code, the bitrate and the index range, which counts in units of
 * 8192 bytes. The builders return byte strings that nest into larger ones, and parse() runs the
 * entry point on the result with a fresh range list and a preset bitrate, so outputs left
 * untouched by a failure can be seen. Some tests call the cursor, the FLV header reader or the
 * script-data walker directly, to check positions and values the entry point does not return. The
 * last group asks ffmpeg for real files once per suite and parses them with a head that grows
 * while the parser asks for more.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "download_engine/index_parser/index_parser.h"

namespace index_parser_tests {

namespace {

// Range indexes and counts are in these units: byte 8191 lies in unit 0 and byte 8192 in unit 1.
// Expected ranges below are worked out from it, so it has to match the unit the parser uses.
constexpr uint32_t UNIT = 8192;

// A byte string built field by field.
struct Bytes {
    std::vector<uint8_t> b;

    // Appends one byte and returns the object itself, so fields can be chained in file order. The
    // wider writers are built on this one and differ only in the order they hand over the bytes.
    Bytes &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes &be16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    // Writes the low 24 bits and drops the top byte: 0x00123456 becomes 12 34 56. FLV tag sizes
    // use this width, so tag data must stay below 2^24 bytes.
    Bytes &be24(uint32_t v) { return u8(static_cast<uint8_t>(v >> 16)).be16(static_cast<uint16_t>(v)); }
    Bytes &be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)).be16(static_cast<uint16_t>(v)); }
    Bytes &le16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Bytes &le32(uint32_t v) { return le16(static_cast<uint16_t>(v)).le16(static_cast<uint16_t>(v >> 16)); }
    // Low half first, and each half low byte first, as ASF stores its 64-bit sizes.
    Bytes &le64(uint64_t v) { return le32(static_cast<uint32_t>(v)).le32(static_cast<uint32_t>(v >> 32)); }
    // Copies n bytes to the end. The source must not be this object's own buffer, because a vector
    // may not insert a range of itself.
    Bytes &raw(const void *p, size_t n)
    {
        const auto *c = static_cast<const uint8_t *>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Bytes &str(const std::string &s) { return raw(s.data(), s.size()); }
    Bytes &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes &add(const Bytes &o) { return raw(o.b.data(), o.b.size()); }
    size_t size() const { return b.size(); }
    const char *data() const { return reinterpret_cast<const char *>(b.data()); }
};

// ---- AMF0 and FLV builders -------------------------------------------------
Bytes amf_name(const std::string &s)
{
    // A 16-bit length and then the characters, with no type marker. The same layout serves as a
    // property name and as the body of a string value, which is why string values below are
    // written as u8(2) followed by amf_name().
    return Bytes().be16(static_cast<uint16_t>(s.size())).str(s);
}
// Type marker 0 and the IEEE double with its high byte first. The bits are copied into an integer
// so that the shifts give the same order on any host: 2.0 is 0x4000000000000000 and is written as
// 00 40 00 00 00 00 00 00 00.
Bytes amf_number(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Bytes().u8(0).be32(static_cast<uint32_t>(bits >> 32)).be32(static_cast<uint32_t>(bits));
}
// An empty name (length 0) followed by marker 9, which closes an object or an ECMA array.
Bytes amf_end()
{
    return Bytes().u8(0).u8(0).u8(9);
}

// The usual metadata tag data: "onMetaData" and an ECMA array of pairs.
Bytes metadata(const std::vector<Bytes> &pairs)
{
    Bytes d;
    d.u8(2).add(amf_name("onMetaData"));
    // Marker 8 starts the ECMA array, and its count is the real number of pairs. The tests for
    // wrong counts write their arrays by hand instead.
    d.u8(8).be32(static_cast<uint32_t>(pairs.size()));
    for (const Bytes &p : pairs) d.add(p);
    return d.add(amf_end());
}

// A 9-byte header (flags 5 for audio and video, data offset 9), a 4-byte previous tag size of 0,
// and the 11-byte head of a script tag (type 18). Tag data therefore starts at byte 9 + 4 + 11 =
// 24, a number the tests rely on.
Bytes flv_file(const Bytes &tag_data)
{
    Bytes f;
    f.str("FLV").u8(1).u8(5).be32(9);
    f.be32(0).u8(18).be24(static_cast<uint32_t>(tag_data.size())).be24(0).u8(0).be24(0);
    return f.add(tag_data);
}

// ---- RealMedia builders ----------------------------------------------------
Bytes rm_file_header()
{
    // 4 + 4 + 2 + 4 + 4 bytes make up the declared size of 18.
    return Bytes().str(".RMF").be32(18).be16(0).be32(0).be32(4);
}
// The maximum rate is written as twice the average, so a parser that took the wrong field would
// report a doubled bitrate. The ten bytes of chunk head, nine 32-bit fields and two 16-bit fields
// add up to the declared 50.
Bytes rm_prop(uint32_t avg_bit_rate, uint32_t index_offset)
{
    return Bytes().str("PROP").be32(50).be16(0).be32(avg_bit_rate * 2).be32(avg_bit_rate).be32(1000).be32(500)
        .be32(100).be32(60000).be32(0).be32(index_offset).be32(400).be16(2).be16(3);
}
Bytes rm_cont()
{
    // Four strings, each behind a 16-bit length; the second and fourth are empty, so zero lengths
    // are covered as well.
    return Bytes().str("CONT").be32(30).be16(0).be16(5).str("title").be16(0).be16(3).str("(c)").be16(0);
}
// One stream description, ending in specific_len bytes of type-specific data behind their 32-bit
// length. The chunk size is written as 0, so a parser can reach the next chunk only by adding up
// the fields, including the two strings with 8-bit lengths.
Bytes rm_mdpr(uint32_t specific_len)
{
    Bytes m;
    m.str("MDPR").be32(0).be16(0).be16(0);
    for (int i = 0; i < 7; ++i) m.be32(1000 + i);
    m.u8(5).str("Video").u8(9).str("video/x-a").be32(specific_len).zeros(specific_len);
    return m;
}
Bytes rm_data()
{
    return Bytes().str("DATA").be32(1000).be16(0).be32(77).be32(0);
}

// ---- ASF builders ----------------------------------------------------------
Bytes asf_fpo(uint64_t file_size, uint32_t max_bitrate)
{
    Bytes o;
    o.raw(file_header, 16).le64(104).zeros(16).le64(file_size);
    for (int i = 0; i < 5; ++i) o.le64(i);
    return o.le32(2).le32(3200).le32(3200).le32(max_bitrate);
}
// An object with a GUID made up for the test, which the parser has to step over. The declared size
// counts the 24-byte object head, so a well-formed one has declared_size == 24 + body; the two are
// separate so that tests can make them disagree.
Bytes asf_other(uint64_t declared_size, size_t body)
{
    static const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return Bytes().raw(guid, 16).le64(declared_size).zeros(body);
}
// A 30-byte Header Object head, the given objects, and the first 50 bytes of a Data Object (16 + 8
// + 16 + 8 + 1 + 1). Tests use that 50 to find where the Data Object starts. The Header Object's
// own size is left at 0.
Bytes asf_file(const std::vector<Bytes> &objects, uint64_t data_size)
{
    Bytes h;
    h.raw(asf_header, 16).le64(0).le32(static_cast<uint32_t>(objects.size())).u8(1).u8(2);
    for (const Bytes &o : objects) h.add(o);
    return h.raw(data_header, 16).le64(data_size).zeros(16).le64(10).u8(1).u8(1);
}

// A RANGE_LIST owned by the test.
struct List {
    RANGE_LIST l;
    List() { range_list_init(&l); }
    ~List() { range_list_clear(&l); }
    // Not copyable: a copy would share the same nodes, and both destructors would clear them.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    // Copies the nodes out in list order as (first unit, unit count) pairs, so the result stays
    // usable after the list has been cleared.
    std::vector<std::pair<uint32_t, uint32_t>> ranges() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (RANGE_NODE *n = l.head; n != nullptr; n = n->next) out.emplace_back(n->range.index, n->range.num);
        return out;
    }
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
// Preloaded into the bitrate before a call. If it is still there afterwards the parser did not
// write the output, which a preset of 0 could not tell apart from a parsed rate of 0.
constexpr uint32_t UNSET = 0xDEADBEEF;

struct Parsed {
    int32_t ret;
    Ranges ranges;
    uint32_t bitrate;
};

// Runs the entry point once with a new list and the UNSET bitrate. The ranges are copied into the
// result before the list is destroyed on return.
Parsed parse(const Bytes &head, uint64_t file_size, int32_t type)
{
    List list;
    uint32_t bitrate = UNSET;
    int32_t ret = ip_get_index_range_list_by_file_head(head.data(), static_cast<uint32_t>(head.size()), file_size, type,
                                                       &list.l, &bitrate);
    return {ret, list.ranges(), bitrate};
}

// ---- Byte cursor -------------------------------------------------------------

TEST(IndexParserCursor, ReadsBothByteOrdersAndRefusesToRunPastTheHead)
{
    // Nine bytes: two 32-bit reads take eight of them and leave exactly one for the failing reads
    // below.
    const uint8_t head[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
    IP_BYTE_CURSOR c;
    ip_cursor_init(&c, head, sizeof head);
    uint32_t be = 0, le = 0;
    ASSERT_EQ(SUCCESS, ip_read_u32_be(&c, &be));
    ASSERT_EQ(SUCCESS, ip_read_u32_le(&c, &le));
    EXPECT_EQ(0x12345678u, be);
    EXPECT_EQ(0xF0DEBC9Au, le);

    uint64_t v64 = 0;
    uint8_t out[4];
    EXPECT_EQ(IP_ERR_READ_PAST_HEAD, ip_read_u64_le(&c, &v64));
    EXPECT_EQ(IP_ERR_READ_PAST_HEAD, ip_skip(&c, 2));
    // With the position at 8, adding UINT64_MAX in 64 bits wraps round to 7, which would look like
    // a position inside the head. The skip has to be compared with the bytes left instead.
    EXPECT_EQ(IP_ERR_READ_PAST_HEAD, ip_skip(&c, UINT64_MAX));
    // The cursor's own read function reports a different code from the ip_ helpers built round it.
    EXPECT_EQ(IP_ERR_RAW_READ, c.read(&c, out, 2));
    EXPECT_EQ(8u, c.pos) << "a failed read leaves the position";
    uint8_t last = 0;
    // The last byte is still readable, which shows that none of the refused calls used it up.
    ASSERT_EQ(SUCCESS, ip_read_u8(&c, &last));
    EXPECT_EQ(0x01, last);

    uint8_t buf[4];
    rmff_put_uint32_be(buf, 0xA1B2C3D4);
    EXPECT_EQ(0xA1B2C3D4u, rmff_get_uint32_be(buf));
    rmff_put_uint16_be(buf, 0xBEEF);
    EXPECT_EQ(0xBEEF, rmff_get_uint16_be(buf));
}

// ---- FLV ---------------------------------------------------------------------

TEST(IndexParserFlv, DataRatesGiveTheBitrateAndTheMetadataTagIsTheIndex)
{
    // Names in mixed case, other values of every kind, and a keyframes object
    // with its strict arrays, all before and after the two rates.
    Bytes keyframes;
    // Each strict array is marker 10, a 32-bit count and that many values without names.
    keyframes.add(amf_name("filepositions")).u8(10).be32(2).add(amf_number(100)).add(amf_number(200));
    keyframes.add(amf_name("times")).u8(10).be32(1).add(amf_number(0.5));
    keyframes.add(amf_name("other")).u8(10).be32(1).add(amf_number(1));
    keyframes.add(amf_end());
    // Between the two rates stand a boolean (1), a date (11, ten bytes), a long string (12, 32-bit
    // length), a strict array, a null (5) and an object (3). Each must be skipped by its exact
    // length, or the walk would lose its place and miss VIDEODATARATE at the end.
    const Bytes data = metadata({
        amf_name("duration").add(amf_number(12.9)),
        amf_name("encoder").u8(2).add(amf_name("test")),
        amf_name("AudioDataRate").add(amf_number(64.7)),
        amf_name("stereo").u8(1).u8(1),
        amf_name("created").u8(11).zeros(10),
        amf_name("comment").u8(12).be32(3).str("abc"),
        amf_name("cues").u8(10).be32(1).add(amf_number(3)),
        amf_name("nothing").u8(5),
        amf_name("keyframes").u8(3).add(keyframes),
        amf_name("VIDEODATARATE").add(amf_number(448)),
    });
    const Bytes file = flv_file(data);
    const uint64_t file_size = 10 * UNIT;

    Parsed p = parse(file, file_size, IP_TYPE_FLV);
    ASSERT_EQ(SUCCESS, p.ret);
    // The rates are kilobits of 1024 and are truncated before they are added: 64.7 becomes 64, 64
    // + 448 = 512, and 512 * 1024 = 524288. Adding first would give 525004.
    EXPECT_EQ(524288u, p.bitrate);
    EXPECT_EQ((Ranges{{0, 1}}), p.ranges);

    IP_INDEX_INFO info{};
    FLV_METADATA meta{};
    ASSERT_EQ(SUCCESS, flv_read_headers(file.data(), static_cast<uint32_t>(file.size()), &info, &meta));
    EXPECT_EQ(24u, info.index_pos);
    EXPECT_EQ(data.size(), info.index_len);
    EXPECT_EQ(12, meta.duration);
    EXPECT_EQ(64, meta.audiodatarate) << "numbers are truncated";
    EXPECT_EQ(1, meta.stereo);
}

TEST(IndexParserFlv, MetadataSpanningUnitsCoversEveryUnitItTouches)
{
    // A metadata tag whose data reaches into the third unit.
    const Bytes data = metadata({amf_name("padding").u8(12).be32(2 * UNIT).zeros(2 * UNIT),
                                 amf_name("videodatarate").add(amf_number(100))});
    const Bytes file = flv_file(data);
    Parsed p = parse(file, 100 * UNIT, IP_TYPE_FLV);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ(102400u, p.bitrate);
    // The tag data is 16443 bytes long: 32 before the padding, 16384 of padding, 24 for the rate
    // and 3 for the end. Starting at byte 24 it ends at 16467, just past 2 * 8192, so units 0, 1
    // and 2 are touched.
    EXPECT_EQ((Ranges{{0, 3}}), p.ranges);

    // Clipped to the file size: a file that ends inside the second unit.
    p = parse(file, UNIT + 10, IP_TYPE_FLV);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ((Ranges{{0, 2}}), p.ranges);
}

TEST(IndexParserFlv, HeadShorterThanTheMetadataTagAsksForMore)
{
    const Bytes file = flv_file(metadata({amf_name("videodatarate").add(amf_number(1))}));
    // An empty head, one byte less than the file header, one byte less than the start of the tag
    // data, and one byte less than the whole tag.
    for (size_t len : {size_t{0}, size_t{8}, size_t{23}, file.size() - 1}) {
        Bytes head;
        head.raw(file.b.data(), len);
        Parsed p = parse(head, 1 << 20, IP_TYPE_FLV);
        EXPECT_EQ(IP_ERR_HEAD_TOO_SHORT, p.ret) << len;
        EXPECT_TRUE(p.ranges.empty()) << len;
        EXPECT_EQ(UNSET, p.bitrate) << len;
    }
    EXPECT_EQ(SUCCESS, parse(file, 1 << 20, IP_TYPE_FLV).ret);
}

TEST(IndexParserFlv, TagIsReadAtTheHeadersDataOffset)
{
    // A header announcing a data offset beyond the head (or beyond any
    // realistic head) asks for more instead of reading outside it.
    Bytes file = flv_file(metadata({amf_name("videodatarate").add(amf_number(1))}));
    // The data offset is the big-endian field at bytes 5 to 8, so this turns 9 into 0xFF000009.
    file.b[5] = 0xFF;
    EXPECT_EQ(IP_ERR_HEAD_TOO_SHORT, parse(file, 1 << 20, IP_TYPE_FLV).ret);

    // A 13-byte header: the tag's data starts at byte 28.
    Bytes shifted;
    // Four extra bytes lengthen the header from 9 to 13, which moves the tag data to 13 + 4 + 11 =
    // 28.
    shifted.str("FLV").u8(1).u8(5).be32(13).be32(0xAAAAAAAA);
    const Bytes data = metadata({amf_name("audiodatarate").add(amf_number(2))});
    shifted.be32(0).u8(18).be24(static_cast<uint32_t>(data.size())).be24(0).u8(0).be24(0).add(data);
    IP_INDEX_INFO info{};
    FLV_METADATA meta{};
    ASSERT_EQ(SUCCESS, flv_read_headers(shifted.data(), static_cast<uint32_t>(shifted.size()), &info, &meta));
    EXPECT_EQ(28u, info.index_pos);
    EXPECT_EQ(2048u, info.bitrate);
}

TEST(IndexParserFlv, MalformedMetadataEndsTheWalkWithTheValuesFoundSoFar)
{
    struct Case {
        const char *what;
        Bytes data;
        int64_t audio;
        int64_t video;
    };
    // The data goes straight to the script walker, so these cases leave out the tag head and the
    // "onMetaData" string. Damage is not an error here: the walk stops, returns SUCCESS, and a
    // rate it had not reached stays 0. After the unknown type 13, for example, the videodatarate
    // of 7 is not found, because the length of the unknown value cannot be told.
    const Case cases[] = {
        {"array count far above the pairs present",
         Bytes().u8(8).be32(0xFFFFFFFF).add(amf_name("audiodatarate")).add(amf_number(5)), 5, 0},
        {"string length past the data",
         Bytes().u8(8).be32(2).add(amf_name("audiodatarate")).add(amf_number(5)).add(amf_name("s")).u8(2).be16(60000), 5,
         0},
        {"strict array count past the data",
         Bytes().u8(8).be32(2).add(amf_name("videodatarate")).add(amf_number(7)).add(amf_name("a")).u8(10).be32(0x7FFFFFFF),
         0, 7},
        {"unknown value type", Bytes().u8(8).be32(2).add(amf_name("x")).u8(13).add(amf_name("videodatarate")).add(amf_number(7)),
         0, 0},
        {"keyframes array count past the data",
         Bytes().u8(8).be32(1).add(amf_name("keyframes")).u8(3).add(amf_name("times")).u8(10).be32(0xFFFFFFFF), 0, 0},
        {"number cut short", Bytes().u8(8).be32(1).add(amf_name("audiodatarate")).u8(0).be32(0x40000000), 0, 0},
        {"nested arrays beyond any sane depth",
         [] {
             Bytes b;
             for (int i = 0; i < 10000; ++i) b.u8(8).be32(1).add(amf_name("n"));
             return b;
         }(),
         0, 0},
        {"values after the end marker are not read",
         Bytes().add(amf_end()).u8(8).be32(1).add(amf_name("audiodatarate")).add(amf_number(9)), 0, 0},
    };
    for (const Case &c : cases) {
        FLV_METADATA meta{};
        EXPECT_EQ(SUCCESS, read_flvscript_variables(c.data.b.data(), static_cast<uint32_t>(c.data.size()), &meta))
            << c.what;
        EXPECT_EQ(c.audio, meta.audiodatarate) << c.what;
        EXPECT_EQ(c.video, meta.videodatarate) << c.what;
    }
}

TEST(IndexParserFlv, ExtremeRatesStayWithinTheBitrate)
{
    struct Case {
        double audio, video;
        uint32_t bitrate;
    };
    // Sums that are too large saturate and negative ones become 0: -5 + 1 gives 0, not a wrapped
    // value. NaN counts as 0, so only the 3 remains and gives 3072. The last case is the largest
    // that fits without clamping: 4194303 * 1024 = 2^32 - 1024.
    const Case cases[] = {
        {1e300, 1e300, UINT32_MAX},
        {-5, 1, 0},
        {std::nan(""), 3, 3072},
        {-1e300, -1e300, 0},
        {4194303, 0, 4294966272u},
    };
    for (const Case &c : cases) {
        const Bytes file = flv_file(metadata({amf_name("audiodatarate").add(amf_number(c.audio)),
                                              amf_name("videodatarate").add(amf_number(c.video))}));
        Parsed p = parse(file, 1 << 20, IP_TYPE_FLV);
        ASSERT_EQ(SUCCESS, p.ret);
        EXPECT_EQ(c.bitrate, p.bitrate) << c.audio << " + " << c.video;
    }
}

// ---- RealMedia ----------------------------------------------------------------

TEST(IndexParserRm, PropGivesTheAverageRateAndTheIndexToTheEndOfTheFile)
{
    const uint64_t file_size = 50 * UNIT + 100;
    // Byte 17 of unit 45. The file's last byte lies in unit 50, since 100 bytes follow the 50 full
    // units, so the index covers units 45 to 50, six in all.
    const uint32_t index_offset = 45 * UNIT + 17;
    const Bytes head =
        rm_file_header().add(rm_cont()).add(rm_prop(123456, index_offset)).add(rm_mdpr(20)).add(rm_mdpr(0)).add(rm_data());
    Parsed p = parse(head, file_size, IP_TYPE_RM);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ(123456u, p.bitrate);
    EXPECT_EQ((Ranges{{45, 6}}), p.ranges);

    // The head may end before "DATA", even inside a chunk head.
    Bytes cut = rm_file_header().add(rm_prop(1000, index_offset));
    // Two of the four letters of a chunk id. PROP has already been read by then, so the parse
    // still succeeds.
    cut.str("MD");
    p = parse(cut, file_size, IP_TYPE_RM);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ(1000u, p.bitrate);
}

TEST(IndexParserRm, FailuresLeaveBothResultsUnset)
{
    struct Case {
        const char *what;
        Bytes head;
        int32_t ret;
    };
    // Two kinds of failure are kept apart: a head that holds the wrong chunks gives
    // IP_ERR_BAD_FORMAT, and one that ends inside a field or chunk gives IP_ERR_READ_PAST_HEAD.
    // The MDPR case has a valid PROP before it, so a rate already read must not reach the caller
    // when a later chunk fails.
    const Case cases[] = {
        {"no PROP chunk", rm_file_header().add(rm_cont()).add(rm_mdpr(4)).add(rm_data()), IP_ERR_BAD_FORMAT},
        {"unknown chunk", rm_file_header().add(rm_prop(1, 1)).str("JUNK").be32(10).be16(0).add(rm_data()),
         IP_ERR_BAD_FORMAT},
        {"file header cut short", Bytes().str(".RMF").be32(18), IP_ERR_READ_PAST_HEAD},
        {"PROP cut short", rm_file_header().str("PROP").be32(50).be16(0).be32(1), IP_ERR_READ_PAST_HEAD},
        {"MDPR data longer than the head", rm_file_header().add(rm_prop(1, 1)).add(rm_mdpr(0)).str("MDPR").be32(0).be16(0)
                                               .be16(0).zeros(28).u8(0).u8(0).be32(0xFFFFFFFF),
         IP_ERR_READ_PAST_HEAD},
        {"empty head", Bytes(), IP_ERR_READ_PAST_HEAD},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.head, 1 << 20, IP_TYPE_RM);
        EXPECT_EQ(c.ret, p.ret) << c.what;
        EXPECT_TRUE(p.ranges.empty()) << c.what;
        EXPECT_EQ(UNSET, p.bitrate) << c.what;
    }
}

TEST(IndexParserRm, FileWithoutIndexGetsTheBitrateButNoIndexRange)
{
    // Index offset 0 means "no index": the whole file is not taken as index.
    const Bytes head = rm_file_header().add(rm_prop(64000, 0)).add(rm_data());
    Parsed p = parse(head, 700ull << 20, IP_TYPE_RM);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ(64000u, p.bitrate);
    EXPECT_TRUE(p.ranges.empty());

    // An offset beyond the file likewise covers nothing.
    p = parse(rm_file_header().add(rm_prop(64000, 5000)).add(rm_data()), 4000, IP_TYPE_RM);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_TRUE(p.ranges.empty());
}

// ---- ASF ----------------------------------------------------------------------

TEST(IndexParserAsf, MaximumBitrateAndTheIndexAfterTheDataObject)
{
    const uint64_t file_size = 40 * UNIT;
    // Unknown objects stand on both sides of the one with the bitrate, one with a 40-byte body and
    // one that is only its 24-byte head. The parser must step over both to reach the Data Object.
    const std::vector<Bytes> objects = {asf_other(24 + 40, 40), asf_fpo(file_size, 777000), asf_other(24, 0)};
    const Bytes head = asf_file(objects, 30 * UNIT);
    // The Data Object starts right after the header bytes built above.
    const uint64_t data_start = head.size() - 50;
    const uint64_t data_end = data_start + 30 * UNIT;

    Parsed p = parse(head, file_size, IP_TYPE_ASF);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ(777000u, p.bitrate);
    // The header is 30 + 64 + 104 + 24 = 222 bytes, so the data ends at 222 + 245760 = 245982,
    // inside unit 30. The range is 10 units for the 40-unit file and 5 when the caller gives 35.
    const uint32_t first = static_cast<uint32_t>(data_end / UNIT);
    EXPECT_EQ((Ranges{{first, 40 - first}}), p.ranges);

    // The range is clipped to the file size the caller gives.
    p = parse(head, 35 * UNIT, IP_TYPE_ASF);
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_EQ((Ranges{{first, 35 - first}}), p.ranges);
}

TEST(IndexParserAsf, FailuresLeaveBothResultsUnset)
{
    Bytes not_asf = asf_file({asf_fpo(1000, 1)}, 100);
    // One flipped bit is enough to make the Header Object GUID differ.
    not_asf.b[3] ^= 1;
    Bytes cut = asf_file({asf_fpo(1000, 1)}, 100);
    // Leaves 47 of the Data Object's 50 bytes.
    cut.b.resize(cut.size() - 3);

    struct Case {
        const char *what;
        Bytes head;
        int32_t ret;
    };
    // A declared object size of 0 is smaller than the 24 bytes already read, and subtracting them
    // unchecked would wrap. At 2^64 - 1 the skip is far longer than the head. Both must end as a
    // read past the head, not as a loop or a jump backwards.
    const Case cases[] = {
        {"not the Header Object GUID", not_asf, IP_ERR_RAW_READ},
        {"Data Object cut short", cut, IP_ERR_READ_PAST_HEAD},
        {"object size below its head", asf_file({asf_other(0, 0)}, 100), IP_ERR_READ_PAST_HEAD},
        {"object size of 2^64 - 1", asf_file({asf_other(UINT64_MAX, 0)}, 100), IP_ERR_READ_PAST_HEAD},
        {"no Data Object in the head", Bytes().raw(asf_header, 16).le64(0).le32(1).u8(1).u8(2).add(asf_fpo(1000, 1)),
         IP_ERR_READ_PAST_HEAD},
        {"empty head", Bytes(), IP_ERR_READ_PAST_HEAD},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.head, 1 << 20, IP_TYPE_ASF);
        EXPECT_EQ(c.ret, p.ret) << c.what;
        EXPECT_TRUE(p.ranges.empty()) << c.what;
        EXPECT_EQ(UNSET, p.bitrate) << c.what;
    }

    // A Data Object size that would carry its end past 2^64 puts the index
    // beyond the file, and one that cannot hold the object's own head (0,
    // as streams of unknown length write) tells no index at all: success,
    // no range (a size of 0 made the whole file after the header the index).
    for (uint64_t data_size : {UINT64_MAX - 10, uint64_t{0}, uint64_t{49}}) {
        Parsed p = parse(asf_file({asf_fpo(1 << 20, 5)}, data_size), 1 << 20, IP_TYPE_ASF);
        EXPECT_EQ(SUCCESS, p.ret) << data_size;
        EXPECT_TRUE(p.ranges.empty()) << data_size;
        EXPECT_EQ(5u, p.bitrate) << data_size;
    }
}

// ---- Unknown type and arguments -------------------------------------------------

TEST(IndexParserEntry, AnyOtherTypeGetsTheFixedAnswer)
{
    // A valid FLV head, so the fixed answer is shown to depend on the type argument and not on the
    // bytes.
    const Bytes head = flv_file(metadata({}));
    for (int32_t type : {0, 3, IP_TYPE_UNKNOWN, 6, -1, 1000}) {
        Parsed p = parse(head, 1 << 30, type);
        EXPECT_EQ(SUCCESS, p.ret) << type;
        EXPECT_EQ(IP_UNKNOWN_TYPE_BITRATE, p.bitrate) << type;
        EXPECT_EQ((Ranges{{0, 1}}), p.ranges) << type;
    }
    List list;
    uint32_t bitrate = 0;
    // No head is needed for an unknown type, so null with size 0 succeeds here, while the
    // RealMedia call in the next test refuses a null head.
    EXPECT_EQ(SUCCESS, ip_get_index_range_list_by_file_head(nullptr, 0, 0, IP_TYPE_UNKNOWN, &list.l, &bitrate));
}

TEST(IndexParserEntry, MissingArgumentsAreRefused)
{
    List list;
    uint32_t bitrate = 0;
    const char head[4] = {};
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, ip_get_index_range_list_by_file_head(head, 4, 10, IP_TYPE_FLV, nullptr, &bitrate));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, ip_get_index_range_list_by_file_head(head, 4, 10, IP_TYPE_FLV, &list.l, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT,
              ip_get_index_range_list_by_file_head(nullptr, 4, 10, IP_TYPE_RM, &list.l, &bitrate));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, read_flvscript_variables(nullptr, 3, nullptr));
}

// Every prefix and many single-byte mutations of valid heads: each parser
// answers with one of its codes and never reads outside the head (the
// sanitizers watch the reads).
TEST(IndexParserEntry, DamagedHeadsNeverReadOutsideTheHead)
{
    const std::vector<std::pair<int32_t, Bytes>> heads = {
        {IP_TYPE_FLV, flv_file(metadata({amf_name("audiodatarate").add(amf_number(1)),
                                         amf_name("keyframes").u8(3).add(amf_name("times")).u8(10).be32(1)
                                             .add(amf_number(0)).add(amf_end())}))},
        {IP_TYPE_RM, rm_file_header().add(rm_cont()).add(rm_prop(1, 1)).add(rm_mdpr(3)).add(rm_data())},
        {IP_TYPE_ASF, asf_file({asf_other(30, 6), asf_fpo(1000, 1)}, 100)},
    };
    // A fixed seed, and mt19937 gives the same sequence on every platform, so a failing mutation
    // can be repeated.
    std::mt19937 rng(151);
    for (const auto &[type, full] : heads) {
        for (size_t len = 0; len <= full.size(); ++len) {
            // An exact-size heap copy, so that any read past it is caught.
            std::vector<uint8_t> head(full.b.begin(), full.b.begin() + static_cast<std::ptrdiff_t>(len));
            // Round 0 parses the prefix unchanged; the other 19 each overwrite one random byte of
            // a new copy, so mutations do not pile up.
            for (int round = 0; round < 20; ++round) {
                std::vector<uint8_t> bytes = head;
                if (round != 0 && !bytes.empty()) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                std::unique_ptr<char[]> exact(new char[bytes.size()]);
                // An empty prefix still gets a non-null pointer from new char[0], so it tests a
                // head of size 0 and not a missing argument.
                if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
                List list;
                uint32_t bitrate = 0;
                const int32_t ret = ip_get_index_range_list_by_file_head(
                    exact.get(), static_cast<uint32_t>(bytes.size()), 1 << 20, type, &list.l, &bitrate);
                EXPECT_TRUE(ret == SUCCESS || ret == IP_ERR_RAW_READ || ret == IP_ERR_BAD_FORMAT ||
                            ret == IP_ERR_READ_PAST_HEAD || ret == IP_ERR_HEAD_TOO_SHORT)
                    << "type " << type << " len " << len << " ret " << ret;
                EXPECT_LE(list.ranges().size(), 1u);
            }
        }
    }
}

// ---- Files written by ffmpeg -------------------------------------------------------

class IndexParserMediaFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. If ffmpeg or the directory is missing, dir_
    // stays empty, parse_file() returns false and the tests report a failure instead of skipping.
    static void SetUpTestSuite()
    {
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "ip_media_XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so pattern holds the real
        // directory name only after this call.
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        // Two generated inputs, video and sound. The codec options must come after them, because
        // ffmpeg applies options to the next file named on the command line.
        const std::string src = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=2:size=176x144:rate=10 "
                                "-f lavfi -i sine=duration=2 ";
        make("t.flv", src + "-c:v flv -c:a mp3 -ar 22050 -f flv");
        make("t.wmv", src + "-c:v wmv2 -c:a wmav2 -f asf");
        make("t.rm", src + "-c:v rv10 -c:a ac3 -f rm");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    static void make(const std::string &name, const std::string &command)
    {
        const std::string path = dir_ + "/" + name;
        // ffmpeg can leave a partial file when it fails. Removing it makes parse_file() report the
        // file as missing instead of parsing a fragment.
        if (std::system((command + " '" + path + "' >/dev/null 2>&1").c_str()) != 0) {
            std::filesystem::remove(path);
        }
    }

    // Parses the file as the VOD data manager does: one unit of head, one
    // more unit while the FLV parser asks for it, up to 30.
    static bool parse_file(const std::string &name, int32_t type, Parsed *out, uint64_t *file_size)
    {
        const std::string path = dir_ + "/" + name;
        std::ifstream in(path, std::ios::binary);
        if (dir_.empty() || !in) return false;
        std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        *file_size = all.size();
        // The real file size is passed each time while only the head grows, up to 30 * 8192 =
        // 245760 bytes or the whole file. Any other code ends the loop, and true means only that
        // the file was parsed: the caller still has to check out->ret.
        for (uint32_t units = 1; units <= 30; ++units) {
            Bytes head;
            head.raw(all.data(), std::min<size_t>(all.size(), size_t{units} * UNIT));
            *out = parse(head, all.size(), type);
            if (out->ret != IP_ERR_HEAD_TOO_SHORT) break;
        }
        return true;
    }

    // Static because the suite set-up fills it once for all tests; empty means that no files were
    // made.
    static inline std::string dir_;
};

TEST_F(IndexParserMediaFiles, FlvMetadataOfAGeneratedFile)
{
    Parsed p{};
    uint64_t size = 0;
    if (!parse_file("t.flv", IP_TYPE_FLV, &p, &size)) FAIL() << "ffmpeg cannot write FLV here";
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_GT(p.bitrate, 0u);
    EXPECT_EQ((Ranges{{0, 1}}), p.ranges);
}

TEST_F(IndexParserMediaFiles, AsfHeaderOfAGeneratedFile)
{
    Parsed p{};
    uint64_t size = 0;
    if (!parse_file("t.wmv", IP_TYPE_ASF, &p, &size)) FAIL() << "ffmpeg cannot write ASF here";
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_GT(p.bitrate, 0u);
    // The index follows the data: one range that ends with the file.
    ASSERT_EQ(1u, p.ranges.size());
    EXPECT_GT(p.ranges[0].first, 0u);
    // File size rounded up to whole units: 20000 bytes give (20000 + 8191) / 8192 = 3. First unit
    // plus count must equal it, so the range reaches the last unit and does not go beyond it.
    EXPECT_EQ((size + UNIT - 1) / UNIT, p.ranges[0].first + p.ranges[0].second);
}

TEST_F(IndexParserMediaFiles, RealMediaHeaderOfAGeneratedFile)
{
    Parsed p{};
    uint64_t size = 0;
    if (!parse_file("t.rm", IP_TYPE_RM, &p, &size)) FAIL() << "ffmpeg cannot write RealMedia here";
    ASSERT_EQ(SUCCESS, p.ret);
    EXPECT_GT(p.bitrate, 0u);
    // This muxer writes no index (offset 0): no index range.
    EXPECT_TRUE(p.ranges.empty());
}

} // namespace

}  // namespace index_parser_tests
