// The FLV keyframe table: read from the medium's head by the engine, its
// entries against what ffprobe reports, the seek mode and the seeks by the
// table; the AMF0 walker on hand-made payloads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/flv_keyframes.h"
#include "player/engine/tests/engine_media.h"

namespace {

// Builds a clip whose keyframe count equals its length in seconds: at 25 frames a second with a
// keyframe every 25 frames, 6 seconds give 150 frames and keyframes at frames 0, 25, ... 125. A
// failed encode gives an empty string, which the tests assert on before they open anything.
std::string make_flv(const std::string &name, int seconds, const std::string &flags)
{
    const std::string d = std::to_string(seconds);
    // The equal maximum and minimum interval and the disabled scene-cut detection keep x264 from
    // placing extra keyframes, which would break the exact counts below.
    if (!engine_media::make(name, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" + d +
                                      " -f lavfi -i sine=duration=" + d +
                                      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 "
                                      "-sc_threshold 0 -c:a aac -f flv -flvflags " +
                                      flags))
        return "";
    return engine_media::path(name);
}

// Reads one row per video packet, the offset and then the flags, such as "5342,K__". The K is
// searched for after the comma only, and the number before it is the byte offset of the packet.
std::vector<int64_t> key_video_positions(const std::string &file)
{
    const std::string out = engine_media::capture("ffprobe -v error -select_streams v -show_entries packet=pos,flags "
                                                  "-of csv=p=0 '" + file + "'");
    std::vector<int64_t> pos;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
            pos.push_back(std::stoll(line.substr(0, comma)));
    }
    return pos;
}

TEST(FlvKeyframes, TableEqualsTheKeyPacketsOfFfprobe)
{
    const std::string file = make_flv("keys_6.flv", 6, "add_keyframe_index");
    ASSERT_FALSE(file.empty());
    flv_keyframe_table table;
    // The count is asserted, not just expected, because the loop below indexes both arrays of the
    // table with it.
    ASSERT_EQ(flv_read_keyframes_from_file(file.c_str(), &table), 6u);
    const std::vector<int64_t> keys = key_video_positions(file);
    ASSERT_EQ(keys.size(), 6u);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(static_cast<int64_t>(table.positions[i]), keys[i]) << i;
        // One frame lasts 40 ms, so the tolerance lets a keyframe time be off by about one frame
        // but never by a whole keyframe interval.
        EXPECT_NEAR(table.times[i], static_cast<double>(i), 0.05) << i;
    }
}

// Three keyframes must select mode 0 and four mode 1. The seeks are then run in mode 0 only, and
// each is judged by the file offset of the first video packet that follows it.
TEST(FlvKeyframes, SeekModeByTableSizeAndSeeksLandOnTheTags)
{
    struct Case {
        const char *name;
        int seconds;
        int mode;
    } cases[] = {{"keys_3.flv", 3, 0}, {"keys_4.flv", 4, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_flv(c.name, c.seconds, "add_keyframe_index");
        ASSERT_FALSE(file.empty());
        decoder_proxy_init();
        auto *d = static_cast<ffmpeg_dec_ctx *>(ffmpeg_dec_create(0, file.c_str(), nullptr));
        int error = 0;
        ASSERT_EQ(ffmpeg_dec_analyze_info(d, 0, 0, &error), 1);
        EXPECT_EQ(d->keyframes.count, static_cast<uint32_t>(c.seconds));
        // The mode is a global and not part of the decoder, so it is checked right after this
        // clip's analysis, before the next clip is analysed.
        EXPECT_EQ(g_bflv_ffmpeg_seek_mode, c.mode);
        if (c.mode == 0) {
            const std::vector<int64_t> keys = key_video_positions(file);
            elm_queue_new *vq = queue_create_new(200), *aq = queue_create_new(3000), *sq = queue_create_new(400);
            struct Seek {
                int64_t second;
                // The offsets follow the rule in TableSeekRule with keyframes near 0, 1 and 2 s:
                // second 0 gives the first entry, second 1 the next later one (keys[2]), and
                // seconds 2 and 9 the last.
                int64_t position;
            } seeks[] = {{0, keys[0]}, {1, keys[2]}, {2, keys[2]}, {9, keys[2]}};
            for (const Seek &s : seeks) {
                ffmpeg_dec_seek(d, s.second);
                // The first packet read after the seek is the keyframe tag's.
                AVPacket *first = nullptr;
                // Audio may come before the keyframe, so several reads are allowed. The bound
                // turns a seek that yields no video into a failed assertion instead of an endless
                // loop.
                for (int i = 0; i < 10 && first == nullptr; ++i) {
                    ASSERT_EQ(ffmpeg_dec_separate_packet(d, vq, aq, sq), 0);
                    first = static_cast<AVPacket *>(queue_pop_new(vq));
                    if (first == nullptr)
                        while (void *p = queue_pop_new(aq))
                            ffmpeg_dec_free_packet(p);
                }
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first->pos, s.position) << "seek to " << s.second;
                EXPECT_TRUE(first->flags & AV_PKT_FLAG_KEY);
                ffmpeg_dec_free_packet(first);
                // Leftover packets are freed before the next seek; otherwise the next pop from vq
                // could return a packet from the old position.
                for (elm_queue_new *q : {vq, aq, sq})
                    while (void *p = queue_pop_new(q))
                        ffmpeg_dec_free_packet(p);
            }
            for (elm_queue_new *q : {vq, aq, sq})
                queue_destory_new(q);
        }
        ffmpeg_dec_close(d);
        ffmpeg_dec_destroy(d);
    }
}

