// Picture subtitles: VobSub pairs and sub-picture units written at test time
// by vobsub_gen.py, read by the VobSub reader and the sub-picture decoder,
// drawn to RGBA by the subtitle manager.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_sub/elm_subtitle.h"
#include "player/engine/elm_sub/spudec.h"
#include "player/engine/elm_sub/vobsub.h"
#include "player/engine/tests/engine_media.h"
#include "platform/foundation/environment.h"

namespace {

std::string fixtures()
{
    static const std::string dir = [] {
        // Each test process makes its own pair: ctest runs the cases of this
        // file side by side, and a shared folder would be rewritten under them.
        const std::string d = engine_media::path("vobsub." + std::to_string(::getpid()));
        std::filesystem::remove_all(d);
        const int rc = engine_media::run("/usr/bin/python3 '" LUMO_SOURCE_DIR
                                         "/src/player/engine/tests/vobsub_gen.py' '" +
                                         d + "'");
        return rc == 0 ? d : std::string();
    }();
    return dir;
}

std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Drawn {
    int calls = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

void record_draw(void *info, int x, int y, int w, int h, const unsigned char *, const unsigned char *, int)
{
    auto *d = static_cast<Drawn *>(info);
    ++d->calls;
    d->x = x;
    d->y = y;
    d->w = w;
    d->h = h;
}

struct SpuDeleter {
    void operator()(spudec_handle *h) const { spudec_free(h); }
};
using SpuPtr = std::unique_ptr<spudec_handle, SpuDeleter>;

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fixtures().empty()) << "the VobSub generator failed";
        vobsub_id = -1;
    }
    static std::string f(const std::string &name) { return fixtures() + "/" + name; }
};

TEST_F(PictureTest, UnitDecodesToGreyAndOpacityAndCrops)
{
    static const unsigned white_palette[16] = {vobsub_palette_to_yuv(0x000000), vobsub_palette_to_yuv(0xffffff)};
    SpuPtr spu(spudec_new(white_palette));
    const std::vector<unsigned char> unit = read_bytes(f("standard.spu"));
    // In two fragments, as packets bring it.
    spudec_assemble(spu.get(), unit.data(), 30, 9000);
    spudec_assemble(spu.get(), unit.data() + 30, static_cast<unsigned>(unit.size() - 30), 9000);
    spudec_heartbeat(spu.get(), 8999);
    EXPECT_FALSE(spudec_visible(spu.get()));
    spudec_heartbeat(spu.get(), 9000);
    ASSERT_TRUE(spudec_visible(spu.get()));
    const spudec_image_info img = spudec_get_image(spu.get());
    EXPECT_EQ(img.start_pts, 9000u);
    EXPECT_EQ(img.end_pts, 9000u + 50 * 1024 - 1);  // the next sequence's time, less one tick
    EXPECT_EQ(img.x, 100);
    EXPECT_EQ(img.y, 402);  // two transparent rows cropped
    EXPECT_EQ(img.width, 20);
    EXPECT_EQ(img.height, 8);
    EXPECT_EQ(img.stride, 24);
    const int white_y = static_cast<int>((vobsub_palette_to_yuv(0xffffff) >> 16) & 0xff);
    EXPECT_EQ(white_y, 235);
    for (int row = 0; row < img.height; ++row)
        for (int col = 0; col < img.width; ++col) {
            const int at = row * img.stride + col;
            EXPECT_EQ(img.image[at], col < 4 ? 0 : white_y) << row << "," << col;
            EXPECT_EQ(img.aimage[at], col < 4 ? 0 : 1) << row << "," << col;  // 1 = opaque
        }
    spudec_heartbeat(spu.get(), 9000 + 50 * 1024);
    EXPECT_FALSE(spudec_visible(spu.get()));
}

