// The audio player against files the ffmpeg CLI makes at test time: opening
// and its failures, duration, seek clamping, the end heard once on the main
// loop, endless loops, and the PCM that reaches openal-soft's wave writer
// (configured for this process before OpenAL's first use). Without an
// output device the player keeps time on the run loop's clock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_player.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

std::string wavePath() {
    static const std::string p =
        std::filesystem::current_path().string() + "/audio_player_out_" + std::to_string(getpid()) + ".wav";
    return p;
}

struct WaveWriterEnvironment {
    WaveWriterEnvironment() {
        conf = std::filesystem::current_path().string() + "/audio_player_alsoft_" + std::to_string(getpid()) + ".conf";
        std::ofstream(conf) << "drivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                               "dither = false\noutput-limiter = false\n[wave]\nfile = "
                            << wavePath() << "\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
    }
    ~WaveWriterEnvironment() {
        std::error_code ec;
        std::filesystem::remove(conf, ec);
        std::filesystem::remove(wavePath(), ec);
    }
    std::string conf;
};
WaveWriterEnvironment g_waveWriter;

std::string audioMediaDir() {
    const std::string d = std::filesystem::current_path().string() + "/audio_player_files";
    std::filesystem::create_directories(d);
    return d;
}

// Makes name with the ffmpeg CLI unless it is there.
std::string makeAudioMedia(const std::string &name, const std::string &args) {
    const std::string out = audioMediaDir() + "/" + name;
    if (std::filesystem::exists(out)) return out;
    const std::string tmp = audioMediaDir() + "/tmp" + std::to_string(getpid()) + "_" + std::filesystem::path(name).filename().string();
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    std::filesystem::rename(tmp, out);
    return out;
}

std::string tone(double seconds, const std::string &ext) {
    char name[64];
    std::snprintf(name, sizeof name, "tone %.1fs.%s", seconds, ext.c_str()); // a space, escaped in URLs
    char args[160];
    std::snprintf(args, sizeof args, "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=%.1f -ac 2", seconds);
    return makeAudioMedia(name, args);
}

struct Delegate : Object, AudioPlayerDelegate {
    int finished = 0;
    bool onMain = false;
    bool success = false;
    void audioPlayerDidFinishPlaying_successfully(AudioPlayer &, bool ok) override {
        ++finished;
        onMain = RunLoop::isMainThread();
        success = ok;
    }
};

// Drains the main loop until done() or limit seconds of real time.
template <class F> bool pumpUntil(Driver &driver, F done, double limit) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        driver.runUntilIdle(1);
    }
    return true;
}

// The interleaved 16-bit samples of the wave writer's data chunk.
std::vector<int16_t> waveSamples() {
    std::ifstream in(wavePath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out;
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t len;
        std::memcpy(&len, bytes.data() + i + 4, 4);
        if (std::string(bytes.data() + i, 4) == "data") {
            const size_t n = std::min<size_t>(len, bytes.size() - i - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), bytes.data() + i + 8, n * 2);
            return out;
        }
        i += 8 + len + (len & 1);
    }
    return out;
}

struct AudioPlayerTest : ::testing::Test {
    Driver driver;
    void TearDown() override { AudioPlayer::setOutputDeviceName(""); }
};

} // namespace

TEST_F(AudioPlayerTest, OpensToneFilesByPathOrFileURLAndReportsTheirDuration) {
    for (const std::string ext : {"mp3", "m4a"}) {
        const std::string path = tone(5, ext);
        for (const std::string &url : {path, "file://" + addingPercentEscapes(path)}) {
            ErrorPtr err;
            auto p = AudioPlayer::initWithContentsOfURL(url, &err);
            ASSERT_TRUE(p) << url << ": " << (err ? err->description() : "");
            EXPECT_EQ(p->path(), path);
            EXPECT_NEAR(p->duration(), 5.0, 0.1) << ext;
            EXPECT_FALSE(p->isPlaying());
            EXPECT_EQ(p->currentTime(), 0);
        }
    }
}