// The muxer flag leaves duration and file size out of the metadata, while the keyframe table is
// still written.
TEST(FlvKeyframes, LengthFromTheTableWithoutDuration)
{
    const std::string file = make_flv("keys_nodur.flv", 5, "add_keyframe_index+no_duration_filesize");
    ASSERT_FALSE(file.empty());
    decoder_proxy_init();
    auto *d = static_cast<ffmpeg_dec_ctx *>(ffmpeg_dec_create(0, file.c_str(), nullptr));
    int error = 0;
    ASSERT_EQ(ffmpeg_dec_analyze_info(d, 0, 0, &error), 1);
    ASSERT_EQ(d->keyframes.count, 5u);
    EXPECT_EQ(g_mif_dec_proxy.get_container_type(d), 0);
    const int64_t last = static_cast<int64_t>(d->keyframes.times[4]);
    const int64_t length = ffmpeg_dec_get_length_by_seconds(d);
    // Two results are accepted: the last keyframe's time cut to whole seconds, or any length of at
    // least 4 for this 5-second clip.
    EXPECT_TRUE(length == last || length >= 4) << length;
    ffmpeg_dec_close(d);
    ffmpeg_dec_destroy(d);
}

// ---- Hand-made payloads ---------------------------------------------------------------------

struct Amf {
    std::vector<uint8_t> b;
    Amf &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // AMF0 is big-endian, so the high byte goes first: 0x0102 becomes 1, 2.
    Amf &u16(uint16_t v) { return u8(v >> 8).u8(v & 0xff); }
    Amf &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
    // Writes a 16-bit length and the characters without a type marker. That is the form of a
    // property name, and after a marker of 2 it also serves as a string value.
    Amf &key(const std::string &k)
    {
        u16(static_cast<uint16_t>(k.size()));
        b.insert(b.end(), k.begin(), k.end());
        return *this;
    }
    // A number takes 9 bytes: marker 0 and the eight bytes of the double, highest first. 1.0
    // starts with 0x3F, 0xF0.
    Amf &number(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        u8(0);
        for (int i = 7; i >= 0; --i)
            u8(static_cast<uint8_t>(bits >> (8 * i)));
        return *this;
    }
    // Marker 10 and a 32-bit count come first, then every element with its own marker, so n
    // numbers take 5 + 9n bytes.
    Amf &array(const std::vector<double> &v)
    {
        u8(10).u32(static_cast<uint32_t>(v.size()));
        for (double d : v)
            number(d);
        return *this;
    }
    // An object or ECMA array closes with an empty name (two zero bytes) and marker 9.
    Amf &end() { return u8(0).u8(0).u8(9); }
};

std::vector<double> seq(int n, double step)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i * step);
    return v;
}

// The times array is written last, so that cutting bytes off the end shortens it and leaves the
// positions whole. The first end() closes the keyframes object, the second the outer array.
Amf metadata(const std::vector<double> &times, const std::vector<double> &positions)
{
    Amf a;
    a.u8(2).key("onMetaData").u8(8).u32(3);
    a.key("duration").number(10).key("hasKeyframes").u8(1).u8(1);
    a.key("keyframes").u8(3).key("filepositions").array(positions).key("times").array(times).end();
    a.end();
    return a;
}