TEST_F(PictureTest, ControlSequencesAndBrokenUnits)
{
    // A start without a stop ends one tick before the next sequence.
    SpuPtr spu(spudec_new(nullptr));
    std::vector<unsigned char> unit = read_bytes(f("nostop.spu"));
    spudec_assemble(spu.get(), unit.data(), static_cast<unsigned>(unit.size()), 1000);
    spudec_heartbeat(spu.get(), 1000);
    spudec_image_info img = spudec_get_image(spu.get());
    EXPECT_EQ(img.end_pts, 1000u + 40 * 1024 - 1);
    // Auto palette: the single colour in use is grey 128.
    EXPECT_EQ(img.image[4], 128);
    EXPECT_FALSE(img.forced);

    unit = read_bytes(f("forced.spu"));
    spudec_assemble(spu.get(), unit.data(), static_cast<unsigned>(unit.size()), 200000);
    spudec_heartbeat(spu.get(), 200000);
    EXPECT_TRUE(spudec_get_image(spu.get()).forced);

    // A control table outside the unit, a chain that never ends in itself:
    // nothing queued. Run-length data outside the unit: an empty picture.
    for (const char *name : {"badctrl.spu", "loop.spu"}) {
        SpuPtr s(spudec_new(nullptr));
        unit = read_bytes(f(name));
        spudec_assemble(s.get(), unit.data(), static_cast<unsigned>(unit.size()), 0);
        EXPECT_EQ(spudec_get_image(s.get()).queued, 0) << name;
    }
    SpuPtr s(spudec_new(nullptr));
    unit = read_bytes(f("badrle.spu"));
    spudec_assemble(s.get(), unit.data(), static_cast<unsigned>(unit.size()), 0);
    spudec_heartbeat(s.get(), 0);
    EXPECT_EQ(spudec_get_image(s.get()).height, 0);
    // A first fragment longer than its unit, and a fragment that overflows.
    unit = read_bytes(f("standard.spu"));
    std::vector<unsigned char> longer = unit;
    longer.push_back(0);
    SpuPtr t(spudec_new(nullptr));
    spudec_assemble(t.get(), longer.data(), static_cast<unsigned>(longer.size()), 0);
    spudec_assemble(t.get(), unit.data(), 10, 0);
    spudec_assemble(t.get(), longer.data(), static_cast<unsigned>(longer.size()), 0);
    EXPECT_EQ(spudec_get_image(t.get()).queued, 0);
}