TEST_F(AudioPlayerTest, RefusesFilesItCannotPlayWithAnError) {
    const std::string corrupt = audioMediaDir() + "/corrupt.mp3";
    std::ofstream(corrupt, std::ios::binary) << std::string(4000, '\x5a');
    const std::string unreadable = audioMediaDir() + "/unreadable.mp3";
    std::filesystem::copy_file(tone(0.5, "mp3"), unreadable, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const std::string picture = makeAudioMedia("still.png", "-f lavfi -i color=c=red:s=16x16 -frames:v 1");
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {audioMediaDir() + "/missing.mp3", 1},
        {corrupt, 2},
        {picture, 3}, // media, but no audio
    };
    for (const auto &c : cases) {
        ErrorPtr err;
        EXPECT_FALSE(AudioPlayer::initWithContentsOfURL(c.path, &err)) << c.path;
        ASSERT_TRUE(err) << c.path;
        EXPECT_EQ(err->domain(), kAudioPlayerErrorDomain);
        EXPECT_EQ(err->code(), c.code) << c.path;
    }
    if (geteuid() != 0) { // root reads any file
        ErrorPtr err;
        EXPECT_FALSE(AudioPlayer::initWithContentsOfURL(unreadable, &err));
        EXPECT_TRUE(err);
    }
    std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
}

TEST_F(AudioPlayerTest, SeekingClampsToTheFile) {
    auto p = AudioPlayer::initWithContentsOfURL(tone(5, "mp3"), nullptr);
    ASSERT_TRUE(p);
    const struct {
        double to, expect;
    } cases[] = {{2.0, 2.0}, {-1, 0}, {99, p->duration()}, {std::nan(""), 0}};
    for (const auto &c : cases) {
        p->setCurrentTime(c.to);
        EXPECT_DOUBLE_EQ(p->currentTime(), c.expect) << c.to;
    }
}

// A short file played to the end through the wave writer: the delegate
// hears it once, on the main loop; about 0.5 s of tone left the device,
// starting where the seek put it.
TEST_F(AudioPlayerTest, PlaysToTheEndThroughTheDeviceAndTellsTheDelegateOnce) {
    auto p = AudioPlayer::initWithContentsOfURL(tone(0.5, "mp3"), nullptr);
    ASSERT_TRUE(p);
    auto d = std::make_shared<Delegate>();
    p->setDelegate(d);
    ASSERT_TRUE(p->play());
    ASSERT_TRUE(p->hasOutput());
    EXPECT_TRUE(p->isPlaying());
    ASSERT_TRUE(pumpUntil(driver, [&] { return d->finished > 0; }, 10));
    EXPECT_TRUE(d->onMain);
    EXPECT_TRUE(d->success);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->currentTime(), 0);
    pumpUntil(driver, [] { return false; }, 0.3);
    EXPECT_EQ(d->finished, 1);
    p->stop(); // closes the device: the wave file is complete

    const std::vector<int16_t> pcm = waveSamples();
    size_t first = pcm.size(), last = 0;
    for (size_t i = 0; i < pcm.size(); ++i)
        if (std::abs(pcm[i]) > 300) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    const double heard = (last - first) / 2 / 44100.0;
    EXPECT_NEAR(heard, 0.5, 0.03);
}

TEST_F(AudioPlayerTest, ASilentEndlessLoopKeepsPlayingAndWrapsAndGivesSilence) {
    auto p = AudioPlayer::initWithContentsOfURL(tone(0.5, "mp3"), nullptr);
    ASSERT_TRUE(p);
    auto d = std::make_shared<Delegate>();
    p->setDelegate(d);
    p->setNumberOfLoops(-1);
    p->setVolume(0);
    ASSERT_TRUE(p->play());
    double highest = 0;
    bool wrapped = false;
    ASSERT_TRUE(pumpUntil(driver, [&] {
        const double t = p->currentTime();
        if (t + 0.2 < highest) wrapped = true;
        highest = std::max(highest, t);
        return wrapped && highest > 0.3;
    }, 10));
    pumpUntil(driver, [] { return false; }, 0.7); // past another end
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(d->finished, 0);
    EXPECT_LE(p->currentTime(), p->duration());
    p->stop();

    const std::vector<int16_t> pcm = waveSamples();
    EXPECT_GT(pcm.size(), size_t(44100 * 2 / 2)); // at least 0.5 s went out
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
}

