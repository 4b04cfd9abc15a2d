// A small library of MP4 (ISO base media) boxes for one H.264 video track:
// one record per box with its version, flags and fields, an init that makes
// a record with the defaults the segment writer uses, an exit that frees a
// record with its children and arrays, and a write that puts the box's
// payload at a position of a buffer and answers the position after it.
// Every number is written big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct mvhd_box {
    uint8_t version;
    uint32_t flags;
    uint32_t creation_time;  // seconds since 1904-01-01
    uint32_t modification_time;
    uint32_t timescale;
    uint32_t duration;
    uint32_t rate;
    uint16_t volume;
    uint32_t matrix[9];
    uint32_t next_track_id;
};

struct tkhd_box {
    uint8_t version;
    uint32_t flags;
    uint32_t creation_time;
    uint32_t modification_time;
    uint32_t track_id;
    uint32_t duration;
    uint16_t layer;
    uint16_t alternate_group;
    uint16_t volume;
    uint32_t matrix[9];
    uint32_t width;  // 16.16 fixed point
    uint32_t height;
};

struct mdhd_box {
    uint8_t version;
    uint32_t flags;
    uint32_t creation_time;
    uint32_t modification_time;
    uint32_t timescale;
    uint32_t duration;
    uint16_t language;
};

struct hdlr_box {
    uint8_t version;
    uint32_t flags;
    char handler_type[4];
    const char *name;  // written with its terminating zero
};

struct vmhd_box {
    uint8_t version;
    uint32_t flags;
    uint16_t graphics_mode;
    uint16_t opcolor[3];
};

struct dref_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t url_flags;  // 1: the media is in this file
};

struct dinf_box {
    dref_box *dref;
};

struct avcc_box {
    uint8_t *record;  // the decoder configuration record, owned
    uint32_t length;
};

struct sample_entry {
    uint16_t data_reference_index;
};

struct video_sample_entry {
    sample_entry base;
    uint16_t width;
    uint16_t height;
    uint32_t horizresolution;
    uint32_t vertresolution;
    uint16_t frame_count;
    uint8_t compressorname[32];
    uint16_t depth;
    avcc_box *avcc;
};

struct stsd_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    video_sample_entry *entry;
};

// Time-to-sample and composition-offset tables: (count, value) pairs.
struct stts_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t capacity;
    uint32_t (*entries)[2];
};

struct ctts_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t capacity;
    uint32_t (*entries)[2];
};

struct stss_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t capacity;
    uint32_t *sample_numbers;
};

struct stsc_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
};

struct stsz_box {
    uint8_t version;
    uint32_t flags;
    uint32_t sample_size;
    uint32_t sample_count;
    uint32_t capacity;
    uint32_t *sizes;
};

struct stco_box {
    uint8_t version;
    uint32_t flags;
    uint32_t entry_count;
    uint32_t capacity;
    uint32_t *offsets;
};

struct stbl_box {
    stsd_box *stsd;
    stts_box *stts;
    stss_box *stss;
    ctts_box *ctts;
    stsc_box *stsc;
    stsz_box *stsz;
    stco_box *stco;
};

struct minf_box {
    vmhd_box *vmhd;
    dinf_box *dinf;
    stbl_box *stbl;
};

struct mdia_box {
    mdhd_box *mdhd;
    hdlr_box *hdlr;
    minf_box *minf;
};

struct trak_box {
    tkhd_box *tkhd;
    mdia_box *mdia;
};

struct moov_box {
    mvhd_box *mvhd;
    trak_box *trak;
};

