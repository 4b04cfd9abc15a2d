/*
 * Writes one H.264 track to an MP4 file front to back and patches one word at the end. Creation
 * builds the movie box tree in memory and writes a 48-byte head; each pushed sample goes on to the
 * file while its size, offset, timing and key flag enter the tree's tables. Unless told to stop,
 * finishing appends the tree as a moov box and fills in the media data size. The calls share the
 * mp4muxer record, whose write_pos is the offset of the next sample; the order is create, pushes,
 * one finish, which frees the record.
 */
#include "player/engine/elm_decoder/mp4muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint32_t kMacEpochOffset = 2082844800u;

void free_tree(mp4muxer *m)
{
    moov_exit(m->moov);
    m->moov = nullptr;
}

// The movie box tree for one video track; false when memory runs out.
bool build_tree(mp4muxer *m, uint32_t capacity, int width, int height, const uint8_t *avcc, uint32_t avcc_length)
{
    // Each record is hung on its parent before the null checks, so after a failure free_tree still
    // reaches everything allocated so far; children not yet made are null from the zero-filling
    // inits.
    moov_box *moov = moov_init();
    m->moov = moov;
    if (moov == nullptr)
        return false;
    moov->mvhd = mvhd_init();
    moov->trak = trak_init();
    if (moov->mvhd == nullptr || moov->trak == nullptr)
        return false;
    trak_box *trak = moov->trak;
    trak->tkhd = tkhd_init();
    trak->mdia = mdia_init();
    if (trak->tkhd == nullptr || trak->mdia == nullptr)
        return false;
    // Fixed point 16.16: 1920 becomes 1920 x 65536 = 125829120. The sample entry below takes whole
    // pixels.
    trak->tkhd->width = uint32_t(width) << 16;
    trak->tkhd->height = uint32_t(height) << 16;
    mdia_box *mdia = trak->mdia;
    mdia->mdhd = mdhd_init();
    mdia->hdlr = hdlr_init();
    mdia->minf = minf_init();
    if (mdia->mdhd == nullptr || mdia->hdlr == nullptr || mdia->minf == nullptr)
        return false;
    minf_box *minf = mdia->minf;
    minf->vmhd = vmhd_init();
    minf->dinf = dinf_init();
    minf->stbl = stbl_init();
    if (minf->vmhd == nullptr || minf->dinf == nullptr || minf->stbl == nullptr)
        return false;
    minf->dinf->dref = dref_init();
    if (minf->dinf->dref == nullptr)
        return false;
    stbl_box *stbl = minf->stbl;
    stbl->stsd = stsd_init();
    stbl->stts = stts_init(capacity);
    stbl->stss = stss_init(capacity);
    stbl->ctts = ctts_init(capacity);
    stbl->stsc = stsc_init();
    stbl->stsz = stsz_init(capacity);
    stbl->stco = stco_init(capacity);
    if (stbl->stsd == nullptr || stbl->stts == nullptr || stbl->stss == nullptr || stbl->ctts == nullptr ||
        stbl->stsc == nullptr || stbl->stsz == nullptr || stbl->stco == nullptr)
        return false;
    stbl->stsd->entry = video_sample_entry_init();
    if (stbl->stsd->entry == nullptr)
        return false;
    stbl->stsd->entry->width = uint16_t(width);
    stbl->stsd->entry->height = uint16_t(height);
    stbl->stsd->entry->avcc = avcc_init(avcc, avcc_length);
    return stbl->stsd->entry->avcc != nullptr;
}

stbl_box *tables(mp4muxer *m)
{
    return m->moov->trak->mdia->minf->stbl;
}

void set_times(mp4muxer *m, uint32_t now)
{
    moov_box *moov = m->moov;
    moov->mvhd->creation_time = moov->mvhd->modification_time = now;
    moov->trak->tkhd->creation_time = moov->trak->tkhd->modification_time = now;
    moov->trak->mdia->mdhd->creation_time = moov->trak->mdia->mdhd->modification_time = now;
}

}  // namespace