TEST_F(PictureTest, VobSubPairTracksDelayAndScaling)
{
    spudec_handle *raw = nullptr;
    vobsub_t *vob = vobsub_open(f("two").c_str(), nullptr, 0, &raw);
    SpuPtr spu(raw);
    ASSERT_NE(vob, nullptr);
    EXPECT_EQ(vobsub_id, 1);  // langidx
    ASSERT_EQ(vob->tracks.size(), 2u);
    EXPECT_EQ(vob->tracks[1].id, "de");
    EXPECT_EQ(vob->usable_tracks, 2);
    const unsigned char *data = nullptr;
    int ts = 0;
    EXPECT_EQ(vobsub_get_packet(vob, 2.9f, &data, &ts), -1);
    const int len = vobsub_get_packet(vob, 3.5f, &data, &ts);
    ASSERT_GT(len, 0);
    EXPECT_EQ(ts, 3000 * 90);
    EXPECT_EQ(vobsub_get_packet(vob, 3.5f, &data, &ts), -1);  // handed out once
    spudec_assemble(spu.get(), data, static_cast<unsigned>(len), ts);
    spudec_heartbeat(spu.get(), 3500 * 90);
    ASSERT_TRUE(spudec_visible(spu.get()));
    // 720x576 drawn for 1280x720: 455/256 across, 408/256 down.
    Drawn d;
    spudec_draw_scaled(&d, spu.get(), 1280, 720, record_draw);
    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(d.x, 100 * 455 / 256);
    EXPECT_EQ(d.y, 402 * 408 / 256);
    EXPECT_EQ(d.w, 20 * 455 / 256);
    EXPECT_EQ(d.h, 8 * 408 / 256);
    // Seeking back finds the packet again; the language list picks a track.
    vobsub_seek(vob, 3.2f);
    EXPECT_GT(vobsub_get_packet(vob, 3.2f, &data, &ts), 0);
    EXPECT_EQ(vobsub_set_from_lang(vob, "fr, en"), 0);
    EXPECT_EQ(vobsub_id, 0);
    // A pair read beside the one shown picks its track as if none were
    // chosen (langidx) and leaves the shown track alone.
    vobsub_t *apart = vobsub_open_apart(f("two").c_str(), nullptr, 0, nullptr);
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(apart->preferred_id, 1);
    EXPECT_EQ(vobsub_id, 0);
    vobsub_close(apart);
    vobsub_close(vob);

    // delay -1 s: 0.5 s becomes unknown (never handed out), 2 s becomes 1 s.
    vobsub_id = -1;
    vob = vobsub_open(f("delay").c_str(), nullptr, 0, nullptr);
    ASSERT_NE(vob, nullptr);
    EXPECT_EQ(vob->delay, -1000);
    EXPECT_EQ(vobsub_id, 0);
    EXPECT_EQ(vob->tracks[0].packets[0].pts100, UINT_MAX);
    ASSERT_GT(vobsub_get_packet(vob, 10.f, &data, &ts), 0);
    EXPECT_EQ(ts, 1000 * 90);
    EXPECT_EQ(vobsub_get_packet(vob, 10.f, &data, &ts), -1);
    vobsub_close(vob);

    EXPECT_EQ(vobsub_open(f("missing").c_str(), nullptr, 0, nullptr), nullptr);

    // The ".ifo" gives the frame size and the palette of a pair without one.
    vobsub_id = -1;
    raw = nullptr;
    vob = vobsub_open(f("ifo").c_str(), "ifo", 0, &raw);
    SpuPtr ifo_spu(raw);
    ASSERT_NE(vob, nullptr);
    EXPECT_TRUE(vob->have_palette);
    EXPECT_EQ(vob->orig_frame_width, 704u);
    EXPECT_EQ(vob->orig_frame_height, 576u);
    EXPECT_EQ(vob->palette[1], 0xEB8080u);
    ASSERT_GT(vobsub_get_packet(vob, 1.5f, &data, &ts), 0);
    spudec_assemble(ifo_spu.get(), data, 62, ts);
    spudec_heartbeat(ifo_spu.get(), 1500 * 90);
    const spudec_image_info ifo_img = spudec_get_image(ifo_spu.get());
    ASSERT_GT(ifo_img.height, 0);
    EXPECT_EQ(ifo_img.image[4], 0xEB);
    EXPECT_EQ(ifo_img.orig_width, 720u);  // normalised
    vobsub_close(vob);
}

// A delay is read in 64 bits; one whose 90 kHz ticks a packet's start time
// cannot hold is a malformed line, which ends the index (the packets read
// before it stay).
TEST(VobSubIndex, ADelayBeyondThePacketTimesIsAMalformedLine)
{
    struct Case {
        const char *delay;
        bool taken;
        int value;
    } cases[] = {
        {"+13:15:21:858", true, 47721858},  // the largest that fits
        {"-13:15:21:858", true, -47721858},
        {"13:15:21:859", false, 0},
        {"720:00:00:000", false, 0},  // past the 32-bit milliseconds too
        {"-99:99:99:999", false, 0},
        {"00:99999999999999999999:0", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delay);
        vobsub_t vob;
        vobsub_parse_index(&vob, std::string("id: en, index: 0\n"
                                             "timestamp: 00:00:01:000, filepos: 000000000\n"
                                             "delay: ") +
                                     c.delay + "\ntimestamp: 00:00:02:000, filepos: 000000800\n");
        ASSERT_EQ(vob.tracks.size(), 1u);
        EXPECT_EQ(vob.delay, c.value);
        EXPECT_EQ(vob.tracks[0].packets.size(), c.taken ? 2u : 1u);
        EXPECT_EQ(vob.tracks[0].packets[0].pts100, 1000u * 90);
    }
}

