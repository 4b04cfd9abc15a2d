/*
 * Plays sound through OpenAL from a ring of buffers queued on one source, and lends the single
 * output device to one owner at a time. play_audio_buffer fills the slot at m_head, and played
 * buffers are taken off at m_tail, whose neighbour gives the playback time. The plain functions
 * check the service pointer and pass each call on to audio_service_impl. A player normally takes
 * the device with acquire_audio_service and returns it with release_audio_service, which share a
 * lock. The device and context must be up before an output object is made and must outlast it.
 */
#include "player/control/audio_service.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <mutex>
#include <vector>

#include "common/interface/os_mem.h"
#include "platform/foundation/log.h"
#include "platform/foundation/media_volume.h"
#include "player/engine/elm_base/elm_base.h"

namespace {

ALCdevice *g_al_device = nullptr;
ALCcontext *g_al_context = nullptr;
std::atomic<int> g_audio_initialised{0};
// Goes up for each device opened and down only when a close succeeds, so a device left open stays
// visible in the count.
std::atomic<int> g_devices_open{0};
// The player whose output holds the device, and the lock its opening and
// closing take.
std::mutex g_owner_lock;
// Only compared with the pointer given at release, never followed, so any address unique to the
// player will do.
const void *g_owner = nullptr;

int default_rate(int rate)
{
    // Only 0 is replaced; other rates pass unchanged.
    return rate == 0 ? 44100 : rate;
}
int default_channels(int channels)
{
    // Anything but mono or stereo becomes mono: 6 gives 1.
    return channels == 1 || channels == 2 ? channels : 1;
}
int default_bits(int bits)
{
    // Anything but 8 becomes 16, so 24 gives 16.
    return bits == 8 ? 8 : 16;
}

} // namespace

// ---- The output object ----------------------------------------------------------------------------

audio_service_impl *audio_service_impl::init(int rate, int channels, int bits)
{
    // Built in steps so that a failure can return null. Each failing step gives back what the
    // earlier ones took.
    auto *self = new audio_service_impl;
    self->m_frequency = default_rate(rate);
    self->m_channels = default_channels(channels);
    self->m_bits = default_bits(bits);
    self->m_volume = 100;
    self->set_format();
    void *names = nullptr;
    if (mw_malloc(sizeof(uint32_t) * kTotalBuffers, &names) != 0 || names == nullptr) {
        delete self;
        return nullptr;
    }
    self->m_buffers = static_cast<uint32_t *>(names);
    // Reading the error also clears it. Without this, an old error from another call would be
    // blamed on alGenBuffers.
    alGetError();
    alGenBuffers(kTotalBuffers, self->m_buffers);
    if (!self->check_error()) {
        mw_free(self->m_buffers);
        // Set to null so that the destructor does not delete and free the buffers a second time.
        self->m_buffers = nullptr;
        delete self;
        return nullptr;
    }
    alGetError();
    alGenSources(1, &self->m_source);
    if (!self->check_error()) {
        // The buffers exist by now and must be deleted by hand, since the destructor skips them
        // once m_buffers is null.
        alDeleteBuffers(kTotalBuffers, self->m_buffers);
        mw_free(self->m_buffers);
        self->m_buffers = nullptr;
        delete self;
        return nullptr;
    }
    // Tells the destructor that m_source is a real name to stop and delete.
    self->m_have_source = true;
    return self;
}

audio_service_impl::~audio_service_impl()
{
    if (m_have_source) {
        // The order matters: the source lets go of its queue and is deleted first, because OpenAL
        // does not delete a buffer that a source still uses.
        empty_buffer_queue();
        alDeleteSources(1, &m_source);
    }
    if (m_buffers != nullptr) {
        alDeleteBuffers(kTotalBuffers, m_buffers);
        mw_free(m_buffers);
    }
    // Discards any error of the clean-up so that the next object's check does not report it.
    alGetError();
}

