// The segment decoder with the platform's video asset reader switched on and
// the system version 7.1: which media take the segment path, the segment
// sizes, the pictures against the software path's, waiting and buffering
// after a seek with a software preview picture, the skip of a segment's
// rest, failed reader opens, the segment files, the SPS reading, and a play
// through the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "platform/foundation/environment.h"
#include "platform/media/asset_reader.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/h264_sps.h"
#include "player/engine/elm_decoder/i264_dec.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/tests/engine_media.h"
#include "player/engine/tests/engine_player.h"

namespace {

using engine_media::md5_hex;

// H.264 test clips with a tone: size, frames, keyframe interval and more
// x264 options.
std::string h264_clip(const std::string &name, int w, int h, double seconds, int keyint, const std::string &extra = "",
                      const std::string &container_args = "")
{
    const std::string d = std::to_string(seconds);
    if (!engine_media::make(name, "-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                      ":rate=25:duration=" + d + " -f lavfi -i sine=frequency=440:duration=" + d +
                                      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -x264-params keyint=" +
                                      std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint) +
                                      ":scenecut=0" + extra + " -c:a aac -shortest " + container_args))
        return "";
    return engine_media::path(name);
}

// The home folder of this process's segment files: in the build tree and
// per process, so that test runs side by side never share t0.m4v.
void use_own_home()
{
    platform::AppFolders::setRoot(engine_media::path("home_" + std::to_string(getpid())));
    elm_base_reset_device_cache();
}

// The segment decoder's table for the tests of this file; the software
// table again afterwards.
class SegmentPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_root_ = platform::AppFolders::root();
        use_own_home();
        platform::Device::current().setSystemVersion("7.1");
        elm_base_reset_device_cache();
        platform::setVideoAssetReaderAvailable(true);
        platform::assetReaderResetFaults();
        saved_width_ = g_elm_device_width;
        g_elm_device_width = 1024;
        decoder_proxy_init();
        dec_set_hardware_broken(0);
        ASSERT_EQ(g_mif_dec_proxy.create, i264_dec_create);
    }
    void TearDown() override
    {
        platform::setVideoAssetReaderAvailable(false);
        platform::assetReaderResetFaults();
        g_elm_device_width = saved_width_;
        dec_set_hardware_broken(0);
        decoder_proxy_init();
        platform::AppFolders::setRoot(saved_root_);
        elm_base_reset_device_cache();
    }
    int saved_width_ = 0;
    std::string saved_root_;
};

// A decoder on a hand-made engine object: its queues, picture buffers and
// an audio clock far behind (nothing is late, no segment is skipped).
struct Harness {
    elm_obj obj{};
    void *dec = nullptr;
    std::vector<elm_video_frame> buffers;
    std::vector<elm_video_frame *> free_buffers;
    int starts = 0, ends = 0;
    std::vector<std::pair<int64_t, std::string>> pictures;  // (ts, md5 of the picture as I420)
    std::vector<int> segment_sizes;                         // written counts of finished slots
    int last_slot = -1;

    explicit Harness(const std::string &file)
    {
        obj.video_packets = queue_create_new(200);
        obj.audio_packets = queue_create_new(3000);
        obj.subtitle_packets = queue_create_new(400);
        obj.audio_frames = queue_create_new(100);
        obj.empty_pictures = queue_create_new(8);
        obj.subtitle_kind = 1;
        obj.cur_audio_ts = -1000000000000LL;
        dec = dec_create(0, file.c_str(), &obj);
    }
    ~Harness()
    {
        if (dec != nullptr) {
            dec_close(dec);
            dec_destroy(dec);
        }
        for (elm_queue_new *q : {obj.video_packets, obj.audio_packets, obj.subtitle_packets}) {
            while (void *p = queue_pop_new(q))
                ffmpeg_dec_free_packet(p);
            queue_destory_new(q);
        }
        queue_destory_new(obj.audio_frames);
        queue_destory_new(obj.empty_pictures);
        for (auto &b : buffers)
            std::free(b.info.data);
    }
    i264_dec_ctx *ctx() { return static_cast<i264_dec_ctx *>(dec); }

