/*
 * Builds an MP4 movie header as a tree of C structs and serialises it into a memory buffer. The
 * init functions allocate zeroed boxes with usable defaults, the caller links them together and
 * fills in counts, times and tables, and the write functions walk the tree from the top. A box's
 * write function emits just its payload; atom_writer puts the size and type in front and calls
 * down into the children. Positions are passed in and returned, so the buffer must already be
 * large enough for the whole tree. A parent owns the boxes attached to it, and moov_exit releases
 * the whole tree.
 */
#include "player/engine/elm_decoder/mp4_utility.h"

#include <cstdlib>
#include <cstring>

namespace {

// Zeroed memory leaves each child pointer null, which atom_writer reads as "leave this box out"
// and the exit functions accept, so a half-built tree can be released. No constructor runs, so the
// box types must stay plain structs, and their memory goes back through free, not delete.
template <typename T>
T *zeroed()
{
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

// The first eight values are 16.16 fixed point, the last column 2.30, so 0x00010000 and 0x40000000
// both mean 1.0.
constexpr uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// The word after the header of a full box: one version byte, then the low 24 bits of flags.
// Version 0 with flags 7 gives 00 00 00 07; bits above 24 are dropped.
size_t put_full_box(uint8_t *buf, size_t pos, uint8_t version, uint32_t flags)
{
    pos = mp4_put_u8(buf, pos, version);
    pos = mp4_put_u8(buf, pos, uint8_t(flags >> 16));
    pos = mp4_put_u8(buf, pos, uint8_t(flags >> 8));
    return mp4_put_u8(buf, pos, uint8_t(flags));
}

size_t put_zeros(uint8_t *buf, size_t pos, size_t n)
{
    std::memset(buf + pos, 0, n);
    return pos + n;
}

// The length test keeps a null pointer away from memcpy, where it is undefined even for zero
// bytes.
size_t put_bytes(uint8_t *buf, size_t pos, const void *data, size_t n)
{
    if (n > 0)
        std::memcpy(buf + pos, data, n);
    return pos + n;
}

size_t put_matrix(uint8_t *buf, size_t pos, const uint32_t *m)
{
    for (int i = 0; i < 9; ++i)
        pos = mp4_put_u32(buf, pos, m[i]);
    return pos;
}

// Adapts a typed payload writer to the box list's untyped one.
template <typename T, size_t (*F)(const T *, uint8_t *, size_t)>
size_t untyped(const void *child, uint8_t *buf, size_t pos)
{
    // The compiler checks F against T, but the child has passed through a void pointer, so a list
    // entry must name the type its pointer really has.
    return F(static_cast<const T *>(child), buf, pos);
}

// A sample table box with its array allocated for capacity entries.
template <typename Box, typename T>
Box *table_init(uint32_t capacity, T *Box::*array)
{
    // The entry count stays at zero here; the caller raises it while filling the array and must
    // keep it within capacity, since the write functions trust the count.
    Box *b = zeroed<Box>();
    if (b == nullptr)
        return nullptr;
    // At least one element is requested because calloc may return null for zero, which would look
    // like a failed allocation. For stts and ctts T is a pair, so an element takes 8 bytes.
    b->*array = static_cast<T *>(std::calloc(capacity == 0 ? 1 : capacity, sizeof(T)));
    if (b->*array == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->capacity = capacity;
    return b;
}

// The array goes before the box that points to it. A null box is accepted.
template <typename Box, typename T>
void table_exit(Box *b, T *Box::*array)
{
    if (b != nullptr)
        std::free(b->*array);
    std::free(b);
}

// The (count, value) pairs of a time-to-sample or composition table.
size_t put_pairs(uint8_t *buf, size_t pos, uint8_t version, uint32_t flags, uint32_t count, const uint32_t (*e)[2])
{
    // Takes 8 bytes plus 8 per pair: three pairs give 32 bytes of payload and a 40-byte box.
    pos = put_full_box(buf, pos, version, flags);
    pos = mp4_put_u32(buf, pos, count);
    for (uint32_t i = 0; i < count; ++i) {
        pos = mp4_put_u32(buf, pos, e[i][0]);
        pos = mp4_put_u32(buf, pos, e[i][1]);
    }
    return pos;
}

}  // namespace

size_t mp4_put_u8(uint8_t *buf, size_t pos, uint8_t v)
{
    buf[pos] = v;
    return pos + 1;
}

size_t mp4_put_u16(uint8_t *buf, size_t pos, uint16_t v)
{
    buf[pos] = uint8_t(v >> 8);
    buf[pos + 1] = uint8_t(v);
    return pos + 2;
}

// MP4 integers are big-endian; shifting the bytes out gives the same result on any host.
// 0x00010000 becomes 00 01 00 00.
size_t mp4_put_u32(uint8_t *buf, size_t pos, uint32_t v)
{
    buf[pos] = uint8_t(v >> 24);
    buf[pos + 1] = uint8_t(v >> 16);
    buf[pos + 2] = uint8_t(v >> 8);
    buf[pos + 3] = uint8_t(v);
    return pos + 4;
}

// A box's size is unknown until its payload is written, so 8 bytes are skipped for the header and
// the size is filled in afterwards. For dref the payload is 20 bytes, so its size field reads 28,
// and the dinf around it reads 36. Nested lists work the same way, because each child returns the
// position after its last byte.
size_t atom_writer(const atom_entry *entries, size_t count, uint8_t *buf, size_t pos)
{
    for (size_t i = 0; i < count; ++i) {
        // A missing child leaves no trace, not even an empty header; this is how an optional table
        // is omitted.
        if (entries[i].child == nullptr)
            continue;
        const size_t start = pos;
        std::memcpy(buf + start + 4, entries[i].type, 4);
        pos = entries[i].write(entries[i].child, buf, start + 8);
        // The size counts its own 8 header bytes. The returned position is ignored because pos
        // already stands after the payload.
        mp4_put_u32(buf, start, uint32_t(pos - start));
    }
    return pos;
}

// ---- init ----

moov_box *moov_init() { return zeroed<moov_box>(); }
trak_box *trak_init() { return zeroed<trak_box>(); }
mdia_box *mdia_init() { return zeroed<mdia_box>(); }
minf_box *minf_init() { return zeroed<minf_box>(); }
dinf_box *dinf_init() { return zeroed<dinf_box>(); }
stbl_box *stbl_init() { return zeroed<stbl_box>(); }

mvhd_box *mvhd_init()
{
    mvhd_box *b = zeroed<mvhd_box>();
    if (b == nullptr)
        return nullptr;
    // Movie durations are counted in units of 1/1000 second unless the caller changes this. Rate
    // and volume below are 1.0 in 16.16 and 8.8 fixed point.
    b->timescale = 1000;
    b->rate = 0x00010000;
    b->volume = 0x0100;
    std::memcpy(b->matrix, kUnityMatrix, sizeof kUnityMatrix);
    // Must be larger than any track id in use; tkhd_init hands out 1.
    b->next_track_id = 2;
    return b;
}

tkhd_box *tkhd_init()
{
    tkhd_box *b = zeroed<tkhd_box>();
    if (b == nullptr)
        return nullptr;
    b->flags = 7;  // enabled, in movie, in preview
    b->track_id = 1;
    b->volume = 0x0100;
    std::memcpy(b->matrix, kUnityMatrix, sizeof kUnityMatrix);
    return b;
}

mdhd_box *mdhd_init()
{
    mdhd_box *b = zeroed<mdhd_box>();
    if (b == nullptr)
        return nullptr;
    // The media's own clock, separate from the one in mvhd: stts and ctts values count in it. At
    // 1000, a picture lasting 40 ms has a delta of 40.
    b->timescale = 1000;
    b->language = 0x7FFF;
    return b;
}

hdlr_box *hdlr_init()
{
    hdlr_box *b = zeroed<hdlr_box>();
    if (b == nullptr)
        return nullptr;
    std::memcpy(b->handler_type, "vide", 4);
    // Points to a literal, so mdia_exit frees the hdlr box but not the name. A name set by the
    // caller stays the caller's to release.
    b->name = "VideoHandler";
    return b;
}

vmhd_box *vmhd_init()
{
    vmhd_box *b = zeroed<vmhd_box>();
    // The format requires flags 1 for this box.
    if (b != nullptr)
        b->flags = 1;
    return b;
}

dref_box *dref_init()
{
    dref_box *b = zeroed<dref_box>();
    if (b == nullptr)
        return nullptr;
    b->entry_count = 1;
    // Flag 1 says the media data is in the same file, which is why dref_write gives no location.
    b->url_flags = 1;
    return b;
}

stsd_box *stsd_init()
{
    stsd_box *b = zeroed<stsd_box>();
    // The count is fixed, so a sample entry has to be attached before writing.
    if (b != nullptr)
        b->entry_count = 1;
    return b;
}

sample_entry *sample_entry_init()
{
    sample_entry *b = zeroed<sample_entry>();
    // Data references are numbered from 1; this is the single entry dref_write emits.
    if (b != nullptr)
        b->data_reference_index = 1;
    return b;
}

video_sample_entry *video_sample_entry_init()
{
    video_sample_entry *b = zeroed<video_sample_entry>();
    if (b == nullptr)
        return nullptr;
    b->base.data_reference_index = 1;
    // 72 dpi in 16.16 fixed point. Width and height stay zero until the caller sets them.
    b->horizresolution = 0x00480000;
    b->vertresolution = 0x00480000;
    b->frame_count = 1;
    b->depth = 0x0018;
    return b;
}

// Copies the record, so the caller may release its own buffer afterwards. A null record is
// accepted when length is 0.
avcc_box *avcc_init(const uint8_t *record, uint32_t length)
{
    avcc_box *b = zeroed<avcc_box>();
    if (b == nullptr)
        return nullptr;
    b->record = static_cast<uint8_t *>(std::malloc(length == 0 ? 1 : length));
    if (b->record == nullptr) {
        std::free(b);
        return nullptr;
    }
    if (length > 0)
        std::memcpy(b->record, record, length);
    b->length = length;
    return b;
}

stts_box *stts_init(uint32_t capacity) { return table_init(capacity, &stts_box::entries); }
ctts_box *ctts_init(uint32_t capacity) { return table_init(capacity, &ctts_box::entries); }
stss_box *stss_init(uint32_t capacity) { return table_init(capacity, &stss_box::sample_numbers); }
stsz_box *stsz_init(uint32_t capacity) { return table_init(capacity, &stsz_box::sizes); }
stco_box *stco_init(uint32_t capacity) { return table_init(capacity, &stco_box::offsets); }

// One run starting at chunk 1 holds for all following chunks, with one sample in each. The stco
// table therefore needs an offset per sample: 250 samples, 250 offsets.
stsc_box *stsc_init()
{
    stsc_box *b = zeroed<stsc_box>();
    if (b == nullptr)
        return nullptr;
    b->entry_count = 1;
    b->first_chunk = 1;
    b->samples_per_chunk = 1;
    b->sample_description_index = 1;
    return b;
}

// ---- exit ----

void avcc_exit(avcc_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->record);
    std::free(b);
}

// Releases the avcC copy along with the entry.
void video_sample_entry_exit(video_sample_entry *b)
{
    if (b == nullptr)
        return;
    avcc_exit(b->avcc);
    std::free(b);
}

void stsd_exit(stsd_box *b)
{
    if (b == nullptr)
        return;
    video_sample_entry_exit(b->entry);
    std::free(b);
}

void stts_exit(stts_box *b) { table_exit(b, &stts_box::entries); }
void ctts_exit(ctts_box *b) { table_exit(b, &ctts_box::entries); }
void stss_exit(stss_box *b) { table_exit(b, &stss_box::sample_numbers); }
void stsz_exit(stsz_box *b) { table_exit(b, &stsz_box::sizes); }
void stco_exit(stco_box *b) { table_exit(b, &stco_box::offsets); }

// Tables with a separate array go through their own exit function, while stsc keeps its values
// inline and needs a plain free. Each box may hang under one parent at most, or it would be freed
// twice.
void stbl_exit(stbl_box *b)
{
    if (b == nullptr)
        return;
    stsd_exit(b->stsd);
    stts_exit(b->stts);
    stss_exit(b->stss);
    ctts_exit(b->ctts);
    std::free(b->stsc);
    stsz_exit(b->stsz);
    stco_exit(b->stco);
    std::free(b);
}

void dinf_exit(dinf_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->dref);
    std::free(b);
}

