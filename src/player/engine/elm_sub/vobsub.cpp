/*
 * Builds per-track packet lists from an index text and an MPEG program stream, then hands packets
 * out by play time. The order in open_pair matters: the index creates the tracks with their timed,
 * positioned entries, and the stream parser then files payloads under the entry whose position
 * matches their pack. The decoder comes last because it takes the palette, frame size and index
 * text. A track's current_index is the fill cursor during stream parsing and, once reset to 0, the
 * playback cursor. Playback calls pick their track through the global vobsub_id.
 */
#include "player/engine/elm_sub/vobsub.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "player/engine/elm_sub/spudec.h"

// Shared by every open handle: vobsub_open fills it while it is still -1, and vobsub_set_from_lang
// overwrites it.
int vobsub_id = -1;

namespace {

constexpr size_t kIndexMax = 10000000;
// Marks a start time as unknown. Index times are capped one below it, so a very late entry cannot
// read as unknown.
constexpr unsigned kUnknown = UINT_MAX;
// The largest delay (ms) whose 90 kHz ticks a packet's start time holds.
constexpr long long kDelayMaxMs = (kUnknown - 1) / 90;

// False means the file could not be opened. A file longer than limit still succeeds, cut to its
// first limit bytes.
bool read_file(const std::string &path, std::string *out, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out->size() > limit)
        out->resize(limit);
    return true;
}

unsigned vobsub_be32(const unsigned char *p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not
    // fit a signed int.
    return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 | p[3];
}

// One index line; false ends the parsing.
bool index_line(vobsub_t *vob, const std::string &line)
{
    const char *p = line.c_str();
    if (line.empty() || line[0] == '#')
        return true;
    if (line.rfind("langidx:", 0) == 0) {
        // A track given by the caller wins over the index, and an earlier langidx line wins over
        // later ones.
        if (vob->preferred_id == -1)
            vob->preferred_id = std::atoi(p + 8);
        return true;
    }
    if (line.rfind("delay:", 0) == 0) {
        const char *q = p + 6;
        while (*q == ' ')
            ++q;
        int sign = 1;
        if (*q == '-' || *q == '+') {
            sign = *q == '-' ? -1 : 1;
            ++q;
        }
        // hh:mm:ss:mmm at fixed places three characters apart.
        if (std::strlen(q) < 12)
            return true;
        // Each field read in 64 bits and bounded before the sum, so that
        // nothing overflows; a delay that the packets' 90 kHz start times
        // cannot hold is a malformed line.
        long long field[4];
        // strtoll stops at each colon, so "-00:00:01:500", its sign already taken off, reads as 0,
        // 0, 1, 500 and gives -1500 ms.
        for (int i = 0; i < 4; ++i) {
            field[i] = std::strtoll(q + 3 * i, nullptr, 10);
            if (field[i] < -kDelayMaxMs || field[i] > kDelayMaxMs)
                return false;
        }
        const long long delay = sign * (field[3] + field[0] * 3600000 + field[1] * 60000 + field[2] * 1000);
        if (delay < -kDelayMaxMs || delay > kDelayMaxMs)
            return false;
        // Replaces an earlier delay. Timestamp lines add it as they are read, so it shifts the
        // entries below this line, not those above.
        vob->delay = static_cast<int>(delay);
        return true;
    }
    if (line.rfind("id:", 0) == 0) {
        const char *q = p + 3;
        while (*q == ' ')
            ++q;
        std::string lang;
        while (std::isalpha(static_cast<unsigned char>(*q)))
            lang += *q++;
        if (lang.empty())
            return false;
        while (*q == ',' || *q == ' ')
            ++q;
        if (std::strncmp(q, "index:", 6) != 0)
            return false;
        q += 6;
        while (*q == ' ')
            ++q;
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return false;
        const int index = std::atoi(q);
        if (index < 0 || index > 31)
            return false;
        // The list only grows: index 3 in an empty list creates tracks 0 to 3, the first three
        // with empty ids, and a repeated id line keeps the packets already listed.
        if (static_cast<int>(vob->tracks.size()) <= index)
            vob->tracks.resize(static_cast<size_t>(index) + 1);
        vob->tracks[index].id = lang;
        vob->current_track = index;
        return true;
    }
    if (line.rfind("org:", 0) == 0) {
        unsigned x, y;
        if (std::sscanf(p + 4, " %u,%u", &x, &y) != 2)
            return false;
        vob->origin_x = x;
        vob->origin_y = y;
        return true;
    }
    if (line.rfind("timestamp:", 0) == 0) {
        int h, m, s, ms;
        unsigned long long filepos;
        // Entries belong to the latest id line, so a timestamp before the first one ends the
        // parsing.
        if (vob->current_track < 0 ||
            std::sscanf(p + 10, " %02d:%02d:%02d:%03d, filepos: %09llx", &h, &m, &s, &ms, &filepos) != 5)
            return false;
        const long long total = static_cast<long long>(vob->delay) + ms + h * 3600000LL + m * 60000LL + s * 1000LL;
        vobsub_packet pk;
        // With a delay of 500, 00:00:01:000 becomes 1500 ms, or 135000 ticks. With -2000 it falls
        // before zero; the entry stays in the list as unknown, so that its payload still matches
        // it by position and is dropped instead of joining the entry before.
        pk.pts100 = total < 0 ? kUnknown : static_cast<unsigned>(std::min<long long>(total * 90, kUnknown - 1));
        pk.filepos = static_cast<int64_t>(filepos);
        vob->tracks[vob->current_track].packets.push_back(std::move(pk));
        return true;
    }
    return true;  // unknown lines are ignored
}

