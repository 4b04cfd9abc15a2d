// The audio output: PCM buffers played through one OpenAL source fed from a
// ring of 100 buffers, each slot remembering the timestamp of the audio it
// holds. The clock is the timestamp of the buffer that finished playing
// most recently. The OpenAL device and context belong to the process.
//
// Every output operation comes from the engine's audio render thread; the
// rate and channel setters may also come from the main thread and change
// only values the next queued buffer reads (kept atomic for that reason).
#pragma once

#include <atomic>
#include <cstdint>

class audio_service_impl;

struct audio_service {
    int sample_rate;
    int channels;
    int bits;
    audio_service_impl *impl;  // null when the object could not be made
};

// The clock's answer when it cannot be known (an OpenAL error).
constexpr int64_t kAudioTsUnknown = -1;

class audio_service_impl {
public:
    static constexpr int kTotalBuffers = 100;

    // The object, or null when its buffers or source cannot be made.
    static audio_service_impl *init(int rate, int channels, int bits);
    ~audio_service_impl();
    audio_service_impl(const audio_service_impl &) = delete;
    audio_service_impl &operator=(const audio_service_impl &) = delete;

    int play_audio_buffer(const void *data, int length, int64_t ts);
    void release_processed_buffers();
    // On a stopped source, unqueues all but the last `unplayed` buffers (played).
    void drop_played_ahead(int unplayed);
    int empty_buffer_queue();
    int64_t get_ts();
    int get_frame_count();
    int get_play_state();
    int is_playing();
    int replay();
    int pause();
    // False (and one log line for the five OpenAL errors) after an error.
    bool check_error();
    void set_format();
    void set_frequency(int rate);
    void set_channels(int channels);
    void set_bits(int bits);
    int set_volume(int volume);
    int get_volume() const { return m_volume; }
    int get_frequency() const { return m_frequency.load(); }
    int get_channels() const { return m_channels.load(); }
    int get_bits() const { return m_bits.load(); }
    int get_format() const { return m_format.load(); }

    // The log text of an OpenAL error, null for other codes.
    static const char *error_text(int code);

private:
    audio_service_impl() = default;

    uint32_t *m_buffers = nullptr;
    int64_t m_ts[kTotalBuffers] = {};
    uint32_t m_source = 0;
    bool m_have_source = false;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    uint32_t m_render_flag = 0;
    std::atomic<int> m_frequency{0};
    std::atomic<int> m_channels{0};
    std::atomic<int> m_bits{0};
    int m_volume = 100;
    std::atomic<int> m_format{0};
    int m_total_buffers = kTotalBuffers;
};

int is_init_audio_service();
void init_audio_service();
void uninit_audio_service();
// The device is one player's at a time, and only the player that opened it
// closes it: the engine calls these from its own threads (the render thread
// opens, closes and restarts the output; the control thread closes it on a
// suspend), and one player's engine follows another's. acquire opens the device and
// makes the player's output; it answers null when another player's output
// holds the device (this player then plays without an output of its own) or
// when no device or output can be made (created 0 in both cases). release
// destroys *service and closes the device when owner opened it.
audio_service *acquire_audio_service(const void *owner, int sample_rate, int channels, int bits, int *created);
void release_audio_service(const void *owner, audio_service **service);
// The devices open now (opened by the layer below and not yet closed).
int audio_service_devices_open();
audio_service *create_audio_service(int sample_rate, int channels, int bits, int *created);
int destroy_audio_service(audio_service **service);
int64_t get_audio_service_ts(audio_service *service);
int get_audio_service_frame_count(audio_service *service);
int get_audio_service_play_state(audio_service *service);
void set_audio_service_samplerate(audio_service *service, int rate);
void set_audio_service_channels(audio_service *service, int channels);
void set_audio_service_volume(audio_service *service, int volume);
int play_audio_buffer(audio_service *service, const void *data, int length, int64_t ts);
int empty_audio_buffer(audio_service *service);
int replay_audio_service(audio_service *service);
int pause_audio_service(audio_service *service);
void set_audio_volume(audio_service *service, float volume);
float get_audio_volume(audio_service *service);

// The OpenAL layer under the functions above.
int init_audio_service_impl();
int uninit_audio_service_impl();
audio_service_impl *create_audio_service_impl(int rate, int channels, int bits);
void destroy_audio_service_impl(audio_service_impl *impl);
int64_t get_audio_service_ts_impl(audio_service_impl *impl);
int get_audio_service_frame_count_impl(audio_service_impl *impl);
int get_audio_service_play_state_impl(audio_service_impl *impl);
void set_audio_service_samplerate_impl(audio_service_impl *impl, int rate);
void set_audio_service_channels_impl(audio_service_impl *impl, int channels);
int play_audio_buffer_impl(audio_service_impl *impl, const void *data, int length, int64_t ts);
int empty_audio_buffer_impl(audio_service_impl *impl);
int replay_impl(audio_service_impl *impl);
int pause_impl(audio_service_impl *impl);
void set_audio_volume_impl(float volume);
float get_audio_volume_impl();