TEST_F(PictureTest, IndexSettingsCustomColoursForcedOnlyAndBinaryPalette)
{
    const std::vector<unsigned char> unit = read_bytes(f("standard.spu"));
    const std::vector<unsigned char> forced = read_bytes(f("forced.spu"));
    // Custom colours replace the palette; a colour marked transparent in
    // tridx gets opacity 0.
    const std::string custom = "custom colors: ON, tridx: 0100, colors: 000000, ffffff, 808080, 808080\n";
    SpuPtr c(spudec_new_scaled(nullptr, 0, 0, custom.c_str(), custom.size()));
    spudec_assemble(c.get(), unit.data(), static_cast<unsigned>(unit.size()), 0);
    spudec_heartbeat(c.get(), 0);
    spudec_image_info img = spudec_get_image(c.get());
    ASSERT_EQ(img.height, 0);  // colour 1 is transparent: every row cropped
    const std::string custom2 = "custom colors: ON, tridx: 0000, colors: 000000, ffffff, 808080, 808080\n";
    SpuPtr c2(spudec_new_scaled(nullptr, 0, 0, custom2.c_str(), custom2.size()));
    spudec_assemble(c2.get(), unit.data(), static_cast<unsigned>(unit.size()), 0);
    spudec_heartbeat(c2.get(), 0);
    img = spudec_get_image(c2.get());
    ASSERT_GT(img.height, 0);
    EXPECT_EQ(img.image[4], (vobsub_rgb_to_yuv(0xffffff) >> 16) & 0xff);
    EXPECT_EQ((vobsub_rgb_to_yuv(0xffffff) >> 16) & 0xff, 235u);
    EXPECT_EQ((vobsub_rgb_to_yuv(0x000000) >> 16) & 0xff, 16u);

    // Forced only: a unit without the forced start is not drawn.
    const std::string only = "forced subs: ON\n";
    for (const auto *u : {&unit, &forced}) {
        SpuPtr s(spudec_new_scaled(nullptr, 0, 0, only.c_str(), only.size()));
        spudec_assemble(s.get(), u->data(), static_cast<unsigned>(u->size()), 0);
        spudec_heartbeat(s.get(), 0);
        Drawn d;
        spudec_draw(&d, s.get(), record_draw);
        EXPECT_EQ(d.calls, u == &forced ? 1 : 0);
    }

    // A binary palette of 64 bytes: 16 big-endian entries.
    unsigned char binary[64] = {};
    binary[4 + 1] = 0x60;  // entry 1: Y 0x60
    SpuPtr b(spudec_new_scaled(nullptr, 0, 0, reinterpret_cast<const char *>(binary), sizeof binary));
    spudec_assemble(b.get(), unit.data(), static_cast<unsigned>(unit.size()), 0);
    spudec_heartbeat(b.get(), 0);
    EXPECT_EQ(spudec_get_image(b.get()).image[4], 0x60);
}

