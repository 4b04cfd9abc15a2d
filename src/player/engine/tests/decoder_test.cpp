// The software decoder through the operation table, on media made by the
// ffmpeg CLI: pictures and PCM against the CLI's own output, stream choice,
// errors, timestamp repair, late dropping, read failures and seeking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/tests/engine_media.h"

namespace {

using engine_media::md5_hex;

// Free list of output pictures that test_provider hands out. It is global because the provider is
// a plain function. It holds addresses of elements in a Decoder's buffers, so whoever decodes must
// clear and refill it first, or stale pointers from another decoder could be handed out.
std::vector<elm_video_frame *> g_pool;

// Answers 0 with a frame taken from the back of g_pool, or 1 with the out pointer left untouched
// when the pool is empty. The object and the integer argument are ignored.
int test_provider(elm_obj *, elm_video_frame **out, int)
{
    if (g_pool.empty())
        return 1;
    *out = g_pool.back();
    g_pool.pop_back();
    return 0;
}

// What one run produced. The three picture vectors are filled together in drain, so the same index
// in each of them means the same picture.
struct Decoded {
    std::vector<std::string> picture_md5;
    std::vector<int64_t> picture_ts;
    std::vector<uint32_t> picture_len;
    std::string pcm;
    // Counts packets that gave back an audio frame, so it stays 0 when packets are read but
    // nothing is decoded from them.
    int audio_records = 0;
    int separate_calls = 0;
};

// Owns a decoder context, its three packet queues and the picture buffers. The order is construct,
// analyze, then run or separate calls with drain. Analyze must come first because it sizes the
// buffers that the provider hands out.
class Decoder {
public:
    explicit Decoder(const std::string &locator, elm_obj *owner = nullptr)
    {
        decoder_proxy_init();
        d = static_cast<ffmpeg_dec_ctx *>(ffmpeg_dec_create(0, locator.c_str(), owner));
        vq = queue_create_new(200);
        aq = queue_create_new(3000);
        sq = queue_create_new(400);
    }
    ~Decoder()
    {
        // Packets a test left queued go back through the decoder's own free function, before the
        // queue that holds them and the context that made them are gone.
        for (elm_queue_new *q : {vq, aq, sq}) {
            while (void *p = queue_pop_new(q))
                ffmpeg_dec_free_packet(p);
            queue_destory_new(q);
        }
        ffmpeg_dec_close(d);
        ffmpeg_dec_destroy(d);
        for (auto &b : buffers) {
            std::free(b.info.data);
        }
    }
    // Passes on the decoder's answer, 1 for success and 0 for failure, and leaves the failure code
    // in the error member. Buffers are made only when there is a picture size, so media with sound
    // alone keeps an empty pool.
    int analyze()
    {
        error = 0;
        const int ok = ffmpeg_dec_analyze_info(d, 0, 0, &error);
        if (ok != 0 && d->width > 0) {
            // Must stay the only resize: g_pool keeps pointers to these elements, and moving the
            // vector would leave them dangling.
            buffers.resize(4);
            for (auto &b : buffers) {
                // Two bytes per pixel, more than the one and a half a 4:2:0 picture fills. At
                // 320x240 that is 153600 bytes for a picture of 115200.
                b.capacity = static_cast<uint32_t>(d->width * d->height * 2);
                b.info.data = std::calloc(1, b.capacity);
            }
        }
        return ok;
    }
    // Separates and decodes everything; pictures as frame type 3.
    Decoded run(elm_obj *obj = nullptr, int max_calls = 1000000)
    {
        Decoded out;
        for (int i = 0; i < max_calls; ++i) {
            ++out.separate_calls;
            const int rc = ffmpeg_dec_separate_packet(d, vq, aq, sq);
            // Drains before looking at the result, so packets queued by the very call that reports
            // the end are still decoded.
            drain(out, obj);
            if (rc != 0)
                break;
        }
        return out;
    }
    // Empties all three queues: video packets are decoded and hashed, audio packets are appended
    // as PCM, and packets of the third queue are only freed. Each packet is freed here whether or
    // not it gave a frame.
    void drain(Decoded &out, elm_obj *obj)
    {
        while (void *pkt = queue_pop_new(vq)) {
            // Each packet starts with the full set of buffers again. Reuse does no harm because
            // the previous picture was hashed before this point.
            g_pool.clear();
            for (auto &b : buffers)
                g_pool.push_back(&b);
            if (elm_video_frame *f = ffmpeg_dec_decode_next_video_frame(d, pkt, test_provider, obj)) {
                // Hashes only the bytes a packed 4:2:0 picture occupies, not info.len, which the
                // tests expect to be the larger two bytes per pixel.
                const size_t picture = static_cast<size_t>(d->width) * d->height * 3 / 2;
                out.picture_md5.push_back(md5_hex(static_cast<uint8_t *>(f->info.data), picture));
                out.picture_ts.push_back(f->info.ts);
                out.picture_len.push_back(f->info.len);
            }
            ffmpeg_dec_free_packet(pkt);
        }
        while (void *pkt = queue_pop_new(aq)) {
            if (elm_audio_frame *a = ffmpeg_dec_decode_next_audio_frame(d, pkt)) {
                out.pcm.append(reinterpret_cast<char *>(a->data), a->len);
                ++out.audio_records;
                // The decoded frame is separate from its packet: the samples are copied out first,
                // then both are freed.
                elm_audio_frame_free(a);
            }
            ffmpeg_dec_free_packet(pkt);
        }
        while (void *pkt = queue_pop_new(sq))
            ffmpeg_dec_free_packet(pkt);
    }

