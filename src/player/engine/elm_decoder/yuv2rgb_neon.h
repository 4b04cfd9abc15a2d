// YUV 4:2:0 (planar, or NV12 with U first) to 32-bit RGBA converters in the
// scaler's converter form, used in place of the scaler for a conversion to
// RGBA of the picture's own size. BT.601 video range in 7-bit fixed point,
// 16-bit lanes, 8 pixels at a time: whole groups of 8 only, the rest of a
// row is left as it was; alpha is always 255.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// What a converter needs of the scaler's context.
struct rgb_convert_context {
    AVPixelFormat src_format;
    int dst_w;
    int dst_h;
};

// Source plane pointers at the slice's first row, the strides, the slice's
// first row and height, the destination planes (written from that row on)
// and strides; answers the slice height.
typedef int (*rgb_converter)(rgb_convert_context *c, const uint8_t *const src[], int src_stride[], int slice_y,
                             int slice_h, uint8_t *const dst[], const int dst_stride[]);

int yuv2rgb_c_32_neon(int width, const uint8_t *const src[], int src_stride[], int slice_y, int slice_h,
                      uint8_t *const dst[], const int dst_stride[]);
int nv122rgb_c_32_neon(int width, const uint8_t *const src[], int src_stride[], int slice_y, int slice_h,
                       uint8_t *const dst[], const int dst_stride[]);

// 4:2:2 input is converted with every other chroma row (its chroma strides
// are doubled for the call and restored afterwards).
int yuv2rgb_c_32_neon_c_wrapper(rgb_convert_context *c, const uint8_t *const src[], int src_stride[], int slice_y,
                                int slice_h, uint8_t *const dst[], const int dst_stride[]);
int nv122rgb_c_32_neon_c_wrapper(rgb_convert_context *c, const uint8_t *const src[], int src_stride[], int slice_y,
                                 int slice_h, uint8_t *const dst[], const int dst_stride[]);

// The converter for an unscaled conversion, or null where the scaler
// serves: planar YUV420P or YUV422P (not YUVA420P) or NV12 to RGBA (NV12
// also to BGRA: the same bytes are asked of the caller), same size, even
// height, without the accurate-rounding flag.
rgb_converter elm_rgba_converter_for(AVPixelFormat src, AVPixelFormat dst, int src_w, int src_h, int dst_w, int dst_h,
                                     int sws_flags);

// The converters use 256-bit lanes where the processor has them (the same
// results); 0 keeps them to 128-bit lanes (for the tests of that path).
void elm_rgba_converter_allow_avx2(int allowed);

// One pixel of the arithmetic (for the tests' reference and odd callers).
void elm_yuv_to_rgba_pixel(uint8_t y, uint8_t u, uint8_t v, uint8_t out[4]);