    static int provider(elm_obj *obj, elm_video_frame **out, int)
    {
        *out = static_cast<elm_video_frame *>(queue_pop_new(obj->empty_pictures));
        return *out != nullptr ? 0 : 1;
    }
    static void on_start(void *source, int *)
    {
        ++static_cast<Harness *>(static_cast<i264_dec_ctx *>(source)->blocked_start_word)->starts;
    }
    static void on_end(void *source)
    {
        ++static_cast<Harness *>(static_cast<i264_dec_ctx *>(source)->blocked_end_word)->ends;
    }

    bool analyze()
    {
        int error = 0;
        if (dec_analyze_info(dec, 0, 0, &error) == 0)
            return false;
        dec_set_dst_video_frame_type(dec, 7);
        dec_set_blocked_start_func(dec, on_start, this);
        dec_set_blocked_end_func(dec, on_end, this);
        const int w = dec_get_width(dec), h = dec_get_height(dec);
        buffers.resize(4);
        for (auto &b : buffers) {
            b.capacity = uint32_t(w * h * 2);
            b.info.data = std::calloc(1, b.capacity);
            queue_push_new(obj.empty_pictures, &b);
        }
        return true;
    }

    // Takes one picture (or none), recording it as I420.
    bool take_picture()
    {
        i264_dec_ctx *d = ctx();
        const int slot = d->cur_slot.load();
        elm_video_frame *f = dec_decode_next_video_frame(dec, nullptr, provider, &obj);
        const int now_slot = d->cur_slot.load();
        if (last_slot != -1 && now_slot != last_slot)
            segment_sizes.push_back(d->slots[last_slot].written.load());
        last_slot = now_slot;
        (void)slot;
        if (f == nullptr)
            return false;
        const int w = dec_get_width(dec), h = dec_get_height(dec);
        elm_video_plane plane{};
        dec_get_value(dec, 0, &plane);
        const auto *p = static_cast<const uint8_t *>(f->info.data);
        // Packed NV12 below the device width class, platform strides above.
        const int ys = w < g_elm_device_width ? w : plane.linesize[0];
        const int cs = w < g_elm_device_width ? w : plane.linesize[1];
        std::vector<uint8_t> i420(size_t(w) * h * 3 / 2);
        for (int r = 0; r < h; ++r)
            std::memcpy(i420.data() + size_t(r) * w, p + size_t(r) * ys, w);
        uint8_t *u = i420.data() + size_t(w) * h, *v = u + size_t(w / 2) * (h / 2);
        const uint8_t *c = p + size_t(h) * ys;
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                u[r * (w / 2) + x] = c[size_t(r) * cs + 2 * x];
                v[r * (w / 2) + x] = c[size_t(r) * cs + 2 * x + 1];
            }
        pictures.emplace_back(f->info.ts, md5_hex(i420.data(), i420.size()));
        queue_push_new(obj.empty_pictures, f);
        return true;
    }

    void drop_audio()
    {
        while (void *p = queue_pop_new(obj.audio_packets))
            ffmpeg_dec_free_packet(p);
        while (void *p = queue_pop_new(obj.subtitle_packets))
            ffmpeg_dec_free_packet(p);
    }

    // Plays to the end of the input as the engine's threads would (bounded).
    void play(int max_rounds = 20000)
    {
        for (int round = 0; round < max_rounds; ++round) {
            dec_call_func(dec, 3, 0);
            const int eof = dec_separate_packet(dec, obj.video_packets, obj.audio_packets, obj.subtitle_packets);
            drop_audio();
            for (int i = 0; i < 400 && take_picture(); ++i) {
            }
            i264_dec_ctx *d = ctx();
            const i264_slot &s = d->slots[d->cur_slot.load()];
            if (eof != 0 && s.last_segment.load() != 0 && s.read.load() >= s.written.load())
                return;
        }
        ADD_FAILURE() << "the input did not end";
    }
};

