// The audio output against openal-soft (the wave writer device).
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"
#include "player/control/audio_service.h"

namespace {

class AudioServiceTest : public ::testing::Test {
protected:
    void SetUp() override { init_audio_service(); }
    void TearDown() override
    {
        destroy_audio_service(&out);
        uninit_audio_service();
    }
    // Waits (bounded) until pred holds.
    static bool until(const std::function<bool()> &pred, int ms = 5000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    // Silence of the given milliseconds at 44100 Hz stereo 16 bits.
    static std::vector<uint8_t> pcm(int ms) { return std::vector<uint8_t>(size_t{44100} * 4 * size_t(ms) / 1000, 0); }

    audio_service *out = nullptr;
};

TEST_F(AudioServiceTest, DefaultsAndFormats)
{
    int created = -1;
    out = create_audio_service(0, 3, 24, &created);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(created, 1);
    EXPECT_EQ(out->impl->get_frequency(), 44100);
    EXPECT_EQ(out->impl->get_channels(), 1);
    EXPECT_EQ(out->impl->get_bits(), 16);
    EXPECT_EQ(out->impl->get_format(), AL_FORMAT_MONO16);
    struct Case {
        int channels, bits, format;
    };
    for (const Case &c : {Case{1, 8, 0x1100}, Case{1, 16, 0x1101}, Case{2, 8, 0x1102}, Case{2, 16, 0x1103},
                          Case{6, 16, 0x1101}, Case{2, 24, 0x1103}}) {
        set_audio_service_channels(out, c.channels);
        out->impl->set_bits(c.bits);
        out->impl->set_format();
        EXPECT_EQ(out->impl->get_format(), c.format) << c.channels << " " << c.bits;
    }
    set_audio_service_samplerate(out, 48000);
    EXPECT_EQ(out->impl->get_frequency(), 48000);
    EXPECT_EQ(out->sample_rate, 48000);
    set_audio_service_samplerate(out, 0);
    EXPECT_EQ(out->impl->get_frequency(), 44100);

    // The player's volume is the system media volume; the output's own
    // volume setter changes nothing.
    set_audio_volume(nullptr, 0.3f);
    EXPECT_FLOAT_EQ(get_audio_volume(nullptr), 0.3f);
    set_audio_service_volume(out, 10);
    EXPECT_EQ(out->impl->get_volume(), 100);
    EXPECT_FLOAT_EQ(get_audio_volume(out), 0.3f);
    set_audio_volume(nullptr, 1.0f);
}

TEST_F(AudioServiceTest, ClockCountsAndFlush)
{
    int created = 0;
    out = create_audio_service(44100, 2, 16, &created);
    ASSERT_EQ(created, 1);
    EXPECT_EQ(get_audio_service_ts(out), 0);  // slot 0 of a new output
    EXPECT_EQ(get_audio_service_play_state(out), 0);

    // Three queued, the short first one finishes: two still queued, and the
    // clock is the finished buffer's timestamp.
    const auto shortpcm = pcm(10), longpcm = pcm(2000);
    ASSERT_EQ(play_audio_buffer(out, shortpcm.data(), static_cast<int>(shortpcm.size()), 1000), 0);
    ASSERT_EQ(play_audio_buffer(out, longpcm.data(), static_cast<int>(longpcm.size()), 11000), 0);
    ASSERT_EQ(play_audio_buffer(out, longpcm.data(), static_cast<int>(longpcm.size()), 2011000), 0);
    EXPECT_EQ(get_audio_service_play_state(out), 1);
    ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) == 2; }));
    EXPECT_EQ(get_audio_service_ts(out), 1000);

    EXPECT_EQ(pause_audio_service(out), 0);
    EXPECT_EQ(get_audio_service_play_state(out), 0);
    EXPECT_EQ(replay_audio_service(out), 0);
    EXPECT_EQ(get_audio_service_play_state(out), 1);

    // A flush empties the ring: the clock is unknown until slot 0 is refilled.
    EXPECT_EQ(empty_audio_buffer(out), 0);
    EXPECT_EQ(get_audio_service_frame_count(out), 0);
    EXPECT_EQ(get_audio_service_ts(out), -1);
    EXPECT_EQ(get_audio_service_play_state(out), 0);
    ASSERT_EQ(play_audio_buffer(out, shortpcm.data(), static_cast<int>(shortpcm.size()), 5000), 0);
    EXPECT_EQ(get_audio_service_ts(out), 5000);
}

