// VobSub reader: the ".idx" index (tracks, languages, delay, origin, packet
// times and positions), the ".sub" MPEG program stream whose private-stream
// packets carry the sub-pictures, and the optional ".ifo" palette and frame
// size. Packets are handed out by play time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct spudec_handle;

struct vobsub_packet {
    unsigned pts100;  // 90 kHz ticks; UINT_MAX when unknown
    int64_t filepos;
    std::vector<unsigned char> data;
};

struct vobsub_track {
    std::string id;  // language letters
    std::vector<vobsub_packet> packets;
    unsigned current_index = 0;
};

struct vobsub_t {
    std::vector<vobsub_track> tracks;
    int current_track = -1;  // while parsing the index
    int usable_tracks = 0;
    unsigned palette[16] = {};
    bool have_palette = false;
    unsigned orig_frame_width = 0, orig_frame_height = 0;
    unsigned origin_x = 0, origin_y = 0;
    int delay = 0;  // ms
    std::string idx_text;
    int preferred_id = -1;
};

// The preferred track (-1 = the index's "langidx:").
extern int vobsub_id;

// Opens stem.idx / stem.sub (and stem.ifo when ifo is not null); creates the
// decoder into *spu when spu is not null. Null when the index cannot be
// read and force is 0.
vobsub_t *vobsub_open(const char *stem, const char *ifo, int force, spudec_handle **spu);
// The same open as if no track were chosen yet, leaving vobsub_id alone (a
// pair read beside the one shown): the track it picks is preferred_id.
vobsub_t *vobsub_open_apart(const char *stem, const char *ifo, int force, spudec_handle **spu);
void vobsub_close(vobsub_t *vob);
int vobsub_set_from_lang(vobsub_t *vob, const char *langs);
// The next packet due at pts seconds: its length (data and timestamp set),
// or -1.
int vobsub_get_packet(vobsub_t *vob, float pts, const unsigned char **data, int *timestamp);
void vobsub_seek(vobsub_t *vob, float pts);

// Parsing pieces, also used by the fuzz targets.
void vobsub_parse_index(vobsub_t *vob, const std::string &text);
void vobsub_parse_program_stream(vobsub_t *vob, const unsigned char *data, size_t size);
bool vobsub_parse_ifo(vobsub_t *vob, const unsigned char *data, size_t size);