// Attaches a payload of sub-stream `track` found in the pack at `pos`.
void attach(vobsub_t *vob, int track, int64_t pos, unsigned pts, bool new_block, std::vector<unsigned char> &payload,
            std::vector<int64_t> &offsets)
{
    if (track < 0 || track >= static_cast<int>(vob->tracks.size()))
        return;
    vobsub_track &t = vob->tracks[track];
    // Stops at the first entry beyond pos, leaving the wanted one just behind the cursor. The
    // cursor does not step back here, so this relies on entries and packs coming in rising file
    // position.
    while (t.current_index < t.packets.size() && t.packets[t.current_index].filepos <= pos)
        ++t.current_index;
    if (t.current_index == 0)
        return;  // before the track's first packet
    const size_t at = t.current_index - 1;
    vobsub_packet &pk = t.packets[at];
    if (!pk.data.empty()) {
        // A further payload of the same unit: its own packet after it.
        vobsub_packet more;
        more.filepos = pos;
        // The stream's own stamp is moved onto the index's time line by the track's offset;
        // without a stamp the packet shares the start of the one before it.
        more.pts100 = pts != kUnknown ? static_cast<unsigned>(static_cast<int64_t>(pts) + offsets[track]) : pk.pts100;
        more.data = std::move(payload);
        t.packets.insert(t.packets.begin() + static_cast<long>(at) + 1, std::move(more));
        // Keeps the cursor just past the inserted packet, so a third payload of the unit goes
        // after the second.
        ++t.current_index;
        return;
    }
    if (pk.pts100 == kUnknown)
        return;  // unknown start: dropped
    // The index time normally wins, and the difference is kept for later payloads: index 135000
    // against stamp 90000 gives 45000, so a further payload stamped 91000 starts at 136000. A
    // track with a single entry takes the stream's stamp instead.
    if (pts != kUnknown) {
        if (t.packets.size() < 2)
            pk.pts100 = pts;
        else
            offsets[track] = static_cast<int64_t>(pk.pts100) - pts;
    }
    // Here the flag means that no padding packet came before the current pack. An unstamped
    // payload is then taken to continue the previous entry and shares its start time.
    if (new_block && at > 0 && t.packets[at - 1].pts100 != kUnknown && pts == kUnknown)
        pk.pts100 = t.packets[at - 1].pts100;
    pk.data = std::move(payload);
}