// A source that ran dry stopped with its played buffers still queued: a
// replay, or the next buffer, never plays them again (a play of a stopped
// source starts at the head of its queue), and the clock goes on from them.
TEST_F(AudioServiceTest, ARunDryOutputNeverPlaysItsBuffersAgain)
{
    int created = 0;
    out = create_audio_service(44100, 2, 16, &created);
    ASSERT_EQ(created, 1);
    const auto half = pcm(500);
    ASSERT_EQ(play_audio_buffer(out, half.data(), static_cast<int>(half.size()), 1000), 0);
    ASSERT_EQ(play_audio_buffer(out, half.data(), static_cast<int>(half.size()), 501000), 0);
    ASSERT_TRUE(until([&] { return get_audio_service_play_state(out) == 0; }, 30000));
    EXPECT_EQ(replay_audio_service(out), 0);
    EXPECT_EQ(get_audio_service_play_state(out), 0) << "the played buffers play again";
    EXPECT_EQ(get_audio_service_frame_count(out), 0);
    EXPECT_EQ(get_audio_service_ts(out), 501000);

    // Ran dry again; the next buffer plays alone, with its own clock after it.
    ASSERT_EQ(play_audio_buffer(out, half.data(), static_cast<int>(half.size()), 1001000), 0);
    ASSERT_TRUE(until([&] { return get_audio_service_play_state(out) == 0; }, 30000));
    ASSERT_EQ(play_audio_buffer(out, half.data(), static_cast<int>(half.size()), 1501000), 0);
    EXPECT_EQ(get_audio_service_frame_count(out), 1) << "only the new buffer is queued";
    ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) == 0; }, 30000));
    EXPECT_EQ(get_audio_service_ts(out), 1501000);
}

TEST_F(AudioServiceTest, RingWrapsAndFills)
{
    int created = 0;
    out = create_audio_service(44100, 2, 16, &created);
    ASSERT_EQ(created, 1);
    // 110 buffers of 10 ms, kept below a full ring: once the tail has come
    // round to 0 the clock is slot 99's.
    const auto p = pcm(10);
    // Slot 99 plays long enough for its clock to be read while it is queued,
    // however late this thread looks.
    const auto slot99 = pcm(1000);
    int64_t ts = 0;
    bool saw_wrap = false;
    for (int i = 0; i < 110; ++i) {
        ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) < 20; }));
        const auto &piece = i == 99 ? slot99 : p;
        ASSERT_EQ(play_audio_buffer(out, piece.data(), static_cast<int>(piece.size()), ts), 0) << i;
        ts += 10000;
        if (i == 99) {
            ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) <= 1; }));
            // Slots 0..98 finished: the clock is slot 98's; the tail is 99.
            EXPECT_EQ(get_audio_service_ts(out), 980000);
            ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) == 0; }));
            EXPECT_EQ(get_audio_service_ts(out), 990000);  // tail 0: slot 99
            saw_wrap = true;
        }
    }
    EXPECT_TRUE(saw_wrap);
    ASSERT_TRUE(until([&] { return get_audio_service_frame_count(out) == 0; }));
    EXPECT_EQ(get_audio_service_ts(out), 1090000);

    // A full ring refuses the next buffer. Slot 0 plays for a minute, so it
    // is still queued however long this thread takes to fill the others
    // (with buffers of a second, a slow fill saw slot 0 played and free).
    EXPECT_EQ(empty_audio_buffer(out), 0);
    const auto minute = pcm(60000);
    for (int i = 0; i < 100; ++i) {
        const auto &piece = i == 0 ? minute : p;
        ASSERT_EQ(play_audio_buffer(out, piece.data(), static_cast<int>(piece.size()), i), 0) << i;
    }
    EXPECT_EQ(play_audio_buffer(out, p.data(), static_cast<int>(p.size()), 100), 1);
}