// Pictures of the software decoder as I420 md5s, in order.
std::vector<std::string> software_pictures(const std::string &file)
{
    std::vector<std::string> out;
    const std::string text = engine_media::capture("ffmpeg -hide_banner -loglevel error -i '" + file +
                                                   "' -an -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 2));
    return out;
}

// A picture repeated at a segment's boundary (its closing keyframe starts
// the next segment) is counted once.
std::vector<std::string> without_repeats(const std::vector<std::pair<int64_t, std::string>> &pictures)
{
    std::vector<std::string> out;
    for (const auto &p : pictures)
        if (out.empty() || out.back() != p.second)
            out.push_back(p.second);
    return out;
}

} // namespace

TEST_F(SegmentPath, WhichMediaTakeIt)
{
    struct Case {
        const char *name;
        std::string file;
        int format;
    };
    const Case cases[] = {
        {"mp4", h264_clip("hw_q.mp4", 320, 240, 2, 25), DEC_FORMAT_HW_ACTIVE},
        {"avi", h264_clip("hw_q.avi", 320, 240, 2, 25), DEC_FORMAT_HW_UNUSED},
        {"mpeg-ts (start-code extra data)", h264_clip("hw_q.ts", 320, 240, 2, 25, "", "-bsf:v dump_extra"),
         DEC_FORMAT_HW_UNUSED},
        {"16 reference frames", h264_clip("hw_ref16.mp4", 320, 240, 2, 25, ":ref=16:bframes=0"),
         DEC_FORMAT_HW_UNUSED},
        {"4:2:2", "", DEC_FORMAT_HW_UNUSED},
    };
    ASSERT_TRUE(engine_media::make("hw_422.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 "
                                                 "-preset ultrafast -pix_fmt yuv422p"));
    for (const Case &c0 : cases) {
        Case c = c0;
        if (c.file.empty())
            c.file = engine_media::path("hw_422.mp4");
        SCOPED_TRACE(c.name);
        Harness h(c.file);
        ASSERT_NE(h.dec, nullptr);
        ASSERT_TRUE(h.analyze());
        EXPECT_EQ(dec_get_decoder_format(h.dec), c.format);
        EXPECT_EQ(dec_get_video_frame_type(h.dec), c.format == DEC_FORMAT_HW_ACTIVE ? 7 : 3);
        // The engine reads the software record through the object.
        h.obj.decoder = h.dec;
        EXPECT_EQ(dec_get_duz_context(&h.obj), h.ctx()->sw);
    }
}

// The pictures of the segment path equal the software path's (NV12 against
// I420, compared as I420), with B-frames, and every segment of the first
// record goes to t<n>.m4v and t<n+1>.m4v under tmp/_inner_data_ of the home
// folder (mode 0700); the files go with the record.
TEST_F(SegmentPath, PicturesEqualTheSoftwarePath)
{
    const std::string file = h264_clip("hw_b.mp4", 320, 240, 6, 20, ":bframes=3");
    ASSERT_FALSE(file.empty());
    std::string seg0, seg1;
    {
        Harness h(file);
        ASSERT_TRUE(h.analyze());
        ASSERT_EQ(dec_get_decoder_format(h.dec), DEC_FORMAT_HW_ACTIVE);
        seg0 = h.ctx()->slots[0].path;
        seg1 = h.ctx()->slots[1].path;
        const std::string dir = std::string(elm_get_home_path()) + "tmp/_inner_data_";
        ASSERT_EQ(seg0.substr(0, dir.size() + 2), dir + "/t");
        const int n = std::atoi(seg0.c_str() + dir.size() + 2);
        EXPECT_EQ(n % 2, 0);
        EXPECT_EQ(seg0, dir + "/t" + std::to_string(n) + ".m4v");
        EXPECT_EQ(seg1, dir + "/t" + std::to_string(n + 1) + ".m4v");
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        h.play();
        EXPECT_TRUE(std::filesystem::exists(seg0));
        EXPECT_EQ(without_repeats(h.pictures), software_pictures(file));
        // Times rise through the segments.
        for (size_t i = 1; i < h.pictures.size(); ++i)
            EXPECT_GE(h.pictures[i].first, h.pictures[i - 1].first) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(seg0));
    EXPECT_FALSE(std::filesystem::exists(seg1));
}