    ffmpeg_dec_ctx *d = nullptr;
    elm_queue_new *vq, *aq, *sq;
    std::vector<elm_video_frame> buffers;
    int error = 0;
};

// Gives the MD5 of each picture as the CLI decodes it. The crop starts at the top left corner and
// takes the width already cut to a multiple of 8, so both sides hash the same pixels. Passthrough
// keeps the CLI from duplicating or dropping frames, which would shift the indexes.
std::vector<std::string> reference_md5(const std::string &file, int w8, int h)
{
    const std::string out = engine_media::capture("ffmpeg -hide_banner -loglevel error -i '" + file +
                                                  "' -an -fps_mode passthrough -vf crop=" + std::to_string(w8) + ":" +
                                                  std::to_string(h) + ":0:0 -pix_fmt yuv420p -f framemd5 -");
    std::vector<std::string> md5;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field of a framemd5 line; adding 2 steps over the
        // comma and the space after it.
        md5.push_back(line.substr(line.rfind(',') + 2));
    }
    return md5;
}

// No rate or channel option is given, so the reference is raw 16-bit PCM in the file's own rate
// and layout, with no header to skip before comparing.
std::string reference_pcm(const std::string &file)
{
    return engine_media::capture("ffmpeg -hide_banner -loglevel error -i '" + file + "' -vn -f s16le -");
}

TEST(FfmpegDecoder, PicturesEqualTheCliByteForByte)
{
    struct Case {
        const char *name;
        int width;
        int height;
        const char *x264;
    } cases[] = {
        {"pic_320.mp4", 320, 240, ""},
        {"pic_324.mp4", 324, 240, ""},           // width cut to 320
        {"pic_bf0.mp4", 320, 180, "-bf 0"},
        {"pic_gop.mkv", 336, 200, "-g 7 -bf 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_TRUE(engine_media::make(c.name, "-f lavfi -i testsrc2=size=" + size +
                                                   ":rate=25:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p " +
                                                   c.x264));
        const std::string file = engine_media::path(c.name);
        Decoder dec(file);
        ASSERT_EQ(dec.analyze(), 1) << dec.error;
        // Integer division cuts the width down to a multiple of 8: 324 / 8 is 40, times 8 is 320,
        // while 336 stays 336.
        const int w8 = c.width / 8 * 8;
        EXPECT_EQ(dec.d->width, w8);
        EXPECT_EQ(dec.d->height, c.height);
        const Decoded got = dec.run();
        const std::vector<std::string> ref = reference_md5(file, w8, c.height);
        ASSERT_EQ(ref.size(), 50u);
        const int delay = dec.d->video_ctx->has_b_frames;
        // The run never flushes the codec at the end, so pictures held for reordering may be
        // missing from the tail. With a delay of 2, at least 50 - 2 - 1 = 47 pictures must arrive,
        // and those are compared with the reference from its start.
        ASSERT_GE(got.picture_md5.size(), ref.size() - std::max(delay, 0) - 1);
        for (size_t i = 0; i < got.picture_md5.size(); ++i)
            ASSERT_EQ(got.picture_md5[i], ref[i]) << "picture " << i;
        for (size_t i = 0; i < got.picture_len.size(); ++i)
            EXPECT_EQ(got.picture_len[i], static_cast<uint32_t>(w8 * c.height * 2));
        for (size_t i = 1; i < got.picture_ts.size(); ++i)
            EXPECT_GT(got.picture_ts[i], got.picture_ts[i - 1]);
    }
}