// The size stays the same because a 4-byte length replaces a 4-byte start code. Example: 00 00 00
// 01 65 AA 00 00 00 01 41 has starts 0 and 6 in 11 bytes, so the lengths become 6 - 0 - 4 = 2 and
// 11 - 6 - 4 = 1. That last length reads 00 00 00 01 itself, which is why the search ends before
// the first store.
void mp4muxer_startcode_to_length(uint8_t *data, uint32_t size)
{
    if (size < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)
        return;
    // Find every start code first: the lengths written in their place must
    // not be taken for start codes themselves.
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            starts.push_back(i);
            i += 3;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : size;
        mp4_put_u32(data, starts[k], end - starts[k] - 4);
    }
}

int mp4muxer_create_mp4_h264(mp4muxer **out, const char *path, uint32_t capacity, int width, int height,
                             const uint8_t *avcc, uint32_t avcc_length)
{
    if (out == nullptr)
        return MP4MUXER_NO_MEMORY;
    *out = nullptr;
    if (capacity == 0)
        capacity = MP4MUXER_DEFAULT_CAPACITY;
    auto *m = static_cast<mp4muxer *>(std::calloc(1, sizeof(mp4muxer)));
    if (m == nullptr)
        return MP4MUXER_NO_MEMORY;
    if (!build_tree(m, capacity, width, height, avcc, avcc_length)) {
        free_tree(m);
        std::free(m);
        return MP4MUXER_NO_MEMORY;
    }
    m->capacity = capacity;

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    m->file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (m->file == nullptr) {
        // fdopen takes the descriptor over only when it succeeds; otherwise it must still be
        // closed here.
        if (fd >= 0)
            ::close(fd);
        free_tree(m);
        std::free(m);
        return MP4MUXER_CANNOT_CREATE;
    }
    // Must come before the first write to the stream; samples gather in a 256 KiB buffer.
    setvbuf(m->file, nullptr, _IOFBF, 1 << 18);

    static const uint8_t kHead[40] = {
        0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,   2,   0,   'i', 's', 'o', 'm',
        'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1', 0,   0,   0,   8,   'f', 'r', 'e', 'e',
    };
    std::memcpy(m->ftyp, kHead, sizeof kHead);
    m->ftyp_size = 40;
    m->mdat_pos = 40;
    // The size word at offset 40 stays 0 until mp4muxer_write2file knows the total; the first
    // sample follows at 40 + 8 = 48.
    static const uint8_t kMdat[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    std::fwrite(m->ftyp, 1, 40, m->file);
    std::fwrite(kMdat, 1, 8, m->file);
    m->write_pos = 48;
    m->bytes_written = 48;
    *out = m;
    return MP4MUXER_OK;
}

int mp4muxer_push_h264_sample(mp4muxer *m, uint8_t *data, uint32_t size, int keyframe, int64_t dts_ms,
                              int64_t pts_ms)
{
    stbl_box *t = tables(m);
    // Checked before any table changes, so a refused sample leaves no trace. One sample adds at
    // most one entry to each table, so this single check bounds them all.
    if (t->stsz->sample_count >= m->capacity)
        return MP4MUXER_FULL;

    const uint32_t dts = uint32_t(dts_ms);
    const uint32_t delta = m->prev_dts == 0 ? 40 : dts - m->prev_dts;

    t->stsz->sizes[t->stsz->sample_count++] = size;
    // Taken before write_pos moves on: each sample is listed with an offset of its own.
    t->stco->offsets[t->stco->entry_count++] = uint32_t(m->write_pos);

    // Time to sample: the last entry is an open one (0, 0).
    stts_box *stts = t->stts;
    // A sample's duration is known when the next one arrives, so each call completes the previous
    // sample and leaves the new one open. With dts 1000, 1040, 1080 and 1130 the table goes (0,0);
    // (1,40)(0,0); (2,40)(0,0); (2,40)(1,50)(0,0).
    if (stts->entry_count == 0) {
        stts->entries[0][0] = 0;
        stts->entries[0][1] = 0;
        stts->entry_count = 1;
    } else if (stts->entry_count >= 2 && stts->entries[stts->entry_count - 2][1] == delta) {
        stts->entries[stts->entry_count - 2][0] += 1;
    } else {
        stts->entries[stts->entry_count - 1][0] = 1;
        stts->entries[stts->entry_count - 1][1] = delta;
        stts->entries[stts->entry_count][0] = 0;
        stts->entries[stts->entry_count][1] = 0;
        stts->entry_count += 1;
    }
    m->prev_dts = dts;
    m->media_duration += delta;

    ctts_box *ctts = t->ctts;
    const uint32_t offset = pts_ms > 0 ? uint32_t(pts_ms - dts_ms) : 0;
    if (ctts->entry_count > 0 && ctts->entries[ctts->entry_count - 1][1] == offset) {
        ctts->entries[ctts->entry_count - 1][0] += 1;
    } else {
        ctts->entries[ctts->entry_count][0] = 1;
        ctts->entries[ctts->entry_count][1] = offset;
        ctts->entry_count += 1;
    }

    // sample_count has already grown, so the numbers in this table start at 1.
    if (keyframe)
        t->stss->sample_numbers[t->stss->entry_count++] = t->stsz->sample_count;

    mp4muxer_startcode_to_length(data, size);
    m->write_pos += size;
    m->bytes_written += std::fwrite(data, 1, size, m->file);
    return MP4MUXER_OK;
}

int mp4muxer_write2file(mp4muxer *m, int stopped)
{
    if (m == nullptr)
        return -1;
    int result = MP4MUXER_OK;
    if (!stopped) {
        moov_box *moov = m->moov;
        moov->mvhd->timescale = 1000;
        mdhd_box *mdhd = moov->trak->mdia->mdhd;
        mdhd->duration = uint32_t(m->media_duration);
        // Converted from the media timescale to the movie's 1000 units per second; 1000 stands in
        // for a timescale of 0, which would divide by zero.
        const uint32_t duration = uint32_t(m->media_duration * 1000 / (mdhd->timescale ? mdhd->timescale : 1000));
        moov->mvhd->duration = duration;
        moov->trak->tkhd->duration = duration;
        set_times(m, uint32_t(std::time(nullptr)) + kMacEpochOffset);

        stbl_box *t = tables(m);
        // Room for the whole box, which the writers expect to find: 4 bytes per chunk offset,
        // sample size and keyframe number, 8 per timing pair, 12 per sample-to-chunk entry, the
        // decoder record and a fixed part.
        const size_t reserve = size_t(t->stsd->entry->avcc->length) +
                               4 * (size_t(t->stco->entry_count) + t->stsz->sample_count + t->stss->entry_count) +
                               8 * (size_t(t->stts->entry_count) + t->ctts->entry_count) +
                               12 * size_t(t->stsc->entry_count) + 683;
        std::vector<uint8_t> buf(reserve, 0);
        const atom_entry list[] = {{"moov", moov, [](const void *c, uint8_t *b, size_t p) {
                                        return moov_write(static_cast<const moov_box *>(c), b, p);
                                    }}};
        const size_t size = atom_writer(list, 1, buf.data(), 0);
        m->moov_size = uint32_t(size);
        m->moov_pos = m->write_pos;
        m->bytes_written += std::fwrite(buf.data(), 1, size, m->file);
        m->end_pos = m->write_pos + size;

        // write_pos still marks the end of the samples, not of the moov box. The size includes the
        // 8-byte header: one sample of 100 bytes gives 148 - 40 = 108.
        m->mdat_size = m->write_pos - 40;
        if (std::fseek(m->file, 40, SEEK_SET) != 0) {
            result = errno != 0 ? -errno : -1;
        } else {
            uint8_t word[4];
            mp4_put_u32(word, 0, uint32_t(m->mdat_size));
            std::fwrite(word, 1, 4, m->file);
        }
    }
    // Reached after a failed seek as well: the record is gone on return, whatever the result.
    std::fclose(m->file);
    free_tree(m);
    std::free(m);
    return result;
}
