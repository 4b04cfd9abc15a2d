// The segment path (writer, the platform's video asset reader, the NV12
// copy into the engine's buffers) against the software path (packets
// separated and decoded into NV12) on the same 854x480 file: pictures
// per second and CPU seconds of the process for each, unpaced; then the
// segment path paced at the clip's 25 pictures a second with the longest
// gap between two pictures, the longest at a segment switch, and the time
// of the decode call at a switch against the calls inside a segment.
//
//   engine_segment_path_bench [seconds of media, default 20]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine_bench_common.h"
#include "platform/foundation/environment.h"
#include "platform/media/asset_reader.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/i264_dec.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

using namespace engine_bench;

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int provider(elm_obj *obj, elm_video_frame **out, int)
{
    *out = static_cast<elm_video_frame *>(queue_pop_new(obj->empty_pictures));
    return *out != nullptr ? 0 : 1;
}

struct Owner {
    elm_obj obj{};
    std::vector<elm_video_frame> buffers;
    Owner()
    {
        obj.video_packets = queue_create_new(200);
        obj.audio_packets = queue_create_new(3000);
        obj.subtitle_packets = queue_create_new(400);
        obj.audio_frames = queue_create_new(100);
        obj.empty_pictures = queue_create_new(8);
        obj.cur_audio_ts = -1000000000000LL;
    }
    void make_buffers(int w, int h)
    {
        buffers.resize(4);
        for (auto &b : buffers) {
            b.capacity = uint32_t(w * h * 2);
            b.info.data = std::calloc(1, b.capacity);
            queue_push_new(obj.empty_pictures, &b);
        }
    }
    void drain(elm_queue_new *q)
    {
        while (void *p = queue_pop_new(q))
            ffmpeg_dec_free_packet(p);
    }
    ~Owner()
    {
        for (elm_queue_new *q : {obj.video_packets, obj.audio_packets, obj.subtitle_packets}) {
            drain(q);
            queue_destory_new(q);
        }
        queue_destory_new(obj.audio_frames);
        queue_destory_new(obj.empty_pictures);
        for (auto &b : buffers)
            std::free(b.info.data);
    }
};

struct Result {
    int pictures = 0;
    double wall = 0, cpu = 0, longest_gap = 0, longest_switch_gap = 0;
    int switches = 0;
    // Time spent in the call that gave a picture: the longest at a slot
    // switch, and the median of the others.
    double longest_switch_call = 0, median_call = 0;
};

Result software_path(const std::string &file)
{
    platform::setVideoAssetReaderAvailable(false);
    decoder_proxy_init();
    Owner o;
    Result r;
    const double cpu0 = cpu_seconds();
    const auto start = Clock::now();
    void *dec = dec_create(0, file.c_str(), &o.obj);
    int error = 0;
    dec_analyze_info(dec, 0, 0, &error);
    dec_set_dst_video_frame_type(dec, 7);
    o.make_buffers(dec_get_width(dec), dec_get_height(dec));
    for (;;) {
        const int rc = dec_separate_packet(dec, o.obj.video_packets, o.obj.audio_packets, o.obj.subtitle_packets);
        while (void *pkt = queue_pop_new(o.obj.video_packets)) {
            if (elm_video_frame *f = dec_decode_next_video_frame(dec, pkt, provider, &o.obj)) {
                ++r.pictures;
                queue_push_new(o.obj.empty_pictures, f);
            }
            ffmpeg_dec_free_packet(pkt);
        }
        o.drain(o.obj.audio_packets);
        if (rc != 0)
            break;
    }
    r.wall = seconds_since(start);
    r.cpu = cpu_seconds() - cpu0;
    dec_close(dec);
    dec_destroy(dec);
    return r;
}

