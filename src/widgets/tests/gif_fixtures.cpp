/*
 * Turns a plain description of a GIF into a stream with giflib, and turns a stream back into fully
 * composed pictures. Both directions work in memory: writeOut and readIn stand in for a file and
 * find their state in giflib's UserData. An encoding failure throws, while a stream that giflib
 * cannot read gives an empty optional.
 */
#include "gif_fixtures.h"

#include <gif_lib.h>

#include <cstring>
#include <stdexcept>

namespace giftest {

namespace {

int writeOut(GifFileType *gif, const GifByteType *data, int len) {
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// Only points at the bytes, which must outlive the decoder that reads them.
struct Source {
    const Bytes *data;
    size_t pos = 0;
};

int readIn(GifFileType *gif, GifByteType *into, int len) {
    auto *src = static_cast<Source *>(gif->UserData);
    // At the end of the data the count falls short: with 10 bytes left, a request for 16 returns
    // 10 and the next returns 0. As pos never passes the size, the subtraction cannot wrap.
    const size_t n = std::min(static_cast<size_t>(len), src->data->size() - src->pos);
    std::memcpy(into, src->data->data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

// The caller owns the map and frees it with GifFreeMapObject. No colours gives null, which giflib
// takes as no table.
ColorMapObject *makeMap(const std::vector<uint32_t> &colors, bool sorted = false) {
    if (colors.empty()) return nullptr;
    std::vector<GifColorType> c(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        c[i] = {static_cast<GifByteType>(colors[i] >> 16), static_cast<GifByteType>(colors[i] >> 8),
                static_cast<GifByteType>(colors[i])};
    ColorMapObject *map = GifMakeMapObject(static_cast<int>(colors.size()), c.data());
    if (!map) throw std::runtime_error("colour count is no power of two");
    map->SortFlag = sorted;
    return map;
}

void check(int status, const char *what) {
    if (status != GIF_OK) throw std::runtime_error(std::string("giflib: ") + what);
}

void putExtension(GifFileType *gif, const Extension &e) {
    check(EGifPutExtensionLeader(gif, e.label), "extension leader");
    for (const Bytes &block : e.blocks)
        check(EGifPutExtensionBlock(gif, static_cast<int>(block.size()), block.data()), "extension block");
    check(EGifPutExtensionTrailer(gif), "extension trailer");
}

} // namespace

Bytes encode(const Gif &spec) {
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeOut, &error);
    if (!gif) throw std::runtime_error("giflib: open");
    // Must precede the screen descriptor, as giflib writes the signature together with it.
    EGifSetGifVersion(gif, true);
    ColorMapObject *global = makeMap(spec.globalColors, spec.globalSorted);
    check(EGifPutScreenDesc(gif, spec.width, spec.height, 8, spec.background, global), "screen");
    // Can go at once, since giflib has made its own copy.
    GifFreeMapObject(global);
    for (const Extension &e : spec.head) putExtension(gif, e);
    for (const Frame &f : spec.frames) {
        for (const Extension &e : f.before) putExtension(gif, e);
        if (f.gce) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparent;
            gcb.UserInputFlag = false;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), "graphic control");
        }
        if (!f.image) continue;
        ColorMapObject *local = makeMap(f.localColors);
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), "image descriptor");
        GifFreeMapObject(local);
        std::vector<int> rows;
        if (f.interlace) {
            // The lines of an interlaced image are sent in stored order, as giflib does not
            // reorder them. For a height of 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
            // 9.
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < f.height; y += kStep[pass]) rows.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) rows.push_back(y);
        }
        for (int y : rows) {
            std::vector<GifPixelType> line(f.indices.begin() + static_cast<long>(y) * f.width,
                                           f.indices.begin() + static_cast<long>(y + 1) * f.width);
            check(EGifPutLine(gif, line.data(), f.width), "line");
        }
        // The encoder keeps its own copy of a local table and, in some
        // releases, never frees it.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the trailer byte, so out is a complete stream only after this.
    if (EGifCloseFile(gif, &error) != GIF_OK) throw std::runtime_error("giflib: close");
    return out;
}

Frame solid(int left, int top, int width, int height, uint8_t index, int disposal, int delay) {
    Frame f;
    f.left = left, f.top = top, f.width = width, f.height = height;
    f.indices.assign(static_cast<size_t>(width) * height, index);
    f.disposal = disposal;
    f.delay = delay;
    return f;
}

Extension loopCount(uint16_t count) {
    const std::string id = "NETSCAPE2.0";
    // The count goes low byte first: 11264 is 0x2C00 and is written as 0x00, 0x2C after the
    // leading 1.
    return {0xFF, {Bytes(id.begin(), id.end()), Bytes{1, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)}}};
}

std::optional<std::vector<Picture>> referenceComposition(const Bytes &stream) {
    Source src{&stream};
    int error = 0;
    GifFileType *gif = DGifOpen(&src, readIn, &error);
    if (!gif) return std::nullopt;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    const int W = gif->SWidth, H = gif->SHeight;
    std::vector<uint32_t> canvas(static_cast<size_t>(W) * H, 0);
    std::vector<Picture> pictures;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &img = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // Set beforehand because an image without a graphic control extension leaves gcb as it is,
        // and a plain zero would make index 0 transparent.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // A local table wins over the global one.
        const ColorMapObject *map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc &d = img.ImageDesc;
        // Taken before the frame is drawn, so that disposal 3 can bring this state back.
        const std::vector<uint32_t> saved = canvas;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x, cy = d.Top + y;
                const int idx = img.RasterBits[static_cast<size_t>(y) * d.Width + x];
                // Pixels off the canvas, transparent ones and indices beyond the table keep what
                // earlier frames left there.
                if (cx >= W || cy >= H || idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
                const GifColorType &c = map->Colors[idx];
                canvas[static_cast<size_t>(cy) * W + cx] =
                    (uint32_t(c.Red) << 24) | (uint32_t(c.Green) << 16) | (uint32_t(c.Blue) << 8) | 0xFF;
            }
        // The picture is stored before the disposal is applied, so a frame's disposal shows first
        // in the picture after it. A frame with disposal 2 is still seen whole in its own picture.
        pictures.push_back({W, H, canvas});
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = d.Top; y < d.Top + d.Height && y < H; ++y)
                for (int x = d.Left; x < d.Left + d.Width && x < W; ++x) canvas[static_cast<size_t>(y) * W + x] = 0;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = saved;
        }
    }
    DGifCloseFile(gif, &error);
    return pictures;
}

} // namespace giftest