// Puts the track on the last unit due at pts (the first of the packets that
// share its start): after a seek, or when the time went back.
void reposition(vobsub_track &t, unsigned pts)
{
    // With starts 100, 200, 200, 300 and pts 250, the scan stops at index 3 and the walk back ends
    // at 1, so both packets of the unit at 200 are handed out again. Starts must be in rising
    // order.
    auto &q = t.packets;
    t.current_index = 0;
    while (t.current_index < q.size() && (q[t.current_index].pts100 == kUnknown || q[t.current_index].pts100 <= pts))
        ++t.current_index;
    if (t.current_index == 0)
        return;
    unsigned i = t.current_index - 1;
    while (i > 0 && q[i].pts100 == kUnknown)
        --i;
    const unsigned last = q[i].pts100;
    while (i > 0 && q[i - 1].pts100 == last)
        --i;
    // If no known start lies at or before pts, the cursor stays past the unknown entries.
    t.current_index = q[i].pts100 == kUnknown ? t.current_index : i;
}

} // namespace

// Adds to the tracks already in vob. A malformed line ends the parsing, but what was read before
// it is kept.
void vobsub_parse_index(vobsub_t *vob, const std::string &text)
{
    vob->idx_text = text;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, std::min<size_t>(end - pos, 1000000));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = end + 1;
        if (!index_line(vob, line))
            break;
    }
}

// Needs the tracks from vobsub_parse_index, since payloads of unlisted tracks are dropped. Each
// break in the loop keeps the packets attached so far and still reaches the cursor reset and track
// count at the end.
void vobsub_parse_program_stream(vobsub_t *vob, const unsigned char *d, size_t size)
{
    std::vector<int64_t> offsets(vob->tracks.size(), 0);
    for (vobsub_track &t : vob->tracks)
        t.current_index = 0;
    size_t pos = 0;
    bool padding_seen = false, new_block = true;
    int64_t pack_pos = 0;
    while (pos + 4 <= size) {
        // Moves on byte by byte to the next start code, which also steps over stuffing after a
        // pack header.
        if (!(d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1)) {
            ++pos;
            continue;
        }
        const unsigned code = d[pos + 3];
        const size_t start = pos;
        pos += 4;
        if (code == 0xBA) {
            if (pos >= size)
                break;
            // The top bits tell an MPEG-2 pack header (10 bytes after the start code) from an
            // MPEG-1 one (8 bytes).
            if ((d[pos] & 0xC0) == 0x40)
                pos += 10;
            else if ((d[pos] & 0xF0) == 0x20)
                pos += 8;
            else
                break;
            // Index positions are compared with the start of the pack, not of the packet inside
            // it.
            pack_pos = static_cast<int64_t>(start);
            if (!padding_seen)
                new_block = true;
            padding_seen = false;
            continue;
        }
        if (code == 0xBD) {
            if (pos + 2 > size)
                break;
            const size_t len = static_cast<size_t>(d[pos] << 8 | d[pos + 1]);
            pos += 2;
            const size_t end = pos + len;
            if (end > size)
                break;
            size_t p = pos;
            while (p < end && d[p] == 0xFF)
                ++p;  // stuffing
            if (p < end && (d[p] & 0xC0) == 0x40)
                p += 2;  // MPEG-1 buffer field
            unsigned pts = kUnknown;
            if (p < end && d[p] >= 0x20 && d[p] <= 0x3F) {
                pos = end;  // MPEG-1 time stamps are not read: the packet is skipped
                continue;
            }
            if (p + 3 <= end && (d[p] & 0xC0) == 0x80) {
                const unsigned flags = d[p + 1];
                const size_t hdrlen = d[p + 2];
                const size_t hstart = p + 3;
                if (hstart + hdrlen > end)
                    break;
                // Accepts a header carrying a presentation stamp alone, with its marker bits set;
                // otherwise pts stays unknown and attach falls back on index times.
                if ((flags & 0xC0) == 0x80 && hdrlen >= 5 && (d[hstart] & 0xF1) == 0x21 && (d[hstart + 2] & 1) &&
                    (d[hstart + 4] & 1)) {
                    // The stamp is spread over five bytes between marker bits: 21 00 05 BF 21
                    // gives 65536 + 24448 + 16 = 90000, one second.
                    const uint64_t v = (static_cast<uint64_t>(d[hstart] & 0x0E) << 29) |
                                       (static_cast<uint64_t>(d[hstart + 1]) << 22) |
                                       (static_cast<uint64_t>(d[hstart + 2] & 0xFE) << 14) |
                                       (static_cast<uint64_t>(d[hstart + 3]) << 7) | (d[hstart + 4] >> 1);
                    pts = static_cast<unsigned>(v);  // 33-bit stamp kept in 32 bits
                }
                p = hstart + hdrlen;
            }
            if (p >= end) {
                pos = end;
                continue;
            }
            const int sub_id = d[p];
            std::vector<unsigned char> payload(d + p + 1, d + end);
            pos = end;
            // The 32 sub-stream ids map to tracks 0 to 31, the same range the id lines accept.
            if (sub_id >= 0x20 && sub_id <= 0x3F) {
                attach(vob, sub_id - 0x20, pack_pos, pts, new_block, payload, offsets);
                new_block = false;
            }
            continue;
        }
        // An end code does not stop the loop, so streams joined end to end are read through.
        if (code == 0xB9)
            continue;
        if (code == 0xBE || (code >= 0xC0 && code <= 0xEF)) {
            if (pos + 2 > size)
                break;
            const size_t len = static_cast<size_t>(d[pos] << 8 | d[pos + 1]);
            pos += 2 + len;
            if (code == 0xBE)
                padding_seen = true;
            continue;
        }
        break;  // any other code ends the parsing
    }
    vob->usable_tracks = 0;
    for (size_t i = 0; i < vob->tracks.size(); ++i) {
        vob->tracks[i].current_index = 0;
        // Counts tracks with index entries, whether or not a payload was found, plus the preferred
        // one even when it is empty.
        if (!vob->tracks[i].packets.empty() || static_cast<int>(i) == vob->preferred_id)
            ++vob->usable_tracks;
    }
    vob->current_track = -1;
}