TEST_F(SegmentPath, SegmentSizes)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<int> sizes;  // the first finished segments
    };
    const Case cases[] = {
        // Budget 50 growing by 10 to 100; each segment closes with the
        // keyframe that starts the next one.
        {"640 wide", h264_clip("hw_640.mp4", 640, 96, 30, 10), {51, 61, 71, 81, 91, 101, 101}},
        // Wider than the device width class: 220 from the start.
        {"1280 wide", h264_clip("hw_1280.mp4", 1280, 64, 24, 10), {221, 221}},
        // Keyframes 250 apart: the segment runs to the keyframe after the
        // budget.
        {"keyframes 250 apart", h264_clip("hw_k250.mp4", 320, 64, 24, 250), {251, 251}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        Harness h(c.file);
        ASSERT_TRUE(h.analyze());
        ASSERT_EQ(dec_get_decoder_format(h.dec), DEC_FORMAT_HW_ACTIVE);
        h.play();
        ASSERT_GE(h.segment_sizes.size(), c.sizes.size());
        EXPECT_EQ(std::vector<int>(h.segment_sizes.begin(), h.segment_sizes.begin() + long(c.sizes.size())), c.sizes);
    }
}

// 1500 frames without a keyframe: the segment ends at the writer's 1000
// samples and the next one starts at the next keyframe; nothing is written
// past a table and the pictures that are given are the source's.
TEST_F(SegmentPath, LongGopEndsAtTheCapacity)
{
    const std::string file = h264_clip("hw_gop1500.mp4", 64, 48, 64, 1500);
    ASSERT_FALSE(file.empty());
    Harness h(file);
    ASSERT_TRUE(h.analyze());
    ASSERT_EQ(dec_get_decoder_format(h.dec), DEC_FORMAT_HW_ACTIVE);
    h.play(40000);
    ASSERT_GE(h.segment_sizes.size(), 1u);
    EXPECT_EQ(h.segment_sizes[0], 1000);
    const std::vector<std::string> want = software_pictures(file);
    const std::vector<std::string> got = without_repeats(h.pictures);
    ASSERT_EQ(want.size(), 1600u);
    // Pictures 0 to 999, then from the keyframe at 1500 on.
    std::vector<std::string> expected(want.begin(), want.begin() + 1000);
    expected.insert(expected.end(), want.begin() + 1500, want.end());
    EXPECT_EQ(got, expected);
}

// After the open the first segment is waited for without buffering
// callbacks; after a seek the callbacks bracket the wait and a picture
// decoded in software comes first, once: the segment's first picture follows
// it (the preview is announced only when all its packets are queued). As in
// the engine, the wait runs on one thread while another takes the pictures,
// so the wait begins while the segment is surely pending.
TEST_F(SegmentPath, WaitingAndPreviewAfterASeek)
{
    const std::string file = h264_clip("hw_seek.mp4", 320, 240, 8, 25);
    Harness h(file);
    ASSERT_TRUE(h.analyze());
    dec_call_func(h.dec, 3, 0);
    dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
    EXPECT_EQ(h.starts, 0);
    EXPECT_EQ(h.ends, 0);
    EXPECT_EQ(h.ctx()->segment_pending.load(), 0);
    h.drop_audio();
    ASSERT_TRUE(h.take_picture());

    dec_call_func(h.dec, 2, 0);
    dec_seek(h.dec, 4);
    ASSERT_EQ(h.ctx()->segment_pending.load(), 1);
    dec_call_func(h.dec, 3, 0);
    std::thread control(
        [&h] { dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets); });
    // The preview packets are queued as the new segment is written.
    for (int i = 0; i < 3000 && h.ctx()->preview_pending.load() == 0; ++i)
        elm_sleep(10000);
    const bool preview = h.ctx()->preview_pending.load() == 1;
    h.pictures.clear();
    const bool preview_picture = preview && h.take_picture();  // the software preview
    control.join();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview_picture);
    EXPECT_EQ(queue_get_len_new(h.obj.video_packets), 0u);
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.ends, 1);
    EXPECT_EQ(h.ctx()->preview_pending.load(), 0);
    h.drop_audio();
    ASSERT_TRUE(h.take_picture());  // the segment's first picture
    // Both are the picture at 4 s (the keyframe there).
    const std::vector<std::string> soft = software_pictures(file);
    EXPECT_EQ(h.pictures[0].second, soft[100]);
    EXPECT_EQ(h.pictures[1].second, soft[100]);
}

