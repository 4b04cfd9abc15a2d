// Loading a large GBK subtitle file: detection, conversion and parsing
// (file_any_format_to_utf8 + sub_read_file) against the ffmpeg CLI reading
// the same file with its GBK decoder, the detection alone against the
// uchardet command, and the lookups a second of steady play costs. Then
// two files of 100,000 entries, one in time order and one in descending
// order, loaded the same way against the ffmpeg CLI reading them.
//
//   subtitle_load_bench [runs]   (default 5; medians are printed)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/engine/elm_sub/charset.h"
#include "player/engine/elm_sub/subreader.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The time covers the shell that std::system starts and the tool's own start-up, not only its work
// on the file. A non-zero status ends the whole benchmark, so a command that fails early never
// counts as a fast run.
double run_command(const std::string &cmd)
{
    const auto t0 = clock_type::now();
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(t0);
    if (rc != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return s;
}

// Takes a copy, so the sort leaves the caller's samples in run order. With an even number it picks
// the upper of the two middle values: for 4 samples, index 2, the third smallest. v must not be
// empty; main keeps runs at 1 or more.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// About 60,000 entries of Chinese text in GBK, just under 5 MiB.
std::string make_file(const std::string &dir)
{
    const std::string utf8 = dir + "/big_utf8.srt";
    const std::string gbk = dir + "/big.srt";
    std::ofstream out(utf8, std::ios::binary);
    const char *phrases[] = {"这是一个测试字幕文件", "我们在这里写一些中文", "第二行字幕继续测试",
                             "电影很好看", "编码检测是否正确", "今天天气不错我们出去走走吧"};
    size_t bytes = 0;
    for (int i = 0; i < 60000 && bytes < 5000000; ++i) {
        // Times are in milliseconds. Entry i = 1800 starts at 3,600,000 and is written as
        // 01:00:00,000 --> 01:00:01,500, which leaves half a second without text before the next.
        const long start = i * 2000L, end = start + 1500;
        char head[96];
        const int n = std::snprintf(head, sizeof head, "%d\n%02ld:%02ld:%02ld,%03ld --> %02ld:%02ld:%02ld,%03ld\n", i + 1,
                                    start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000, end / 3600000,
                                    end / 60000 % 60, end / 1000 % 60, end % 1000);
        std::string text = std::string(phrases[i % 6]) + "，" + phrases[(i + 2) % 6] + "，好的呀\n\n";
        out << head << text;
        // Estimates the size after conversion, which the loop limit is about: the Chinese
        // characters take 3 bytes in UTF-8 and 2 in GBK, while head is ASCII and keeps its length.
        bytes += static_cast<size_t>(n) + text.size() * 2 / 3;
    }
    // iconv is a separate process, so the buffered end of the text must be written out before it
    // starts.
    out.close();
    run_command("iconv -f UTF-8 -t GBK '" + utf8 + "' > '" + gbk + "'");
    return gbk;
}

// 100,000 entries in UTF-8 (ASCII), in time order or descending: entry i
// from i x 2 s for 1.5 s. Under the loader's 5 MiB limit.
std::string make_cues_file(const std::string &dir, bool descending)
{
    const std::string path = dir + (descending ? "/descending.srt" : "/cues.srt");
    std::ofstream out(path, std::ios::binary);
    constexpr int kCues = 100000;
    for (int k = 0; k < kCues; ++k) {
        // k is the place in the file, i sets the number and the times. Descending, the first entry
        // written has i = 99,999: number 100000, from 55:33:18,000 to 55:33:19,500.
        const int i = descending ? kCues - 1 - k : k;
        const long start = i * 2000L, end = start + 1500;
        char cue[128];
        std::snprintf(cue, sizeof cue, "%d\n%02ld:%02ld:%02ld,%03ld --> %02ld:%02ld:%02ld,%03ld\nLine %d\n\n", i + 1,
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000, end / 3600000,
                      end / 60000 % 60, end / 1000 % 60, end % 1000, i);
        out << cue;
    }
    return path;
}

// The whole load of a file as the subtitle manager does it; the entries read.
int load(const std::string &file, const std::string &dir)
{
    char out[1024];
    std::snprintf(out, sizeof out, "%s/copy.srt", dir.c_str());
    if (file_any_format_to_utf8(file.c_str(), out) != 1)
        std::exit(1);
    sub_data *d = sub_read_file(out, 25.f);
    if (d == nullptr)
        std::exit(1);
    const int n = d->sub_num;
    sub_free(d);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that does not start with a number, and max lifts that to 1, so the
    // medians have a sample to work on.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string dir = std::filesystem::current_path().string() + "/subtitle_bench_files";
    std::filesystem::create_directories(dir);
    const std::string file = make_file(dir);
    const auto size = std::filesystem::file_size(file);
    std::printf("file: %s, %ju bytes\n", file.c_str(), static_cast<uintmax_t>(size));

    std::vector<double> ours, peer, detect, detect_peer;
    int entries = 0;
    std::string content;
    {
        std::ifstream in(file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int r = 0; r < runs; ++r) {
        // Whole load: detection, conversion into the copy, parsing.
        auto t0 = clock_type::now();
        char out[1024];
        std::snprintf(out, sizeof out, "%s/copy.srt", dir.c_str());
        if (file_any_format_to_utf8(file.c_str(), out) != 1)
            return 1;
        sub_data *d = sub_read_file(out, 25.f);
        // Taken before sub_free, so releasing the entries is not part of this figure.
        ours.push_back(seconds_since(t0));
        if (d == nullptr)
            return 1;
        entries = d->sub_num;
        sub_free(d);
        peer.push_back(run_command("ffmpeg -hide_banner -loglevel error -sub_charenc GBK -i '" + file +
                                   "' -c:s copy -f null -"));

        // Detection alone: reading the file and running the detector.
        t0 = clock_type::now();
        {
            // Reading the file is inside the timed part because the uchardet command has to read
            // it too.
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            void *det = charcheck_new();
            // Pieces of 64 KiB, the last one cut to what is left: 5,000,000 bytes make 76 full
            // pieces and one of 19,264.
            for (size_t at = 0; at < bytes.size(); at += 65536)
                charcheck_handle_data(det, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
            charcheck_data_end(det);
            // A different result is only reported on stderr; the run goes on and its time still
            // counts. The name is fetched before charcheck_delete, while det still exists.
            if (charcheck_get_charsettype(charcheck_get_charset(det)) != 3)
                std::fprintf(stderr, "unexpected set %s\n", charcheck_get_charset(det));
            charcheck_delete(det);
        }
        detect.push_back(seconds_since(t0));
        detect_peer.push_back(run_command("uchardet '" + file + "' > /dev/null"));
    }

    // Steady play: 5 lookups a second over the whole file.
    char out[1024];
    std::snprintf(out, sizeof out, "%s/copy.srt", dir.c_str());
    // copy.srt still holds the big file as converted in the last run. This has to come before the
    // load calls below, which write to the same path.
    sub_data *d = sub_read_file(out, 25.f);
    const unsigned long last = d->subtitles[d->sub_num - 1].end;
    set_osd_subtitle(nullptr);
    // The count is not reset here, so the value from before the loop is subtracted afterwards to
    // get this loop's share.
    const uint64_t searches0 = find_sub_search_count();
    uint64_t lookups = 0;
    const auto t0 = clock_type::now();
    for (int pass = 0; pass < 20; ++pass) {
        set_osd_subtitle(nullptr);
        // At 5 lookups a second a step of 20 stands for 0.2 s, so keys count hundredths of a
        // second.
        for (unsigned long key = 1; key <= last; key += 20) {
            find_sub(d, key);
            ++lookups;
        }
    }
    const double lookup_s = seconds_since(t0);
    const uint64_t searched = find_sub_search_count() - searches0;
    sub_free(d);

    // The two files of 100,000 entries.
    struct Order {
        // Samples for one file. The initialiser writes both files once, before the timed loop, so
        // making them is in no figure. entries keeps the count of the last run.
        const char *name;
        std::string file;
        std::vector<double> ours, peer;
        int entries = 0;
    } orders[] = {{"in time order", make_cues_file(dir, false), {}, {}}, {"descending", make_cues_file(dir, true), {}, {}}};
    for (int r = 0; r < runs; ++r)
        for (Order &o : orders) {
            const auto t1 = clock_type::now();
            o.entries = load(o.file, dir);
            // Unlike the first loop, this time includes sub_free, which load calls before it
            // returns.
            o.ours.push_back(seconds_since(t1));
            o.peer.push_back(run_command("ffmpeg -hide_banner -loglevel error -i '" + o.file + "' -c:s copy -f null -"));
        }

    const double o = median(ours), p = median(peer), dt = median(detect), dp = median(detect_peer);
    std::printf("entries: %d\n", entries);
    std::printf("load (detect + convert + parse): %.3f s, ffmpeg -sub_charenc GBK: %.3f s, ratio %.2f (goal <= 2)\n", o,
                p, o / p);
    std::printf("detection: %.3f s, uchardet command: %.3f s, ratio %.2f (goal <= 1.2)\n", dt, dp, dt / dp);
    for (const Order &c : orders) {
        const double mine = median(c.ours), theirs = median(c.peer);
        std::printf("100,000 entries %s (%ju bytes, %d read): %.3f s, ffmpeg: %.3f s, ratio %.2f (goal <= 2)\n", c.name,
                    static_cast<uintmax_t>(std::filesystem::file_size(c.file)), c.entries, mine, theirs, mine / theirs);
    }
    std::printf("lookups: %ju in %.3f s = %.1f million a second; %.3f of them changed the entry or searched\n",
                static_cast<uintmax_t>(lookups), lookup_s, static_cast<double>(lookups) / lookup_s / 1e6,
                static_cast<double>(searched) / static_cast<double>(lookups));
    return 0;
}
