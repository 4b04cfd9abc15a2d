/*
 * Turns packet fragments into timed sub-picture images and hands them to a drawing callback.
 * spudec_assemble gathers one unit, then process_control runs its control sequences and queues an
 * spu_unit for each start of display. spudec_heartbeat acts as the clock: it takes due units off
 * the queue, and decode_unit expands them into the handle's grey and opacity planes, replacing the
 * previous image. The draw calls read those planes, or a scaled copy when the target size differs
 * from the source frame. All state sits in spudec_handle without locks, so calls on one handle
 * must not overlap.
 */
#include "player/engine/elm_sub/spudec.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Bounds both walks over the control chain, so offsets that loop among themselves end the parse
// instead of hanging it.
constexpr int kMaxSequences = 256;
constexpr int spu_aamode = 3;
constexpr float movie_scale = 1.0f;

// One display period, complete in itself: it carries a copy of the packet bytes because the handle
// reuses its packet buffer while this unit still waits in the queue.
struct spu_unit {
    std::vector<unsigned char> data;
    // end_pts is exclusive. UINT_MAX means that no end is known; a later stop command can still
    // fill it in while the unit is last in the queue.
    unsigned start_pts = 0, end_pts = UINT_MAX;
    unsigned palette[4] = {0, 0, 0, 0};
    unsigned alpha[4] = {0, 0, 0, 0};
    // stride is width rounded up to a multiple of 8, so a plane takes stride * height bytes.
    unsigned start_col = 0, start_row = 0, width = 0, height = 0, stride = 0;
    unsigned nibble[2] = {0, 0};  // field offsets, in nibbles
};

unsigned spu_be16(const unsigned char *p)
{
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

} // namespace

struct spudec_handle {
    std::deque<spu_unit> queue;
    // Set while control sequences are parsed: 0x00 raises it, 0x01 clears it. shows_now consults
    // it when forced_only is on.
    bool forced = false;
    std::vector<unsigned char> packet;
    // An offset of 0 means that the next fragment opens a new unit, whose size is read from its
    // first two bytes.
    unsigned packet_size = 0, packet_offset = 0;
    int packet_pts = 0;
    // Packed as Y << 16 | V << 8 | U, like custom_colors; decode_unit takes just the Y byte as
    // grey.
    unsigned global_palette[16] = {};
    bool auto_palette = true;
    unsigned font_start_level = 0;
    unsigned custom_colors[4] = {};
    bool custom_trans[4] = {};
    bool custom = false;
    bool forced_only = false;
    // Current image.
    unsigned start_pts = 0, end_pts = 0;
    int x = 0, y = 0, width = 0, height = 0, stride = 0;
    std::vector<unsigned char> image, aimage;
    // Zero in either one means that the source size is unknown, and drawing is then unscaled.
    unsigned orig_frame_width = 0, orig_frame_height = 0;
    // Scaled cache.
    unsigned scaled_frame_width = 0, scaled_frame_height = 0;
    int scaled_x = 0, scaled_y = 0, scaled_width = 0, scaled_height = 0, scaled_stride = 0;
    std::vector<unsigned char> scaled_image, scaled_aimage;
    bool spu_changed = false;
    unsigned now_pts = 0;
};

// Computes in full range, then squeezes luma into 16 to 235 while chroma keeps the full range.
// Fractions are cut off, not rounded. Black gives y 0, u 128 and v 128, hence 0x108080.
unsigned int vobsub_palette_to_yuv(unsigned int pal)
{
    const int r = (pal >> 16) & 0xff, g = (pal >> 8) & 0xff, b = pal & 0xff;
    auto clamp = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
    const int y = clamp(0.1494 * r + 0.6061 * g + 0.2445 * b);
    const int u = clamp(-0.08435 * r - 0.3422 * g + 0.4266 * b + 128);
    const int v = clamp(0.6066 * r - 0.4322 * g - 0.1744 * b + 128);
    const int ys = y * 219 / 255 + 16;
    return static_cast<unsigned>(ys << 16 | v << 8 | u);
}