void minf_exit(minf_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->vmhd);
    dinf_exit(b->dinf);
    stbl_exit(b->stbl);
    std::free(b);
}

void mdia_exit(mdia_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->mdhd);
    std::free(b->hdlr);
    minf_exit(b->minf);
    std::free(b);
}

void trak_exit(trak_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->tkhd);
    mdia_exit(b->mdia);
    std::free(b);
}

// Releases everything attached below the movie box, whatever stage the tree has reached. A box not
// yet attached must be released through its own exit function.
void moov_exit(moov_box *b)
{
    if (b == nullptr)
        return;
    std::free(b->mvhd);
    trak_exit(b->trak);
    std::free(b);
}

// ---- write ----

size_t moov_write(const moov_box *b, uint8_t *buf, size_t pos)
{
    // Writes the contents of moov without its header; the caller gets the header by passing the
    // moov box through atom_writer as a child.
    const atom_entry list[] = {
        {"mvhd", b->mvhd, untyped<mvhd_box, mvhd_write>},
        {"trak", b->trak, untyped<trak_box, trak_write>},
    };
    return atom_writer(list, 2, buf, pos);
}

size_t mvhd_write(const mvhd_box *b, uint8_t *buf, size_t pos)
{
    // Times and durations are written as 32 bits, which is the version 0 layout, so version must
    // stay 0 here and in tkhd and mdhd. The payload comes to 100 bytes.
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->creation_time);
    pos = mp4_put_u32(buf, pos, b->modification_time);
    pos = mp4_put_u32(buf, pos, b->timescale);
    pos = mp4_put_u32(buf, pos, b->duration);
    pos = mp4_put_u32(buf, pos, b->rate);
    pos = mp4_put_u16(buf, pos, b->volume);
    pos = put_zeros(buf, pos, 10);
    pos = put_matrix(buf, pos, b->matrix);
    pos = put_zeros(buf, pos, 24);
    return mp4_put_u32(buf, pos, b->next_track_id);
}

