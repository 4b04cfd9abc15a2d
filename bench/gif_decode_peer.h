/* The peer of gif_decode_bench: giflib's DGifSlurp, then every frame
 * composed on one canvas by its disposal (0 and 1 keep, 2 clears the frame's
 * area to transparent, 3 puts the canvas back), one premultiplied ARGB32
 * picture kept per frame: the work the GIF view does, written plainly in C. */
#ifndef GIF_DECODE_PEER_H
#define GIF_DECODE_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct gif_peer_pictures {
    int width, height, count;
    uint32_t **pictures;
};

/* 0 on success; the pictures are freed with gif_peer_free. */
int gif_peer_decode(const uint8_t *data, size_t size, struct gif_peer_pictures *out);
void gif_peer_free(struct gif_peer_pictures *p);

#ifdef __cplusplus
}
#endif

#endif
