/*
 * Decodes a whole GIF held in memory with giflib and composes its frames into full-canvas 32-bit
 * pictures. DGifSlurp pulls the bytes through the read callback, then one canvas is carried from
 * frame to frame, each frame's disposal applied only after its picture is copied. The caller owns
 * the pictures until it passes them to gif_peer_free.
 */
#include "gif_decode_peer.h"

#include <gif_lib.h>
#include <stdlib.h>
#include <string.h>

struct source {
    const uint8_t *data;
    size_t size, pos;
};

/* Gives fewer bytes than asked near the end and 0 once there; pos never passes size, so the
   subtraction cannot wrap. */
static int read_memory(GifFileType *gif, GifByteType *into, int len) {
    struct source *s = (struct source *)gif->UserData;
    size_t n = s->size - s->pos;
    if (n > (size_t)len) n = (size_t)len;
    memcpy(into, s->data + s->pos, n);
    s->pos += n;
    return (int)n;
}

int gif_peer_decode(const uint8_t *data, size_t size, struct gif_peer_pictures *out) {
    struct source src = {data, size, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&src, read_memory, &error);
    if (!gif) return -1;
    /* Failure returns before out is written, so a caller that frees regardless must zero it first. */
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount == 0) {
        DGifCloseFile(gif, &error);
        return -1;
    }
    const int W = gif->SWidth, H = gif->SHeight;
    const size_t bytes = (size_t)W * (size_t)H * 4;
    uint32_t *canvas = calloc((size_t)W * (size_t)H, 4);
    uint32_t *saved = malloc(bytes);
    out->width = W;
    out->height = H;
    out->count = 0;
    out->pictures = calloc((size_t)gif->ImageCount, sizeof(uint32_t *));
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage *img = &gif->SavedImages[i];
        const GifImageDesc *d = &img->ImageDesc;
        const ColorMapObject *map = d->ColorMap ? d->ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        if (!map) continue;
        uint32_t colours[256];
        /* Packed as 0xAARRGGBB: pure red becomes 0xFFFF0000. */
        for (int c = 0; c < 256; ++c)
            colours[c] = c < map->ColorCount ? 0xFF000000u | ((uint32_t)map->Colors[c].Red << 16) |
                                                   ((uint32_t)map->Colors[c].Green << 8) | map->Colors[c].Blue
                                             : 0;
        /* Must precede drawing, since disposal puts this canvas back. */
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) memcpy(saved, canvas, bytes);
        const int x0 = d->Left, y0 = d->Top;
        /* Clipped to the canvas: Left 600 and Width 512 on a 1024 canvas draw 424 columns, while
           source rows still step by 512. */
        const int x1 = d->Left + d->Width > W ? W : d->Left + d->Width;
        const int y1 = d->Top + d->Height > H ? H : d->Top + d->Height;
        for (int y = y0; y < y1; ++y) {
            const GifByteType *in = img->RasterBits + (size_t)(y - y0) * (size_t)d->Width;
            uint32_t *row = canvas + (size_t)y * (size_t)W;
            for (int x = x0; x < x1; ++x) {
                const int index = in[x - x0];
                /* Skipped pixels keep what earlier frames left. */
                if (index != gcb.TransparentColor && index < map->ColorCount) row[x] = colours[index];
            }
        }
        uint32_t *picture = malloc(bytes);
        memcpy(picture, canvas, bytes);
        out->pictures[out->count++] = picture;
        /* Clears to transparent zero, not the GIF's background colour. */
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = y0; y < y1; ++y) memset(canvas + (size_t)y * (size_t)W + x0, 0, (size_t)(x1 - x0) * 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            memcpy(canvas, saved, bytes);
        }
    }
    free(saved);
    free(canvas);
    DGifCloseFile(gif, &error);
    return 0;
}

void gif_peer_free(struct gif_peer_pictures *p) {
    for (int i = 0; i < p->count; ++i) free(p->pictures[i]);
    free(p->pictures);
    /* A repeated call then frees nothing. */
    p->pictures = NULL;
    p->count = 0;
}