TEST(FfmpegDecoder, PcmEqualsTheCli)
{
    struct Case {
        const char *name;
        const char *codec;
    } cases[] = {
        {"tone_aac.m4a", "-c:a aac"},
        {"tone_mp3.mp3", "-c:a libmp3lame"},
        {"tone_flac.flac", "-c:a flac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine_media::make(c.name, "-f lavfi -i sine=frequency=523:sample_rate=44100:duration=1.5 "
                                               "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1.5 "
                                               "-filter_complex amerge=inputs=2 -ac 2 " +
                                                   std::string(c.codec)));
        const std::string file = engine_media::path(c.name);
        Decoder dec(file);
        ASSERT_EQ(dec.analyze(), 1) << dec.error;
        // Two channels of 2 bytes each make 4 bytes per sample frame, so 44100 Hz gives 176400
        // bytes per second.
        EXPECT_EQ(dec.d->bytes_per_sec, 44100 * 4);
        // The length is in whole seconds with the fraction cut: 1.5 s answers 1.
        EXPECT_EQ(ffmpeg_dec_get_length_by_seconds(dec.d), 1);
        const Decoded got = dec.run();
        const std::string ref = reference_pcm(file);
        // Demands more than one second of reference sound, so that a failed CLI call with empty
        // output can't pass by equalling an empty decode.
        ASSERT_GT(ref.size(), 44100u * 4);
        ASSERT_EQ(got.pcm.size(), ref.size());
        EXPECT_TRUE(got.pcm == ref);
    }
}

