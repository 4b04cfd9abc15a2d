/*
 * Makes test pictures in memory, records the actions sent by controls, and writes picture files
 * for the tests. Both picture makers fill a tightly packed, premultiplied RGBA buffer through
 * barByte and hand it to Image. Such a picture can then go to barWithBundlePicture, which saves it
 * as a PNG and lets a callback find it by name.
 */
#include "bar_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/foundation/environment.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(BarActionRecorder, platform::Object)

BarActionRecorder::BarActionRecorder() {
    // The static makes the first recorder register both actions; later recorders find them already
    // on the shared class.
    static const bool once = [] {
        staticClass().add<BarActionRecorder>("a:", &BarActionRecorder::a);
        staticClass().add<BarActionRecorder>("b:", &BarActionRecorder::b);
        return true;
    }();
    (void)once;
}

std::vector<std::string> BarActionRecorder::actions() const {
    std::vector<std::string> out;
    for (const auto &c : calls) out.push_back(c.action);
    return out;
}

void BarActionRecorder::a(const Value &sender) { calls.push_back({"a:", sender.objectValue()}); }
void BarActionRecorder::b(const Value &sender) { calls.push_back({"b:", sender.objectValue()}); }

namespace {
// Adding 0.5 rounds to the nearest byte: 0.5 gives 128 and 1.0 gives 255. The input must lie in 0
// to 1 to fit.
uint8_t barByte(float v) { return static_cast<uint8_t>(v * 255 + 0.5f); }
} // namespace

ImagePtr barThreePartImage(int left, int middle, int right, int height, const Color &l, const Color &m,
                           const Color &r) {
    const int w = left + middle + right;
    std::vector<uint8_t> rgba(static_cast<size_t>(w * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) {
            const Color &c = x < left ? l : (x < left + middle ? m : r);
            // With an odd height the extra row is a half-transparent one: of 5 rows, 2 are opaque
            // and 3 are not.
            const float a = y < height / 2 ? 1.0f : 0.5f;
            uint8_t *p = &rgba[static_cast<size_t>((y * w + x) * 4)];
            // The channels are scaled by the row's alpha because the buffer is premultiplied: full
            // red below becomes 128, 0, 0, 128. The alpha of the colour passed in is not used.
            p[0] = barByte(c.red() * a);
            p[1] = barByte(c.green() * a);
            p[2] = barByte(c.blue() * a);
            p[3] = barByte(a);
        }
    return Image::withPremultipliedRGBA(rgba.data(), w, height, static_cast<size_t>(w * 4));
}

ImagePtr barSolidImage(int width, int height, const Color &colour) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = barByte(colour.red());
        rgba[i + 1] = barByte(colour.green());
        rgba[i + 2] = barByte(colour.blue());
        rgba[i + 3] = 255;
    }
    return Image::withPremultipliedRGBA(rgba.data(), width, height, static_cast<size_t>(width * 4));
}

void barWriteSnapshot(Driver &driver, View &view, const std::string &name) {
    namespace fs = std::filesystem;
    const char *env = std::getenv("LUMO_WIDGET_SNAPSHOTS");
    // An empty variable counts as unset.
    const fs::path dir = env && *env ? fs::path(env) : fs::current_path() / "widget-snapshots";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (auto shot = driver.snapshot(view)) Driver::writePng(*shot, (dir / (name + ".png")).string());
}

void barWithBundlePicture(const std::string &name, const ImagePtr &picture, const std::function<void()> &made) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("lumo-bar-bundle-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Bytes png = picture->pngRepresentation();
    {
        // The inner block closes the stream, so the whole PNG is on disk before made runs.
        std::ofstream out(dir / (name + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    const std::string old = Bundle::main().bundlePath();
    Bundle::main().setBundlePath(dir.string());
    Image::clearNamedCache();
    made();
    Bundle::main().setBundlePath(old);
    Image::clearNamedCache();
    fs::remove_all(dir);
}
