// The MP4 segment writer: the exact bytes of a small segment, the sample
// tables as samples arrive, the start-code rewrite, a stopped writer, the
// creation errors and the capacity; and real segments cut from an H.264
// file, read back by ffprobe and decoded by the ffmpeg CLI to the same
// pictures as the source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "player/engine/elm_decoder/mp4muxer.h"
#include "player/engine/tests/engine_media.h"

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file, so callers notice
// it only through their later checks.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads big-endian, the byte order of MP4 fields. There is no bounds check, so the caller must
// make sure that at + 3 lies inside the buffer.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Non-digits are dropped before pairing, because the string literals join without a space: a row
// ending in 00 followed by one starting with 69 becomes "0069" and still splits into 00 and 69. A
// lone last digit is ignored.
std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A box found by walking the tree: its offset (of the size word) and size.
struct Box {
    size_t at = 0;
    uint32_t size = 0;
};

// Finds the box at a path such as "moov/trak/mdia/minf/stbl/stts".
Box find_box(const std::vector<uint8_t> &f, const std::string &path)
{
    // The range begin..end is the inside of the box matched last, at first the whole file. Each
    // path part is searched among the siblings there, and a match narrows the range to its
    // children.
    size_t begin = 0, end = f.size();
    std::stringstream ss(path);
    std::string part;
    Box found;
    while (std::getline(ss, part, '/')) {
        bool ok = false;
        for (size_t at = begin; at + 8 <= end;) {
            const uint32_t size = be32(f, at);
            // A size below 8 can't cover the box's own header, and a size of 0 would keep the loop
            // on the same spot forever. The walk gives up, so whatever follows such a box is not
            // found.
            if (size < 8)
                break;
            if (std::string(f.begin() + at + 4, f.begin() + at + 8) == part) {
                found = {at, size};
                // Children are taken to start right after the 8-byte header. That holds for plain
                // containers such as moov or stbl; a box with fields of its own before its
                // children, such as stsd, can only be the last part of a path.
                begin = at + 8;
                end = at + size;
                ok = true;
                break;
            }
            at += size;
        }
        // One missing part fails the whole path, so a parent is never returned in place of its
        // missing child.
        if (!ok)
            return {};
    }
    return found;
}

// The process id keeps test runs going on at the same time out of each other's files. All tests of
// one process share the folder, so each needs file names of its own, and calling this again is
// harmless because an existing folder is accepted.
std::string temp_dir()
{
    const std::string d = engine_media::path("mp4muxer_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
}

// The ee bytes fill the places of the time stamps, which the test overwrites with 0xEE before
// comparing. The spacing and row breaks carry no meaning.
const char kGoldenSegment[] =
    "00 00 00 20 66 74 79 70 69 73 6f 6d 00 00 02 00"
    "69 73 6f 6d 69 73 6f 32 61 76 63 31 6d 70 34 31"
    "00 00 00 08 66 72 65 65 00 00 00 14 6d 64 61 74"
    "00 00 00 02 65 88 00 00 00 02 41 9a 00 00 02 86"
    "6d 6f 6f 76 00 00 00 6c 6d 76 68 64 00 00 00 00"
    "ee ee ee ee ee ee ee ee 00 00 03 e8 00 00 00 50"
    "00 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
    "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02"
    "00 00 02 12 74 72 61 6b 00 00 00 5c 74 6b 68 64"
    "00 00 00 07 ee ee ee ee ee ee ee ee 00 00 00 01"
    "00 00 00 00 00 00 00 50 00 00 00 00 00 00 00 00"
    "00 00 00 00 01 00 00 00 00 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 40 00 00 00 01 40 00 00"
    "00 f0 00 00 00 00 01 ae 6d 64 69 61 00 00 00 20"
    "6d 64 68 64 00 00 00 00 ee ee ee ee ee ee ee ee"
    "00 00 03 e8 00 00 00 50 7f ff 00 00 00 00 00 2d"
    "68 64 6c 72 00 00 00 00 00 00 00 00 76 69 64 65"
    "00 00 00 00 00 00 00 00 00 00 00 00 56 69 64 65"
    "6f 48 61 6e 64 6c 65 72 00 00 00 01 59 6d 69 6e"
    "66 00 00 00 14 76 6d 68 64 00 00 00 01 00 00 00"
    "00 00 00 00 00 00 00 00 24 64 69 6e 66 00 00 00"
    "1c 64 72 65 66 00 00 00 00 00 00 00 01 00 00 00"
    "0c 75 72 6c 20 00 00 00 01 00 00 01 19 73 74 62"
    "6c 00 00 00 75 73 74 73 64 00 00 00 00 00 00 00"
    "01 00 00 00 65 61 76 63 31 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 01 40 00 f0 00 48 00 00 00 48 00 00 00 00 00"
    "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 18 ff ff 00 00 00 0f 61 76 63 43 01"
    "42 c0 1e ff e0 00 00 00 00 20 73 74 74 73 00 00"
    "00 00 00 00 00 02 00 00 00 01 00 00 00 28 00 00"
    "00 00 00 00 00 00 00 00 00 14 73 74 73 73 00 00"
    "00 00 00 00 00 01 00 00 00 01 00 00 00 18 63 74"
    "74 73 00 00 00 00 00 00 00 01 00 00 00 02 00 00"
    "00 50 00 00 00 1c 73 74 73 63 00 00 00 00 00 00"
    "00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00"
    "00 1c 73 74 73 7a 00 00 00 00 00 00 00 00 00 00"
    "00 02 00 00 00 06 00 00 00 06 00 00 00 18 73 74"
    "63 6f 00 00 00 00 00 00 00 02 00 00 00 30 00 00"
    "00 36";

// These seven bytes appear again unchanged inside kGoldenSegment, so a change here needs the same
// change there.
const uint8_t kAvcc[] = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0x00};

}  // namespace