// Rounds where the palette variant truncates, and scales chroma by 224 / 255 as well. Pure red
// 0xff0000 gives y 81, u 91 and v 240, hence 0x51f05b: u starts as -43.03, is rounded to -43,
// becomes -37 in integer arithmetic and then gains 128.
unsigned int vobsub_rgb_to_yuv(unsigned int rgb)
{
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    const int y = static_cast<int>(std::lround((0.299 * r + 0.587 * g + 0.114 * b) * 219.0 / 255.0 + 16));
    const int u = std::clamp(static_cast<int>(std::lround(-0.168736 * r - 0.331264 * g + 0.5 * b) * 224 / 255 + 128), 0, 255);
    const int v = std::clamp(static_cast<int>(std::lround(0.5 * r - 0.418688 * g - 0.081312 * b) * 224 / 255 + 128), 0, 255);
    return static_cast<unsigned>(std::clamp(y, 0, 255) << 16 | v << 8 | u);
}

namespace {

// Matches each line against the known prefixes and ignores lines that fit none or parse
// incompletely. When a key occurs twice the later line wins; forced subs can be switched on here
// but not off.
void parse_extradata(spudec_handle *h, const char *text, size_t len)
{
    // The copy supplies the terminating zero that sscanf needs, which the caller's text may lack.
    std::string all(text, len);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        unsigned w = 0, ht = 0;
        if (std::sscanf(line.c_str(), "size: %ux%u", &w, &ht) == 2) {
            h->orig_frame_width = w;
            h->orig_frame_height = ht;
        } else if (line.rfind("palette: ", 0) == 0) {
            unsigned p[16];
            // All 16 entries must parse before one is stored, so a short palette line leaves the
            // existing palette alone.
            if (std::sscanf(line.c_str() + 9, "%x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x", &p[0],
                            &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10], &p[11], &p[12],
                            &p[13], &p[14], &p[15]) == 16) {
                for (int i = 0; i < 16; ++i)
                    h->global_palette[i] = vobsub_palette_to_yuv(p[i]);
                h->auto_palette = false;
            }
        } else if (strncasecmp(line.c_str(), "forced subs: on", 15) == 0) {
            h->forced_only = true;
        } else if (line.rfind("custom colors: ON, tridx: ", 0) == 0) {
            unsigned tridx = 0, c[4];
            if (std::sscanf(line.c_str() + 26, "%x, colors: %x, %x, %x, %x", &tridx, &c[0], &c[1], &c[2], &c[3]) == 5) {
                for (int i = 0; i < 4; ++i) {
                    h->custom_colors[i] = vobsub_rgb_to_yuv(c[i]);
                    // tridx reads as four hex digits, one flag per colour from the left: 1000
                    // parses to 0x1000, whose bit 12 makes colour 0 transparent.
                    h->custom_trans[i] = (tridx >> (12 - 4 * i)) & 1;
                }
                h->custom = true;
            }
        }
    }
}

