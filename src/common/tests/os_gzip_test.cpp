/*
 * Checks the gzip encoder, the streaming decoder and the functions that unpack whole files, with
 * zlib's own gzip mode as the independent judge. sample_text supplies the input; encode runs the
 * code under test, while reference_gzip and reference_gunzip do the same work through zlib, so
 * each direction is compared with something other than its counterpart. The file tests run on
 * GzFileTest in a temporary directory and share the damaged inputs of bad_members.
 */
#include <gtest/gtest.h>

#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_gzip.h"
#include "common/tests/test_helpers.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using common_test::bytes_of;

using Bytes = std::vector<uint8_t>;

// Text that compresses, with enough variety to span several deflate blocks.
Bytes sample_text(size_t size)
{
    Bytes out;
    // The fixed seed gives the same bytes in each run, and a shorter sample is the beginning of a
    // longer one.
    uint32_t x = 12345;
    while (out.size() < size) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        x = x * 1103515245u + 12345u;
        const std::string word = "word" + std::to_string((x >> 16) % 500) + (x % 7 == 0 ? "\n" : " ");
        out.insert(out.end(), word.begin(), word.end());
    }
    // The last word may run past the wanted size and is cut here.
    out.resize(size);
    return out;
}

// Reference gzip writer (zlib's own gzip mode), optionally with the
// optional header fields set.
Bytes reference_gzip(const Bytes &data, bool with_fields)
{
    z_stream zs{};
    // 15 is the window size in bits; adding 16 makes zlib write a gzip wrapper instead of its own.
    EXPECT_EQ(Z_OK, deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY));
    // zlib keeps a pointer to this structure and reads the fields only while deflate writes the
    // header. head therefore lives at function level and not inside the if.
    gz_header head{};
    static Bytef extra[] = {'A', 'B', 3, 0, 'x', 'y', 'z'};
    static Bytef name[] = "movie.xml";
    static Bytef comment[] = "a comment";
    if (with_fields) {
        head.extra = extra;
        head.extra_len = sizeof extra;
        head.name = name;
        head.comment = comment;
        head.hcrc = 1;
        head.os = 3;
        EXPECT_EQ(Z_OK, deflateSetHeader(&zs, &head));
    }
    // The bound is asked for after the header has been set so that it can take the optional fields
    // into account. With that much room a single Z_FINISH call completes the stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 128);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Reference gzip reader; fails the test on any error.
Bytes reference_gunzip(const Bytes &gz)
{
    z_stream zs{};
    EXPECT_EQ(Z_OK, inflateInit2(&zs, 15 + 16));
    Bytes out;
    uint8_t block[4096];
    zs.next_in = const_cast<Bytef *>(gz.data());
    zs.avail_in = static_cast<uInt>(gz.size());
    int ret;
    do {
        zs.next_out = block;
        zs.avail_out = sizeof block;
        // Z_OK means that there was progress and possibly more to come. A member that is cut short
        // ends in Z_BUF_ERROR, so the loop stops and the check below fails instead of spinning.
        ret = inflate(&zs, Z_NO_FLUSH);
        // avail_out is what remains of the block, so the difference is what this round produced.
        out.insert(out.end(), block, block + (sizeof block - zs.avail_out));
    } while (ret == Z_OK);
    EXPECT_EQ(Z_STREAM_END, ret);
    inflateEnd(&zs);
    return out;
}

// Runs the encoder under test with ample room and trims the result to the reported length. It has
// to use EXPECT, since a fatal assertion is not allowed in a function that returns a value.
Bytes encode(const Bytes &data)
{
    Bytes out(data.size() + MW_GZ_OVERHEAD + 64);
    uint32_t len = 0;
    EXPECT_EQ(0, mw_gz_encode_buffer(data.data(), static_cast<uint32_t>(data.size()), out.data(),
                                     static_cast<uint32_t>(out.size()), &len));
    out.resize(len);
    return out;
}