size_t trak_write(const trak_box *b, uint8_t *buf, size_t pos)
{
    const atom_entry list[] = {
        {"tkhd", b->tkhd, untyped<tkhd_box, tkhd_write>},
        {"mdia", b->mdia, untyped<mdia_box, mdia_write>},
    };
    return atom_writer(list, 2, buf, pos);
}

size_t tkhd_write(const tkhd_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->creation_time);
    pos = mp4_put_u32(buf, pos, b->modification_time);
    pos = mp4_put_u32(buf, pos, b->track_id);
    pos = put_zeros(buf, pos, 4);
    // Counted in the timescale of mvhd, not in that of mdhd.
    pos = mp4_put_u32(buf, pos, b->duration);
    pos = put_zeros(buf, pos, 8);
    pos = mp4_put_u16(buf, pos, b->layer);
    pos = mp4_put_u16(buf, pos, b->alternate_group);
    pos = mp4_put_u16(buf, pos, b->volume);
    pos = put_zeros(buf, pos, 2);
    pos = put_matrix(buf, pos, b->matrix);
    // Readers take width and height here as 16.16 fixed point, so the caller stores them shifted:
    // 1920 is 0x07800000. The sample entry holds the same sizes as plain 16-bit pixels.
    pos = mp4_put_u32(buf, pos, b->width);
    return mp4_put_u32(buf, pos, b->height);
}