TEST_F(PictureTest, ManagerDrawsVobSubAsRgbaAtTheBottom)
{
    platform::AppFolders::setRoot(fixtures() + "/home");
    auto duz = std::make_unique<ffmpeg_dec_ctx>();
    duz->width = 1280;
    duz->height = 720;
    auto obj = std::make_unique<elm_obj>();
    std::memset(obj.get(), 0, sizeof(elm_obj));
    obj->decoder = duz.get();
    obj->subtitle_msg = ELM_STATE_PLAYING;
    elm_subtitle_open();
    ASSERT_EQ(elm_subtitle_load_by_path(obj.get(), 0, f("two.sub").c_str(), 0), 0);
    EXPECT_EQ(obj->subtitle_kind, ELM_SUBTITLE_FILE_PICTURE);
    EXPECT_STREQ(g_report_subtitle_info.source, "sub");

    subtitle_info_tag info{};
    info.screen_width = 1024;
    info.screen_height = 768;
    decode_subtitles_rgba(obj.get(), 1.0);
    elm_subtitle_get_text_at_time(obj.get(), 1000000, &info);
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.kind, 1);
    decode_subtitles_rgba(obj.get(), 3.5);
    elm_subtitle_get_text_at_time(obj.get(), 3500000, &info);
    ASSERT_EQ(info.state, 2);
    ASSERT_NE(info.data, nullptr);
    EXPECT_EQ(info.data, info.picture);
    EXPECT_EQ(info.video_width, 1280);
    EXPECT_EQ(info.picture_width, (20 * 455 / 256) & ~3);
    EXPECT_EQ(info.picture_height, 8 * 408 / 256);
    // Video wider than the screen: full width, 16 pixels above the video's
    // lower edge.
    const float shown = 1024.f / (1280.f / 720.f);
    EXPECT_EQ(info.left, 0);
    EXPECT_EQ(info.right, 1024);
    EXPECT_EQ(info.bottom, static_cast<int>(shown + (768.f - shown) / 2 - 16));
    EXPECT_EQ(info.top, info.bottom - static_cast<int>(shown * info.picture_height / 720.f));
    // Opaque pixels are grey with alpha 1, the first columns transparent.
    const auto *px = static_cast<const unsigned char *>(info.data);
    const int w = info.picture_width;
    const int row = info.picture_height / 2;
    EXPECT_EQ(px[(row * w + 0) * 4 + 3], 0);
    const unsigned char *mid = px + (row * w + w - 2) * 4;
    EXPECT_GT(mid[0], 15);
    EXPECT_EQ(mid[0], mid[1]);
    EXPECT_EQ(mid[3], 1);
    // Gone after its stop.
    decode_subtitles_rgba(obj.get(), 4.2);
    elm_subtitle_get_text_at_time(obj.get(), 4200000, &info);
    EXPECT_EQ(info.state, 1);
    elm_free(info.picture);
    info = subtitle_info_tag{};

    // A picture whose RGBA bytes exceed video width x height is not shown;
    // widths are cut to a multiple of 4.
    {
        subtitle_info_tag small{};
        small.video_width = 10;
        small.video_height = 10;
        small.screen_width = 10;
        small.screen_height = 10;
        std::vector<unsigned char> buffer(100, 0xAA);
        small.picture = buffer.data();
        const std::vector<unsigned char> grey(64, 200), alpha(64, 1);
        draw_alpha(&small, 0, 0, 8, 4, grey.data(), alpha.data(), 8);
        EXPECT_EQ(small.data, nullptr);
        draw_alpha(&small, 0, 0, 7, 3, grey.data(), alpha.data(), 8);
        EXPECT_EQ(small.data, small.picture);
        EXPECT_EQ(small.picture_width, 4);
        EXPECT_EQ(small.picture_height, 3);
        EXPECT_EQ(buffer[3], 1);
        EXPECT_EQ(buffer[4 * 4 * 3], 0xAA);  // nothing beyond w x h x 4
    }
    duz->width = 720;
    duz->height = 576;
    elm_subtitle_close();
    elm_subtitle_open();
    ASSERT_EQ(elm_subtitle_load_by_path(obj.get(), 0, f("small.sub").c_str(), 0), 0);
    info.screen_width = 720;
    info.screen_height = 576;
    decode_subtitles_rgba(obj.get(), 1.5);
    elm_subtitle_get_text_at_time(obj.get(), 1500000, &info);
    EXPECT_EQ(info.state, 2);  // 720x480 drawn for 720x576: scaled
    EXPECT_EQ(info.picture_height, 8 * (256 * 720 * 23 / (32 * 480)) / 256);
    elm_free(info.picture);
    info = subtitle_info_tag{};

    // No palette line and no ".ifo": the picture is all transparent.
    duz->width = 720;
    duz->height = 576;
    elm_subtitle_close();
    elm_subtitle_open();
    ASSERT_EQ(elm_subtitle_load_by_path(obj.get(), 0, f("nopal.sub").c_str(), 0), 0);
    info.screen_width = 720;
    info.screen_height = 576;
    decode_subtitles_rgba(obj.get(), 1.5);
    elm_subtitle_get_text_at_time(obj.get(), 1500000, &info);
    ASSERT_EQ(info.state, 2);
    px = static_cast<const unsigned char *>(info.data);
    for (int i = 0; i < info.picture_width * info.picture_height * 4; ++i)
        ASSERT_EQ(px[i], 0) << i;
    elm_free(info.picture);
    elm_subtitle_close();
    obj->decoder = nullptr;
}

} // namespace