TEST(FlvKeyframes, WalkerCases)
{
    flv_keyframe_table t;
    {
        const Amf a = metadata(seq(50, 1), seq(49, 1000));
        // With 50 times and 49 positions only complete pairs count, so the shorter array decides.
        EXPECT_EQ(flv_parse_metadata_keyframes(a.b.data(), a.b.size(), &t), 49u);
        EXPECT_EQ(t.times_count, 50u);
        EXPECT_EQ(t.positions_count, 49u);
    }
    {
        // A payload that ends inside the times array: the elements read.
        Amf a = metadata(seq(10, 1), seq(10, 1000));
        // Cuts 42 bytes: both 3-byte end marks and the last four 9-byte numbers, which leaves six
        // of the ten times.
        a.b.resize(a.b.size() - 3 - 3 - 9 * 4);
        EXPECT_EQ(flv_parse_metadata_keyframes(a.b.data(), a.b.size(), &t), 6u);
        EXPECT_EQ(t.times_count, 6u);
    }
    {
        // No times: no table.
        Amf a;
        a.u8(2).key("onMetaData").u8(8).u32(1).key("keyframes").u8(3).key("filepositions").array(seq(5, 1)).end().end();
        // The same table still holds the six entries of the previous case, so the empty arrays
        // also show that a failed parse clears old contents.
        EXPECT_EQ(flv_parse_metadata_keyframes(a.b.data(), a.b.size(), &t), 0u);
        EXPECT_TRUE(t.times.empty());
        EXPECT_TRUE(t.positions.empty());
    }
    {
        // Arrays directly under the ECMA array, and one beyond the capacity.
        Amf a;
        a.u8(2).key("onMetaData").u8(8).u32(2).key("times").array(seq(40000, 0.5)).key("filepositions")
            .array(seq(40000, 100)).end();
        EXPECT_EQ(flv_parse_metadata_keyframes(a.b.data(), a.b.size(), &t), FLV_KEYFRAME_CAPACITY);
    }
    {
        // Hostile values count as offset 0 and never as undefined numbers.
        Amf a = metadata({-1, 1e300, 0.0 / 0.0}, {-5, 1e30, 0.0 / 0.0});
        EXPECT_EQ(flv_parse_metadata_keyframes(a.b.data(), a.b.size(), &t), 3u);
        EXPECT_EQ(flv_position_u32(t.positions[0]), 0u);
        EXPECT_EQ(flv_table_seek_position(&t, 5), 0);
    }
}

// Times are in seconds, the argument in milliseconds. Up to the first time the first position is
// given; after it, the first entry with a strictly later time, so 2000 gives 300 and not 200. Past
// the last entry the last position stays, and a negative time gives -1.
TEST(FlvKeyframes, TableSeekRule)
{
    flv_keyframe_table t;
    t.times = {1, 2, 3, 4};
    t.positions = {100, 200, 300, 400};
    t.count = 4;
    struct Case {
        int64_t ms;
        int64_t pos;
    } cases[] = {{-1, -1}, {0, 100}, {1000, 100}, {1001, 200}, {2000, 300}, {2500, 300}, {3999, 400}, {4000, 400}, {99000, 400}};
    for (const Case &c : cases)
        EXPECT_EQ(flv_table_seek_position(&t, c.ms), c.pos) << c.ms;
    // The arrays still hold four entries here: count alone decides whether there is a table.
    t.count = 0;
    EXPECT_EQ(flv_table_seek_position(&t, 1500), -1);
}

// Lays out the 9-byte file header, the 4-byte size of the tag before the first (zero), and one
// script tag with its 11-byte header, so the payload starts at byte 24.
std::vector<uint8_t> flv_with_script(uint32_t ts, const Amf &payload)
{
    std::vector<uint8_t> f = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    const uint32_t size = static_cast<uint32_t>(payload.b.size());
    f.push_back(18);
    // The size has 24 bits, high byte first; each push keeps only the low 8 bits, so 300 becomes
    // 0, 1, 44.
    f.push_back(size >> 16);
    f.push_back(size >> 8);
    f.push_back(size);
    // The low 24 bits of the timestamp come first and its top byte last: 40 is stored as 0, 0, 40,
    // 0.
    f.push_back(ts >> 16);
    f.push_back(ts >> 8);
    f.push_back(ts);
    f.push_back(ts >> 24);
    f.push_back(0);
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), payload.b.begin(), payload.b.end());
    return f;
}

TEST(FlvKeyframes, OnlyTheHeaderMetadataTagIsScanned)
{
    const Amf a = metadata(seq(5, 1), seq(5, 1000));
    flv_keyframe_table t;
    const std::vector<uint8_t> at_zero = flv_with_script(0, a);
    EXPECT_EQ(flv_read_keyframes_from_head(at_zero.data(), at_zero.size(), &t), 5u);
    const std::vector<uint8_t> later = flv_with_script(40, a);
    // The payload is the one that gave five entries above; only the timestamp of 40 differs, and
    // it alone rules the tag out.
    EXPECT_EQ(flv_read_keyframes_from_head(later.data(), later.size(), &t), 0u);
    Amf tiny;
    // The payload is just 9 bytes and its name stops short of onMetaData, so the reader must give
    // up without a table.
    tiny.u8(2).key("onMeta");
    const std::vector<uint8_t> short_tag = flv_with_script(0, tiny);
    EXPECT_EQ(flv_read_keyframes_from_head(short_tag.data(), short_tag.size(), &t), 0u);
}

} // namespace