size_t mdia_write(const mdia_box *b, uint8_t *buf, size_t pos)
{
    const atom_entry list[] = {
        {"mdhd", b->mdhd, untyped<mdhd_box, mdhd_write>},
        {"hdlr", b->hdlr, untyped<hdlr_box, hdlr_write>},
        {"minf", b->minf, untyped<minf_box, minf_write>},
    };
    return atom_writer(list, 3, buf, pos);
}

size_t mdhd_write(const mdhd_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->creation_time);
    pos = mp4_put_u32(buf, pos, b->modification_time);
    pos = mp4_put_u32(buf, pos, b->timescale);
    pos = mp4_put_u32(buf, pos, b->duration);
    pos = mp4_put_u16(buf, pos, b->language);
    return mp4_put_u16(buf, pos, 0);
}

size_t hdlr_write(const hdlr_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, 0);
    pos = put_bytes(buf, pos, b->handler_type, 4);
    pos = put_zeros(buf, pos, 12);
    // A null name is written as an empty string, since the terminating zero has to be there.
    // "VideoHandler" takes 13 bytes with it.
    const char *name = b->name != nullptr ? b->name : "";
    return put_bytes(buf, pos, name, std::strlen(name) + 1);
}

size_t minf_write(const minf_box *b, uint8_t *buf, size_t pos)
{
    const atom_entry list[] = {
        {"vmhd", b->vmhd, untyped<vmhd_box, vmhd_write>},
        {"dinf", b->dinf, untyped<dinf_box, dinf_write>},
        {"stbl", b->stbl, untyped<stbl_box, stbl_write>},
    };
    return atom_writer(list, 3, buf, pos);
}