// Parses the control sequences of a whole unit and queues a unit for each
// sequence that starts display.
void process_control(spudec_handle *h, int pts100)
{
    const std::vector<unsigned char> &p = h->packet;
    const unsigned size = h->packet_size;
    if (size < 4)
        return;
    // Bytes 0 and 1 hold the unit size, bytes 2 and 3 the offset of the first control sequence. A
    // sequence opens with a 2-byte date and the 2-byte offset of its successor.
    const unsigned control_start = spu_be16(p.data() + 2);
    // The chain must end in a sequence that points to itself.
    unsigned off = control_start;
    bool chain_ok = false;
    // This pass proves that each header on the chain lies inside the packet, which is why the
    // second pass reads dates and offsets without checking. A broken chain queues nothing.
    for (int i = 0; i < kMaxSequences; ++i) {
        if (off + 4 > size)
            return;
        const unsigned next = spu_be16(p.data() + off + 2);
        if (next == off) {
            chain_ok = true;
            break;
        }
        off = next;
    }
    if (!chain_ok)
        return;
    // Carried from one sequence to the next, so a later start can reuse colours, area and offsets
    // set earlier.
    spu_unit cur;
    bool start_seen = false;
    off = control_start;
    for (int seq = 0; seq < kMaxSequences; ++seq) {
        const unsigned date = spu_be16(p.data() + off);
        const unsigned next = spu_be16(p.data() + off + 2);
        // Dates count steps of 1024 ticks: a date of 100 lies 102400 ticks, about 1.14 seconds,
        // after pts100.
        const unsigned seq_time = static_cast<unsigned>(pts100) + date * 1024;
        bool started = false, stopped = false;
        unsigned end_time = UINT_MAX;
        unsigned o = off + 4;
        bool done = false;
        while (!done && o < size) {
            const unsigned char cmd = p[o++];
            switch (cmd) {
            case 0x00:
                cur.start_pts = seq_time;
                h->forced = true;
                started = start_seen = true;
                break;
            case 0x01:
                cur.start_pts = seq_time;
                h->forced = false;
                started = start_seen = true;
                break;
            case 0x02:
                end_time = seq_time;
                stopped = true;
                break;
            case 0x03:
                if (o + 2 > size) {
                    done = true;
                    break;
                }
                cur.palette[0] = p[o] >> 4;
                cur.palette[1] = p[o] & 0xf;
                cur.palette[2] = p[o + 1] >> 4;
                cur.palette[3] = p[o + 1] & 0xf;
                o += 2;
                break;
            case 0x04: {
                if (o + 2 > size) {
                    done = true;
                    break;
                }
                const unsigned a[4] = {static_cast<unsigned>(p[o] >> 4), static_cast<unsigned>(p[o] & 0xf),
                                       static_cast<unsigned>(p[o + 1] >> 4), static_cast<unsigned>(p[o + 1] & 0xf)};
                // Once display has started, opacity can rise but not fall, so a fade-out does not
                // dim the values a later start would use: 0xf followed by 0x3 stays 0xf.
                for (int i = 0; i < 4; ++i)
                    cur.alpha[i] = start_seen ? std::max(a[i], cur.alpha[i]) : a[i];
                o += 2;
                break;
            }
            case 0x05: {
                if (o + 6 > size) {
                    done = true;
                    break;
                }
                // Four 12-bit coordinates packed into 6 bytes. Bytes 00 02 cf give x1 0 and x2
                // 719, and a width of 720 because both end columns count. An end before its start
                // yields 0 instead of wrapping around.
                const unsigned x1 = (p[o] << 4) | (p[o + 1] >> 4);
                const unsigned x2 = ((p[o + 1] & 0xf) << 8) | p[o + 2];
                const unsigned y1 = (p[o + 3] << 4) | (p[o + 4] >> 4);
                const unsigned y2 = ((p[o + 4] & 0xf) << 8) | p[o + 5];
                cur.width = x2 < x1 ? 0 : x2 - x1 + 1;
                cur.stride = (cur.width + 7) & ~7u;
                cur.height = y2 < y1 ? 0 : y2 - y1;
                cur.start_col = x1;
                cur.start_row = y1;
                o += 6;
                break;
            }
            case 0x06:
                if (o + 4 > size) {
                    done = true;
                    break;
                }
                // Byte offsets from the start of the packet, doubled because the run-length reader
                // counts nibbles. Index 0 serves even rows, index 1 odd rows.
                cur.nibble[0] = spu_be16(p.data() + o) * 2;
                cur.nibble[1] = spu_be16(p.data() + o + 2) * 2;
                o += 4;
                break;
            case 0xff:
            // The operand length depends on the command byte, so after an unknown one the next
            // command cannot be located.
            default:
                done = true;  // end of the sequence (or an unknown command)
                break;
            }
        }
        // Queued after the whole sequence has run, because the start command may precede the
        // colours, area and offsets it needs.
        if (started) {
            spu_unit u = cur;
            if (stopped) {
                u.end_pts = end_time;
            } else if (next != off && next + 4 <= size) {
                // Without a stop of its own the unit ends one tick before the following sequence.
                // With pts100 90000 and a next date of 100 that is 90000 + 102400 - 1 = 192399.
                u.end_pts = static_cast<unsigned>(pts100) + spu_be16(p.data() + next) * 1024 - 1;
            } else {
                u.end_pts = UINT_MAX;
            }
            u.data.assign(p.begin(), p.begin() + size);
            h->queue.push_back(std::move(u));
        } else if (stopped && !h->queue.empty() && h->queue.back().end_pts == UINT_MAX) {
            // Closes a unit left open, possibly one from an earlier packet. An end already derived
            // from the sequence dates is kept.
            h->queue.back().end_pts = end_time;
        }
        if (next == off)
            break;
        off = next;
    }
}

