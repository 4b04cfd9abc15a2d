/*
 * Turns the bytes of a picture into a new cairo ARGB32 surface that the caller owns, or nullptr
 * when decoding fails. The leading bytes choose one of three decoders, which read from memory,
 * check the picture's size before allocating its pixels, and write rows straight into the surface.
 * The PNG and JPEG libraries report errors by a long jump back into the decoder that called them,
 * so what that decoder must release is held in volatile pointers set before the jump point. The
 * GIF path uses return codes and a failure flag instead. No state is shared between calls, apart
 * from constants.
 */
#include "platform/gfx/image_decode.h"

#include <cairo.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace platform {

namespace {

// The sides are tested before the product, so w * h stays far inside 64 bits. 8192 x 8192 is
// exactly 2^26 pixels and passes; 32767 x 2049 has legal sides but 67,139,583 pixels and is
// refused.
bool sizeAllowed(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// Cairo reports a failed creation through the status of the surface it returns, not by a null
// pointer; this turns that into nullptr so callers need a single test. The pixels of a new surface
// start as zero, which is transparent.
cairo_surface_t *newSurface(int w, int h) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// An ARGB32 surface whose pixels are left as the allocator gave them, for
// decoders that write every pixel.
const cairo_user_data_key_t kPixelsKey{};
// The caller must write every pixel before the surface is shown. The pixel block belongs to the
// surface through its user data, so it is freed with the last reference to the surface, whoever
// holds that.
cairo_surface_t *newUnclearedSurface(int w, int h) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    if (stride <= 0) return nullptr;
    auto *pixels = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(stride) * static_cast<size_t>(h)));
    if (!pixels) return nullptr;
    cairo_surface_t *s = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, stride);
    // If either step fails, the surface has not taken over the pixels, so they are freed here by
    // hand, after the surface that points at them is gone.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(s, &kPixelsKey, pixels, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        std::free(pixels);
        return nullptr;
    }
    return s;
}

// Computes c * a / 255 rounded to nearest, without a division. For c = 255 and a = 200: t = 51128,
// t >> 8 = 199, and 51327 >> 8 = 200. Both arguments must lie in 0 to 255.
inline uint8_t mul255(unsigned c, unsigned a) {
    const unsigned t = c * a + 0x80;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// ---- PNG ----------------------------------------------------------------

struct PngSource {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t len) {
    auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
    // pos never passes size, so the subtraction cannot wrap, and comparing what is left avoids the
    // overflow that pos + len could have. png_error does not return, so the copy runs only when
    // all len bytes are there.
    if (src->size - src->pos < len) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, len);
    src->pos += len;
}

// libpng requires that an error handler does not return; the jump lands in the setjmp branch of
// decodePng, which does the cleanup.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Rows arrive as B, G, R, A (ARGB32 in memory on a little-endian machine);
// premultiply them in place, as the surface wants.
void pngPremultiply(png_structp, png_row_infop row, png_bytep data) {
    // Runs on libpng's row buffer as the last transform, so it relies on decodePng having asked
    // for 8-bit samples, four channels and BGR order. Interlaced pictures pass through here too, a
    // reduced row at a time, before their pixels are merged into the surface.
    for (png_size_t i = 0; i < row->rowbytes; i += 4) {
        const unsigned a = data[i + 3];
        if (a == 255) continue;
        // Colour under zero alpha must become zero, since a premultiplied channel may not exceed
        // its alpha.
        if (a == 0) {
            data[i] = data[i + 1] = data[i + 2] = 0;
            continue;
        }
        data[i] = mul255(data[i], a);
        data[i + 1] = mul255(data[i + 1], a);
        data[i + 2] = mul255(data[i + 2], a);
    }
}

// ---- JPEG ---------------------------------------------------------------

// The most the JPEG decoder may take for itself: the coefficients (two bytes
// each) of four full-size components of the largest picture allowed, as a
// progressive CMYK one keeps them, and room for its tables. A picture that
// needs more (more or larger components) fails to decode.
constexpr long kJpegDecoderMemory = static_cast<long>(kMaxImagePixels * 4 * 2 + (64 << 20));

// pub has to stay the first member: libjpeg knows only the address of pub, and jpegErrorExit casts
// that address back to JpegError to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }

// Warnings are silent, except that data ending before the picture does
// fails the decode: a half-written or half-downloaded file is no picture.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    // Negative levels are warnings, the others trace messages. On this warning libjpeg would
    // otherwise supply an end marker itself and go on with a partly filled picture.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}
// Replaces the library's default, which prints to stderr.
void jpegOutputMessage(j_common_ptr) {}

// ---- GIF ----------------------------------------------------------------