uint32_t le32(const uint8_t *p)
{
    // Low byte first: 20 4E 00 00 in hex gives 20000. The top byte is cast before the shift
    // because a value of 0x80 or more would not fit in a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// ---- Buffers ---------------------------------------------------------------------

TEST(GzBuffer, EncodeWritesTheMemberFieldByField)
{
    const Bytes data = sample_text(20000);
    const Bytes gz = encode(data);
    // 10 header bytes and 8 trailer bytes make 18, so anything longer holds compressed data
    // between them.
    ASSERT_GT(gz.size(), 18u);
    const uint8_t header[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(gz.data(), header, sizeof header));
    // The last 8 bytes are the checksum of the uncompressed data followed by its length, each
    // stored low byte first.
    const uint8_t *trailer = gz.data() + gz.size() - 8;
    EXPECT_EQ(crc32(0, data.data(), static_cast<uInt>(data.size())), le32(trailer));
    EXPECT_EQ(data.size(), le32(trailer + 4));
    EXPECT_EQ(data, reference_gunzip(gz));
}

TEST(GzBuffer, EncodeNeedsLengthPlus18)
{
    const Bytes data = sample_text(1000);
    // 1017 bytes, one short of the required 1018. The text would compress to far less, so the
    // refusal rests on the capacity alone.
    Bytes out(data.size() + 17);
    uint32_t len = 0;
    EXPECT_EQ(-1, mw_gz_encode_buffer(data.data(), 1000, out.data(), static_cast<uint32_t>(out.size()), &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_gz_encode_buffer(data.data(), 1000, nullptr, 2000, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_gz_encode_buffer(nullptr, 1000, out.data(), 2000, &len));
    // Empty input still makes a valid member.
    Bytes empty_out(18 + 8);
    // A null input is accepted when its length is 0, unlike the call above with 1000.
    ASSERT_EQ(0, mw_gz_encode_buffer(nullptr, 0, empty_out.data(), static_cast<uint32_t>(empty_out.size()), &len));
    empty_out.resize(len);
    EXPECT_TRUE(reference_gunzip(empty_out).empty());
}

TEST(GzBuffer, ZipDataKeepsOnlyAGain)
{
    // len goes in as the capacity and comes back as the compressed size, or as 0 when there is no
    // result.
    uint32_t len = 100;
    const uint8_t random10[10] = {0x9A, 0x13, 0xF7, 0x42, 0x08, 0xCE, 0x71, 0x5D, 0xB0, 0x26};
    uint8_t out[100];
    // The gzip wrapper alone takes 18 bytes, so 10 bytes of input can never come out shorter.
    EXPECT_EQ(-1, mw_zip_data(random10, sizeof random10, out, &len));
    EXPECT_EQ(0u, len);

    const Bytes zeros(10000, 0);
    Bytes zipped(20000);
    len = static_cast<uint32_t>(zipped.size());
    ASSERT_EQ(0, mw_zip_data(zeros.data(), 10000, zipped.data(), &len));
    ASSERT_GT(len, 0u);
    EXPECT_LT(len, 10000u);
    zipped.resize(len);
    EXPECT_EQ(zeros, reference_gunzip(zipped));

    // The result must also be shorter than the capacity.
    len = 20;
    EXPECT_EQ(-1, mw_zip_data(zeros.data(), 10000, zipped.data(), &len));
    EXPECT_EQ(0u, len);
}

TEST(GzBuffer, ZipDataInPlace)
{
    const Bytes text = sample_text(16384);
    Bytes buf = text;
    uint32_t len = static_cast<uint32_t>(buf.size());
    // Input and output are the same memory, so the encoder must not overwrite bytes it has yet to
    // read. len is passed by value as the input length before the call stores the new size in it.
    ASSERT_EQ(0, mw_zip_data(buf.data(), len, buf.data(), &len));
    buf.resize(len);
    EXPECT_EQ(text, reference_gunzip(buf));
}

TEST(GzBuffer, ZipDataRejectsBadArguments)
{
    uint8_t data[4] = {1, 2, 3, 4}, out[64];
    uint32_t len = sizeof out;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_zip_data(nullptr, 4, out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_zip_data(data, 4, nullptr, &len));
    // Empty input is an error here, though mw_gz_encode_buffer makes a valid member of it.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_zip_data(data, 0, out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_zip_data(data, 4, out, nullptr));
    len = 0;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_zip_data(data, 4, out, &len));
}

// ---- Decoder ------------------------------------------------------------------------

Bytes decode_in_pieces(const Bytes &gz, size_t piece, int32_t *result)
{
    Bytes out;
    // The sink collects what the decoder hands over, at most 4096 bytes at a time; returning 0
    // tells it to go on.
    GzMemberDecoder decoder([&out](const uint8_t *d, size_t n) {
        EXPECT_LE(n, 4096u);
        out.insert(out.end(), d, d + n);
        return 0;
    });
    int32_t rc = 0;
    // The last piece may be shorter: 10 bytes in pieces of 7 are fed as 7 and 3. An error ends the
    // loop and becomes the result; finish is asked only when all pieces were accepted.
    for (size_t i = 0; i < gz.size() && rc == 0; i += piece)
        rc = decoder.feed(gz.data() + i, std::min(piece, gz.size() - i));
    *result = rc == 0 ? decoder.finish() : rc;
    return out;
}

TEST(GzDecoder, AnySplitOfTheInputGivesTheSameResult)
{
    const Bytes data = sample_text(50000);
    for (bool fields : {false, true}) {
        const Bytes gz = reference_gzip(data, fields);
        // Pieces of one byte split each header field and the trailer across calls, so the decoder
        // has to carry its state between them. The last size feeds the whole member at once.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, gz.size()}) {
            // Starts as a value that is not success, so a result that was never stored would be
            // noticed.
            int32_t rc = -5;
            EXPECT_EQ(data, decode_in_pieces(gz, piece, &rc)) << "piece " << piece << " fields " << fields;
            EXPECT_EQ(0, rc);
        }
    }
}

TEST(GzDecoder, SinkErrorStopsDecoding)
{
    const Bytes gz = encode(sample_text(30000));
    // Any value but 0 from the sink is an error. feed has to pass it on unchanged, and finish must
    // repeat it and not report success.
    GzMemberDecoder decoder([](const uint8_t *, size_t) { return 28; });
    EXPECT_EQ(28, decoder.feed(gz.data(), gz.size()));
    EXPECT_EQ(28, decoder.finish());
}

// ---- Files ------------------------------------------------------------------------------

class GzFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/os_gzip_test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        root_ = tmpl;
    }
    void TearDown() override
    {
        if (!root_.empty())
            std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    static void put(const std::string &p, const Bytes &content)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        // Writing by pointer and size keeps zero bytes, and an empty vector leaves an empty file,
        // which one of the damaged cases needs.
        out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    static Bytes get(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string root_;
};

// One damaged input, with a label that names it in failure messages.
struct BadMember {
    const char *what;
    Bytes bytes;
};

// Builds inputs that must be refused. Each change starts from a fresh copy of the good member, so
// a case fails for one reason only.
std::vector<BadMember> bad_members(const Bytes &data)
{
    const Bytes good = encode(data);
    std::vector<BadMember> cases;
    cases.push_back({"empty file", {}});
    cases.push_back({"plain text", bytes_of("<?xml version=\"1.0\"?><a/>")});
    cases.push_back({"header only", Bytes(good.begin(), good.begin() + 10)});
    cases.push_back({"cut in the data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
    // Leaves 5 of the 8 trailer bytes.
    cases.push_back({"cut in the trailer", Bytes(good.begin(), good.end() - 3)});
    cases.push_back({"no trailer", Bytes(good.begin(), good.end() - 8)});
    Bytes b = good;
    b[b.size() - 8] ^= 0x01;
    cases.push_back({"wrong crc", b});
    b = good;
    // The last byte is the highest of the stored length, so for 10000 bytes of data the field now
    // says 1073751824.
    b[b.size() - 1] ^= 0x40;
    cases.push_back({"wrong length", b});
    b = good;
    b[0] = 0x1E;
    cases.push_back({"wrong magic", b});
    b = good;
    b[2] = 7;
    cases.push_back({"wrong method", b});
    b = good;
    // Offset 20 lies behind the 10 header bytes, inside the compressed data.
    b[20] ^= 0xFF;
    cases.push_back({"damaged data", b});
    b = good;
    b[3] = 0x08;  // announces a name that never ends
    cases.push_back({"unterminated name", b});
    return cases;
}

TEST_F(GzFileTest, UncompressesValidMembersIntoATruncatedDestination)
{
    const Bytes data = sample_text(300000);  // many 4096-byte blocks
    const std::string src = path("in.gz"), dst = path("out");
    // Covers members from the encoder under test and from zlib, the latter with the optional
    // header fields that the decoder has to skip.
    for (const Bytes &gz : {encode(data), reference_gzip(data, true)}) {
        Bytes with_tail = gz;
        with_tail.insert(with_tail.end(), {'j', 'u', 'n', 'k'});  // bytes after the member are ignored
        for (const Bytes &input : {gz, with_tail}) {
            put(src, input);
            put(dst, Bytes(400000, 'S'));  // a longer stale file must not leave its tail
            ASSERT_EQ(0, mw_gz_uncompress_file(src.c_str(), dst.c_str()));
            EXPECT_EQ(data, get(dst));
        }
    }
}

TEST_F(GzFileTest, RejectsDamagedMembers)
{
    const Bytes data = sample_text(10000);
    const std::string src = path("in.gz"), dst = path("out");
    for (const auto &c : bad_members(data)) {
        put(src, c.bytes);
        EXPECT_EQ(-1, mw_gz_uncompress_file(src.c_str(), dst.c_str())) << c.what;
    }
    EXPECT_EQ(-1, mw_gz_uncompress_file(path("missing").c_str(), dst.c_str()));
    // The loop left a damaged member in src. With a good one in its place, only the missing
    // directory can cause the failure.
    put(src, encode(data));
    EXPECT_EQ(-1, mw_gz_uncompress_file(src.c_str(), path("no_dir/out").c_str()));
}

TEST_F(GzFileTest, RefusesToDecompressAFileOntoItself)
{
    const Bytes gz = encode(sample_text(5000));
    const std::string src = path("same.gz");
    put(src, gz);
    ASSERT_EQ(0, ::symlink(src.c_str(), path("alias").c_str()));
    // Both names differ from src as text but lead to the same file. Truncating the destination
    // first would destroy the input, so the call must refuse before that.
    EXPECT_EQ(-1, mw_gz_uncompress_file(src.c_str(), (root_ + "//same.gz").c_str()));
    EXPECT_EQ(-1, mw_gz_uncompress_file(src.c_str(), path("alias").c_str()));
    EXPECT_EQ(gz, get(src));
}

TEST_F(GzFileTest, UnzipInPlace)
{
    const Bytes data = sample_text(70000);
    const std::string f = path("answer.xml");
    put(f, encode(data));
    ASSERT_EQ(0, mw_unzip_file(f.c_str()));
    EXPECT_EQ(data, get(f));
    // The result is built under the name plus ".tmp", which must be gone after success as well as
    // after the failures tested below.
    EXPECT_EQ(0, mw_file_exist((f + ".tmp").c_str()));
}

TEST_F(GzFileTest, FailedUnzipLeavesTheFileUntouched)
{
    const std::string f = path("answer.xml");
    for (const auto &c : bad_members(sample_text(10000))) {
        put(f, c.bytes);
        EXPECT_EQ(-1, mw_unzip_file(f.c_str())) << c.what;
        EXPECT_EQ(c.bytes, get(f)) << c.what;
        EXPECT_EQ(0, mw_file_exist((f + ".tmp").c_str())) << c.what;
    }
}

TEST_F(GzFileTest, UnzipTemporaryNameIsNeverCut)
{
    // Longer than the 1023 characters an old fixed buffer held: still works.
    std::string dir = root_;
    // Each round adds 201 characters, so the 24 of root_ grow to 1230 in six rounds. Length comes
    // from depth because a single name is usually limited to 255 bytes.
    while (dir.size() < 1100)
        dir += "/" + std::string(200, 'd');
    ASSERT_EQ(0, mw_mkdir(dir.c_str()));
    const Bytes data = sample_text(3000);
    const std::string f = dir + "/long.gz";
    put(f, encode(data));
    ASSERT_EQ(0, mw_unzip_file(f.c_str()));
    EXPECT_EQ(data, get(f));

    // No room for ".tmp" at all: an error, nothing written.
    const std::string too_long = root_ + "/" + std::string(MW_MAX_PATH_LEN - root_.size() - 4, 'x');
    // The path has MW_MAX_PATH_LEN - 3 characters and fits by itself; only the four of ".tmp" push
    // it over the limit.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_unzip_file(too_long.c_str()));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_unzip_file(nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_unzip_file(""));
}

} // namespace