// Two samples, one keyframe and one in start-code form. The expected bytes
// were checked box by box against the layout; the three time stamps of the
// headers are the writing time and are checked apart.
TEST(Mp4Muxer, SmallSegmentByteForByte)
{
    const std::string file = temp_dir() + "/golden.m4v";
    mp4muxer *m = nullptr;
    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, file.c_str(), 4, 320, 240, kAvcc, sizeof kAvcc), 0);
    uint8_t s1[] = {0, 0, 0, 2, 0x65, 0x88};
    // The expected bytes hold this sample as 00 00 00 02 41 9a: the push has to turn the start
    // code into the length 2, while s1 already carries its length and must come through unchanged.
    uint8_t s2[] = {0, 0, 0, 1, 0x41, 0x9A};
    ASSERT_EQ(mp4muxer_push_h264_sample(m, s1, sizeof s1, 1, 1000, 1080), 0);
    ASSERT_EQ(mp4muxer_push_h264_sample(m, s2, sizeof s2, 0, 1040, 1120), 0);
    // MP4 header times count seconds from 1904, time() counts from 1970, and the constant is the
    // distance between the two. Taking the clock on both sides of the write gives a range that
    // holds even when a second ticks over in between.
    const uint32_t before = uint32_t(std::time(nullptr)) + 2082844800u;
    ASSERT_EQ(mp4muxer_write2file(m, 0), 0);
    const uint32_t after = uint32_t(std::time(nullptr)) + 2082844800u;

    std::vector<uint8_t> got = read_file(file);
    // Creation and modification times of mvhd, tkhd and mdhd.
    for (const char *box : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
        const Box b = find_box(got, box);
        ASSERT_NE(b.size, 0u) << box;
        // After the 8-byte header come 4 bytes of version and flags, then the creation time at 12
        // and the modification time at 16, each 32 bits wide in version 0 of these boxes.
        for (size_t at : {b.at + 12, b.at + 16}) {
            const uint32_t t = be32(got, at);
            EXPECT_GE(t, before) << box;
            EXPECT_LE(t, after) << box;
            got[at] = got[at + 1] = got[at + 2] = got[at + 3] = 0xEE;
        }
    }
    const std::vector<uint8_t> want = from_hex(kGoldenSegment);
    EXPECT_EQ(got, want);
    // On a mismatch the whole file is printed 16 bytes to a row, like the constant and with the
    // stamps already masked, so the two can be compared row by row.
    if (got != want) {
        for (size_t i = 0; i < got.size(); ++i)
            std::printf("%02x%s", got[i], i % 16 == 15 ? "\n" : " ");
        std::printf("\n");
    }
}