// Records with the writer's defaults (zero-filled otherwise); null when
// memory runs out. The table inits allocate their arrays for capacity
// samples.
moov_box *moov_init();
trak_box *trak_init();
mvhd_box *mvhd_init();
tkhd_box *tkhd_init();
mdia_box *mdia_init();
mdhd_box *mdhd_init();
hdlr_box *hdlr_init();
minf_box *minf_init();
vmhd_box *vmhd_init();
dinf_box *dinf_init();
dref_box *dref_init();
stbl_box *stbl_init();
stsd_box *stsd_init();
sample_entry *sample_entry_init();
video_sample_entry *video_sample_entry_init();
avcc_box *avcc_init(const uint8_t *record, uint32_t length);
stts_box *stts_init(uint32_t capacity);
stss_box *stss_init(uint32_t capacity);
stsc_box *stsc_init();
stsz_box *stsz_init(uint32_t capacity);
stco_box *stco_init(uint32_t capacity);
ctts_box *ctts_init(uint32_t capacity);

// Free a record, its children and its arrays (null is fine).
void moov_exit(moov_box *b);
void trak_exit(trak_box *b);
void mdia_exit(mdia_box *b);
void minf_exit(minf_box *b);
void dinf_exit(dinf_box *b);
void stbl_exit(stbl_box *b);
void stsd_exit(stsd_box *b);
void video_sample_entry_exit(video_sample_entry *b);
void avcc_exit(avcc_box *b);
void stts_exit(stts_box *b);
void stss_exit(stss_box *b);
void ctts_exit(ctts_box *b);
void stsz_exit(stsz_box *b);
void stco_exit(stco_box *b);

// Payload writers: each writes its box's payload at buf + pos (the caller
// has reserved room) and answers the position after it.
size_t moov_write(const moov_box *b, uint8_t *buf, size_t pos);
size_t mvhd_write(const mvhd_box *b, uint8_t *buf, size_t pos);
size_t trak_write(const trak_box *b, uint8_t *buf, size_t pos);
size_t tkhd_write(const tkhd_box *b, uint8_t *buf, size_t pos);
size_t mdia_write(const mdia_box *b, uint8_t *buf, size_t pos);
size_t mdhd_write(const mdhd_box *b, uint8_t *buf, size_t pos);
size_t hdlr_write(const hdlr_box *b, uint8_t *buf, size_t pos);
size_t minf_write(const minf_box *b, uint8_t *buf, size_t pos);
size_t vmhd_write(const vmhd_box *b, uint8_t *buf, size_t pos);
size_t dinf_write(const dinf_box *b, uint8_t *buf, size_t pos);
size_t dref_write(const dref_box *b, uint8_t *buf, size_t pos);
size_t stbl_write(const stbl_box *b, uint8_t *buf, size_t pos);
size_t stsd_write(const stsd_box *b, uint8_t *buf, size_t pos);
size_t video_sample_entry_write(const video_sample_entry *b, uint8_t *buf, size_t pos);
size_t avcc_write(const avcc_box *b, uint8_t *buf, size_t pos);
size_t stts_write(const stts_box *b, uint8_t *buf, size_t pos);
size_t stss_write(const stss_box *b, uint8_t *buf, size_t pos);
size_t ctts_write(const ctts_box *b, uint8_t *buf, size_t pos);
size_t stsc_write(const stsc_box *b, uint8_t *buf, size_t pos);
size_t stsz_write(const stsz_box *b, uint8_t *buf, size_t pos);
size_t stco_write(const stco_box *b, uint8_t *buf, size_t pos);

// One entry of a box list: its type, the child record (null: not written)
// and the payload writer.
struct atom_entry {
    const char *type;
    const void *child;
    size_t (*write)(const void *child, uint8_t *buf, size_t pos);
};

// Writes each present child of the list as a box: size, type, payload.
size_t atom_writer(const atom_entry *entries, size_t count, uint8_t *buf, size_t pos);

// Big-endian stores, answering the position after the value.
size_t mp4_put_u8(uint8_t *buf, size_t pos, uint8_t v);
size_t mp4_put_u16(uint8_t *buf, size_t pos, uint16_t v);
size_t mp4_put_u32(uint8_t *buf, size_t pos, uint32_t v);