const char *audio_service_impl::error_text(int code)
{
    switch (code) {
    case AL_INVALID_NAME: return "Invalid name passed\n";
    case AL_INVALID_ENUM: return "Invalid enum was passed\n";
    case AL_INVALID_VALUE: return "Invalid buffer value\n";
    case AL_INVALID_OPERATION: return "The requested operation is no valid\n";
    case AL_OUT_OF_MEMORY: return "Not enough memory\n";
    default: return nullptr;
    }
}

bool audio_service_impl::check_error()
{
    // OpenAL keeps an error until it is read, so one check answers for every call since the last
    // read.
    const ALenum err = alGetError();
    if (err == AL_NO_ERROR)
        return true;
    // A code without a text is not logged but still counts as a failure.
    if (const char *text = error_text(err))
        platform::appLog("%s", text);
    return false;
}

void audio_service_impl::set_format()
{
    // Derived from both bits and channels, so it must run again after either changes; the setters
    // do not call it. 16 bits with 2 channels gives STEREO16, and 16 with 1 keeps the MONO16
    // default.
    const int bits = m_bits.load(), channels = m_channels.load();
    int format = AL_FORMAT_MONO16;
    if (bits == 8)
        format = channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    else if (bits == 16 && channels == 2)
        format = AL_FORMAT_STEREO16;
    m_format = format;
}

// Queued buffers keep their rate. The new one applies from the next play_audio_buffer, which
// passes it along with the data.
void audio_service_impl::set_frequency(int rate)
{
    const int v = default_rate(rate);
    if (m_frequency.load() != v)
        m_frequency = v;
}

void audio_service_impl::set_channels(int channels)
{
    const int v = default_channels(channels);
    if (m_channels.load() != v)
        m_channels = v;
}

void audio_service_impl::set_bits(int bits)
{
    const int v = default_bits(bits);
    if (m_bits.load() != v)
        m_bits = v;
}

int audio_service_impl::set_volume(int volume)
{
    if (volume < 0)
        volume = 0;
    if (volume > 100)
        volume = 100;
    // The 0 to 100 range maps to a gain of 0.0 to 1.0: 30 gives 0.3, and 150 was already cut to
    // 100. m_volume changes only after OpenAL has accepted the gain.
    alSourcef(m_source, AL_GAIN, static_cast<float>(volume / 100.0));
    if (!check_error())
        return 1;
    m_volume = volume;
    return 0;
}

// Takes the played buffers off the front of the source's queue so that their slots can be filled
// again.
void audio_service_impl::release_processed_buffers()
{
    ALint processed = 0, queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (!check_error())
        return;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error() || processed <= 0)
        return;
    void *tmp = nullptr;
    if (mw_malloc(sizeof(ALuint) * static_cast<uint32_t>(processed), &tmp) != 0 || tmp == nullptr)
        return;
    // Buffers are queued in ring order, so the count alone tells which slots came free. The
    // returned names are not needed.
    alSourceUnqueueBuffers(m_source, processed, static_cast<ALuint *>(tmp));
    mw_free(tmp);
    if (!check_error())
        return;
    // With m_tail at 3 and 2 buffers played, it moves to 5, wrapping at kTotalBuffers.
    m_tail = (m_tail + static_cast<uint32_t>(processed)) % kTotalBuffers;
    // From now on the slot before m_tail holds a played time, which get_ts relies on.
    m_render_flag = 1;
}

int audio_service_impl::play_audio_buffer(const void *data, int length, int64_t ts)
{
    if (m_buffers == nullptr)
        return 1;
    release_processed_buffers();
    // The slot at m_head must be out of the queue by now, which is why played buffers are released
    // first. With every slot queued, m_head has come round to m_tail.
    const ALuint buffer = m_buffers[m_head];
    alBufferData(buffer, m_format.load(), data, length, m_frequency.load());
    if (!check_error())
        return 1;
    alSourceQueueBuffers(m_source, 1, &buffer);
    if (!check_error())
        return 1;
    // The time is kept and m_head moves only after the buffer is queued. A failure before this
    // leaves the slot for the next call.
    m_ts[m_head] = ts;
    m_head = (m_head + 1) % kTotalBuffers;
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    if (!is_playing()) {
        // A source that ran dry after the release above holds played buffers
        // ahead of this one, and a play starts again at the head of its queue.
        drop_played_ahead(1);
        alSourcePlay(m_source);
    }
    return 0;
}

