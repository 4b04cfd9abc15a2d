// The video asset reader on files made by the ffmpeg CLI: every sample of
// the file comes out as an NV12 picture equal to the CLI's own conversion,
// with the plane description and 64-byte rows; the status through the end,
// a cancel and the failures, and the injected faults.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/asset_reader.h"

using namespace platform;

namespace {

// Media files live under the working directory and stay there after the run, so a later run from
// the same directory reuses them.
std::string assetMediaDir()
{
    const std::string d = std::filesystem::current_path().string() + "/media_files";
    std::filesystem::create_directories(d);
    return d;
}

// Makes name with the ffmpeg CLI unless it is there; "" on failure.
std::string makeAssetMedia(const std::string &name, const std::string &args)
{
    const std::string out = assetMediaDir() + "/" + name;
    // The name alone decides reuse: after a change of args the old file still comes back until it
    // is deleted or the name changes. Tests that share a name, as two do with r_small.mp4, must
    // therefore pass the same args.
    if (std::filesystem::exists(out))
        return out;
    // The CLI writes under a name carrying the process id, and the rename below publishes the
    // result whole, so an interrupted or parallel run never leaves half a file under the final
    // name. The original name goes last to keep its extension, from which ffmpeg picks the
    // container.
    const std::string tmp = assetMediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
    const int rc = std::system(cmd.c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0)
        return "";
    std::filesystem::rename(tmp, out);
    return out;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more would overflow a
    // signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The faults and the open count are process-wide, so they are reset on both sides of each test;
// the exact open count checked further down relies on this.
struct Fixture : ::testing::Test {
    void SetUp() override { assetReaderResetFaults(); }
    void TearDown() override { assetReaderResetFaults(); }
};

using AssetReader = Fixture;

} // namespace

// Every picture of the file, in presentation order, equals the CLI's NV12
// frames (packed) row by row; rows start 64 bytes apart.
TEST_F(AssetReader, PicturesEqualTheCliNv12)
{
    // stride is the width rounded up to a multiple of 64: 320 is 5 * 64 and stays, 100 becomes
    // 128.
    struct Case {
        const char *name, *file, *args, *range;
        uint32_t format;
        int width, height, stride;
    };
    const Case cases[] = {
        {"b-frames, video range", "r_b.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p -preset fast -bf 3",
         "tv", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 320, 240, 320},
        {"odd size, full range", "r_odd.mp4",
         "-f lavfi -i testsrc=size=100x58:rate=25:duration=1 -c:v libx264 -pix_fmt yuvj420p -preset ultrafast",
         "pc", kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 100, 58, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = makeAssetMedia(c.file, c.args);
        ASSERT_FALSE(file.empty());
        const std::string raw = assetMediaDir() + "/" + c.file + ".nv12";
        // Passthrough stops the CLI from duplicating or dropping frames to even out the rate, and
        // equal in and out ranges keep the sample values from being rescaled.
        const std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -y -i '") + file +
                                "' -fps_mode passthrough -vf scale=in_range=" + c.range +
                                ":out_range=" + c.range + " -pix_fmt nv12 -f rawvideo '" + raw + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::vector<uint8_t> want = readAll(raw);
        // NV12 has a full-size luma plane, then rows of interleaved Cb and Cr, as wide in bytes as
        // luma but half as many, rounded up. For 100x58 that is 5800 + 100 * 29 = 8700 bytes.
        const size_t frameSize = size_t(c.width) * c.height + size_t(c.width) * ((c.height + 1) / 2);
        ASSERT_EQ(want.size() % frameSize, 0u);

        ErrorPtr error;
        auto reader = VideoAssetReader::open(file, c.format, &error);
        ASSERT_NE(reader, nullptr) << (error ? error->description() : "");
        EXPECT_EQ(reader->status(), AssetReaderStatus::Reading);
        size_t frames = 0;
        // Starts below zero so that a first picture at time 0 passes the strict comparison.
        int64_t lastPts = -1;
        while (auto sample = reader->copyNextSampleBuffer()) {
            PixelBuffer *px = sample->imageBuffer();
            ASSERT_NE(px, nullptr);
            // The address exists only between lock and unlock; the same check follows the unlock.
            EXPECT_EQ(px->baseAddress(), nullptr);
            ASSERT_EQ(px->lockBaseAddress(), 0);
            const uint8_t *base = px->baseAddress();
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
            // The locked memory opens with four big-endian words: luma offset, luma stride, chroma
            // offset, chroma stride. Both offsets count from base.
            const uint32_t yOff = be32(base), yStride = be32(base + 4), cOff = be32(base + 8),
                           cStride = be32(base + 12);
            EXPECT_EQ(int(yStride), c.stride);
            EXPECT_EQ(int(cStride), c.stride);
            EXPECT_EQ(yOff % 64, 0u);
            EXPECT_EQ(cOff % 64, 0u);
            EXPECT_GT(sample->presentationTimeMicroseconds(), lastPts);
            lastPts = sample->presentationTimeMicroseconds();
            // Stops before comparing past the CLI's output if the reader yields extra pictures;
            // the total after the loop catches too few.
            ASSERT_LT(frames * frameSize, want.size());
            const uint8_t *w = want.data() + frames * frameSize;
            bool same = true;
            // Rows are compared one at a time because the CLI's are packed while the reader's are
            // padded: at width 100, the last 28 bytes of each 128-byte row are ignored.
            for (int r = 0; r < c.height && same; ++r)
                same = std::equal(w + size_t(r) * c.width, w + size_t(r + 1) * c.width, base + yOff + r * yStride);
            const uint8_t *wc = w + size_t(c.width) * c.height;
            for (int r = 0; r < (c.height + 1) / 2 && same; ++r)
                same = std::equal(wc + size_t(r) * c.width, wc + size_t(r + 1) * c.width, base + cOff + r * cStride);
            EXPECT_TRUE(same) << "picture " << frames;
            EXPECT_EQ(px->unlockBaseAddress(), 0);
            EXPECT_EQ(px->baseAddress(), nullptr);
            ++frames;
        }
        EXPECT_EQ(frames * frameSize, want.size());
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
        // Asking again after the end keeps giving null.
        EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);
    }
}

TEST_F(AssetReader, OpenErrors)
{
    const std::string audio =
        makeAssetMedia("r_audio.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
    ASSERT_FALSE(audio.empty());
    const std::string video = makeAssetMedia("r_small.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                                       "-c:v libx264 -pix_fmt yuv420p -preset ultrafast");
    ASSERT_FALSE(video.empty());
    struct Case {
        const char *name;
        std::string path;
        uint32_t format;
        int64_t code;
    };
    // The last case uses a readable video, so only the requested format can cause its failure.
    const Case cases[] = {
        {"missing file", assetMediaDir() + "/none.mp4", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
         kAssetReaderErrorUnknown},
        {"no video track", audio, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, kAssetReaderErrorNoVideoTrack},
        {"other pixel format", video, 0x42475241, kAssetReaderErrorBadPixelFormat},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so an error left by the previous one cannot satisfy the check.
        ErrorPtr error;
        EXPECT_EQ(VideoAssetReader::open(c.path, c.format, &error), nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_FALSE(error->localizedDescription().empty()) << c.name;
    }
}

TEST_F(AssetReader, CancelAndInjectedFaults)
{
    const std::string video = makeAssetMedia("r_small.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                                       "-c:v libx264 -pix_fmt yuv420p -preset ultrafast");
    ASSERT_FALSE(video.empty());
    const uint32_t fmt = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

    auto reader = VideoAssetReader::open(video, fmt, nullptr);
    ASSERT_NE(reader, nullptr);
    // One of the file's 25 pictures is taken first, so the null after the cancel cannot be
    // mistaken for the end of the file.
    ASSERT_NE(reader->copyNextSampleBuffer(), nullptr);
    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReaderStatus::Cancelled);
    EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);

    // The first two opens fail, the third succeeds.
    assetReaderFailNextOpens(2);
    ErrorPtr error;
    EXPECT_EQ(VideoAssetReader::open(video, fmt, &error), nullptr);
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(VideoAssetReader::open(video, fmt, nullptr), nullptr);
    EXPECT_NE(VideoAssetReader::open(video, fmt, nullptr), nullptr);
    // Failed opens count too: 1 before the fault, 2 refused, 1 successful.
    EXPECT_EQ(assetReaderOpenCount(), 4);  // with the first open above

    // Fails after three samples, with its error.
    assetReaderFailAfterSamples(3);
    reader = VideoAssetReader::open(video, fmt, nullptr);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(reader->copyNextSampleBuffer(), nullptr) << i;
    EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);
    // A null sample alone does not tell failure from the end or a cancel; the status does.
    EXPECT_EQ(reader->status(), AssetReaderStatus::Failed);
    ASSERT_NE(reader->error(), nullptr);
    EXPECT_FALSE(reader->error()->localizedDescription().empty());
}

TEST_F(AssetReader, AvailabilityIsOffUntilSwitchedOn)
{
    // Removes a value inherited from the shell before the default is checked.
    unsetenv("LUMO_VIDEO_ASSET_READER");
    EXPECT_FALSE(videoAssetReaderAvailable());
    setVideoAssetReaderAvailable(true);
    EXPECT_TRUE(videoAssetReaderAvailable());
    // Also leaves the process-wide switch off for tests that run later.
    setVideoAssetReaderAvailable(false);
    EXPECT_FALSE(videoAssetReaderAvailable());
}