TEST_F(AudioServiceTest, MissingObjectsAndErrorTexts)
{
    EXPECT_EQ(play_audio_buffer(nullptr, "x", 1, 0), 1);
    audio_service none{44100, 2, 16, nullptr};
    EXPECT_EQ(play_audio_buffer(&none, "x", 1, 0), 1);
    EXPECT_EQ(get_audio_service_ts(&none), -1);
    EXPECT_EQ(get_audio_service_frame_count(&none), -1);
    EXPECT_EQ(get_audio_service_play_state(&none), -1);
    EXPECT_EQ(empty_audio_buffer(&none), 0);
    audio_service *null_out = nullptr;
    EXPECT_EQ(destroy_audio_service(&null_out), 0);

    // Without a device the object cannot be made.
    uninit_audio_service();
    EXPECT_EQ(is_init_audio_service(), 0);
    int created = -1;
    audio_service *orphan = create_audio_service(44100, 2, 16, &created);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(play_audio_buffer(orphan, "x", 1, 0), 1);
    destroy_audio_service(&orphan);
    EXPECT_EQ(orphan, nullptr);
    init_audio_service();
    EXPECT_EQ(is_init_audio_service(), 1);

    const std::pair<int, const char *> texts[] = {
        {0xA001, "Invalid name passed\n"},
        {0xA002, "Invalid enum was passed\n"},
        {0xA003, "Invalid buffer value\n"},
        {0xA004, "The requested operation is no valid\n"},
        {0xA005, "Not enough memory\n"},
    };
    for (auto [code, text] : texts)
        EXPECT_STREQ(audio_service_impl::error_text(code), text);
    EXPECT_EQ(audio_service_impl::error_text(0xA006), nullptr);

    // A real OpenAL error reaches the log, and makes the clock unknown
    // (not a position the engine would take).
    out = create_audio_service(44100, 2, 16, &created);
    ASSERT_EQ(created, 1);
    ALint state = 0;
    alGetSourcei(0x7fffffff, AL_SOURCE_STATE, &state);
    std::vector<std::string> lines;
    platform::setAppLogSink([&](const std::string &l) { lines.push_back(l); });
    EXPECT_FALSE(out->impl->check_error());
    ASSERT_EQ(lines, (std::vector<std::string>{"Invalid name passed\n"}));
    ALCcontext *ctx = alcGetCurrentContext();
    alcMakeContextCurrent(nullptr);
    lines.clear();
    EXPECT_EQ(get_audio_service_ts(out), -1);
    alcMakeContextCurrent(ctx);
    platform::setAppLogSink(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "The requested operation is no valid\n");
    EXPECT_EQ(get_audio_service_ts(out), 0);
}

// The device is one player's at a time: a second player's open while the
// first one's output holds it gets no output and opens no device, and only
// the player that opened the device closes it.
TEST(AudioServiceOwner, OnePlayersOutputAtATimeAndOnlyItsCloseClosesTheDevice)
{
    ASSERT_EQ(is_init_audio_service(), 0);
    ASSERT_EQ(audio_service_devices_open(), 0);
    const int first = 0, second = 0;
    int created = -1;
    audio_service *a = acquire_audio_service(&first, 44100, 2, 16, &created);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(audio_service_devices_open(), 1);

    audio_service *b = acquire_audio_service(&second, 44100, 2, 16, &created);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(audio_service_devices_open(), 1);
    // The second player's close leaves the first one's device and output.
    release_audio_service(&second, &b);
    EXPECT_EQ(audio_service_devices_open(), 1);
    const std::vector<uint8_t> silence(44100 * 4 / 10, 0);
    EXPECT_EQ(play_audio_buffer(a, silence.data(), static_cast<int>(silence.size()), 0), 0);

    release_audio_service(&first, &a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(audio_service_devices_open(), 0);
    EXPECT_EQ(is_init_audio_service(), 0);
    // A release with nothing to release changes nothing.
    release_audio_service(&first, &a);
    EXPECT_EQ(audio_service_devices_open(), 0);

    // Once the first player closed, the second one gets the device.
    b = acquire_audio_service(&second, 44100, 2, 16, &created);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(created, 1);
    release_audio_service(&second, &b);
    EXPECT_EQ(audio_service_devices_open(), 0);
}

// Two players' engines open and close the output from their own threads at
// once (one still closing while the next opens): never two devices, none
// left open, and no player's close takes another's device.
TEST(AudioServiceOwner, TwoPlayersOpeningAndClosingAtOnceNeverShareOrLeakTheDevice)
{
    ASSERT_EQ(audio_service_devices_open(), 0);
    std::atomic<int> most{0};
    std::atomic<int> lost{0};
    const auto player = [&](const void *self) {
        for (int i = 0; i < 100; ++i) {
            int created = 0;
            audio_service *out = acquire_audio_service(self, 44100, 2, 16, &created);
            const int open = audio_service_devices_open();
            int seen = most.load();
            while (open > seen && !most.compare_exchange_weak(seen, open)) {
            }
            // A device this player opened stays open until its own close.
            if (out != nullptr && !is_init_audio_service())
                ++lost;
            release_audio_service(self, &out);
        }
    };
    const int first = 0, second = 0;
    std::thread a(player, &first);
    std::thread b(player, &second);
    a.join();
    b.join();
    EXPECT_LE(most.load(), 1);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(audio_service_devices_open(), 0);
    EXPECT_EQ(is_init_audio_service(), 0);
}

} // namespace