TEST(FfmpegDecoder, StreamChoiceAndOpenErrors)
{
    ASSERT_TRUE(engine_media::make("cover.mkv", "-f lavfi -i testsrc=size=160x120:rate=5:duration=1 "
                                                "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                                "-f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 "
                                                "-c:v:0 mjpeg -c:v:1 libx264 -preset ultrafast -c:a aac"));
    {
        // An MJPEG first video stream (a cover picture) means no video at all.
        Decoder dec(engine_media::path("cover.mkv"));
        ASSERT_EQ(dec.analyze(), 1);
        EXPECT_EQ(dec.d->video_index, -1);
        // The index counts the container's streams, both video streams included, so the sound
        // mapped last is number 2.
        EXPECT_EQ(dec.d->audio_index, 2);
        const Decoded got = dec.run();
        EXPECT_TRUE(got.picture_md5.empty());
        EXPECT_GT(got.audio_records, 0);
    }
    ASSERT_TRUE(engine_media::make("only.ac3", "-f lavfi -i sine=duration=1 -c:a ac3"));
    {
        Decoder dec(engine_media::path("only.ac3"));
        ASSERT_EQ(dec.analyze(), 1);
        // AC-3 sound doesn't make the analysis fail: the file opens, but audio is switched off and
        // the run below yields no audio frames.
        EXPECT_EQ(dec.d->audio_off, 1);
        const Decoded got = dec.run();
        EXPECT_EQ(got.audio_records, 0);
    }
    {
        // A file that exists but holds no media must answer 769, while the missing file in the
        // next block answers 518. The two failures have different messages in the error table.
        const std::string text = engine_media::path("notes.txt");
        FILE *f = std::fopen(text.c_str(), "w");
        for (int i = 0; i < 200; ++i)
            std::fputs("plain ANSI text, line after line\n", f);
        std::fclose(f);
        Decoder dec(text);
        EXPECT_EQ(dec.analyze(), 0);
        EXPECT_EQ(dec.error, 769);
    }
    {
        Decoder dec(engine_media::path("missing.mp4"));
        EXPECT_EQ(dec.analyze(), 0);
        EXPECT_EQ(dec.error, 518);
    }
    ASSERT_TRUE(engine_media::make("wide_854.mp4", "-f lavfi -i testsrc=size=854x480:rate=25:duration=0.2 "
                                                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    {
        Decoder dec(engine_media::path("wide_854.mp4"));
        ASSERT_EQ(dec.analyze(), 1);
        EXPECT_EQ(dec.d->width, 848);
        elm_video_plane plane{};
        EXPECT_EQ(ffmpeg_dec_get_value(dec.d, 0, &plane), 0);
        EXPECT_EQ(plane.width, 848);
        EXPECT_EQ(plane.height, 480);
        // The chroma planes are half as wide as the cut luma plane: 854 becomes 848, and 848 / 2
        // is 424.
        EXPECT_EQ(plane.linesize[1], 424);
    }
}

TEST(FfmpegDecoder, TimestampRepair)
{
    // A last value of -1 means no earlier picture, so the time is taken as it is. A time 59.999999
    // s behind the last one is replaced by the last plus 25 ms, but one 61 s behind is kept as a
    // real jump.
    struct Video {
        int64_t last;
        int64_t t;
        int64_t want;
    } video[] = {
        {-1, 5000, 5000},
        {1000000, 1000000, 1025000},           // equal: previous + 25 ms
        {1000000, 1010000, 1025000},           // within 10 ms
        {1000000, 1010001, 1010001},
        {70000000, 70000000 - 60000000 + 1, 70025000},
        {70000000, 9000000, 9000000},          // 61 s earlier: its own time
    };
    for (const Video &c : video)
        EXPECT_EQ(ffmpeg_repair_video_ts(c.last, c.t), c.want) << c.last << " " << c.t;
    // The step is the piece's own play time: 17640 bytes at 176400 bytes per second are 100 ms, so
    // 1000000 becomes 1100000. A time up to 1 microsecond past the last is still repaired, 2 are
    // not. A byte rate of 0 must not divide and leaves the last time unchanged.
    struct Audio {
        int64_t last;
        int64_t t;
        uint32_t len;
        int bps;
        int64_t want;
    } audio[] = {
        {-1, 100, 4096, 176400, 100},
        {1000000, 1000000, 17640, 176400, 1100000},  // spaced by its own duration
        {1000000, 1000001, 17640, 176400, 1100000},
        {1000000, 1000002, 17640, 176400, 1000002},
        {1000000, 0, 17640, 0, 1000000},
    };
    for (const Audio &c : audio)
        EXPECT_EQ(ffmpeg_repair_audio_ts(c.last, c.t, c.len, c.bps), c.want) << c.last << " " << c.t;
    // Maps lateness in microseconds to a drop budget that starts at 1, grows by one for each full
    // 500 ms and stops at 4, so 1500000 and 9000000 both give 4.
    struct Budget {
        int64_t d;
        int want;
    } budgets[] = {{1, 1}, {499999, 1}, {500000, 2}, {999999, 2}, {1000000, 3}, {1500000, 4}, {9000000, 4}};
    for (const Budget &b : budgets)
        EXPECT_EQ(ffmpeg_late_budget(b.d), b.want) << b.d;
}

TEST(FfmpegDecoder, LateDropBudgetRun)
{
    // Without B-frames no picture waits for a later one, so a null frame in this test means a drop
    // and not reordering delay.
    ASSERT_TRUE(engine_media::make("pic_bf0.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                                                  "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0"));
    auto *obj = static_cast<elm_obj *>(std::calloc(1, sizeof(elm_obj)));
    obj->skip_budget = 1;
    Decoder dec(engine_media::path("pic_bf0.mp4"), obj);
    ASSERT_EQ(dec.analyze(), 1);
    std::vector<int> delivered;
    Decoded out;
    // n counts video packets, not separate calls. One call may queue several, so the loop can pass
    // 9, which is why only the first nine results are compared.
    for (int n = 0; n < 9;) {
        ASSERT_EQ(ffmpeg_dec_separate_packet(dec.d, dec.vq, dec.aq, dec.sq), 0);
        while (void *pkt = queue_pop_new(dec.vq)) {
            // The audio clock stands 700 ms ahead of every picture.
            int64_t ts = 0;
            ASSERT_EQ(ffmpeg_dec_get_packet_ts(dec.d, pkt, &ts), 0);
            obj->cur_audio_ts = ts + 700000;
            g_pool.clear();
            for (auto &b : dec.buffers)
                g_pool.push_back(&b);
            elm_video_frame *f = ffmpeg_dec_decode_next_video_frame(dec.d, pkt, test_provider, obj);
            delivered.push_back(f != nullptr ? 1 : 0);
            ffmpeg_dec_free_packet(pkt);
            ++n;
        }
    }
    // Drop, drop, deliver (the budget grows to 2 at 705 ms), and again.
    const std::vector<int> want = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(std::vector<int>(delivered.begin(), delivered.begin() + 9), want);
    EXPECT_EQ(obj->skip_budget, 2);
    std::free(obj);
}

TEST(FfmpegDecoder, SixChannelsMixDownSaturated)
{
    struct Case {
        const char *name;
        const char *value;
        // Each output sample is the sum of three equal input channels. 0.1 of full scale is about
        // 3276, giving 9828; 0.9 is about 29490, whose sum 88470 must stop at 32767 instead of
        // wrapping.
        int16_t want;
    } cases[] = {
        {"six_low.wav", "0.1", static_cast<int16_t>(3 * 3276)},
        {"six_high.wav", "0.9", 32767},  // 3 × 29490 saturates
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string v = c.value;
        ASSERT_TRUE(engine_media::make(c.name, "-f lavfi -i 'aevalsrc=" + v + "|" + v + "|" + v + "|" + v + "|" + v +
                                                   "|" + v + ":c=5.1:s=48000:d=0.5' -c:a pcm_s16le"));
        Decoder dec(engine_media::path(c.name));
        ASSERT_EQ(dec.analyze(), 1);
        EXPECT_EQ(dec.d->channels, 6);
        // The table reports the channels delivered after the mix, 2, while the context keeps the
        // source's 6. The byte rate follows the output: 48000 x 2 channels x 2 bytes.
        EXPECT_EQ(g_mif_dec_proxy.get_num_of_channels(dec.d), 2);
        EXPECT_EQ(dec.d->bytes_per_sec, 48000 * 4);
        const Decoded got = dec.run();
        ASSERT_EQ(got.pcm.size(), 24000u * 4);
        const auto *s = reinterpret_cast<const int16_t *>(got.pcm.data());
        // Walks both interleaved channels. The tolerance of 3 leaves one unit of rounding for each
        // of the three summed channels.
        for (size_t i = 0; i < got.pcm.size() / 2; ++i)
            ASSERT_NEAR(s[i], c.want, 3) << i;
    }
}

// Engine I/O over a file that stops delivering after a point, or whose first
// seeks fail: the decoder's "http://" input.
struct FlakyIo {
    FILE *file = nullptr;
    // Byte position where reading stops; -1 means no limit.
    long fail_after = -1;
    // How many of the coming seeks are refused; each refusal takes one off. The counter below it
    // counts refused and accepted seeks alike.
    int failing_seeks = 0;
    int seeks = 0;
};
FlakyIo g_flaky;
std::string g_flaky_path;

void *flaky_open(const char *)
{
    g_flaky.file = std::fopen(g_flaky_path.c_str(), "rb");
    return g_flaky.file;
}
void flaky_close(void *h)
{
    std::fclose(static_cast<FILE *>(h));
}
// Shortens a read that would cross the limit, and answers -1 once it stands at the limit. With a
// limit of 1000, a read of 200 at position 900 gives 100 bytes and the next one fails.
int flaky_read(void *buf, int len, void *h)
{
    FILE *f = static_cast<FILE *>(h);
    const long pos = std::ftell(f);
    if (g_flaky.fail_after >= 0 && pos + len > g_flaky.fail_after)
        len = static_cast<int>(std::max(0L, g_flaky.fail_after - pos));
    if (len == 0)
        return -1;
    return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(len), f));
}
// Measures by going to the end, then returns to the old position, since the decoder's reads
// continue from there.
int64_t flaky_size(void *h)
{
    FILE *f = static_cast<FILE *>(h);
    const long pos = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return size;
}
// A refused seek answers -1 and leaves the file where it was, so reading can go on from the old
// position.
int64_t flaky_seek(int64_t offset, void *h)
{
    ++g_flaky.seeks;
    if (g_flaky.failing_seeks > 0) {
        --g_flaky.failing_seeks;
        return -1;
    }
    std::fseek(static_cast<FILE *>(h), static_cast<long>(offset), SEEK_SET);
    return std::ftell(static_cast<FILE *>(h));
}

void use_flaky_io(const std::string &path)
{
    g_flaky = FlakyIo{};
    g_flaky_path = path;
    elm_io_callbacks record{};
    set_http_io_func(&record, flaky_open, flaky_close, flaky_read, flaky_size, flaky_seek);
}

TEST(FfmpegDecoder, FortyReadFailuresAreRetriedTheFortyFirstEnds)
{
    // Faststart puts the index at the front of the file, so it lies in the half that stays
    // readable and only picture data is lost.
    ASSERT_TRUE(engine_media::make("faststart.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart"));
    use_flaky_io(engine_media::path("faststart.mp4"));
    Decoder dec("http://flaky.test/faststart.mp4");
    ASSERT_EQ(dec.analyze(), 1) << dec.error;
    // The input breaks half way.
    g_flaky.fail_after = static_cast<long>(std::filesystem::file_size(engine_media::path("faststart.mp4")) / 2);
    int empty_calls = 0;
    int rc = 0;
    for (int i = 0; i < 100000 && rc == 0; ++i) {
        const uint32_t before = queue_get_len_new(dec.vq);
        rc = ffmpeg_dec_separate_packet(dec.d, dec.vq, dec.aq, dec.sq);
        // A call that adds no video packet counts as empty, and any delivered packet starts the
        // count again. The 40 retried failures answer 0 and the last answers -1, which makes 41 in
        // a row.
        if (queue_get_len_new(dec.vq) == before)
            ++empty_calls;
        else
            empty_calls = 0;
        while (void *p = queue_pop_new(dec.vq))
            ffmpeg_dec_free_packet(p);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(empty_calls, 41);
}

TEST(FfmpegDecoder, SeekRetriedAtZeroAndNegativeTargets)
{
    ASSERT_TRUE(engine_media::make("small.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bsf:v h264_mp4toannexb"));
    use_flaky_io(engine_media::path("small.ts"));
    Decoder dec("http://flaky.test/small.ts");
    ASSERT_EQ(dec.analyze(), 1);
    for (int i = 0; i < 10; ++i)
        ffmpeg_dec_separate_packet(dec.d, dec.vq, dec.aq, dec.sq);
    // An input that refuses its seeks: the seek answers its target and the
    // input goes on where it was.
    g_flaky.failing_seeks = 1000000;
    g_flaky.seeks = 0;
    // The target is given in seconds and the answer is in microseconds, hence 1 and 1000000. The
    // seek count checked next proves that the input was really asked.
    EXPECT_EQ(ffmpeg_dec_seek(dec.d, 1), 1000000);
    EXPECT_GT(g_flaky.seeks, 0);
    EXPECT_EQ(ffmpeg_dec_seek(dec.d, 0), 0);
    // A negative target is treated as the start and answers 0.
    EXPECT_EQ(ffmpeg_dec_seek(dec.d, -3), 0);
    g_flaky.failing_seeks = 0;
    EXPECT_EQ(ffmpeg_dec_seek(dec.d, 0), 0);
    // A seek gives back the full 40 retries and forgets the last video time. Without the latter,
    // the first picture after a jump back could be taken for a bad timestamp and moved.
    EXPECT_EQ(dec.d->read_retry, 40);
    EXPECT_EQ(dec.d->last_video_ts, -1);
    const Decoded got = dec.run();
    EXPECT_GT(got.picture_md5.size(), 20u);
}

TEST(FfmpegDecoder, KeyframeTimeOfAFilePosition)
{
    ffmpeg_dec_ctx d;
    // A context without a keyframe index answers -1, which callers can tell from the -2 for a
    // position at or past the last keyframe.
    EXPECT_EQ(ffmpeg_dec_get_keytimes_by_filepos(&d, 100), -1);
    // Times are in seconds and positions in bytes, paired by index; the count is a field of its
    // own and has to match both.
    d.keyframes.times = {0.5, 1.5, 2.5, 3.5};
    d.keyframes.positions = {1000, 5000, 9000, 13000};
    d.keyframes.count = 4;
    // The answer is the time in milliseconds of the first keyframe at or after the position: 1000
    // hits the first one, 1001 moves on to 5000 and gives 1500. The last keyframe's own position,
    // 13000, already answers -2.
    struct Case {
        uint32_t pos;
        int64_t want;
    } cases[] = {{0, 500}, {1000, 500}, {1001, 1500}, {5000, 1500}, {8999, 2500}, {12999, 3500}, {13000, -2}, {99999, -2}};
    for (const Case &c : cases)
        EXPECT_EQ(ffmpeg_dec_get_keytimes_by_filepos(&d, c.pos), c.want) << c.pos;
}

TEST(FfmpegDecoder, SkipLevels)
{
    // The level depends on the picture's area, and the table on codec, CPU count and screen size.
    // On two CPUs 640x340 is 217600 pixels and passes the 216000 threshold, while 400x500 is
    // 200000 and doesn't. A negative width changes nothing.
    struct Case {
        AVCodecID codec;
        int w, h, cpus, screen;
        ffmpeg_skip_levels want;
    } cases[] = {
        {AV_CODEC_ID_H264, 320, 240, 8, 1024, {0, 0, 0, false}},     // below the first threshold
        {AV_CODEC_ID_H264, 854, 480, 8, 1024, {0, 0, 0, true}},      // table A level 3
        {AV_CODEC_ID_H264, 1280, 720, 8, 1024, {48, 8, 8, true}},    // table A level 5
        {AV_CODEC_ID_H264, 1280, 720, 8, 960, {0, 0, 0, true}},      // table B
        {AV_CODEC_ID_H264, 1280, 720, 8, 480, {48, 8, 8, true}},     // initial table
        {AV_CODEC_ID_H264, 640, 480, 8, 480, {8, 8, 8, true}},       // initial, level 3
        {AV_CODEC_ID_H264, 1920, 1080, 2, 1024, {48, 32, 32, true}}, // dual core, level 7
        {AV_CODEC_ID_H264, 640, 340, 2, 1024, {0, 0, 0, true}},      // dual thresholds: level 2
        {AV_CODEC_ID_H264, 400, 500, 2, 1024, {0, 0, 0, false}},     // 200000 below dual 216000
        {AV_CODEC_ID_RV40, 1280, 720, 1, 1024, {48, 8, 8, true}},
        {AV_CODEC_ID_MPEG4, 1280, 720, 8, 800, {0, 0, 0, true}},
        {AV_CODEC_ID_MPEG4, 2000, 1100, 8, 800, {48, 32, 32, true}},
        {AV_CODEC_ID_WMV2, 640, 480, 8, 1024, {16, 16, 16, true}},
        {AV_CODEC_ID_VP8, 1280, 720, 8, 1024, {0, 0, 0, true}},      // not listed: all 0
        {AV_CODEC_ID_H264, -1, 720, 8, 1024, {0, 0, 0, false}},
    };
    for (const Case &c : cases) {
        const ffmpeg_skip_levels got = ffmpeg_skip_levels_for(c.codec, c.w, c.h, c.cpus, c.screen);
        // Checked apart from the levels because all zeros can mean two things: levels set to 0, or
        // a picture for which nothing was set.
        EXPECT_EQ(got.changed, c.want.changed) << c.w << "x" << c.h << " cpus " << c.cpus << " screen " << c.screen;
        EXPECT_EQ(got.loop_filter, c.want.loop_filter) << c.w << "x" << c.h;
        EXPECT_EQ(got.idct, c.want.idct) << c.w << "x" << c.h;
        EXPECT_EQ(got.frame, c.want.frame) << c.w << "x" << c.h;
    }
}

TEST(FfmpegDecoder, GrowingPictureStaysInsideTheBuffers)
{
    ASSERT_TRUE(engine_media::make("small.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bsf:v h264_mp4toannexb"));
    ASSERT_TRUE(engine_media::make("large.ts", "-f lavfi -i testsrc2=size=352x288:rate=25:duration=1 "
                                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bsf:v h264_mp4toannexb"));
    // MPEG transport streams can be joined by plain concatenation, which gives one input whose
    // picture size grows from 160x120 to 352x288 midway.
    const std::string joined = engine_media::path("joined.ts");
    engine_media::run("cat '" + engine_media::path("small.ts") + "' '" + engine_media::path("large.ts") + "' > '" +
                      joined + "'");
    Decoder dec(joined);
    ASSERT_EQ(dec.analyze(), 1);
    // The size is fixed from the small first part, so each buffer has 160 x 120 x 2 = 38400 bytes,
    // while a full 352x288 picture would need 152064.
    EXPECT_EQ(dec.d->width, 160);
    const Decoded got = dec.run();
    // Every picture, also the larger ones, was written within its buffer
    // (the sanitizer watches) and reports the buffer's size.
    EXPECT_GT(got.picture_len.size(), 40u);
    for (uint32_t len : got.picture_len)
        EXPECT_LE(len, static_cast<uint32_t>(160 * 120 * 2));
}

} // namespace