// With both audio queues empty and the next picture earlier than the audio
// clock + 20 ms, the rest of the segment is passed over.
TEST_F(SegmentPath, BehindTheClockTheRestOfTheSegmentIsSkipped)
{
    const std::string file = h264_clip("hw_q.mp4", 320, 240, 2, 25);
    Harness h(file);
    ASSERT_TRUE(h.analyze());
    dec_call_func(h.dec, 3, 0);
    dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
    h.drop_audio();
    ASSERT_TRUE(h.take_picture());
    i264_dec_ctx *d = h.ctx();
    const int s = d->cur_slot.load();
    const int written = d->slots[s].written.load();
    ASSERT_GT(written, 2);
    h.obj.cur_audio_ts = 1000000;  // 1 s: the second picture (40 ms) is behind
    EXPECT_FALSE(h.take_picture());
    EXPECT_EQ(d->slots[s].read.load(), written);
    EXPECT_EQ(d->slots[s].written.load(), -1);
}

// 100 failed opens of a segment mark the hardware broken; a later segment
// that opens clears the mark.
TEST_F(SegmentPath, HundredFailedOpensMarkTheHardwareBroken)
{
    const std::string file = h264_clip("hw_640.mp4", 640, 96, 30, 10);
    platform::assetReaderFailNextOpens(100);
    Harness h(file);
    ASSERT_TRUE(h.analyze());
    dec_call_func(h.dec, 3, 0);
    dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
    int broken = 0;
    EXPECT_EQ(elm_is_hard_dec_broken(&broken), 0);
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(platform::assetReaderOpenCount(), 100);
    // The segment without a reader gives no pictures; its times still reach
    // the engine.
    h.drop_audio();
    EXPECT_FALSE(h.take_picture());
    EXPECT_EQ(elm_ld(h.obj.last_decoded_video_ts), 0);
    // The next segment opens.
    for (int i = 0; i < 2000 && dec_get_hardware_broken() != 0; ++i) {
        dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
        h.drop_audio();
        while (h.take_picture()) {
        }
    }
    EXPECT_EQ(dec_get_hardware_broken(), 0);
    for (int i = 0; i < 2000 && h.pictures.empty(); ++i) {
        dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
        h.drop_audio();
        h.take_picture();
    }
    EXPECT_FALSE(h.pictures.empty());
}

// A reader that fails in the middle of a segment gives no more pictures
// for it (its frames count as read); a picture that does not fit the
// engine's buffer is dropped, counts as read and the buffer goes back.
TEST_F(SegmentPath, ReaderFailureAndSmallBuffersGiveNoPicture)
{
    const std::string file = h264_clip("hw_q.mp4", 320, 240, 2, 25);
    {
        platform::assetReaderFailAfterSamples(3);
        Harness h(file);
        ASSERT_TRUE(h.analyze());
        dec_call_func(h.dec, 3, 0);
        dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
        h.drop_audio();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(h.take_picture()) << i;
        i264_dec_ctx *d = h.ctx();
        const i264_slot &s = d->slots[d->cur_slot.load()];
        EXPECT_FALSE(h.take_picture());
        EXPECT_FALSE(h.take_picture());
        EXPECT_EQ(s.read.load(), 5);
        platform::assetReaderFailAfterSamples(-1);
    }
    {
        Harness h(file);
        ASSERT_TRUE(h.analyze());
        for (auto &b : h.buffers)
            b.capacity = 1000;
        dec_call_func(h.dec, 3, 0);
        dec_separate_packet(h.dec, h.obj.video_packets, h.obj.audio_packets, h.obj.subtitle_packets);
        h.drop_audio();
        EXPECT_FALSE(h.take_picture());
        i264_dec_ctx *d = h.ctx();
        EXPECT_EQ(d->slots[d->cur_slot.load()].read.load(), 1);
        EXPECT_EQ(queue_get_len_new(h.obj.empty_pictures), 4u);
    }
}