namespace {

// The index of a segment as read back from the file. If has_moov is false, only mdat_size was read
// and the rest keeps its empty or zero defaults.
struct Tables {
    std::vector<std::pair<uint32_t, uint32_t>> stts, ctts;
    std::vector<uint32_t> stss, stsz, stco;
    uint32_t mvhd_duration = 0, mdhd_duration = 0, mdat_size = 0;
    bool has_moov = false;
};

// Reads a table of two-word entries: the count at offset 12, then 8 bytes for each entry from 16
// on. The box must exist, because a missing one has offset 0 and the count would come from the
// start of the file.
std::vector<std::pair<uint32_t, uint32_t>> pairs(const std::vector<uint8_t> &f, Box b)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t n = be32(f, b.at + 12);
    for (uint32_t i = 0; i < n; ++i)
        out.emplace_back(be32(f, b.at + 16 + 8 * i), be32(f, b.at + 20 + 8 * i));
    return out;
}

// Reads a table of one-word entries. `first` is the offset of the first entry, and the count is
// the word just before it: 16 for stss and stco, 20 for stsz, which has one more field ahead of
// its count.
std::vector<uint32_t> words(const std::vector<uint8_t> &f, Box b, size_t first)
{
    std::vector<uint32_t> out;
    const uint32_t n = be32(f, b.at + first - 4);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(be32(f, b.at + first + 4 * i));
    return out;
}

Tables read_tables(const std::string &file)
{
    const std::vector<uint8_t> f = read_file(file);
    Tables t;
    // The mdat box is expected at the fixed offset 40, behind 32 bytes of ftyp and 8 bytes of
    // free. It is read directly, so its size is known even when that size is 0 and a walk would
    // stop there.
    t.mdat_size = be32(f, 40);
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    t.has_moov = find_box(f, "moov").size != 0;
    if (!t.has_moov)
        return t;
    t.stts = pairs(f, find_box(f, stbl + "stts"));
    t.ctts = pairs(f, find_box(f, stbl + "ctts"));
    t.stss = words(f, find_box(f, stbl + "stss"), 16);
    t.stsz = words(f, find_box(f, stbl + "stsz"), 20);
    t.stco = words(f, find_box(f, stbl + "stco"), 16);
    // In version 0 of mvhd and mdhd the duration is at 24, after the two time stamps and the time
    // scale.
    t.mvhd_duration = be32(f, find_box(f, "moov/mvhd").at + 24);
    t.mdhd_duration = be32(f, find_box(f, "moov/trak/mdia/mdhd").at + 24);
    return t;
}

using P = std::pair<uint32_t, uint32_t>;

}  // namespace

