// DVD sub-picture decoder: assembles sub-picture units from packet
// fragments, runs their control sequences, decodes the current unit's
// run-length image into a grey plane and an opacity plane, and draws it,
// scaled to a target size, through a drawing callback. Times are 90 kHz
// ticks.
#pragma once

#include <cstddef>
#include <cstdint>

// Drawing callback: info, x, y, width, height, grey plane, opacity plane
// (0 transparent, (256 - a) mod 256 for opacity a), stride.
typedef void (*spu_draw_func)(void *info, int x, int y, int w, int h, const unsigned char *src,
                              const unsigned char *srca, int stride);

struct spudec_handle;

// palette: 16 YUV entries or null (auto palette, grey levels); frame size
// of the source (0 when unknown); the index text scanned for "size:",
// "palette:", "forced subs:" and "custom colors:".
spudec_handle *spudec_new_scaled(const unsigned int *palette, unsigned frame_width, unsigned frame_height,
                                 const char *extradata, size_t extradata_len);
spudec_handle *spudec_new(const unsigned int *palette);
void spudec_free(spudec_handle *h);
void spudec_assemble(spudec_handle *h, const unsigned char *packet, unsigned len, int pts100);
void spudec_heartbeat(spudec_handle *h, unsigned pts100);
bool spudec_changed(spudec_handle *h);
bool spudec_visible(spudec_handle *h);
void spudec_reset(spudec_handle *h);
void spudec_draw(void *info, spudec_handle *h, spu_draw_func draw);
void spudec_draw_scaled(void *info, spudec_handle *h, unsigned dxs, unsigned dys, spu_draw_func draw);
// Box of what spudec_draw_scaled would draw: x0, x1, y0, y1.
void spudec_calc_bbox(spudec_handle *h, unsigned dxs, unsigned dys, unsigned *bbox);

unsigned int vobsub_palette_to_yuv(unsigned int pal);
unsigned int vobsub_rgb_to_yuv(unsigned int rgb);

// What the tests look at.
struct spudec_image_info {
    unsigned start_pts, end_pts;
    int x, y, width, height, stride;
    const unsigned char *image;
    const unsigned char *aimage;
    bool forced;
    int queued;
    unsigned orig_width, orig_height;
};
spudec_image_info spudec_get_image(spudec_handle *h);