TEST(H264Sps, ReferenceFramesOfTheConfiguration)
{
    struct Case {
        const char *name, *file, *args;
        int refs;
    };
    const Case cases[] = {
        {"baseline", "sps_base.mp4", "-pix_fmt yuv420p -profile:v baseline -x264-params ref=3", 3},
        {"high, 16", "sps_16.mp4", "-pix_fmt yuv420p -profile:v high -x264-params ref=16:bframes=0", 16},
        {"high 4:4:4 scaling", "sps_444.mp4", "-pix_fmt yuv444p -x264-params ref=5:cqm=jvt", 5},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(engine_media::make(c.file, std::string("-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v "
                                                           "libx264 -preset ultrafast ") +
                                                   c.args))
            << c.name;
        AVFormatContext *fmt = nullptr;
        ASSERT_EQ(avformat_open_input(&fmt, engine_media::path(c.file).c_str(), nullptr, nullptr), 0);
        const AVCodecParameters *par = fmt->streams[0]->codecpar;
        EXPECT_EQ(h264_extradata_max_ref_frames(par->extradata, size_t(par->extradata_size)), c.refs) << c.name;
        EXPECT_FALSE(analyze_fix_sps_pps(par->extradata, size_t(par->extradata_size))) << c.name;
        avformat_close_input(&fmt);
    }
    // Start-code form: the SPS is read from the first unit of type 7.
    const uint8_t annexb[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0A, 0x8C, 0x8D, 0x40, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(h264_extradata_max_ref_frames(annexb, sizeof annexb), h264_sps_max_ref_frames(annexb + 4, 7));
    EXPECT_TRUE(analyze_fix_sps_pps(annexb, sizeof annexb));
    // Truncated or empty: unreadable.
    EXPECT_EQ(h264_extradata_max_ref_frames(annexb, 0), -1);
    const uint8_t cut[] = {1, 0x64, 0, 0x1E, 0xFF, 0xE1, 0, 40, 0x67, 0x64};
    EXPECT_EQ(h264_extradata_max_ref_frames(cut, sizeof cut), -1);
}

// The segment path played through the engine: open, pictures, the end.
class SegmentPathEngine : public engine_player::EngineTest {
protected:
    void SetUp() override
    {
        saved_root_ = platform::AppFolders::root();
        use_own_home();
        platform::Device::current().setSystemVersion("7.1");
        elm_base_reset_device_cache();
        platform::setVideoAssetReaderAvailable(true);
        decoder_proxy_init();
    }
    void TearDown() override
    {
        platform::setVideoAssetReaderAvailable(false);
        decoder_proxy_init();
        platform::AppFolders::setRoot(saved_root_);
        elm_base_reset_device_cache();
    }
    std::string saved_root_;
};

TEST_F(SegmentPathEngine, PlaysToTheEnd)
{
    const std::string file = h264_clip("hw_play.mp4", 320, 240, 4, 25);
    ASSERT_FALSE(file.empty());
    engine_player::Player p;
    const int handle = create(p);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(elm_obj_load(handle, file.c_str()), 0);
    ASSERT_TRUE(p.wait_for([&] { return p.count(2) == 1; }));
    ASSERT_TRUE(wait_state(handle, 3));
    elm_obj *obj = elm_find_obj(handle);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(elm_ld(obj->hardware_path), 1);
    EXPECT_EQ(dec_get_decoder_format(elm_ld(obj->decoder)), DEC_FORMAT_HW_ACTIVE);
    ASSERT_EQ(elm_obj_play(handle), 0);
    EXPECT_TRUE(p.wait_for([&] { return p.count(10) == 1; }, 30000));
    {
        std::lock_guard<std::mutex> g(p.lock);
        EXPECT_GT(p.pictures, 50);
        for (size_t i = 1; i < p.picture_ts.size(); ++i)
            EXPECT_GE(p.picture_ts[i], p.picture_ts[i - 1]);
    }
    close_and_wait(p);
}