// Reads the high half of a byte first. Past the end it sets bad, returns 0 and leaves the cursor
// alone; bad is not cleared here, so several reads can be chained and tested once.
unsigned get_nibble(const spu_unit &u, unsigned &nibble, bool &bad)
{
    if (nibble / 2 >= u.data.size()) {
        bad = true;
        return 0;
    }
    const unsigned char b = u.data[nibble / 2];
    const unsigned v = (nibble & 1) ? (b & 0xf) : (b >> 4);
    ++nibble;
    return v;
}

// Replaces the current image: grey and opacity per colour are settled first, then the rows are
// expanded and cropped. When the data runs out decoding stops, and what is missing stays
// transparent because the planes begin as zeros.
void decode_unit(spudec_handle *h, const spu_unit &u)
{
    h->start_pts = u.start_pts;
    h->end_pts = u.end_pts;
    h->x = static_cast<int>(u.start_col);
    h->y = static_cast<int>(u.start_row);
    h->width = static_cast<int>(u.width);
    h->height = static_cast<int>(u.height);
    h->stride = static_cast<int>(u.stride);
    const size_t plane = static_cast<size_t>(u.stride) * u.height;
    h->image.assign(plane, 0);
    h->aimage.assign(plane, 0);
    // An empty area still counts as a change, since the former image is gone.
    if (plane == 0) {
        h->spu_changed = true;
        return;
    }
    // Grey and opacity of colours 0 to 3.
    unsigned cmap[4], alpha[4];
    // Without a palette, greys are spread over the distinct palette indices that have some
    // opacity. Three of them get 0, 120 and 240; four get 0, 80, 160 and 240. A lone one gets 128,
    // which also avoids a division by zero.
    if (h->auto_palette) {
        std::vector<unsigned> used;
        for (int i = 0; i < 4; ++i)
            if (u.alpha[i] != 0 && std::find(used.begin(), used.end(), u.palette[i]) == used.end())
                used.push_back(u.palette[i]);
        unsigned level[16] = {};
        for (size_t k = 0; k < used.size(); ++k)
            level[used[k]] = used.size() == 1 ? 128 : h->font_start_level + static_cast<unsigned>(k) * (240 / (used.size() - 1));
        for (int i = 0; i < 4; ++i)
            cmap[i] = level[u.palette[i]];
    } else {
        for (int i = 0; i < 4; ++i)
            cmap[i] = (h->global_palette[u.palette[i]] >> 16) & 0xff;
    }
    for (int i = 0; i < 4; ++i) {
        // Stretches 0 to 15 onto 0 to 255, as 15 * 17 = 255.
        alpha[i] = u.alpha[i] * 17;
        if (h->custom) {
            cmap[i] = (h->custom_colors[i] >> 16) & 0xff;
            if (h->custom_trans[i])
                alpha[i] = 0;
        }
    }
    // The picture is interlaced: even and odd rows come from separate streams, each with its own
    // cursor.
    unsigned nib[2] = {u.nibble[0], u.nibble[1]};
    bool bad = false;
    for (unsigned row = 0; row < u.height && !bad; ++row) {
        unsigned &n = nib[row & 1];
        unsigned col = 0;
        while (col < u.width && !bad) {
            // A code takes one to four nibbles, and its leading zero bits tell how many. The two
            // lowest bits are the colour, the rest the run length. Nibble 0xb is complete and
            // means length 2, colour bits 3. Nibble 0x1 needs another: 0x1e means length 7, colour
            // bits 2.
            unsigned code = get_nibble(u, n, bad);
            if (code < 0x4) {
                code = code << 4 | get_nibble(u, n, bad);
                if (code < 0x10) {
                    code = code << 4 | get_nibble(u, n, bad);
                    if (code < 0x40)
                        code = code << 4 | get_nibble(u, n, bad);
                }
            }
            if (bad)
                break;
            // Colour bits count from the opposite end to the arrays, where the highest nibble
            // landed in entry 0.
            const unsigned color = 3 - (code & 3);
            // Length 0 means fill to the end of the row. Longer runs are cut there too, which
            // keeps the writes inside the plane.
            unsigned len = code >> 2;
            if (len == 0 || col + len > u.width)
                len = u.width - col;
            const unsigned a = alpha[color];
            // Grey is held at or below opacity, a bound that scale_image keeps as well.
            const unsigned char grey = static_cast<unsigned char>(std::min(cmap[color], a));
            // Full opacity 255 is stored as 1 and 17 as 239, while 0 is reserved for transparent.
            const unsigned char op = static_cast<unsigned char>(a == 0 ? 0 : (256 - a) & 0xff);
            for (unsigned i = 0; i < len; ++i) {
                h->image[row * u.stride + col + i] = a == 0 ? 0 : grey;
                h->aimage[row * u.stride + col + i] = op;
            }
            col += len;
        }
        if (n & 1)
            ++n;  // each line starts on a byte
    }
    // Crop rows that are wholly transparent at the top and the bottom.
    auto row_empty = [&](int r) {
        for (int c = 0; c < h->stride; ++c)
            if (h->aimage[static_cast<size_t>(r) * h->stride + c] != 0)
                return false;
        return true;
    };
    int top = 0, bottom = h->height;
    while (top < bottom && row_empty(top))
        ++top;
    while (bottom > top && row_empty(bottom - 1))
        --bottom;
    if (top > 0 || bottom < h->height) {
        const size_t from = static_cast<size_t>(top) * h->stride, count = static_cast<size_t>(bottom - top) * h->stride;
        h->image = std::vector<unsigned char>(h->image.begin() + from, h->image.begin() + from + count);
        h->aimage = std::vector<unsigned char>(h->aimage.begin() + from, h->aimage.begin() + from + count);
        // y moves down so that the remaining rows keep their place on screen. A wholly transparent
        // image ends with height 0, which the visibility tests treat as nothing to show.
        h->y += top;
        h->height = bottom - top;
    }
    h->spu_changed = true;
}

