// Decoding 30 poster JPEGs (250 x 350) and PNGs with the picture decoders,
// against cairo's own PNG loader and libjpeg-turbo's djpeg on the same files.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/gfx/image.h"
#include "ui_bench_common.h"

// Times picture decoding over one shared set of poster files, so the figures of the different
// decoders can be set side by side. The platform decoder is run from file paths and again from
// bytes read before the loop. Its peers are cairo in process, libjpeg called directly, and djpeg
// started as a child process through run(). Each benchmark counts 30 items per iteration, which
// turns the results into pictures per second.
extern char **environ;

namespace {
// Built on the first call and then shared, so the benchmarks all work on the same files.
uibench::Posters &posters() {
    static uibench::Posters p;
    return p;
}

void BM_DecodeJpeg(benchmark::State &state) {
    // The decoder gets a path, so fetching the file's bytes is part of the measured work, unlike
    // in the in-memory case.
    for (auto _ : state)
        for (const auto &f : posters().jpegs) benchmark::DoNotOptimize(platform::Image::withContentsOfFile(f));
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_DecodePng(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : posters().pngs) benchmark::DoNotOptimize(platform::Image::withContentsOfFile(f));
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

// The decoders alone, on bytes already in memory (as the in-process peer below).
void BM_DecodeJpegInMemory(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> files;
    for (const auto &f : posters().jpegs) {
        FILE *in = std::fopen(f.c_str(), "rb");
        // Room for 1 MiB, cut down to the count fread returns; a file has to fit in 1048576 bytes
        // to be held whole.
        std::vector<uint8_t> b(1 << 20);
        b.resize(std::fread(b.data(), 1, b.size(), in));
        std::fclose(in);
        files.push_back(std::move(b));
    }
    for (auto _ : state)
        for (const auto &b : files) benchmark::DoNotOptimize(platform::Image::withData(b.data(), b.size()));
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DecodeJpegInMemory)->Unit(benchmark::kMillisecond);

// Peer: cairo's PNG loader.
void BM_CairoPngLoader(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : posters().pngs) {
            cairo_surface_t *s = cairo_image_surface_create_from_png(f.c_str());
            benchmark::DoNotOptimize(s);
            // Released inside the loop, so freeing the pixels counts towards the time and surfaces
            // don't pile up over the iterations.
            cairo_surface_destroy(s);
        }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_CairoPngLoader)->Unit(benchmark::kMillisecond);

// Starts args[0], looked up on PATH, and blocks until it ends. Gives -1 if it could not be
// started, otherwise the raw wait status, not the exit code: on Linux an exit code of 1 comes back
// as 256. Zero means a normal exit with code 0, which is what the callers test for.
int run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // The pointers borrow the strings in args, which outlive the spawn; the cast is there because
    // posix_spawnp takes non-const char pointers.
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end with a null pointer, or the spawn would read past its end.
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // Waiting puts the child's whole run inside the measured time and reaps it.
    waitpid(pid, &status, 0);
    return status;
}

// Peer: djpeg (libjpeg-turbo-progs), one process per file writing to
// /dev/null; BM_DjpegStartOnly is the same process count on a 1 x 1 picture,
// the cost of starting djpeg, to be taken off.
void BM_Djpeg(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : posters().jpegs)
            if (run({"djpeg", "-outfile", "/dev/null", f}) != 0) state.SkipWithError("djpeg failed (libjpeg-turbo-progs)");
    state.SetItemsProcessed(state.iterations() * 30);
}
// Wall-clock time is used because the decoding happens in child processes, which this process's
// own CPU time would leave out.
BENCHMARK(BM_Djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegStartOnly(benchmark::State &state) {
    const std::string tiny = posters().dir + "/tiny.jpg";
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    uibench::writeJpeg(s, tiny);
    cairo_surface_destroy(s);
    // Thirty starts match the one start per poster in BM_Djpeg, so the two times can be subtracted
    // directly.
    for (auto _ : state)
        for (int i = 0; i < 30; ++i)
            if (run({"djpeg", "-outfile", "/dev/null", tiny}) != 0) state.SkipWithError("djpeg failed");
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DjpegStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// djpeg's own work in process: libjpeg-turbo decoding to RGB rows.
void BM_LibjpegToRgb(benchmark::State &state) {
    std::vector<std::vector<unsigned char>> files;
    for (const auto &f : posters().jpegs) {
        FILE *in = std::fopen(f.c_str(), "rb");
        std::vector<unsigned char> b(1 << 20);
        b.resize(std::fread(b.data(), 1, b.size(), in));
        std::fclose(in);
        files.push_back(std::move(b));
    }
    // One output row at three bytes per pixel, 750 bytes for a 250-pixel poster, reused for every
    // row; the pictures must not be wider than that.
    std::vector<unsigned char> row(250 * 3);
    for (auto _ : state)
        for (const auto &b : files) {
            jpeg_decompress_struct c;
            jpeg_error_mgr err;
            // The error handler has to be in place before the decompressor is created, since
            // creation can already report errors. The standard one ends the process on a fatal
            // error.
            c.err = jpeg_std_error(&err);
            jpeg_create_decompress(&c);
            // The library reads straight from b without copying, so the bytes must stay alive
            // until decoding is finished.
            jpeg_mem_src(&c, b.data(), b.size());
            jpeg_read_header(&c, TRUE);
            jpeg_start_decompress(&c);
            // jpeg_read_scanlines advances output_scanline. All rows must be read before
            // jpeg_finish_decompress, which treats an early call as an error.
            while (c.output_scanline < c.output_height) {
                JSAMPROW r = row.data();
                jpeg_read_scanlines(&c, &r, 1);
            }
            jpeg_finish_decompress(&c);
            jpeg_destroy_decompress(&c);
        }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_LibjpegToRgb)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