// Removes what a stopped source has already played, keeping the last unplayed entries of its
// queue. play_audio_buffer passes 1 for the buffer it just added, replay passes 0.
void audio_service_impl::drop_played_ahead(int unplayed)
{
    ALint state = 0, queued = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // Paused and not yet started sources are left alone, because their queues still hold sound to
    // be heard.
    if (!check_error() || state != AL_STOPPED || queued <= unplayed)
        return;
    // With 4 queued and 1 unplayed, the 3 at the front go and m_tail moves on by 3.
    const ALint played = queued - unplayed;
    std::vector<ALuint> tmp(static_cast<size_t>(played));
    alSourceUnqueueBuffers(m_source, played, tmp.data());
    if (!check_error())
        return;
    m_tail = (m_tail + static_cast<uint32_t>(played)) % kTotalBuffers;
    m_render_flag = 1;
}

// Gives the time of the buffer that finished last, so the clock advances in steps of whole
// buffers.
int64_t audio_service_impl::get_ts()
{
    release_processed_buffers();
    int64_t ts;
    // Before any buffer has finished, the time of slot 0 stands in. Afterwards it is the slot
    // before m_tail: tail 3 reads slot 2, and tail 0 wraps to the last slot.
    if (m_render_flag == 0)
        ts = m_ts[0];
    else if (m_tail == 0)
        ts = m_ts[kTotalBuffers - 1];
    else
        ts = m_ts[m_tail - 1];
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // An error makes the clock unknown; the engine ignores that answer
    // instead of taking a made-up position.
    if (!check_error())
        return kAudioTsUnknown;
    return ts;
}

int audio_service_impl::get_frame_count()
{
    ALint queued = 0, processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (!check_error())
        return 1;
    // Buffers not yet finished, including the one now playing: 5 queued with 2 processed gives 3.
    // A failed query answers 1.
    return queued - processed;
}

// Unlike is_playing, this does not read the OpenAL error, so one raised here stays pending for the
// next check.
int audio_service_impl::get_play_state()
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING ? 1 : 0;
}

int audio_service_impl::is_playing()
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (!check_error())
        return 0;
    return state == AL_PLAYING ? 1 : 0;
}

int audio_service_impl::empty_buffer_queue()
{
    // Repeats the stop, with a pause after each, until the source no longer reports playing, and
    // gives up after 50 rounds. The caller is blocked meanwhile.
    for (int round = 0; round < 50; ++round) {
        alSourceStop(m_source);
        elm_sleep(10000);
        if (!is_playing())
            break;
    }
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    if (queued > 0) {
        void *tmp = nullptr;
        if (mw_malloc(sizeof(ALuint) * static_cast<uint32_t>(queued), &tmp) != 0 || tmp == nullptr)
            return 1;
        // Stopping marks every queued buffer as processed, which is what allows the whole queue to
        // be taken off at once.
        alSourceUnqueueBuffers(m_source, queued, static_cast<ALuint *>(tmp));
        mw_free(tmp);
        if (!check_error())
            return 1;
    }
    for (int64_t &ts : m_ts)
        ts = -1;
    // The ring starts over at slot 0. With m_render_flag at 0, get_ts reads slot 0 and answers -1
    // until a new buffer is queued. The earlier error returns skip this reset.
    m_head = m_tail = m_render_flag = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    return check_error() ? 0 : 1;
}

int audio_service_impl::replay()
{
    if (is_playing())
        return 0;
    // What a source that ran dry still holds was played: only a paused
    // source, or new buffers, play on.
    drop_played_ahead(0);
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // An empty queue is left stopped; the next play_audio_buffer starts the source itself.
    if (check_error() && queued > 0)
        alSourcePlay(m_source);
    return 0;
}

