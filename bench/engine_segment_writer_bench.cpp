// The segment writer: the video packets of a 1080p H.264 file read with
// libavformat and written into segments as the segment decoder's prepare
// thread does (a segment ends at the first keyframe after its budget of 50
// frames, growing by 10 to 100), against
// `ffmpeg -v error -i F -an -c:v copy -f mp4 -y out.mp4` on the same file in
// the same run (wall time of the whole command; best of 3 each).
//
//   engine_segment_writer_bench [seconds of media, default 60]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine_bench_common.h"
#include "player/engine/elm_decoder/mp4muxer.h"

namespace {

using namespace engine_bench;

// Writes the file's video into segments under dir; the number of segments.
int write_segments(const std::string &file, const std::string &dir)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) != 0)
        return -1;
    avformat_find_stream_info(fmt, nullptr);
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream *st = fmt->streams[vi];
    const AVRational ms{1, 1000};
    AVPacket *pkt = av_packet_alloc();
    mp4muxer *m = nullptr;
    int written = 0, budget = 50, segments = 0;
    while (av_read_frame(fmt, pkt) == 0) {
        if (pkt->stream_index == vi) {
            const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (m != nullptr && key && written > budget) {
                mp4muxer_write2file(m, 0);
                m = nullptr;
                budget = std::min(budget + 10, 100);
            }
            if (m == nullptr) {
                const std::string path = dir + "/t" + std::to_string(segments++ % 2) + ".m4v";
                mp4muxer_create_mp4_h264(&m, path.c_str(), 1000, st->codecpar->width, st->codecpar->height,
                                         st->codecpar->extradata, uint32_t(st->codecpar->extradata_size));
                written = 0;
            }
            const int64_t pts = av_rescale_q(pkt->pts, st->time_base, ms);
            const int64_t dts = pkt->dts == AV_NOPTS_VALUE ? pts : av_rescale_q(pkt->dts, st->time_base, ms);
            mp4muxer_push_h264_sample(m, pkt->data, uint32_t(pkt->size), key, dts, pts);
            ++written;
        }
        av_packet_unref(pkt);
    }
    if (m != nullptr)
        mp4muxer_write2file(m, 0);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return segments;
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string file = clip(1920, 1080, seconds, 50);
    if (file.empty()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    const std::string dir = media_dir() + "/segments";
    std::filesystem::create_directories(dir);
    double best = 1e9;
    int segments = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        segments = write_segments(file, dir);
        best = std::min(best, seconds_since(start));
    }
    const double peer = best_of(3, "ffmpeg -v error -i '" + file + "' -an -c:v copy -f mp4 -y '" + dir + "/out.mp4'");
    const auto bytes = std::filesystem::file_size(file);
    std::printf("file: %s (%.1f MiB)\n", file.c_str(), double(bytes) / 1048576);
    std::printf("segment writer: %.3f s (%d segments)\n", best, segments);
    std::printf("ffmpeg -c:v copy: %.3f s\n", peer);
    std::printf("ratio (ffmpeg / writer): %.2f\n", peer / best);
    return 0;
}
