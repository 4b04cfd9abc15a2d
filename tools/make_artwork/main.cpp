// make_artwork LIST OUTDIR: draws the pictures of an artwork list as PNG
// files, so that the bundle's pictures are made at build time and none is
// committed.
//
// The list has one picture per line: its path inside the bundle without
// ".png", its width and height in pixels, its colour "#rrggbb" or
// "#rrggbbaa", and a label (the rest of the line, may be empty) drawn
// centred in black or white, whichever shows on the colour:
//
//   headbar_return_normal 60 60 #3a3a3a back
//   CVResources.bundle/loading_bg 200 200 #00000080
//
// A path ending in ".gif" is an animated GIF (written with giflib's encoder)
// of a loading spinner in the colour on a transparent background, and its
// label is the number of frames (2 to 64): eight dots round the centre, the
// bright one stepping on by one each frame, 0.08 s a frame, looping for ever:
//
//   loading_ani_gray.gif 40 40 #808080 8
//
// A path ending in ".jpg" is the same picture as a PNG would be (colour and
// label), written as a baseline JPEG of quality 90 with libjpeg:
//
//   guide1.jpg 1024 768 #1b2838 Welcome
//
// Blank lines and lines starting with "#" are skipped. A malformed line, a
// path that leaves the output folder, or a file that cannot be written stops
// the tool with a message naming the line, and a non-zero status.
#include <gif_lib.h>

#include <cstdio>
// libjpeg's header needs FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/color.h"
#include "platform/gfx/context.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