int audio_service_impl::pause()
{
    // A paused source keeps its queue and position, and replay continues from there.
    if (is_playing())
        alSourcePause(m_source);
    return 0;
}

// ---- The OpenAL layer ----------------------------------------------------------------------------------

int init_audio_service_impl()
{
    // The null name asks for the system's default device.
    g_al_device = alcOpenDevice(nullptr);
    if (g_al_device == nullptr) {
        platform::noteNoAudioDevice();
        return 1;
    }
    ++g_devices_open;
    g_al_context = alcCreateContext(g_al_device, nullptr);
    // The device stays open and counted here; uninit_audio_service_impl closes it, as it checks
    // the context and the device separately.
    if (g_al_context == nullptr)
        return 1;
    alcMakeContextCurrent(g_al_context);
    return 0;
}

int uninit_audio_service_impl()
{
    // Goes in reverse of the setup: the context is detached before it is destroyed, and the device
    // is closed last because OpenAL refuses to close one that still has a context.
    alcMakeContextCurrent(nullptr);
    if (g_al_context != nullptr)
        alcDestroyContext(g_al_context);
    if (g_al_device != nullptr && alcCloseDevice(g_al_device))
        --g_devices_open;
    g_al_context = nullptr;
    g_al_device = nullptr;
    return 0;
}

audio_service_impl *create_audio_service_impl(int rate, int channels, int bits)
{
    return audio_service_impl::init(rate, channels, bits);
}

void destroy_audio_service_impl(audio_service_impl *impl)
{
    delete impl;
}

int64_t get_audio_service_ts_impl(audio_service_impl *impl)
{
    return impl->get_ts();
}

int get_audio_service_frame_count_impl(audio_service_impl *impl)
{
    return impl->get_frame_count();
}

int get_audio_service_play_state_impl(audio_service_impl *impl)
{
    return impl->get_play_state();
}

void set_audio_service_samplerate_impl(audio_service_impl *impl, int rate)
{
    impl->set_frequency(rate);
    impl->set_format();
}

void set_audio_service_channels_impl(audio_service_impl *impl, int channels)
{
    impl->set_channels(channels);
    // Without this the next buffer would still be handed over in the old channel layout.
    impl->set_format();
}

int play_audio_buffer_impl(audio_service_impl *impl, const void *data, int length, int64_t ts)
{
    return impl->play_audio_buffer(data, length, ts);
}

int empty_audio_buffer_impl(audio_service_impl *impl)
{
    return impl->empty_buffer_queue();
}

int replay_impl(audio_service_impl *impl)
{
    return impl->replay();
}

int pause_impl(audio_service_impl *impl)
{
    return impl->pause();
}

void set_audio_volume_impl(float volume)
{
    platform::MediaVolume::set(volume);
}

float get_audio_volume_impl()
{
    return platform::MediaVolume::get();
}

// ---- The function interface ----------------------------------------------------------------------------

int is_init_audio_service()
{
    return g_audio_initialised.load();
}

void init_audio_service()
{
    // Marks the layer as taken even if no device opens, since the result of the next call is
    // dropped. acquire_audio_service therefore goes by whether an output object was made.
    g_audio_initialised = 1;
    init_audio_service_impl();
}

void uninit_audio_service()
{
    g_audio_initialised = 0;
    uninit_audio_service_impl();
}

audio_service *acquire_audio_service(const void *owner, int sample_rate, int channels, int bits, int *created)
{
    if (created != nullptr)
        *created = 0;
    std::lock_guard<std::mutex> lock(g_owner_lock);
    // The flag refuses a second caller while the device is lent out, including the same owner
    // asking again.
    if (is_init_audio_service())
        return nullptr;
    init_audio_service();
    int made = 0;
    audio_service *service = create_audio_service(sample_rate, channels, bits, &made);
    // Undoes everything so that a later call can try again. The service goes before the OpenAL
    // layer because deleting its names needs the context. It may be null here, which
    // destroy_audio_service accepts.
    if (made == 0) {
        destroy_audio_service(&service);
        uninit_audio_service();
        return nullptr;
    }
    g_owner = owner;
    if (created != nullptr)
        *created = 1;
    return service;
}