size_t vmhd_write(const vmhd_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u16(buf, pos, b->graphics_mode);
    for (uint16_t c : b->opcolor)
        pos = mp4_put_u16(buf, pos, c);
    return pos;
}

size_t dinf_write(const dinf_box *b, uint8_t *buf, size_t pos)
{
    const atom_entry list[] = {{"dref", b->dref, untyped<dref_box, dref_write>}};
    return atom_writer(list, 1, buf, pos);
}

size_t dref_write(const dref_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->entry_count);
    // The one entry: a self-contained "url " box without a location.
    pos = mp4_put_u32(buf, pos, 12);
    pos = put_bytes(buf, pos, "url ", 4);
    // This word completes the 12 bytes announced above: 4 for the size, 4 for the type, 4 for
    // version and flags.
    return put_full_box(buf, pos, 0, b->url_flags);
}

size_t stbl_write(const stbl_box *b, uint8_t *buf, size_t pos)
{
    // Some tables carry meaning by their absence: without stss readers treat each sample as a
    // keyframe, and without ctts they take presentation times as equal to decode times.
    const atom_entry list[] = {
        {"stsd", b->stsd, untyped<stsd_box, stsd_write>}, {"stts", b->stts, untyped<stts_box, stts_write>},
        {"stss", b->stss, untyped<stss_box, stss_write>}, {"ctts", b->ctts, untyped<ctts_box, ctts_write>},
        {"stsc", b->stsc, untyped<stsc_box, stsc_write>}, {"stsz", b->stsz, untyped<stsz_box, stsz_write>},
        {"stco", b->stco, untyped<stco_box, stco_write>},
    };
    return atom_writer(list, 7, buf, pos);
}

size_t stsd_write(const stsd_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->entry_count);
    // The entry is a box of its own and follows the count directly, so its size lands inside that
    // of stsd.
    const atom_entry list[] = {{"avc1", b->entry, untyped<video_sample_entry, video_sample_entry_write>}};
    return atom_writer(list, 1, buf, pos);
}