// Fills the scaled planes. Both source frame dimensions are divisors and must be nonzero, which
// spudec_draw_scaled checks first. The result is reused until the target size changes or
// spudec_heartbeat empties it after decoding a unit.
void scale_image(spudec_handle *h, unsigned dxs, unsigned dys)
{
    if (!h->scaled_image.empty() && h->scaled_frame_width == dxs && h->scaled_frame_height == dys)
        return;
    // Factors count in steps of 1/256. A 720 by 576 source and dxs 1440 give scalex 512 and scaley
    // 460, so x 100 lands on 200 and y 100 on 179. The vertical factor follows from dxs, not dys.
    // spudec_calc_bbox repeats both formulas, so they have to change together.
    const unsigned scalex = 256 * dxs / h->orig_frame_width;
    const unsigned scaley = static_cast<unsigned>(movie_scale * 256 * dxs * 23 / (32 * h->orig_frame_height));
    h->scaled_frame_width = dxs;
    h->scaled_frame_height = dys;
    h->scaled_x = static_cast<int>(h->x * scalex / 256);
    h->scaled_y = static_cast<int>(h->y * scaley / 256);
    h->scaled_width = static_cast<int>(h->width * scalex / 256);
    h->scaled_height = static_cast<int>(h->height * scaley / 256);
    h->scaled_stride = (h->scaled_width + 7) & ~7;
    const size_t plane = static_cast<size_t>(h->scaled_stride) * h->scaled_height;
    h->scaled_image.assign(plane, 0);
    h->scaled_aimage.assign(plane, 0);
    if (plane == 0 || h->width == 0 || h->height == 0)
        return;
    // Bilinear (method 3): 16.16 source positions per axis; each neighbour's
    // grey weighs by its opacity.
    std::vector<uint32_t> xs(static_cast<size_t>(h->scaled_width)), ys(static_cast<size_t>(h->scaled_height));
    // Computed in 64 bits because i << 16 times the width can exceed 32. Scaling width 3 to 6 puts
    // target column 1 at 32768, halfway between source columns 0 and 1.
    for (int i = 0; i < h->scaled_width; ++i)
        xs[i] = static_cast<uint32_t>((static_cast<uint64_t>(i) << 16) * static_cast<unsigned>(h->width) /
                                      static_cast<unsigned>(h->scaled_width));
    for (int i = 0; i < h->scaled_height; ++i)
        ys[i] = static_cast<uint32_t>((static_cast<uint64_t>(i) << 16) * static_cast<unsigned>(h->height) /
                                      static_cast<unsigned>(h->scaled_height));
    auto opacity = [](unsigned char o) { return o == 0 ? 0u : static_cast<unsigned>((256 - o) & 0xff) == 0 ? 256u : (256u - o) & 0xff; };
    (void)spu_aamode;
    for (int ty = 0; ty < h->scaled_height; ++ty) {
        const int sy = static_cast<int>(ys[ty] >> 16);
        const unsigned fy = ys[ty] & 0xffff;
        // The last row has no neighbour below and stands in for it; the last column is handled
        // likewise.
        const int sy1 = std::min(sy + 1, h->height - 1);
        for (int tx = 0; tx < h->scaled_width; ++tx) {
            const int sx = static_cast<int>(xs[tx] >> 16);
            const unsigned fx = xs[tx] & 0xffff;
            const int sx1 = std::min(sx + 1, h->width - 1);
            const int px[4] = {sx, sx1, sx, sx1};
            const int py[4] = {sy, sy, sy1, sy1};
            const double w[4] = {(65536.0 - fx) * (65536.0 - fy), static_cast<double>(fx) * (65536.0 - fy),
                                 (65536.0 - fx) * fy, static_cast<double>(fx) * fy};
            double a = 0, g = 0;
            for (int k = 0; k < 4; ++k) {
                const size_t at = static_cast<size_t>(py[k]) * h->stride + px[k];
                // The four weights sum to 65536 * 65536, so this makes them add up to 1.
                const double wk = w[k] / (65536.0 * 65536.0);
                const double ak = std::min(255u, opacity(h->aimage[at]));
                a += wk * ak;
                g += wk * h->image[at] * ak / 255.0;
            }
            const unsigned ai = static_cast<unsigned>(std::lround(a));
            // Grey and opacity are rounded separately, so the cap restores the bound between them.
            const unsigned gi = std::min(static_cast<unsigned>(std::lround(g)), ai);
            const size_t to = static_cast<size_t>(ty) * h->scaled_stride + tx;
            h->scaled_aimage[to] = static_cast<unsigned char>(ai == 0 ? 0 : (256 - ai) & 0xff);
            h->scaled_image[to] = static_cast<unsigned char>(gi);
        }
    }
}