struct GifSource {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

// Hands out at most what is left, so the end of the data shows as a short count or 0, which giflib
// takes as a read error.
int gifRead(GifFileType *gif, GifByteType *out, int len) {
    auto *src = static_cast<GifSource *>(gif->UserData);
    if (len <= 0) return 0;
    size_t n = src->size - src->pos;
    if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

} // namespace

// Each length test comes before the bytes it guards are read, so short input is simply Unknown.
ImageFormat sniffImageFormat(const uint8_t *d, size_t n) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return ImageFormat::Png;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::Jpeg;
    if (n >= 6 && std::memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a')
        return ImageFormat::Gif;
    return ImageFormat::Unknown;
}

// A returned surface carries one reference, which the caller must release or pass on.
cairo_surface_t *decodeImage(const uint8_t *data, size_t size) {
    if (!data || size == 0) return nullptr;
    switch (sniffImageFormat(data, size)) {
    case ImageFormat::Png: return decodePng(data, size);
    case ImageFormat::Jpeg: return decodeJpeg(data, size);
    case ImageFormat::Gif: return decodeGif(data, size);
    default: return nullptr;
    }
}

cairo_surface_t *decodePng(const uint8_t *data, size_t size) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    PngSource src{data, size, 0};
    // Only plain pointers live across the jump.
    cairo_surface_t *volatile surface = nullptr;
    png_bytep *volatile rows = nullptr;
    // Reached by any libpng error below, including the png_error calls made here. Pointers not yet
    // set are still null, so the same cleanup serves every stage.
    if (setjmp(png_jmpbuf(png))) {
        if (surface) cairo_surface_destroy(surface);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &src, pngRead);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, colorType, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // Must come before the surface is made, and also makes the later casts of w and h to int
    // lossless.
    if (!sizeAllowed(w, h)) png_error(png, "size");
    // From here to png_read_update_info, each kind of PNG is brought to one row layout: 8-bit B,
    // G, R, A, exactly 4 * w bytes. Palettes and low-depth greys are expanded, transparency chunks
    // become alpha, 16-bit samples drop to 8, and the filler adds an opaque alpha only where there
    // is none.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_set_read_user_transform_fn(png, pngPremultiply);
    // Applies the transforms to the row size libpng works with, so it has to follow all the
    // settings and precede the reading.
    png_read_update_info(png, info);
    surface = newSurface(static_cast<int>(w), static_cast<int>(h));
    if (!surface) png_error(png, "surface");
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards.
    cairo_surface_flush(surface);
    uint8_t *pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // An interlaced picture visits rows in several passes, so libpng is given pointers to all of
    // them at once.
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * h));
    if (!rows) png_error(png, "memory");
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + static_cast<size_t>(y) * stride;
    png_read_image(png, rows);
    std::free(rows);
    // Cleared so that the cleanup branch could not free it a second time.
    rows = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t *decodeJpeg(const uint8_t *data, size_t size) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegEmitMessage;
    err.pub.output_message = jpegOutputMessage;
    cairo_surface_t *volatile surface = nullptr;
    uint8_t *volatile cmykRow = nullptr;
    // Set before the first library call that can fail, because jpegErrorExit jumps here from any
    // of them.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (surface) cairo_surface_destroy(surface);
        std::free(cmykRow);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    // The limit is 536,870,912 + 67,108,864 = 603,979,776 bytes, which fits even a 32-bit long. It
    // is set after jpeg_create_decompress, which creates the memory manager.
    cinfo.mem->max_memory_to_use = kJpegDecoderMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The size is checked from the frame header: starting the decompression
    // of a progressive picture allocates the coefficients of all of it.
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height)) jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    // libjpeg can turn YCCK into CMYK but neither into RGB, so these two are read as CMYK and
    // converted below. Other pictures come out as B, G, R and an alpha of 255, which needs no
    // premultiplying.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo); // unscaled: the output has the header's size
    surface = newSurface(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    if (!surface) jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    cairo_surface_flush(surface);
    uint8_t *pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (cmyk) {
        cmykRow = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(cinfo.output_width) * 4));
        if (!cmykRow) jpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Worked out before the read, since jpeg_read_scanlines advances output_scanline.
        uint8_t *row = pixels + static_cast<size_t>(cinfo.output_scanline) * stride;
        JSAMPROW target = cmyk ? cmykRow : row;
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted; the picture is C*K etc. per channel.
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
                const uint8_t *p = cmykRow + x * 4;
                const unsigned k = p[3];
                // The samples are light rather than ink, so multiplying by k darkens: p = {255, 0,
                // 0, 128} gives red 128, green 0, blue 0. They are stored blue first, as the
                // surface's memory order wants.
                row[x * 4 + 0] = mul255(p[2], k);
                row[x * 4 + 1] = mul255(p[1], k);
                row[x * 4 + 2] = mul255(p[0], k);
                row[x * 4 + 3] = 0xFF;
            }
        }
    }
    // This reads on to the end marker and can still jump to the cleanup branch, so the surface and
    // the row buffer are released or returned only after it.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(cmykRow);
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t *decodeGif(const uint8_t *data, size_t size) {
    GifSource src{data, size, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&src, gifRead, &error);
    if (!gif) return nullptr;
    cairo_surface_t *surface = nullptr;
    GifByteType *line = nullptr;
    int transparent = -1;
    bool done = false, failed = false;
    // The screen size fixes the size of the surface, so it is checked before any record is read.
    if (!sizeAllowed(gif->SWidth, gif->SHeight)) failed = true;
    while (!done && !failed) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            failed = true;
            break;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType *ext = nullptr;
            // ext points at a length byte followed by the block's data: ext[1] holds the flags and
            // ext[4] the transparent index, hence the test for a length of at least 4.
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
                failed = true;
                break;
            }
            // A graphic control block names the transparent index of the
            // image after it.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            // All sub-blocks must be read, or the next record type would be taken from the middle
            // of this extension. The break inside leaves only this loop; the failed flag ends the
            // outer one.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
                    failed = true;
                    break;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                failed = true;
                break;
            }
            const GifImageDesc &desc = gif->Image;
            // The image's own colour table takes precedence over the screen's.
            const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            // The image may be larger than the screen, and its width sizes the line buffer, so it
            // gets its own size check.
            if (!map || desc.Width <= 0 || desc.Height <= 0 || !sizeAllowed(desc.Width, desc.Height)) {
                failed = true;
                break;
            }
            // Every pixel is written once: transparent outside the image and
            // at its transparent index, so the surface needs no clearing first.
            surface = newUnclearedSurface(gif->SWidth, gif->SHeight);
            line = static_cast<GifByteType *>(std::malloc(static_cast<size_t>(desc.Width)));
            if (!surface || !line) {
                failed = true;
                break;
            }
            cairo_surface_flush(surface);
            uint8_t *pixels = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            uint32_t colours[256];
            // The table has an entry for each possible byte, so an index beyond the colour map is
            // drawn transparent instead of reading past the map. With transparent at -1, no index
            // matches.
            for (int i = 0; i < 256; ++i) {
                const GifColorType *c = i < map->ColorCount && i != transparent ? &map->Colors[i] : nullptr;
                colours[i] = c ? 0xFF000000u | (uint32_t(c->Red) << 16) | (uint32_t(c->Green) << 8) | c->Blue : 0;
            }
            // The columns of the screen the image covers, and the rows.
            const int x0 = std::clamp(desc.Left, 0, gif->SWidth), x1 = std::clamp(desc.Left + desc.Width, x0, gif->SWidth);
            // Clamping cuts the image to the screen. With Top = -2, Height = 10 and a screen 20
            // high, y0 = 0 and y1 = 8; the low bound of the second clamp keeps y1 from falling
            // below y0.
            const int y0 = std::clamp(desc.Top, 0, gif->SHeight), y1 = std::clamp(desc.Top + desc.Height, y0, gif->SHeight);
            // Clears just what the image will not cover: whole rows above and below it, and the
            // ends of the rows it shares. The decoding loop fills the rest.
            for (int y = 0; y < gif->SHeight; ++y) {
                auto *row = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(y) * stride);
                if (y < y0 || y >= y1) {
                    std::memset(row, 0, static_cast<size_t>(gif->SWidth) * 4);
                } else {
                    std::memset(row, 0, static_cast<size_t>(x0) * 4);
                    std::memset(row + x1, 0, static_cast<size_t>(gif->SWidth - x1) * 4);
                }
            }
            // First row and row step of the four interlace passes. A height of 10 gives rows 0, 8,
            // then 4, then 2, 6, then 1, 3, 5, 7, 9, so each row comes once.
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            const int passes = desc.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes && !failed; ++pass) {
                const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
                for (int y = start; y < desc.Height; y += step) {
                    // Rows off the screen are decoded too, because the compressed data can only be
                    // read in sequence; they are dropped afterwards.
                    if (DGifGetLine(gif, line, desc.Width) != GIF_OK) {
                        failed = true;
                        break;
                    }
                    const int cy = desc.Top + y;
                    if (cy < y0 || cy >= y1) continue;
                    auto *row = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(cy) * stride);
                    // Skips the pixels left of the screen: with Left = -2, x0 is 0 and reading
                    // starts at line[2].
                    const GifByteType *in = line + (x0 - desc.Left);
                    for (int cx = x0; cx < x1; ++cx) row[cx] = colours[*in++];
                }
            }
            // Ends the loop after the first image, so later frames are not read.
            done = true;
            break;
        }
        case TERMINATE_RECORD_TYPE: failed = true; break; // no image in the file
        default: break;
        }
    }
    // Success and failure both pass through here, so the line buffer and the giflib handle are
    // released in one place; a partly written surface is dropped just below.
    std::free(line);
    DGifCloseFile(gif, &error);
    if (failed) {
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace platform