size_t video_sample_entry_write(const video_sample_entry *b, uint8_t *buf, size_t pos)
{
    // The fixed fields add up to 78 bytes, and readers look for the avcC box right after them, so
    // no field may be dropped or resized.
    pos = put_zeros(buf, pos, 6);
    pos = mp4_put_u16(buf, pos, b->base.data_reference_index);
    pos = mp4_put_u16(buf, pos, 0);  // pre-defined
    pos = mp4_put_u16(buf, pos, 0);  // reserved
    pos = put_zeros(buf, pos, 12);
    pos = mp4_put_u16(buf, pos, b->width);
    pos = mp4_put_u16(buf, pos, b->height);
    pos = mp4_put_u32(buf, pos, b->horizresolution);
    pos = mp4_put_u32(buf, pos, b->vertresolution);
    pos = mp4_put_u32(buf, pos, 0);
    pos = mp4_put_u16(buf, pos, b->frame_count);
    // A fixed 32-byte field whose first byte is the length of the text, not a zero-terminated
    // string.
    pos = put_bytes(buf, pos, b->compressorname, 32);
    pos = mp4_put_u16(buf, pos, b->depth);
    pos = mp4_put_u16(buf, pos, 0xFFFF);
    const atom_entry list[] = {{"avcC", b->avcc, untyped<avcc_box, avcc_write>}};
    return atom_writer(list, 1, buf, pos);
}

size_t avcc_write(const avcc_box *b, uint8_t *buf, size_t pos)
{
    // The configuration record goes out unchanged. avcC is not a full box, so there is no version
    // and flags word before it.
    return put_bytes(buf, pos, b->record, b->length);
}

size_t stts_write(const stts_box *b, uint8_t *buf, size_t pos)
{
    // Pairs are runs of equal durations: 250 samples of 40 units each need one pair, (250, 40).
    return put_pairs(buf, pos, b->version, b->flags, b->entry_count, b->entries);
}

size_t ctts_write(const ctts_box *b, uint8_t *buf, size_t pos)
{
    // The offsets are written as raw 32-bit words; readers take them as unsigned for version 0 and
    // as signed for version 1.
    return put_pairs(buf, pos, b->version, b->flags, b->entry_count, b->entries);
}

size_t stss_write(const stss_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->entry_count);
    // Sample numbers count from 1 and must ascend, so a keyframe at the very start is stored as 1,
    // not 0.
    for (uint32_t i = 0; i < b->entry_count; ++i)
        pos = mp4_put_u32(buf, pos, b->sample_numbers[i]);
    return pos;
}

size_t stsc_write(const stsc_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->entry_count);
    pos = mp4_put_u32(buf, pos, b->first_chunk);
    pos = mp4_put_u32(buf, pos, b->samples_per_chunk);
    return mp4_put_u32(buf, pos, b->sample_description_index);
}

size_t stsz_write(const stsz_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    // Must be 0 when the table below is used: for readers a nonzero value is the common size of
    // all samples, with no table following.
    pos = mp4_put_u32(buf, pos, b->sample_size);
    pos = mp4_put_u32(buf, pos, b->sample_count);
    for (uint32_t i = 0; i < b->sample_count; ++i)
        pos = mp4_put_u32(buf, pos, b->sizes[i]);
    return pos;
}

size_t stco_write(const stco_box *b, uint8_t *buf, size_t pos)
{
    pos = put_full_box(buf, pos, b->version, b->flags);
    pos = mp4_put_u32(buf, pos, b->entry_count);
    // Offsets are 32 bits and count from the start of the file, not from the media data. Their
    // values do not affect the size of the header, so it can be written once to measure it and
    // again after the offsets are filled in.
    for (uint32_t i = 0; i < b->entry_count; ++i)
        pos = mp4_put_u32(buf, pos, b->offsets[i]);
    return pos;
}