// The end tick itself is no longer shown. spudec_visible makes the same time test but leaves out
// the forced filter.
bool shows_now(const spudec_handle *h)
{
    if (h->now_pts < h->start_pts || h->now_pts >= h->end_pts || h->height <= 0)
        return false;
    return !(h->forced_only && !h->forced);
}

} // namespace

// Later sources override earlier ones: the palette argument, then a palette line, then a blob of
// exactly 64 bytes. A size line likewise replaces the frame arguments. The caller owns the handle
// and releases it with spudec_free.
spudec_handle *spudec_new_scaled(const unsigned int *palette, unsigned frame_width, unsigned frame_height,
                                 const char *extradata, size_t extradata_len)
{
    auto *h = new spudec_handle;
    if (palette != nullptr) {
        std::memcpy(h->global_palette, palette, sizeof h->global_palette);
        h->auto_palette = false;
    }
    h->orig_frame_width = frame_width;
    h->orig_frame_height = frame_height;
    if (extradata != nullptr && extradata_len > 0)
        parse_extradata(h, extradata, extradata_len);
    // A binary palette of 64 bytes: 16 big-endian entries.
    if (extradata != nullptr && extradata_len == 64) {
        const auto *b = reinterpret_cast<const unsigned char *>(extradata);
        for (int i = 0; i < 16; ++i)
            h->global_palette[i] = static_cast<unsigned>(b[4 * i] << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3]);
        h->auto_palette = false;
    }
    // Sizes up to 720 by 576 are widened to a full DVD frame: 352 by 240 becomes 720 by 480, 352
    // by 288 becomes 720 by 576. This has to follow the text parse, which may have set the size.
    if (h->orig_frame_width > 0 && h->orig_frame_height > 0 && h->orig_frame_width <= 720 &&
        h->orig_frame_height <= 576) {
        h->orig_frame_width = 720;
        h->orig_frame_height = (h->orig_frame_height == 480 || h->orig_frame_height == 240) ? 480 : 576;
    }
    return h;
}