void release_audio_service(const void *owner, audio_service **service)
{
    std::lock_guard<std::mutex> lock(g_owner_lock);
    if (service == nullptr || *service == nullptr)
        return;
    // Done while the context still exists, and sets the caller's pointer to null, so releasing
    // twice does nothing.
    destroy_audio_service(service);
    // Only the recorded owner shuts OpenAL down. Another caller loses its own service but does not
    // silence the player that holds the device.
    if (g_owner == owner && is_init_audio_service()) {
        uninit_audio_service();
        g_owner = nullptr;
    }
}

int audio_service_devices_open()
{
    return g_devices_open.load();
}

audio_service *create_audio_service(int sample_rate, int channels, int bits, int *created)
{
    if (created != nullptr)
        *created = 0;
    void *block = nullptr;
    if (mw_malloc(sizeof(audio_service), &block) != 0 || block == nullptr)
        return nullptr;
    // Raw memory without a constructor, so each field is assigned by hand.
    auto *s = static_cast<audio_service *>(block);
    s->sample_rate = sample_rate;
    s->channels = channels;
    s->bits = bits;
    s->impl = create_audio_service_impl(sample_rate, channels, bits);
    // A service without an output object is still returned, with created at 0. The caller has to
    // destroy it as well.
    if (created != nullptr)
        *created = s->impl != nullptr ? 1 : 0;
    return s;
}

int destroy_audio_service(audio_service **service)
{
    if (service == nullptr || *service == nullptr)
        return 0;
    if ((*service)->impl != nullptr)
        destroy_audio_service_impl((*service)->impl);
    mw_free(*service);
    *service = nullptr;
    return 0;
}

int64_t get_audio_service_ts(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return -1;
    return get_audio_service_ts_impl(service->impl);
}

// -1 means there is no service, which sets it apart from 0, an output with nothing left to play.
int get_audio_service_frame_count(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return -1;
    return get_audio_service_frame_count_impl(service->impl);
}

int get_audio_service_play_state(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return -1;
    return get_audio_service_play_state_impl(service->impl);
}

void set_audio_service_samplerate(audio_service *service, int rate)
{
    if (service == nullptr || service->impl == nullptr)
        return;
    set_audio_service_samplerate_impl(service->impl, rate);
    // Keeps the rate as given, while the output object stores the replaced one: 0 stays 0 here and
    // becomes 44100 there.
    service->sample_rate = rate;
}

void set_audio_service_channels(audio_service *service, int channels)
{
    if (service == nullptr || service->impl == nullptr)
        return;
    set_audio_service_channels_impl(service->impl, channels);
    // Likewise the value as given: 6 is kept here, while the output plays mono.
    service->channels = channels;
}

void set_audio_service_volume(audio_service *, int)
{
    // The player's volume is the system media volume (set_audio_volume).
}

int play_audio_buffer(audio_service *service, const void *data, int length, int64_t ts)
{
    // Reports failure, as the data was not taken. The emptying, replay and pause calls below
    // answer 0 instead, since without an output they have nothing to do.
    if (service == nullptr || service->impl == nullptr)
        return 1;
    return play_audio_buffer_impl(service->impl, data, length, ts);
}

int empty_audio_buffer(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return 0;
    return empty_audio_buffer_impl(service->impl);
}

int replay_audio_service(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return 0;
    return replay_impl(service->impl);
}

int pause_audio_service(audio_service *service)
{
    if (service == nullptr || service->impl == nullptr)
        return 0;
    return pause_impl(service->impl);
}

void set_audio_volume(audio_service *, float volume)
{
    // Changes the system media volume, so the service is ignored and may be null.
    set_audio_volume_impl(volume);
}

float get_audio_volume(audio_service *)
{
    return get_audio_volume_impl();
}
