// A poster posted to Sina Weibo as the share panel posts it: a JPEG of
// about 300 KB (noise, so that it does not shrink) read, encoded as PNG and sent as the multipart upload to the
// demo service on 127.0.0.1, against curl -F posting the same PNG to the
// same route; and the PNG encoding alone against cairo's PNG writer.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/account/Weibo/SinaWeibo.h"
#include "app/account/WeiboCredentialStore.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/image.h"
#include "platform/net/http_request.h"

namespace fs = std::filesystem;

namespace {

// Four benchmarks share one World, built on first use: its constructor makes the picture, starts
// the service, obtains an access token over HTTP and stores it, then writes the PNG that the peers
// use. The ready flag is set last, so each benchmark tests it first and skips its run when a step
// has failed. The two upload benchmarks run on wall time, the two encoding ones on the default CPU
// time. The service and the scratch directory live until the process exits.
struct World {
    std::string dir, poster, png, token, base;
    FILE *service = nullptr;
    bool ready = false;

    World() {
        char pattern[] = "/tmp/weibo_post_bench_XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        platform::AppFolders::setRoot(dir + "/home");
        platform::AppFolders::create();
        poster = dir + "/poster.jpg";
        // One frame with random luma from 0 to 255 and both chroma planes held at 128, so the
        // noise is grey.
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i 'nullsrc=s=700x540,geq=random(1)*255:128:128' -frames:v 1 -q:v 2 " +
                                 poster;
        if (std::system(make.c_str()) != 0) return;
        // Port 0 lets the system choose a free port, and exec puts python in the shell's place, so
        // pclose waits for the service itself. The service's first output line is read as the port
        // number; fgets blocks until it arrives, which keeps the requests below from being sent
        // too early.
        service = popen(("exec /usr/bin/python3 " + std::string(LUMO_SOURCE_DIR) +
                         "/tools/demo_catalogue/serve.py --port 0")
                            .c_str(),
                        "r");
        char line[64] = {0};
        if (!service || !fgets(line, sizeof line, service)) return;
        const std::string host = "127.0.0.1:" + std::to_string(std::atoi(line));
        base = "http://" + host;
        platform::setServiceHost(platform::ServiceHostKind::SinaWeiboApi, host);
        // A token as the demo issues one: the grant's code, exchanged.
        auto grant = platform::HttpRequest::make(base + "/oauth2/grant?state=s&redirect_uri=http%3A%2F%2F");
        // The code is in the Location header of the redirect itself, so the redirect must not be
        // followed.
        grant->setFollowRedirects(false);
        if (!grant->sendSynchronously()) return;
        const std::string where = grant->responseHeader("Location");
        const size_t at = where.find("code=");
        if (at == std::string::npos) return;
        // Skips the five characters of "code=" and stops before the next '&'. With no '&' after
        // it, find gives npos, the count becomes huge and substr cuts it at the end of the string.
        const std::string code = where.substr(at + 5, where.find('&', at) - at - 5);
        auto exchange = platform::HttpRequest::make(base + "/oauth2/access_token");
        exchange->setMethod("POST");
        exchange->appendBody("grant_type=authorization_code&code=" + code);
        if (!exchange->sendSynchronously()) return;
        const std::string answer(exchange->responseData().begin(), exchange->responseData().end());
        // A plain text search, not JSON parsing: it needs exactly one space after the colon. The
        // pattern is 17 characters long, hence t + 17 for the first character of the token.
        const size_t t = answer.find("\"access_token\": \"");
        if (t == std::string::npos) return;
        token = answer.substr(t + 17, answer.find('"', t + 17) - t - 17);
        WeiboCredentialStore::set("sina_login_key", token);
        png = dir + "/poster.png";
        const auto bytes = platform::Image::withContentsOfFile(poster)->pngRepresentation();
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        ready = true;
    }
    ~World() {
        if (service) pclose(service);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

World &world() {
    // Built by the first benchmark that calls this, and destroyed at normal exit. An early return
    // still leaves a constructed object, so the destructor runs then too.
    static World w;
    return w;
}

void BM_SinaPicturePost(benchmark::State &state) {
    if (!world().ready) return state.SkipWithError("no demo service or poster");
    auto client = std::make_shared<SinaWeibo>();
    state.counters["jpeg_bytes"] = static_cast<double>(fs::file_size(world().poster));
    for (auto _ : state)
        if (client->sendWeiboMessageWithPic("我正在使用观看《演示》, 快去一起看!", world().poster) != 0)
            return state.SkipWithError("the post failed");
}
// Waiting for the service's answer uses no CPU time here, so wall time is measured.
BENCHMARK(BM_SinaPicturePost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlPeer(benchmark::State &state) {
    if (!world().ready) return state.SkipWithError("no demo service or poster");
    // Built once outside the loop; each iteration still pays for starting a shell and curl.
    const std::string command = "curl -s -o /dev/null -F 'status=我正在使用观看《演示》, 快去一起看!' -F access_token=" +
                                world().token + " -F 'pic=@" + world().png + ";type=image/png' " + world().base +
                                "/2/statuses/upload.json";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
}
BENCHMARK(BM_CurlPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode(benchmark::State &state) {
    if (!world().ready) return state.SkipWithError("no poster");
    auto image = platform::Image::withContentsOfFile(world().poster);
    for (auto _ : state) benchmark::DoNotOptimize(image->pngRepresentation().size());
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);

// Cairo hands over the PNG in pieces; closure is the string that collects them in order.
cairo_status_t toMemory(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void BM_CairoPng(benchmark::State &state) {
    if (!world().ready) return state.SkipWithError("no poster");
    // Loaded from the PNG written by World, so reading the file stays outside the timed loop.
    cairo_surface_t *surface = cairo_image_surface_create_from_png(world().png.c_str());
    for (auto _ : state) {
        // A fresh string each time, so growing the buffer is part of the measured cost.
        std::string out;
        cairo_surface_write_to_png_stream(surface, toMemory, &out);
        benchmark::DoNotOptimize(out.size());
    }
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoPng)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
