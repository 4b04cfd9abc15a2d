// The picture decoders behind Image: content-sniffed PNG (libpng), JPEG
// (libjpeg-turbo) and the first frame of a GIF (giflib), each into a new
// premultiplied ARGB32 cairo surface. nullptr when the bytes do not decode.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

// Pictures larger than this (pixels) are refused rather than allocated.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
inline constexpr int kMaxImageSide = 32767; // the pixel surfaces' own limit

enum class ImageFormat { Unknown, Png, Jpeg, Gif };
ImageFormat sniffImageFormat(const uint8_t *data, size_t size);

cairo_surface_t *decodeImage(const uint8_t *data, size_t size);
cairo_surface_t *decodePng(const uint8_t *data, size_t size);
cairo_surface_t *decodeJpeg(const uint8_t *data, size_t size);
cairo_surface_t *decodeGif(const uint8_t *data, size_t size);

} // namespace platform
