// Arbitrary bytes as a VobSub index, as a program stream against a fixed
// index, and as sub-picture fragments fed to the decoder with its
// heartbeat, drawing and box at a scaled size.
#include <cstdint>
#include <string>

#include "player/engine/elm_sub/spudec.h"
#include "player/engine/elm_sub/vobsub.h"

namespace {

void ignore_draw(void *, int, int, int, int, const unsigned char *, const unsigned char *, int) {}

const char kIndex[] = "size: 720x576\npalette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, 000000, 000000, "
                      "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000\nlangidx: 0\n"
                      "id: en, index: 0\ntimestamp: 00:00:00:000, filepos: 000000000\n"
                      "timestamp: 00:00:01:000, filepos: 000000800\nid: de, index: 1\n"
                      "timestamp: 00:00:00:500, filepos: 000000000\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The index parser.
    {
        vobsub_t vob;
        vobsub_parse_index(&vob, std::string(reinterpret_cast<const char *>(data), size));
        spudec_handle *spu = spudec_new_scaled(nullptr, vob.orig_frame_width, vob.orig_frame_height,
                                               vob.idx_text.c_str(), vob.idx_text.size());
        spudec_free(spu);
    }
    // The program stream against a fixed index, then every packet through
    // the decoder.
    vobsub_t vob;
    vobsub_parse_index(&vob, kIndex);
    vobsub_parse_program_stream(&vob, data, size);
    vobsub_parse_ifo(&vob, data, size);
    spudec_handle *spu = spudec_new_scaled(nullptr, 720, 576, kIndex, sizeof kIndex - 1);
    for (const vobsub_track &t : vob.tracks)
        for (const vobsub_packet &p : t.packets)
            if (!p.data.empty())
                spudec_assemble(spu, p.data.data(), static_cast<unsigned>(p.data.size()), static_cast<int>(p.pts100 & 0xFFFFFF));
    // The bytes as fragments of units, in two pieces.
    const unsigned half = static_cast<unsigned>(size / 2);
    spudec_assemble(spu, data, half, 0);
    spudec_assemble(spu, data + half, static_cast<unsigned>(size - half), 0);
    for (unsigned now : {0u, 90000u, 1u << 24, 0xFFFFFFF0u}) {
        spudec_heartbeat(spu, now);
        spudec_draw_scaled(nullptr, spu, 1280, 720, ignore_draw);
        spudec_draw_scaled(nullptr, spu, 720, 576, ignore_draw);
        unsigned box[4];
        spudec_calc_bbox(spu, 1280, 720, box);
    }
    spudec_free(spu);
    return 0;
}