// False means the header was not recognised and vob is untouched. True promises the frame size
// only: when the program chain lies outside the data, have_palette stays false.
bool vobsub_parse_ifo(vobsub_t *vob, const unsigned char *d, size_t size)
{
    if (size < 0x300 || std::memcmp(d, "DVDVIDEO-VTS", 12) != 0 || d[12] != 0)
        return false;
    const unsigned char a = d[0x200], b = d[0x201];
    vob->orig_frame_height = ((a >> 4) & 3) == 1 ? 576 : 480;
    switch ((b >> 3) & 7) {
    case 0: vob->orig_frame_width = 720; break;
    case 1: vob->orig_frame_width = 704; break;
    case 2: vob->orig_frame_width = 352; break;
    default:
        vob->orig_frame_width = 352;
        vob->orig_frame_height /= 2;
        break;
    }
    // First program chain of the title set: 16 palette entries.
    const size_t pgci = static_cast<size_t>(vobsub_be32(d + 0xCC)) * 2048;
    if (pgci + 16 > size)
        return true;
    const size_t pgc = pgci + vobsub_be32(d + pgci + 0x0C);
    if (pgc + 0xA4 + 64 > size)
        return true;
    for (int i = 0; i < 16; ++i) {
        // Each entry is four bytes with the first ignored: 00 10 80 80 becomes 0x108080.
        const unsigned char *e = d + pgc + 0xA4 + 4 * i;
        vob->palette[i] = static_cast<unsigned>(e[1] << 16 | e[2] << 8 | e[3]);
    }
    vob->have_palette = true;
    return true;
}