TEST(Mp4Muxer, SampleTablesAsSamplesArrive)
{
    const std::string dir = temp_dir();
    struct Case {
        const char *name;
        std::vector<int64_t> dts, pts;
        std::vector<int> key;
        std::vector<P> stts, ctts;
        std::vector<uint32_t> stss;
        // The sum of all sample deltas, including the sample that stts leaves out. "steps" gives 4
        // * 40 = 160 although its entry counts 3; "changing steps" gives 40 + 40 + 40 + 40 + 10 =
        // 170.
        uint32_t duration;
    };
    const Case cases[] = {
        // Equal steps: the open entry trails and covers one sample fewer.
        {"steps", {1000, 1040, 1080, 1120}, {1000, 1040, 1080, 1120}, {1, 0, 0, 0},
         {{3, 40}, {0, 0}}, {{4, 0}}, {1}, 160},
        // A change of step opens a new entry; the first sample's delta is 40
        // and the one after a sample at time 0 too.
        {"changing steps", {0, 10, 50, 90, 100}, {0, 10, 50, 90, 100}, {1, 0, 1, 0, 0},
         {{3, 40}, {1, 10}, {0, 0}}, {{5, 0}}, {1, 3}, 170},
        // B-frame offsets: equal neighbours merge, zero or negative
        // presentation times give offset 0.
        {"offsets", {40, 80, 120, 160, 200}, {120, 200, 160, 200, 0}, {1, 0, 0, 0, 1},
         {{4, 40}, {0, 0}}, {{1, 80}, {1, 120}, {2, 40}, {1, 0}}, {1, 5}, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/tables.m4v";
        mp4muxer *m = nullptr;
        ASSERT_EQ(mp4muxer_create_mp4_h264(&m, file.c_str(), 0, 64, 48, kAvcc, sizeof kAvcc), 0);
        std::vector<uint32_t> sizes;
        for (size_t i = 0; i < c.dts.size(); ++i) {
            // The sizes differ (10, 13, 16 and so on), so a swapped or repeated entry in stsz or
            // stco shows up. The filler starts at 7 and is never zero, so no start code can appear
            // by chance in the payload.
            std::vector<uint8_t> data(10 + i * 3, uint8_t(i + 7));
            data[0] = data[1] = data[2] = 0;
            // A valid length prefix, 6 for the first sample. It fits in one byte because the
            // largest sample here has 22 bytes, and it is never 1, which would read as a start
            // code.
            data[3] = uint8_t(data.size() - 4);
            sizes.push_back(uint32_t(data.size()));
            ASSERT_EQ(mp4muxer_push_h264_sample(m, data.data(), uint32_t(data.size()), c.key[i], c.dts[i], c.pts[i]),
                      0);
        }
        ASSERT_EQ(mp4muxer_write2file(m, 0), 0);
        const Tables t = read_tables(file);
        EXPECT_EQ(t.stts, c.stts);
        EXPECT_EQ(t.ctts, c.ctts);
        EXPECT_EQ(t.stss, c.stss);
        EXPECT_EQ(t.stsz, sizes);
        EXPECT_EQ(t.mvhd_duration, c.duration);
        EXPECT_EQ(t.mdhd_duration, c.duration);
        // Sample data starts at 48, after the 8-byte mdat header at 40. Each sample has its own
        // stco entry, so the offsets are running sums: sizes 10, 13, 16, 19 give 48, 58, 71, 87,
        // and an mdat size of 8 + 58 = 66.
        uint32_t offset = 48, total = 0;
        std::vector<uint32_t> offsets;
        for (uint32_t s : sizes) {
            offsets.push_back(offset);
            offset += s;
            total += s;
        }
        EXPECT_EQ(t.stco, offsets);
        EXPECT_EQ(t.mdat_size, 8 + total);
    }
}

TEST(Mp4Muxer, StartCodesBecomeLengths)
{
    struct Case {
        const char *name;
        std::string in, out;
    };
    // The lengths are passed explicitly because the strings contain zero bytes. In "three units"
    // four zeros stand before the second 1: the last three belong to the start code and the first
    // stays in the unit, which makes its length 3. Both forms take 4 bytes, so the rewrite works
    // in place and the size stays the same.
    const Case cases[] = {
        {"three units", std::string("\0\0\0\1\x67\x42\x00\0\0\0\1\x68\xCE\0\0\0\1\x65\x88\x84\x21", 21),
         std::string("\0\0\0\3\x67\x42\x00\0\0\0\2\x68\xCE\0\0\0\4\x65\x88\x84\x21", 21)},
        {"one unit", std::string("\0\0\0\1\x65\x01", 6), std::string("\0\0\0\2\x65\x01", 6)},
        {"length-prefixed stays", std::string("\0\0\0\2\x65\x01", 6), std::string("\0\0\0\2\x65\x01", 6)},
        {"start code cut by the end", std::string("\0\0\0\1\x65\0\0\0", 8), std::string("\0\0\0\4\x65\0\0\0", 8)},
        {"bare start code", std::string("\0\0\0\1", 4), std::string("\0\0\0\0", 4)},
        {"too short", std::string("\0\0\1", 3), std::string("\0\0\1", 3)},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> data(c.in.begin(), c.in.end());
        mp4muxer_startcode_to_length(data.data(), uint32_t(data.size()));
        EXPECT_EQ(std::string(data.begin(), data.end()), c.out) << c.name;
    }
}

TEST(Mp4Muxer, StoppedWriterLeavesSamplesWithoutIndex)
{
    const std::string file = temp_dir() + "/stopped.m4v";
    mp4muxer *m = nullptr;
    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, file.c_str(), 10, 64, 48, kAvcc, sizeof kAvcc), 0);
    uint8_t s[] = {0, 0, 0, 2, 0x65, 0x88};
    ASSERT_EQ(mp4muxer_push_h264_sample(m, s, sizeof s, 1, 40, 40), 0);
    // The second argument 1 finishes the writer as stopped: the call still answers 0, but the mdat
    // size stays 0 and no moov follows.
    ASSERT_EQ(mp4muxer_write2file(m, 1), 0);
    const std::vector<uint8_t> f = read_file(file);
    // The exact size proves that nothing comes after the sample. The has_moov check alone would
    // not, because the box walk ends at the mdat size of 0.
    ASSERT_EQ(f.size(), 48u + sizeof s);
    EXPECT_EQ(be32(f, 40), 0u);
    EXPECT_EQ(std::string(f.begin() + 44, f.begin() + 48), "mdat");
    EXPECT_FALSE(read_tables(file).has_moov);
}