namespace {

// Inner text streams: the packets of a real file's subtitle stream (made by
// the ffmpeg CLI) are queued as the demuxer would queue them, and the
// manager decodes them by the stream's kind letter at query time.
class InnerTextTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (obj_ != nullptr && obj_->subtitle_packets != nullptr) {
            while (void *p = queue_pop_new(obj_->subtitle_packets)) {
                AVPacket *pkt = static_cast<AVPacket *>(p);
                av_packet_free(&pkt);
            }
            queue_destory_new(obj_->subtitle_packets);
        }
        elm_subtitle_close();
        if (duz_ != nullptr) {
            delete duz_->inner_subtitle;
            duz_->inner_subtitle = nullptr;
            avformat_close_input(&duz_->fmt);
        }
    }

    // Opens name, queues its subtitle packets (without their durations when
    // strip is set) and makes the object's stream kind `kind`.
    void open(const std::string &name, char kind, bool strip = false)
    {
        decoder_proxy_init();  // packets are released through the decoder's table
        ASSERT_EQ(avformat_open_input(&fmt_, engine_media::path(name).c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(fmt_, nullptr), 0);
        duz_ = std::make_unique<ffmpeg_dec_ctx>();
        duz_->fmt = fmt_;
        duz_->inner_subtitle = new ffmpeg_inner_subtitle;
        duz_->inner_subtitle->kind = kind;
        obj_ = std::make_unique<elm_obj>();
        std::memset(obj_.get(), 0, sizeof(elm_obj));
        obj_->decoder = duz_.get();
        obj_->subtitle_msg = ELM_STATE_PLAYING;
        obj_->subtitle_kind = ELM_SUBTITLE_INNER_TEXT;
        obj_->subtitle_packets = queue_create_new(400);
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(fmt_, pkt) >= 0) {
            if (fmt_->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                AVPacket *copy = av_packet_clone(pkt);
                if (strip) {
                    copy->duration = 0;
                    copy->flags &= ~AV_PKT_FLAG_KEY;
                }
                queue_push_new(obj_->subtitle_packets, copy);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        elm_subtitle_open();
    }

    std::pair<int, std::string> at(double seconds)
    {
        subtitle_info_tag info{};
        elm_subtitle_get_text_at_time(obj_.get(), static_cast<int64_t>(seconds * 1000000), &info);
        return {info.state, info.data != nullptr ? static_cast<const char *>(info.data) : ""};
    }

    AVFormatContext *fmt_ = nullptr;
    std::unique_ptr<ffmpeg_dec_ctx> duz_;
    std::unique_ptr<elm_obj> obj_;
};

using Answers = std::vector<std::pair<int, std::string>>;

TEST_F(InnerTextTest, AssTrackTextAfterItsFields)
{
    const std::string ass = engine_media::path("inner.ass");
    std::ofstream(ass) << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                          "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                          "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                          "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                          "Style: Default,Arial,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
                          "1,0,2,10,10,10,1\n\n[Events]\n"
                          "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                          "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hello, {\\i1}world{\\i0}\\Nagain\n";
    ASSERT_TRUE(engine_media::make("inner_ass.mkv", "-f lavfi -i color=size=32x32:duration=5 -i '" + ass +
                                                        "' -map 0 -map 1 -c:v libx264 -preset ultrafast -c:s ass"));
    open("inner_ass.mkv", 'a');
    EXPECT_EQ(at(0.5), (std::pair<int, std::string>{0, ""}));
    EXPECT_EQ(at(1.2), (std::pair<int, std::string>{2, "Hello, world\nagain"}));
    EXPECT_EQ(at(2.5), (std::pair<int, std::string>{3, "Hello, world\nagain"}));
    EXPECT_EQ(at(3.1), (std::pair<int, std::string>{1, ""}));
    EXPECT_EQ(at(3.3), (std::pair<int, std::string>{0, ""}));
}

TEST_F(InnerTextTest, MovTextAndTheFourSecondRule)
{
    const std::string srt = engine_media::path("inner_mov.srt");
    std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";
    ASSERT_TRUE(engine_media::make("inner_mov.mp4", "-f lavfi -i color=size=32x32:duration=9 -i '" + srt +
                                                        "' -map 0 -map 1 -c:v libx264 -preset ultrafast -c:s mov_text"));
    // Without end times each text shows 4 s and then gives way to the next,
    // which removes the lines before it.
    open("inner_mov.mp4", 'm', true);
    EXPECT_EQ(at(1.1), (std::pair<int, std::string>{2, "first"}));
    EXPECT_EQ(at(3.1), (std::pair<int, std::string>{3, "first"}));
    EXPECT_EQ(at(4.9), (std::pair<int, std::string>{3, "first"}));
    EXPECT_EQ(at(5.1), (std::pair<int, std::string>{2, "second"}));
    EXPECT_EQ(at(6.9), (std::pair<int, std::string>{3, "second"}));
    EXPECT_EQ(at(7.1), (std::pair<int, std::string>{1, ""}));
    // A flush (after a seek) forgets what was shown.
    flush_subtitles_buffer(obj_.get());
    EXPECT_EQ(at(7.2), (std::pair<int, std::string>{0, ""}));
}

TEST_F(InnerTextTest, WebVttTrackInMkv)
{
    // Cue settings and identifiers travel beside the text, not in it.
    const std::string vtt = engine_media::path("inner.vtt");
    std::ofstream(vtt) << "WEBVTT\n\n00:00:01.000 --> 00:00:03.000 align:start\nFirst cue\nsecond line\n\n"
                          "later\n00:00:05.000 --> 00:00:06.000\nLater\n";
    ASSERT_TRUE(engine_media::make("inner_vtt.mkv", "-f lavfi -i color=size=32x32:duration=8 -i '" + vtt +
                                                        "' -map 0 -map 1 -c:v libx264 -preset ultrafast -c:s webvtt"));
    open("inner_vtt.mkv", 't');
    ASSERT_EQ(fmt_->streams[1]->codecpar->codec_id, AV_CODEC_ID_WEBVTT);
    const Answers want = {{0, ""}, {2, "First cue\nsecond line"}, {3, "First cue\nsecond line"}, {1, ""},
                          {2, "Later"}, {1, ""}};
    const Answers got = {at(0.5), at(1.2), at(2.5), at(3.1), at(5.2), at(6.1)};
    EXPECT_EQ(got, want);
}

TEST_F(InnerTextTest, DvdPictureTrackInMkv)
{
    // The ffmpeg CLI encodes DVD subtitles only from pictures, so the track
    // is a generated VobSub pair copied into the file; its unit starts at
    // 1 s and stops 50 dates (0.57 s) later.
    ASSERT_FALSE(fixtures().empty()) << "the VobSub generator failed";
    ASSERT_TRUE(engine_media::make("inner_dvd.mkv", "-f lavfi -i color=size=720x480:duration=4 -i '" +
                                                        fixtures() + "/small.idx' -map 0 -map 1 -c:v libx264 "
                                                        "-preset ultrafast -c:s copy"));
    open("inner_dvd.mkv", 'v');
    ASSERT_EQ(fmt_->streams[1]->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
    duz_->width = 720;
    duz_->height = 480;
    duz_->subtitle_count = 1;
    obj_->subtitle_kind = ELM_SUBTITLE_INNER_PICTURE;
    subtitle_info_tag info{};
    info.screen_width = 720;
    info.screen_height = 480;
    auto query = [&](double t) {
        decode_subtitles_rgba(obj_.get(), t);
        elm_subtitle_get_text_at_time(obj_.get(), static_cast<int64_t>(t * 1000000), &info);
        return info.state;
    };
    EXPECT_EQ(query(0.5), 0);
    EXPECT_EQ(info.kind, 1);
    ASSERT_EQ(query(1.2), 2);
    ASSERT_EQ(info.data, info.picture);
    EXPECT_EQ(info.picture_width, 20);
    EXPECT_EQ(info.picture_height, 8);
    // Without the index's palette the decoder's own grey levels are used:
    // the first columns transparent, the rest opaque grey (alpha 1).
    const auto *px = static_cast<const unsigned char *>(info.data);
    const int row = info.picture_height / 2;
    EXPECT_EQ(px[(row * 20 + 0) * 4 + 3], 0);
    const unsigned char *opaque = px + (row * 20 + 18) * 4;
    EXPECT_GT(opaque[0], 15);
    EXPECT_EQ(opaque[0], opaque[1]);
    EXPECT_EQ(opaque[0], opaque[2]);
    EXPECT_EQ(opaque[3], 1);
    EXPECT_EQ(query(2.0), 1);
    elm_free(info.picture);
}

} // namespace
