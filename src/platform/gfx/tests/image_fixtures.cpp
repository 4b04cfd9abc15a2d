/*
 * Encodes small pictures in memory as PNG, JPEG and GIF with libpng, libjpeg and giflib. The PNG
 * and JPEG makers take straight RGBA pixels, the GIF maker takes palette indexes, in each case w *
 * h of them, row by row from the top. PNG and GIF bytes arrive through write callbacks that append
 * to a vector reached by the library's user pointer, while JPEG bytes collect in a heap buffer
 * that is copied out and freed at the end.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace fixtures {

namespace {
// The io pointer is the one handed to png_set_write_fn. libpng calls this once per piece of the
// file, so each call must append.
void pngWrite(png_structp png, png_bytep data, png_size_t len) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Nothing is buffered here. A null flush function would make libpng fall back to its own, which
// expects a FILE.
void pngFlush(png_structp) {}

// giflib takes a return value other than len as a failed write.
int gifWrite(GifFileType *gif, const GifByteType *data, int len) {
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}
} // namespace

Bytes makePng(int w, int h, const std::vector<Rgba> &px, PngKind kind, bool interlaced) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // The defaults describe 8-bit RGBA and the lines below change them. channels counts bytes per
    // pixel, not samples: 16-bit RGBA has 4 samples of 2 bytes, so 8.
    int type = PNG_COLOR_TYPE_RGBA, depth = 8, channels = 4;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::vector<uint8_t> rows;
    if (kind == PngKind::Rgb) type = PNG_COLOR_TYPE_RGB, channels = 3;
    if (kind == PngKind::Gray) type = PNG_COLOR_TYPE_GRAY, channels = 1;
    if (kind == PngKind::Palette) type = PNG_COLOR_TYPE_PALETTE, channels = 1;
    if (kind == PngKind::Rgba16) depth = 16, channels = 8;
    png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (const Rgba &p : px) {
        switch (kind) {
        case PngKind::Rgba: rows.insert(rows.end(), {p.r, p.g, p.b, p.a}); break;
        case PngKind::Rgb: rows.insert(rows.end(), {p.r, p.g, p.b}); break;
        case PngKind::Gray: rows.push_back(p.r); break;
        // Doubling a byte scales 8 bits to 16 exactly: 128 becomes 0x8080 and 255 becomes 0xFFFF.
        case PngKind::Rgba16: rows.insert(rows.end(), {p.r, p.r, p.g, p.g, p.b, p.b, p.a, p.a}); break;
        case PngKind::Palette: {
            // Alpha is part of the match, so one colour with two alphas takes two entries. palette
            // and alphas grow together and share the index.
            size_t i = 0;
            for (; i < palette.size(); ++i)
                if (palette[i].red == p.r && palette[i].green == p.g && palette[i].blue == p.b && alphas[i] == p.a) break;
            if (i == palette.size()) {
                palette.push_back({p.r, p.g, p.b});
                alphas.push_back(p.a);
            }
            rows.push_back(static_cast<uint8_t>(i));
            break;
        }
        }
    }
    if (kind == PngKind::Palette) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> rowPtrs;
    // Pointers are taken once rows is complete, as growth could move its storage. png_write_image
    // makes the Adam7 passes itself from rows in plain order.
    for (int y = 0; y < h; ++y) rowPtrs.push_back(rows.data() + static_cast<size_t>(y) * w * channels);
    png_write_image(png, rowPtrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes makeJpeg(int w, int h, const std::vector<Rgba> &px, bool gray, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set first, and must come before quality and progression, which it would
    // reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < w; ++x) {
            const Rgba &p = px[static_cast<size_t>(c.next_scanline) * w + x];
            if (gray) row[x] = p.r;
            else row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // mem and size are final only after jpeg_finish_compress. The buffer is not the compressor's
    // to free, so it outlives jpeg_destroy_compress.
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

Bytes makeGif(int screenW, int screenH, int left, int top, int w, int h, const std::vector<uint8_t> &indexes,
              const std::vector<Rgba> &palette, int transparent, bool interlaced) {
    Bytes out;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, gifWrite, &err);
    // GIF colour tables hold a power of two: 3 colours give 2 bits and 4 entries, the last left
    // black.
    int bits = 1;
    while ((1 << bits) < static_cast<int>(palette.size())) ++bits;
    std::vector<GifColorType> colors(static_cast<size_t>(1 << bits));
    for (size_t i = 0; i < palette.size(); ++i) colors[i] = {palette[i].r, palette[i].g, palette[i].b};
    ColorMapObject *map = GifMakeMapObject(1 << bits, colors.data());
    // Selects GIF89a, which has the transparency extension. It must precede the screen descriptor,
    // which writes the version.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenW, screenH, bits, 0, map);
    if (transparent >= 0) {
        const GifByteType gce[4] = {1, 10, 0, static_cast<GifByteType>(transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    EGifPutImageDesc(gif, left, top, w, h, interlaced, nullptr);
    // Interlaced images are written in pass order.
    std::vector<int> order;
    // giflib stores rows as they are given, so the pass order is made here: 4 rows go out as 0, 2,
    // 1, 3.
    if (interlaced) {
        for (int y = 0; y < h; y += 8) order.push_back(y);
        for (int y = 4; y < h; y += 8) order.push_back(y);
        for (int y = 2; y < h; y += 4) order.push_back(y);
        for (int y = 1; y < h; y += 2) order.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> line(indexes.begin() + static_cast<long>(y) * w,
                                       indexes.begin() + static_cast<long>(y + 1) * w);
        EGifPutLine(gif, line.data(), w);
    }
    // Writes the trailer and frees gif. The screen descriptor took its own copy of map, so map is
    // freed separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

} // namespace fixtures