TEST(Mp4Muxer, CreationAndCapacity)
{
    const std::string dir = temp_dir();
    mp4muxer *m = nullptr;

    // No folder: -3 and no writer.
    EXPECT_EQ(mp4muxer_create_mp4_h264(&m, (dir + "/none/x.m4v").c_str(), 0, 64, 48, kAvcc, sizeof kAvcc), -3);
    EXPECT_EQ(m, nullptr);

    // A link planted at the segment's name is not followed: its target keeps
    // its bytes.
    const std::string victim = dir + "/victim";
    const std::string link = dir + "/linked.m4v";
    std::filesystem::remove(link);
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(mp4muxer_create_mp4_h264(&m, link.c_str(), 0, 64, 48, kAvcc, sizeof kAvcc), -3);
    // "keep me" has 7 bytes; a writer that had opened the target through the link would have cut
    // or overwritten it.
    EXPECT_EQ(read_file(victim).size(), 7u);

    // Mode 0600; capacity 0 means 1000 samples, the next one is refused and
    // not written.
    const std::string file = dir + "/full.m4v";
    // Opening an existing file leaves its mode alone, so the file must be gone for the mode check
    // to show what creation sets.
    std::filesystem::remove(file);
    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, file.c_str(), 0, 64, 48, kAvcc, sizeof kAvcc), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Keyframes fall on i = 0, 250, 500 and 750, which stss lists as 1, 251, 501 and 751 because
    // sample numbers start at 1. The last byte wraps after 255, which doesn't matter as only sizes
    // and tables are checked.
    for (int i = 0; i < 1000; ++i) {
        uint8_t s[] = {0, 0, 0, 2, 0x41, uint8_t(i)};
        ASSERT_EQ(mp4muxer_push_h264_sample(m, s, sizeof s, i % 250 == 0, 1000 + 40 * i, 1000 + 40 * i), 0) << i;
    }
    // Its time, 1000 + 40 * 1000 = 41000, is the next regular step, so nothing but the full table
    // can be the reason for the refusal. The writer must still finish normally afterwards, with
    // 1000 samples of 6 bytes in mdat.
    uint8_t extra[] = {0, 0, 0, 2, 0x41, 0};
    EXPECT_EQ(mp4muxer_push_h264_sample(m, extra, sizeof extra, 0, 41000, 41000), MP4MUXER_FULL);
    ASSERT_EQ(mp4muxer_write2file(m, 0), 0);
    const Tables t = read_tables(file);
    EXPECT_EQ(t.stsz.size(), 1000u);
    EXPECT_EQ(t.stco.size(), 1000u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<P>{{999, 40}, {0, 0}}), t.stts);
    EXPECT_EQ((std::vector<uint32_t>{1, 251, 501, 751}), t.stss);
    EXPECT_EQ(t.mdat_size, 8u + 6000u);
}

// Finishing into something that cannot seek (a pipe) answers the seek's
// error; the writer is freed all the same (no leak under the sanitizer).
TEST(Mp4Muxer, SeekFailureIsReported)
{
    const std::string fifo = temp_dir() + "/pipe.m4v";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened first and without blocking: a blocking open of a pipe waits for
    // the other side, and both sides are in this one thread. It stays open until the writer is
    // done, as writing to a pipe without a reader fails with a different error.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    mp4muxer *m = nullptr;
    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, fifo.c_str(), 0, 64, 48, kAvcc, sizeof kAvcc), 0);
    uint8_t s[] = {0, 0, 0, 2, 0x65, 0x88};
    ASSERT_EQ(mp4muxer_push_h264_sample(m, s, sizeof s, 1, 40, 40), 0);
    EXPECT_EQ(mp4muxer_write2file(m, 0), -ESPIPE);
    close(reader);
}