spudec_handle *spudec_new(const unsigned int *palette)
{
    return spudec_new_scaled(palette, 0, 0, nullptr, 0);
}

void spudec_free(spudec_handle *h)
{
    delete h;
}

// Collects fragments and parses the unit as soon as it is complete. Time counts from the first
// fragment's pts100; that of later fragments is ignored.
void spudec_assemble(spudec_handle *h, const unsigned char *packet, unsigned len, int pts100)
{
    if (h == nullptr || packet == nullptr || len < 2)
        return;
    if (h->packet_offset == 0) {
        const unsigned size = spu_be16(packet);
        if (len > size || size < 4)
            return;  // a first fragment longer than its unit
        h->packet_size = size;
        h->packet.assign(size, 0);
        h->packet_pts = pts100;
    }
    if (h->packet_offset + len > h->packet_size) {
        h->packet_offset = h->packet_size = 0;  // overflow: the assembly is dropped
        return;
    }
    std::memcpy(h->packet.data() + h->packet_offset, packet, len);
    h->packet_offset += len;
    // One missing byte counts as complete and reads as the zero it was filled with. A unit of 2049
    // bytes is parsed after 2048, and a last fragment of 1 byte is then turned away by the length
    // check at the top.
    if (h->packet_offset + 1 >= h->packet_size) {
        process_control(h, h->packet_pts);
        h->packet_offset = h->packet_size = 0;
    }
}

// Nothing appears until this is called with the playback time. Due units are decoded in turn, so
// after a jump ahead the last due one remains. The queue is tested from the front, so a unit with
// a later start holds back those behind it.
void spudec_heartbeat(spudec_handle *h, unsigned pts100)
{
    if (h == nullptr)
        return;
    h->now_pts = pts100;
    while (!h->queue.empty() && h->queue.front().start_pts <= pts100) {
        spu_unit u = std::move(h->queue.front());
        h->queue.pop_front();
        decode_unit(h, u);
        h->scaled_image.clear();
        h->scaled_frame_width = h->scaled_frame_height = 0;
    }
}