// paced: picture n is asked for at its time on the clip's clock (n × 40 ms
// after the first); else as fast as they come. As in the engine, packet
// separation (the wait for segments) runs on a control thread of its own and
// the pictures are taken on this one, which sleeps 1 ms when none is ready.
Result segment_path(const std::string &file, bool paced)
{
    platform::setVideoAssetReaderAvailable(true);
    decoder_proxy_init();
    Owner o;
    Result r;
    const double cpu0 = cpu_seconds();
    const auto start = Clock::now();
    void *dec = dec_create(0, file.c_str(), &o.obj);
    int error = 0;
    dec_analyze_info(dec, 0, 0, &error);
    dec_set_dst_video_frame_type(dec, 7);
    o.make_buffers(dec_get_width(dec), dec_get_height(dec));
    auto *d = static_cast<i264_dec_ctx *>(dec);
    std::atomic<bool> done{false};
    std::atomic<int> eof{0};
    std::thread control([&] {
        while (!done.load()) {
            dec_call_func(dec, 3, 0);
            eof = dec_separate_packet(dec, o.obj.video_packets, o.obj.audio_packets, o.obj.subtitle_packets);
            o.drain(o.obj.audio_packets);
        }
    });
    const auto interval = std::chrono::microseconds(40000);
    Clock::time_point first_picture, last_picture;
    bool first = true;
    int last_slot = -1;
    std::vector<double> calls;
    for (;;) {
        if (paced && !first)
            std::this_thread::sleep_until(first_picture + interval * r.pictures);
        const auto call_start = Clock::now();
        elm_video_frame *f = dec_decode_next_video_frame(dec, nullptr, provider, &o.obj);
        const double call = seconds_since(call_start);
        if (f == nullptr) {
            const i264_slot &s = d->slots[d->cur_slot.load()];
            if (eof.load() != 0 && s.last_segment.load() != 0 && s.read.load() >= s.written.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const bool switched = !first && d->cur_slot.load() != last_slot;
        if (switched)
            r.longest_switch_call = std::max(r.longest_switch_call, call);
        else
            calls.push_back(call);
        if (!first) {
            const double gap = seconds_since(last_picture);
            if (gap > 0.045 && std::getenv("SEGMENT_PATH_BENCH_GAPS") != nullptr)
                std::printf("gap of %.1f ms before picture %d (slot %d, read %d of %d)\n", gap * 1000, r.pictures,
                            d->cur_slot.load(), d->slots[d->cur_slot.load()].read.load(),
                            d->slots[d->cur_slot.load()].written.load());
            r.longest_gap = std::max(r.longest_gap, gap);
            if (switched) {
                ++r.switches;
                r.longest_switch_gap = std::max(r.longest_switch_gap, gap);
            }
        } else {
            first_picture = Clock::now();
        }
        last_slot = d->cur_slot.load();
        first = false;
        last_picture = Clock::now();
        ++r.pictures;
        queue_push_new(o.obj.empty_pictures, f);
    }
    done = true;
    control.join();
    r.wall = seconds_since(start);
    r.cpu = cpu_seconds() - cpu0;
    if (!calls.empty()) {
        std::nth_element(calls.begin(), calls.begin() + long(calls.size() / 2), calls.end());
        r.median_call = calls[calls.size() / 2];
    }
    dec_close(dec);
    dec_destroy(dec);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    // 854x480: the software decoder's skip table leaves it alone, so both
    // paths decode every picture.
    const std::string file = clip(854, 480, seconds, 50);
    if (file.empty())
        return 1;
    platform::Device::current().setSystemVersion("7.1");
    elm_base_reset_device_cache();
    g_elm_device_width = 1024;
    elm_io_callbacks io{};
    ffmpeg_dec_init(&io);
    const Result soft = software_path(file);
    const Result seg = segment_path(file, false);
    std::printf("software path: %d pictures, %.2f s, %.2f CPU s, %.0f pictures/s\n", soft.pictures, soft.wall,
                soft.cpu, soft.pictures / soft.wall);
    std::printf("segment path:  %d pictures, %.2f s, %.2f CPU s, %.0f pictures/s\n", seg.pictures, seg.wall, seg.cpu,
                seg.pictures / seg.wall);
    std::printf("CPU of the segment path / software path: %.2f\n", seg.cpu / soft.cpu);
    const Result paced = segment_path(file, true);
    std::printf("paced at 25/s: %d pictures, longest gap between pictures %.1f ms, at the %d slot switches %.1f ms "
                "(frame interval 40 ms)\n",
                paced.pictures, paced.longest_gap * 1000, paced.switches, paced.longest_switch_gap * 1000);
    std::printf("paced: the decode call at a slot switch took at most %.2f ms, inside a segment %.2f ms (median)\n",
                paced.longest_switch_call * 1000, paced.median_call * 1000);
    return 0;
}