namespace {

// Cuts the video of src into segments at the first keyframe after every
// `budget` frames, as the segment decoder does; answers the segment paths.
std::vector<std::string> cut_segments(const std::string &src, const std::string &prefix, int budget)
{
    std::vector<std::string> out;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, src.c_str(), nullptr, nullptr) != 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream *st = fmt->streams[vi];
    const AVRational ms{1, 1000};
    AVPacket *pkt = av_packet_alloc();
    mp4muxer *m = nullptr;
    int written = 0;
    while (av_read_frame(fmt, pkt) == 0) {
        if (pkt->stream_index == vi) {
            const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (m != nullptr && key && written > budget) {
                mp4muxer_write2file(m, 0);
                // Finishing frees the writer, so the pointer is cleared; the null also makes the
                // block below open the next segment with this same keyframe as its first sample.
                m = nullptr;
            }
            if (m == nullptr) {
                out.push_back(prefix + std::to_string(out.size()) + ".m4v");
                written = 0;
                // The extradata of H.264 in MP4 and Matroska is already the avcC record the writer
                // takes, so it is passed on as it is.
                if (mp4muxer_create_mp4_h264(&m, out.back().c_str(), 1000, st->codecpar->width,
                                             st->codecpar->height, st->codecpar->extradata,
                                             uint32_t(st->codecpar->extradata_size)) != 0) {
                    out.clear();
                    break;
                }
            }
            // The writer is given milliseconds, while each container has a time base of its own. A
            // packet without a decode time uses its presentation time, and that marker value has
            // to be caught before scaling.
            const int64_t pts = av_rescale_q(pkt->pts, st->time_base, ms);
            const int64_t dts = pkt->dts == AV_NOPTS_VALUE ? pts : av_rescale_q(pkt->dts, st->time_base, ms);
            mp4muxer_push_h264_sample(m, pkt->data, uint32_t(pkt->size), key, dts, pts);
            ++written;
        }
        av_packet_unref(pkt);
    }
    // The last segment has no keyframe after it to trigger a cut, so it is finished here.
    if (m != nullptr)
        mp4muxer_write2file(m, 0);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// The md5 column of `ffmpeg -f framemd5` for the video of a file.
std::vector<std::string> frame_md5s(const std::string &file)
{
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one line for each decoded picture.
    const std::string text = engine_media::capture("ffmpeg -v error -i '" + file +
                                                   "' -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null");
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last column, so it starts after the last comma or space. The time
        // columns are left out on purpose: a segment's times needn't match the source's, only its
        // pictures.
        out.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return out;
}

}  // namespace

// Segments cut from real H.264 (B-frames, whose decode times start below
// zero, keyframe every 25 frames; and P-frames only from Matroska) are read
// by ffprobe without complaint and decode to the source's pictures.
TEST(Mp4Muxer, SegmentsOfRealVideoDecodeToTheSourcePictures)
{
    const std::string dir = temp_dir();
    struct Case {
        const char *name, *file, *args;
    };
    // Equal keyint and min-keyint with scenecut off put the keyframes at fixed distances, so the
    // cuts are predictable: 100 frames split into 50 and 50, and 90 frames with a keyframe every
    // 20 split into 60 and 30.
    const Case cases[] = {
        {"b-frames", "seg_src_b.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v libx264 -pix_fmt yuv420p -preset fast "
         "-x264-params keyint=25:min-keyint=25:scenecut=0:bframes=3"},
        {"no b-frames, mkv", "seg_src_p.mkv",
         "-f lavfi -i testsrc=size=176x144:rate=30:duration=3 -c:v libx264 -pix_fmt yuv420p -preset ultrafast "
         "-x264-params keyint=20:min-keyint=20:scenecut=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine_media::make(c.file, c.args));
        const std::string src = engine_media::path(c.file);
        const std::vector<std::string> segments = cut_segments(src, dir + "/real_" + c.file + "_", 40);
        ASSERT_GE(segments.size(), 2u);
        std::vector<std::string> got;
        for (const std::string &seg : segments) {
            // Error output is captured along with the result, so any complaint by ffprobe breaks
            // the exact comparison with a line such as "h264,50".
            const std::string probe = engine_media::capture("ffprobe -v error -count_frames -select_streams v "
                                                            "-show_entries stream=codec_name,nb_read_frames "
                                                            "-of csv=p=0 '" + seg + "' 2>&1");
            EXPECT_EQ(probe.substr(0, 5), "h264,") << seg << ": " << probe;
            const std::vector<std::string> md5 = frame_md5s(seg);
            EXPECT_EQ(probe, "h264," + std::to_string(md5.size()) + "\n") << seg;
            got.insert(got.end(), md5.begin(), md5.end());
        }
        const std::vector<std::string> want = frame_md5s(src);
        ASSERT_FALSE(want.empty());
        // The hashes of all segments in order must equal those of the source, so a picture lost,
        // repeated or damaged at a cut fails here. The check for an empty list above keeps two
        // failed ffmpeg runs from counting as equal.
        EXPECT_EQ(got, want);
    }
}