// Also true while the current image has not reached its end, even if a draw call has already shown
// it.
bool spudec_changed(spudec_handle *h)
{
    return h != nullptr && (h->spu_changed || h->now_pts < h->end_pts);
}

bool spudec_visible(spudec_handle *h)
{
    return h != nullptr && h->now_pts >= h->start_pts && h->now_pts < h->end_pts && h->height > 0;
}

// Palette, frame size and decoded planes survive. Zeroing both times is enough to hide the image,
// since no time lies before an end of 0.
void spudec_reset(spudec_handle *h)
{
    if (h == nullptr)
        return;
    h->queue.clear();
    h->start_pts = h->end_pts = 0;
    h->packet_offset = h->packet_size = 0;
    h->now_pts = 0;
}

// The callback gets pointers into the handle's own planes, which hold until the next decode or
// spudec_free.
void spudec_draw(void *info, spudec_handle *h, spu_draw_func draw)
{
    if (h == nullptr || draw == nullptr || !shows_now(h))
        return;
    draw(info, h->x, h->y, h->width, h->height, h->image.data(), h->aimage.data(), h->stride);
    h->spu_changed = false;
}

void spudec_draw_scaled(void *info, spudec_handle *h, unsigned dxs, unsigned dys, spu_draw_func draw)
{
    if (h == nullptr || draw == nullptr || !shows_now(h))
        return;
    if (h->orig_frame_width == 0 || h->orig_frame_height == 0 ||
        (h->orig_frame_width == dxs && h->orig_frame_height == dys)) {
        spudec_draw(info, h, draw);
        return;
    }
    scale_image(h, dxs, dys);
    // A small target can round a side down to 0. The callback is then skipped, but the change
    // still counts as handled.
    if (h->scaled_height > 0 && h->scaled_width > 0)
        draw(info, h->scaled_x, h->scaled_y, h->scaled_width, h->scaled_height, h->scaled_image.data(),
             h->scaled_aimage.data(), h->scaled_stride);
    h->spu_changed = false;
}

// Uses the current image whether or not it is visible. With x 100, width 200 and scalex 512,
// bbox[0] is 200 and bbox[1] is 600.
void spudec_calc_bbox(spudec_handle *h, unsigned dxs, unsigned dys, unsigned *bbox)
{
    if (h == nullptr || bbox == nullptr)
        return;
    if (h->orig_frame_width == 0 || h->orig_frame_height == 0 ||
        (h->orig_frame_width == dxs && h->orig_frame_height == dys)) {
        bbox[0] = static_cast<unsigned>(h->x);
        bbox[1] = static_cast<unsigned>(h->x + h->width);
        bbox[2] = static_cast<unsigned>(h->y);
        bbox[3] = static_cast<unsigned>(h->y + h->height);
        return;
    }
    const unsigned scalex = 256 * dxs / h->orig_frame_width;
    const unsigned scaley = static_cast<unsigned>(movie_scale * 256 * dxs * 23 / (32 * h->orig_frame_height));
    bbox[0] = h->x * scalex / 256;
    bbox[1] = bbox[0] + h->width * scalex / 256;
    bbox[2] = h->y * scaley / 256;
    bbox[3] = bbox[2] + h->height * scaley / 256;
}

// A null handle gives a zeroed record. The plane pointers are borrowed and lapse with the next
// decode or spudec_free.
spudec_image_info spudec_get_image(spudec_handle *h)
{
    spudec_image_info i{};
    if (h == nullptr)
        return i;
    i.start_pts = h->start_pts;
    i.end_pts = h->end_pts;
    i.x = h->x;
    i.y = h->y;
    i.width = h->width;
    i.height = h->height;
    i.stride = h->stride;
    i.image = h->image.data();
    i.aimage = h->aimage.data();
    i.forced = h->forced;
    i.queued = static_cast<int>(h->queue.size());
    i.orig_width = h->orig_frame_width;
    i.orig_height = h->orig_frame_height;
    return i;
}