namespace {

// The open with the track wanted given (-1: the index's "langidx:").
vobsub_t *open_pair(const char *stem, const char *ifo, int force, spudec_handle **spu, int wanted)
{
    if (stem == nullptr)
        return nullptr;
    auto *vob = new vobsub_t;
    vob->preferred_id = wanted;
    std::string text;
    // ifo acts only as a switch; the path is built from stem, and a failed read is not an error.
    if (ifo != nullptr) {
        std::string bytes;
        if (read_file(std::string(stem) + ".ifo", &bytes, 64 * 1024 * 1024))
            vobsub_parse_ifo(vob, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }
    if (!read_file(std::string(stem) + ".idx", &text, kIndexMax)) {
        // With force set, the open goes on without tracks, so the stream parser has nowhere to
        // attach payloads.
        if (!force) {
            delete vob;
            return nullptr;
        }
    } else {
        vobsub_parse_index(vob, text);
    }
    std::string ps;
    if (read_file(std::string(stem) + ".sub", &ps, SIZE_MAX))
        vobsub_parse_program_stream(vob, reinterpret_cast<const unsigned char *>(ps.data()), ps.size());
    else
        std::fprintf(stderr, "VobSub: cannot open %s.sub\n", stem);
    if (spu != nullptr)
        *spu = spudec_new_scaled(vob->palette, vob->orig_frame_width, vob->orig_frame_height, vob->idx_text.c_str(),
                                 vob->idx_text.size());
    return vob;
}

} // namespace

vobsub_t *vobsub_open(const char *stem, const char *ifo, int force, spudec_handle **spu)
{
    vobsub_t *vob = open_pair(stem, ifo, force, spu, vobsub_id);
    // The index's choice becomes the global one only if no track was chosen before.
    if (vob != nullptr && vobsub_id == -1)
        vobsub_id = vob->preferred_id;
    return vob;
}

vobsub_t *vobsub_open_apart(const char *stem, const char *ifo, int force, spudec_handle **spu)
{
    return open_pair(stem, ifo, force, spu, -1);
}

void vobsub_close(vobsub_t *vob)
{
    delete vob;
}

int vobsub_set_from_lang(vobsub_t *vob, const char *langs)
{
    if (vob == nullptr || langs == nullptr)
        return -1;
    const char *p = langs;
    while (*p != '\0') {
        while (*p == ' ' || *p == ',')
            ++p;
        if (std::strlen(p) < 2)
            break;
        // All tracks are tried for one code before the next, so "de,en" prefers a German track
        // even when an English one comes first. Tracks with empty ids cannot match.
        for (size_t i = 0; i < vob->tracks.size(); ++i)
            if (vob->tracks[i].id.compare(0, 2, std::string(p, 2)) == 0) {
                vobsub_id = static_cast<int>(i);
                return 0;
            }
        p += 2;
    }
    return -1;
}

int vobsub_get_packet(vobsub_t *vob, float pts, const unsigned char **data, int *timestamp)
{
    // Hands out one packet per call, so the caller repeats until -1 to get all that are due. An
    // entry that received no payload returns 0, not -1. The data pointer refers to memory owned by
    // vob.
    if (vob == nullptr || vobsub_id < 0 || vobsub_id >= static_cast<int>(vob->tracks.size()) || pts < 0)
        return -1;
    const unsigned now = static_cast<unsigned>(pts * 90000.0f);
    vobsub_track &t = vob->tracks[vobsub_id];
    // The time went back behind the packet handed out last: start again.
    if (t.current_index > 0 && t.current_index <= t.packets.size()) {
        const unsigned prev = t.packets[t.current_index - 1].pts100;
        if (prev != kUnknown && prev > now)
            reposition(t, now);
    }
    while (t.current_index < t.packets.size()) {
        const vobsub_packet &pk = t.packets[t.current_index];
        if (pk.pts100 == kUnknown) {
            ++t.current_index;
            continue;
        }
        // Nothing is due yet; the cursor stays here so that a later call finds this packet.
        if (pk.pts100 > now)
            return -1;
        ++t.current_index;
        *data = pk.data.data();
        *timestamp = static_cast<int>(pk.pts100);
        return static_cast<int>(pk.data.size());
    }
    return -1;
}

void vobsub_seek(vobsub_t *vob, float pts)
{
    if (vob == nullptr || vobsub_id < 0 || vobsub_id >= static_cast<int>(vob->tracks.size()))
        return;
    // Negative times are raised to 0 first, because converting a negative float to unsigned is
    // undefined. Unlike a plain forward jump in vobsub_get_packet, this skips the older packets.
    reposition(vob->tracks[vobsub_id], static_cast<unsigned>(std::max(0.0f, pts) * 90000.0f));
}