bool parseColor(const std::string &s, Color &out) {
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    unsigned v[4] = {0, 0, 0, 255};
    for (size_t i = 0; 1 + 2 * i < s.size(); ++i) {
        const std::string pair = s.substr(1 + 2 * i, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        v[i] = static_cast<unsigned>(std::stoul(pair, nullptr, 16));
    }
    out = Color::rgba(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f);
    return true;
}

// A path relative to the output folder that stays inside it.
bool safePath(const std::string &p) {
    if (p.empty() || p[0] == '/') return false;
    for (const auto &part : fs::path(p))
        if (part == ".." || part == ".") return false;
    return true;
}

// The picture's pixels as a baseline JPEG (RGB, quality 90).
bool writeJpeg(const std::string &path, const Image &image) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < w; ++x) {
            // Transparent parts come out over white.
            const Image::Pixel p = image.pixelAt(x, y);
            const auto over = [&](uint8_t c) { return static_cast<JSAMPLE>((c * p.a + 255 * (255 - p.a)) / 255); };
            row[static_cast<size_t>(x) * 3] = over(p.r);
            row[static_cast<size_t>(x) * 3 + 1] = over(p.g);
            row[static_cast<size_t>(x) * 3 + 2] = over(p.b);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

bool draw(const std::string &path, int w, int h, const Color &color, const std::string &label, bool jpeg) {
    auto ctx = makeBitmapContext(w, h);
    ctx->setFillColor(color);
    ctx->fillRect(Rect{0, 0, static_cast<CGFloat>(w), static_cast<CGFloat>(h)});
    if (!label.empty()) {
        // The bitmap context is y up: flip so the text reads upright.
        ctx->translateCTM(0, static_cast<CGFloat>(h));
        ctx->scaleCTM(1, -1);
        const Font font = Font::systemFont(std::max<CGFloat>(6, std::min<CGFloat>(h * 0.4f, 24)));
        const float luma = 0.299f * color.red() + 0.587f * color.green() + 0.114f * color.blue();
        ctx->setFillColor(luma > 0.5f || color.alpha() < 0.5f ? Color::blackColor() : Color::whiteColor());
        const Size s = measureText(label, font, Size{static_cast<CGFloat>(w), static_cast<CGFloat>(h)},
                                   LineBreakMode::TruncateTail);
        drawText(*ctx, label, Rect{0, (h - s.height) / 2, static_cast<CGFloat>(w), s.height}, font,
                 LineBreakMode::TruncateTail, TextAlignment::Center);
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (jpeg) return writeJpeg(path, *imageFromBitmapContext(*ctx));
    const Bytes png = imageFromBitmapContext(*ctx)->pngRepresentation();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    return !png.empty() && out.good();
}

int writeGifBytes(GifFileType *gif, const GifByteType *data, int len) {
    auto *out = static_cast<std::ofstream *>(gif->UserData);
    out->write(reinterpret_cast<const char *>(data), len);
    return out->good() ? len : 0;
}

// The spinner: palette 0 transparent, 1 the colour, 2 the colour faded
// halfway to the background it is drawn for (white for dark colours, black
// for light ones).
bool drawGif(const std::string &path, int w, int h, const Color &color, int frames) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeGifBytes, &error);
    if (!gif) return false;
    EGifSetGifVersion(gif, true);
    auto byte = [](float v) { return static_cast<GifByteType>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const float luma = 0.299f * color.red() + 0.587f * color.green() + 0.114f * color.blue();
    const float towards = luma > 0.5f ? 0.0f : 1.0f;
    GifColorType colors[4] = {{0, 0, 0},
                              {byte(color.red()), byte(color.green()), byte(color.blue())},
                              {byte((color.red() + towards) / 2), byte((color.green() + towards) / 2),
                               byte((color.blue() + towards) / 2)},
                              {0, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(4, colors);
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop for ever.
    static const char kLoop[] = "NETSCAPE2.0";
    const GifByteType loopCount[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, kLoop) == GIF_OK && EGifPutExtensionBlock(gif, 3, loopCount) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
    const float cx = w / 2.0f, cy = h / 2.0f, ring = std::min(w, h) * 0.35f, dot = std::min(w, h) * 0.1f;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int f = 0; ok && f < frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.DelayTime = 8;
        gcb.TransparentColor = 0;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                GifPixelType index = 0;
                for (int k = 0; k < 8; ++k) {
                    const float a = static_cast<float>(k) * 3.14159265f / 4;
                    const float dx = x + 0.5f - (cx + ring * std::cos(a)), dy = y + 0.5f - (cy + ring * std::sin(a));
                    if (dx * dx + dy * dy <= dot * dot) index = k == f % 8 ? 1 : 2;
                }
                line[static_cast<size_t>(x)] = index;
            }
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    return EGifCloseFile(gif, &error) == GIF_OK && ok && out.good();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 || std::string(argv[1]) == "--help") {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: make_artwork LIST OUTDIR\n"
                                                  "Draws each picture of LIST (path width height #colour label) "
                                                  "as OUTDIR/path.png, or OUTDIR/path.gif (an animated "
                                                  "GIF of label frames) for a path ending in \".gif\", or "
                                                  "OUTDIR/path.jpg (a JPEG) for one ending in \".jpg\".\n");
        return argc == 2 ? 0 : 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "make_artwork: cannot read %s\n", argv[1]);
        return 1;
    }
    const fs::path outDir(argv[2]);
    std::string line;
    int number = 0, made = 0;
    while (std::getline(list, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::istringstream in(line);
        std::string name, colour, label;
        long w = 0, h = 0;
        Color color;
        if (!(in >> name >> w >> h >> colour) || !safePath(name) || w <= 0 || h <= 0 || w > 4096 || h > 4096 ||
            !parseColor(colour, color)) {
            std::fprintf(stderr, "make_artwork: %s:%d: expected \"path width height #colour [label]\" with a "
                                 "relative path inside the bundle and sizes of 1 to 4096\n",
                         argv[1], number);
            return 1;
        }
        std::getline(in >> std::ws, label);
        while (!label.empty() && (label.back() == '\r' || label.back() == ' ')) label.pop_back();
        const bool gif = name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0;
        const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
        int frames = 0;
        if (gif && (std::sscanf(label.c_str(), "%d", &frames) != 1 || frames < 2 || frames > 64)) {
            std::fprintf(stderr, "make_artwork: %s:%d: an animated GIF's label is its number of frames (2 to 64)\n",
                         argv[1], number);
            return 1;
        }
        const std::string path = (outDir / (gif || jpeg ? name : name + ".png")).string();
        if (gif ? !drawGif(path, static_cast<int>(w), static_cast<int>(h), color, frames)
                : !draw(path, static_cast<int>(w), static_cast<int>(h), color, label, jpeg)) {
            std::fprintf(stderr, "make_artwork: %s:%d: cannot write %s\n", argv[1], number, path.c_str());
            return 1;
        }
        ++made;
    }
    std::printf("make_artwork: %d pictures in %s\n", made, argv[2]);
    return 0;
}