// Without an output device the run loop's clock keeps the time.
TEST_F(AudioPlayerTest, WithoutADeviceTheClockKeepsTimeLoopsAndEnds) {
    AudioPlayer::setOutputDeviceName("no such device");
    auto p = AudioPlayer::initWithContentsOfURL(tone(0.5, "mp3"), nullptr);
    ASSERT_TRUE(p);
    const double dur = p->duration();
    auto d = std::make_shared<Delegate>();
    p->setDelegate(d);
    p->setNumberOfLoops(1); // plays twice
    ASSERT_TRUE(p->play());
    EXPECT_FALSE(p->hasOutput());
    driver.advance(0.2);
    EXPECT_NEAR(p->currentTime(), 0.2, 1e-6);
    p->pause();
    driver.advance(5);
    EXPECT_NEAR(p->currentTime(), 0.2, 1e-6);
    EXPECT_EQ(d->finished, 0);
    p->play();
    driver.advance(dur); // into the second loop
    EXPECT_NEAR(p->currentTime(), 0.2, 1e-6);
    EXPECT_TRUE(p->isPlaying());
    driver.advance(dur - 0.2 - 0.01);
    EXPECT_EQ(d->finished, 0);
    driver.advance(0.02);
    EXPECT_EQ(d->finished, 1);
    EXPECT_TRUE(d->onMain);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->currentTime(), 0);
    driver.advance(5);
    EXPECT_EQ(d->finished, 1);

    p->setNumberOfLoops(-1);
    p->play();
    driver.advance(dur * 7 + 0.1);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_NEAR(p->currentTime(), 0.1, 1e-3);
    p->setCurrentTime(0.3);
    driver.advance(0.1);
    EXPECT_NEAR(p->currentTime(), 0.4, 1e-3);
    p->stop();
    EXPECT_EQ(d->finished, 1);
}

namespace {

// A player the process still holds when it exits (nobody released its page).
std::shared_ptr<AudioPlayer> *g_heldAtExit = nullptr;

// The sound library's own end finds no device of the players left open:
// it says so on stderr ("... device not closed") when one is, and the
// player's thread calling into it after that end aborts the process.
class SaysNoDeviceLeftOpen : public ::testing::MatcherInterface<const std::string &> {
public:
    bool MatchAndExplain(const std::string &err, ::testing::MatchResultListener *) const override {
        return err.find("not closed") == std::string::npos;
    }
    void DescribeTo(std::ostream *os) const override { *os << "has no \"device not closed\" from the library's end"; }
};

} // namespace

// Playing, then paused (the keep-alive sound of a page going to the
// background and back), the player is still alive when the process exits:
// its output is closed before the library ends.
TEST_F(AudioPlayerTest, APlayerStillAliveWhenTheProcessExitsHasClosedItsOutputBeforeTheLibraryEnds) {
    const std::string file = tone(5, "mp3");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A fresh process: the library reads these at its first use.
            setenv("ALSOFT_DRIVERS", "null", 1);
            setenv("ALSOFT_LOGLEVEL", "1", 1);
            g_heldAtExit = new std::shared_ptr<AudioPlayer>(AudioPlayer::initWithContentsOfURL(file, nullptr));
            AudioPlayer &p = **g_heldAtExit;
            p.setNumberOfLoops(-1);
            const bool played = p.play() && p.hasOutput();
            p.setVolume(0);
            pumpUntil(driver, [&] { return p.currentTime() > 0.1; }, 60);
            p.pause();
            std::exit(played ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), ::testing::MakeMatcher(new SaysNoDeviceLeftOpen));
}
