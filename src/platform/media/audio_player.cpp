/*
 * Plays an audio file by decoding it to 16-bit stereo with libav and queueing the samples on an
 * OpenAL source from a thread of its own. The control methods leave requests (run, seek, volume,
 * loops) in fields under mutex_ and the feed thread picks them up, reporting the heard position
 * back. Without an output device the position follows the main run loop's clock and a timer stands
 * in for the end of the sound. In both cases the end is handled on the main loop, and generation_
 * lets it discard notices made out of date by a later play or pause. The thread must be joined
 * before its output is destroyed.
 */
#include "platform/media/audio_player.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <deque>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(AudioPlayer, "AVAudioPlayer", Object)

namespace {

std::mutex g_deviceNameMutex;
std::string g_deviceName;

constexpr int kChunkFrames = 4096; // about 0.1 s at 44.1 kHz
constexpr int kQueueBuffers = 6;

ErrorPtr playerError(int code, const std::string &what, const std::string &path) {
    return Error::make(kAudioPlayerErrorDomain, code,
                       Dictionary{{kLocalizedDescriptionKey, Value(what)}, {"NSFilePath", Value(path)}});
}

// The file path a file URL or a (possibly escaped) path names.
std::string pathOf(const std::string &url) {
    std::string s = url;
    bool escaped = false;
    if (s.rfind("file://", 0) == 0) {
        s = s.substr(7);
        if (s.rfind("localhost/", 0) == 0) s = s.substr(9);
        escaped = true;
    }
    struct stat st {};
    if (!escaped && ::stat(s.c_str(), &st) == 0) return s;
    if (auto plain = replacingPercentEscapes(s)) return *plain;
    return s;
}

// The players whose output is open. OpenAL ends in its library destructor,
// which runs after every exit handler of the process: a player still alive
// then (a page nobody released, its paused sound's thread still looking at
// its source) would keep a device open past that end, and its thread's next
// call into the library would abort the process on its way out. So the
// process's end closes every output first, in an exit handler registered
// with the first output (after the library was loaded); from then on no
// output opens.
struct OpenOutputs {
    std::mutex lock;
    std::vector<AudioPlayer *> players;
    bool ended = false;
    // Compared with getpid() at exit, so that a child does not try to join threads that exist only
    // in its parent.
    pid_t process = 0; // a forked child has none of these players' threads
};

OpenOutputs &openOutputs() {
    static auto *outputs = new OpenOutputs; // outlives every player, also at exit
    return *outputs;
}

} // namespace

// ---- decoding ---------------------------------------------------------------

struct AudioPlayer::Decoder {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    int rate = 44100;
    double timeBase = 0;
    double startTime = 0; // the stream's first time stamp, in seconds
    bool draining = false;
    bool ended = false;
    double next = 0;       // the time of the next sample handed out
    // Zero is a real target (seek(0) for a loop), so -1 stands for no dropping.
    double dropUntil = -1; // after a seek: samples before this time are dropped
    // Set once a frame's stamp has fixed the time after opening or a seek; from then on time is
    // counted from the samples handed out.
    bool timeKnown = false;

    ~Decoder() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // Fills in the decoder, the converter and duration. On failure the members set so far stay for
    // the destructor to free.
    bool open(const std::string &path, double &duration, ErrorPtr *error) {
        if (::access(path.c_str(), F_OK) != 0) {
            setError(error, playerError(1, "The file does not exist.", path));
            return false;
        }
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0) {
            setError(error, playerError(2, "The file cannot be read as media.", path));
            return false;
        }
        const AVCodec *codec = nullptr;
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) {
            setError(error, playerError(3, "The file holds no audio that can be played.", path));
            return false;
        }
        AVStream *st = fmt->streams[stream];
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, st->codecpar) < 0 || avcodec_open2(dec, codec, nullptr) < 0 ||
            dec->sample_rate <= 0) {
            setError(error, playerError(3, "The file holds no audio that can be played.", path));
            return false;
        }
        rate = dec->sample_rate;
        timeBase = av_q2d(st->time_base);
        // Positions are counted from the first stamp, so a stream that starts at 0.5 s still plays
        // from 0; seek adds the offset back.
        startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time * timeBase : 0;
        // The stream's own length comes first, then the container's, which is in AV_TIME_BASE
        // units; 0 means unknown.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) duration = st->duration * timeBase;
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) duration = fmt->duration / double(AV_TIME_BASE);
        else duration = 0;

        AVChannelLayout in{};
        // The converter needs a definite layout, so a bare channel count gets the default one for
        // that number and a missing count is taken as mono.
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in, std::max(1, dec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in, &dec->ch_layout);
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        // Input and output rates are equal: only the sample format and the channels change, and
        // times can be counted in the file's own samples.
        const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate, &in, dec->sample_fmt, rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (rc < 0 || swr_init(swr) < 0) {
            setError(error, playerError(3, "The file's audio cannot be converted.", path));
            return false;
        }
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        return pkt && frame;
    }

    // Moves to t seconds from the start of the sound. With a time base of 1/1000 and a start time
    // of 0.5, t = 2 gives stamp 2500. The backward flag lands at or before it, and decode cuts the
    // surplus through dropUntil.
    void seek(double t) {
        const int64_t ts = static_cast<int64_t>((t + startTime) / timeBase);
        av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
        // Discards what the decoder holds from the old place and lets it take packets again after
        // draining; swr_init does the same for the converter's leftovers.
        avcodec_flush_buffers(dec);
        swr_init(swr);
        draining = ended = false;
        next = t;
        dropUntil = t;
        timeKnown = false;
    }

    // Appends up to about kChunkFrames stereo frames to out; false when the
    // file has ended and nothing was added.
    bool decode(std::vector<int16_t> &out, double &chunkStart) {
        out.clear();
        bool first = true;
        // Decoded frames are added whole, so a chunk can exceed the limit: with 1152 samples a
        // frame, three make 3456 and the fourth ends the loop at 4608. The size counts single
        // values, two per stereo frame.
        while (!ended && out.size() < static_cast<size_t>(kChunkFrames) * 2) {
            int rc = avcodec_receive_frame(dec, frame);
            if (rc == 0) {
                double t = next;
                if (frame->best_effort_timestamp != AV_NOPTS_VALUE && !timeKnown) {
                    t = frame->best_effort_timestamp * timeBase - startTime;
                    timeKnown = true;
                }
                int skip = 0;
                if (dropUntil >= 0) {
                    // A frame that ends by the target is dropped whole, but its length still
                    // advances the time. The frame that crosses it loses its head: starting at
                    // 0.99 s with a target of 1.0 s at 44100 Hz, 441 samples are skipped.
                    if (t + frame->nb_samples / double(rate) <= dropUntil) {
                        next = t + frame->nb_samples / double(rate);
                        av_frame_unref(frame);
                        continue;
                    }
                    skip = std::max(0, static_cast<int>(std::lround((dropUntil - t) * rate)));
                    t += skip / double(rate);
                    dropUntil = -1;
                }
                if (first) chunkStart = std::max(0.0, t);
                first = false;
                const size_t at = out.size();
                // Room for the whole frame and some spare is made first; dst is taken after the
                // resize because that may move the storage. The second resize trims to what was
                // kept.
                out.resize(at + static_cast<size_t>(frame->nb_samples + 32) * 2);
                uint8_t *dst = reinterpret_cast<uint8_t *>(out.data() + at);
                const int got = swr_convert(swr, &dst, frame->nb_samples + 32,
                                            const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
                // A negative result from the converter counts as nothing kept.
                const int kept = std::max(0, got - skip);
                if (skip > 0 && kept > 0)
                    std::memmove(out.data() + at, out.data() + at + static_cast<size_t>(skip) * 2,
                                 static_cast<size_t>(kept) * 4);
                out.resize(at + static_cast<size_t>(kept) * 2);
                next = t + kept / double(rate);
                av_frame_unref(frame);
                continue;
            }
            if (rc == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (draining) { // EAGAIN while draining cannot happen; end to be safe
                ended = true;
                break;
            }
            rc = av_read_frame(fmt, pkt);
            // A read error is treated like the end of the file: the null packet makes the decoder
            // give out what it still holds.
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt); // a damaged packet is skipped
            av_packet_unref(pkt);
        }
        // A last short chunk still returns true with ended set; the call after it returns false.
        return !out.empty();
    }
};

// ---- output -----------------------------------------------------------------

struct AudioPlayer::Output {
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    // The context goes first, since OpenAL does not close a device that still has one.
    ~Output() {
        if (context) alcDestroyContext(context);
        if (device) alcCloseDevice(device);
    }
};

// ---- the player -------------------------------------------------------------

AudioPlayer::AudioPlayer() = default;

// forgetOutput comes first because the exit handler may be closing this very output; it waits for
// that to finish. The thread uses decoder_ and output_, so it is joined before the members go.
AudioPlayer::~AudioPlayer() {
    forgetOutput();
    stopThread();
    if (finishTimer_) RunLoop::main().cancelTimer(finishTimer_);
}

// Enters the player in the exit list, or returns false once the process is ending. The static
// makes sure the handler is registered once, by the first output.
bool AudioPlayer::keepOutput() {
    OpenOutputs &outputs = openOutputs();
    std::lock_guard<std::mutex> lock(outputs.lock);
    if (outputs.ended) return false;
    static const bool handlerRegistered = std::atexit(&AudioPlayer::closeOutputsAtExit) == 0;
    (void)handlerRegistered;
    outputs.process = getpid();
    outputs.players.push_back(this);
    return true;
}

void AudioPlayer::forgetOutput() {
    OpenOutputs &outputs = openOutputs();
    std::lock_guard<std::mutex> lock(outputs.lock);
    std::erase(outputs.players, this);
}

void AudioPlayer::closeOutputsAtExit() {
    OpenOutputs &outputs = openOutputs();
    // Held throughout: a player going meanwhile waits in forgetOutput until
    // its output is closed here.
    std::lock_guard<std::mutex> lock(outputs.lock);
    outputs.ended = true;
    if (outputs.process != getpid()) return;
    // stopThread joins while the list's lock is held, so feedLoop must not take that lock.
    for (AudioPlayer *player : outputs.players) {
        player->stopThread();
        player->output_.reset();
        player->hasOutput_ = false;
    }
    outputs.players.clear();
}

void AudioPlayer::setOutputDeviceName(const std::string &name) {
    std::lock_guard<std::mutex> lock(g_deviceNameMutex);
    g_deviceName = name;
}

std::shared_ptr<AudioPlayer> AudioPlayer::initWithContentsOfURL(const std::string &url, ErrorPtr *error) {
    auto player = std::make_shared<AudioPlayer>();
    player->path_ = pathOf(url);
    player->decoder_ = std::make_unique<Decoder>();
    if (!player->decoder_->open(player->path_, player->duration_, error)) return nullptr;
    return player;
}

// The same clock drives the main loop's timers, so position and finish timer agree.
double AudioPlayer::clockSeconds() const {
    return std::chrono::duration<double>(RunLoop::main().clock().now().time_since_epoch()).count();
}

// With an output the answer is what the feed thread last reported. On the clock it is the base
// plus the time since play: with a duration of 10 and two loops, 25 is below 30 and gives 5, while
// 31 gives 10.
double AudioPlayer::currentTime() const {
    if (hasOutput_ || !playing_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return hasOutput_ ? position_ : positionBase_;
    }
    double p = positionBase_ + (clockSeconds() - clockBase_);
    if (duration_ > 0 && p >= duration_) {
        if (loops_ < 0 || p < duration_ * (loops_ + 1)) p = std::fmod(p, duration_);
        else p = duration_;
    }
    return p;
}

void AudioPlayer::setCurrentTime(double t) {
    // Written as a negated comparison so that NaN becomes 0 too.
    if (!(t >= 0)) t = 0;
    if (t > duration_) t = duration_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seekPending_ = true;
        seekTo_ = t;
        // Stored at once so that currentTime shows the target before the feed thread has carried
        // out the seek.
        position_ = t;
        positionBase_ = t;
    }
    clockBase_ = clockSeconds();
    // The old timer was set for the old position.
    if (!hasOutput_ && playing_) armClockFinish();
    wake_.notify_all();
}

void AudioPlayer::setNumberOfLoops(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    loops_ = n;
}

// Only records the value; the feed thread sets the gain on its next round, since the source lives
// in that thread's context.
void AudioPlayer::setVolume(float v) {
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = v;
    volumeChanged_ = true;
}

// Opens the output once; without a device it still succeeds and the player runs on its clock.
// prepared_ then keeps later calls from trying again until stop clears it.
bool AudioPlayer::prepareToPlay() {
    if (prepared_) return true;
    std::string name;
    {
        // Copied out so that the lock is not held while the device opens.
        std::lock_guard<std::mutex> lock(g_deviceNameMutex);
        name = g_deviceName;
    }
    auto out = std::make_unique<Output>();
    out->device = alcOpenDevice(name.empty() ? nullptr : name.c_str());
    // The device is this player's alone and mixes one source at a gain of at
    // most 1: it needs no output limiter (a gain curve worked out for every
    // sample the device mixes, for the whole play).
    const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    if (out->device) out->context = alcCreateContext(out->device, attributes);
    else noteNoAudioDevice(); // the player runs on its clock, silent
    // keepOutput comes last so that only a complete output is listed. If any part fails, out
    // closes what was opened when this method returns.
    hasOutput_ = out->device && out->context && keepOutput();
    if (hasOutput_) {
        // Must be in place before the thread starts, because feedLoop reads output_->context
        // first.
        output_ = std::move(out);
        startThread();
    }
    prepared_ = true;
    return true;
}

bool AudioPlayer::play() {
    if (!prepareToPlay()) return false;
    if (playing_) return true;
    playing_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Makes a finish notice from an earlier run out of date.
        ++generation_;
        runFeed_ = true;
    }
    if (hasOutput_) {
        wake_.notify_all();
    } else {
        clockBase_ = clockSeconds();
        armClockFinish();
    }
    return true;
}

void AudioPlayer::pause() {
    if (!playing_) return;
    if (!hasOutput_) {
        // Taken while playing_ is still true; afterwards currentTime would return the old base
        // instead of the time reached.
        const double p = currentTime();
        std::lock_guard<std::mutex> lock(mutex_);
        positionBase_ = p;
    }
    playing_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runFeed_ = false;
        // A finish notice may already be waiting on the main loop; the new number makes it return
        // without effect.
        ++generation_;
    }
    if (finishTimer_) RunLoop::main().cancelTimer(finishTimer_);
    finishTimer_ = 0;
    wake_.notify_all();
}

void AudioPlayer::stop() {
    pause();
    // Has to end the thread before output_ is reset below, as the thread works in that context.
    stopThread();
    {
        // The decoder ran ahead of what was heard: the next play resumes
        // where the sound stopped.
        std::lock_guard<std::mutex> lock(mutex_);
        seekPending_ = true;
        seekTo_ = hasOutput_ ? position_ : positionBase_;
    }
    forgetOutput();
    output_.reset();
    hasOutput_ = false;
    // The next play opens a device again, and its new thread begins with the seek left above.
    prepared_ = false;
}

void AudioPlayer::armClockFinish() {
    if (finishTimer_) RunLoop::main().cancelTimer(finishTimer_);
    finishTimer_ = 0;
    if (loops_ < 0) return; // endless
    double p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        p = positionBase_;
    }
    // The rest of this pass plus the loops still to come: with a duration of 10, position 4 and
    // two loops, 6 + 20 = 26 seconds.
    const double remaining = std::max(0.0, duration_ - p + duration_ * loops_);
    // A weak reference, so a waiting timer does not keep the player alive. shared_from_this needs
    // a player that is held by a shared_ptr.
    std::weak_ptr<AudioPlayer> weak = std::static_pointer_cast<AudioPlayer>(shared_from_this());
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gen = generation_;
    }
    finishTimer_ = RunLoop::main().addTimer(seconds(remaining), false, [weak, gen] {
        auto self = weak.lock();
        if (!self) return;
        self->finishTimer_ = 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (gen != self->generation_) return;
        }
        self->finishOnMain();
    });
}

// Both finish paths end here, on the main loop. State is reset before the delegate is called, and
// the call is made without mutex_, so the delegate can start the player again at once.
void AudioPlayer::finishOnMain() {
    if (!playing_) return;
    playing_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runFeed_ = false;
        ++generation_;
        // The next play starts from the beginning.
        seekPending_ = true;
        seekTo_ = 0;
        position_ = 0;
        positionBase_ = 0;
    }
    wake_.notify_all();
    if (auto d = delegate_.lock())
        if (auto *p = dynamic_cast<AudioPlayerDelegate *>(d.get())) p->audioPlayerDidFinishPlaying_successfully(*this, true);
}

void AudioPlayer::startThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
    }
    std::weak_ptr<AudioPlayer> weak = std::static_pointer_cast<AudioPlayer>(shared_from_this());
    // The thread uses the plain this, which holds because the destructor joins it. The weak
    // reference is for notices that run later on the main loop.
    thread_ = std::thread([this, weak] { feedLoop(weak); });
}

// Does nothing without a running thread. The caller must not hold mutex_, which the thread needs
// in order to see quit_ and leave.
void AudioPlayer::stopThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// The feeding thread: keeps the source's queue full while playing, applies
// seeks and volume, follows the consumed samples and tells the main loop
// when the last loop has been heard.
void AudioPlayer::feedLoop(const std::weak_ptr<AudioPlayer> &weak) {
    // Binds the context to this thread only, so players with their own contexts do not disturb
    // each other.
    alcSetThreadContext(output_->context);
    ALuint source = 0;
    ALuint buffers[kQueueBuffers] = {};
    alGenSources(1, &source);
    alGenBuffers(kQueueBuffers, buffers);
    std::vector<ALuint> freeBuffers(buffers, buffers + kQueueBuffers);
    // The stretch of the file a queued buffer holds, in seconds, from which the heard position is
    // worked out.
    struct Queued {
        ALuint buffer;
        double start;
        double end;
    };
    std::deque<Queued> queued;
    std::vector<int16_t> pcm;
    const int rate = decoder_->rate;
    double lastEnd = 0;
    bool fileEnded = false;
    bool told = false;
    int loopsDone = 0;

    // Empties the source whatever has been played: once it is stopped, setting buffer 0 releases
    // the whole queue, including buffers not yet heard.
    auto dropQueue = [&] {
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        for (const Queued &q : queued) freeBuffers.push_back(q.buffer);
        queued.clear();
    };

    std::unique_lock<std::mutex> lock(mutex_);
    alSourcef(source, AL_GAIN, volume_);
    while (!quit_) {
        if (seekPending_) {
            // Cleared before unlocking, so a seek requested during this one is not lost; continue
            // then looks at the requests again. The loop count starts anew as well.
            seekPending_ = false;
            const double to = seekTo_;
            lock.unlock();
            dropQueue();
            decoder_->seek(to);
            lastEnd = to;
            fileEnded = told = false;
            loopsDone = 0;
            lock.lock();
            continue;
        }
        if (volumeChanged_) {
            volumeChanged_ = false;
            alSourcef(source, AL_GAIN, volume_);
        }
        // Copies for the part that runs unlocked, so that decoding and OpenAL calls do not hold up
        // the control methods.
        const bool run = runFeed_;
        const int loops = loops_;
        const uint64_t gen = generation_;
        if (run && told) { // a new play after the end: from the beginning again
            told = false;
        }
        lock.unlock();

        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        // OpenAL finishes buffers in queue order, so the front entry of queued is the one being
        // taken off.
        while (processed-- > 0 && !queued.empty()) {
            ALuint b = queued.front().buffer;
            alSourceUnqueueBuffers(source, 1, &b);
            lastEnd = queued.front().end;
            freeBuffers.push_back(b);
            queued.pop_front();
        }
        while (run && !fileEnded && !freeBuffers.empty()) {
            double start = 0;
            if (!decoder_->decode(pcm, start)) {
                // At the end of the file decoding goes straight on from 0 while earlier buffers
                // still play, so loops follow without a gap. With loops at 2 the file is heard
                // three times.
                if (loops < 0 || loopsDone < loops) {
                    ++loopsDone;
                    decoder_->seek(0);
                    continue;
                }
                fileEnded = true;
                break;
            }
            const ALuint b = freeBuffers.back();
            freeBuffers.pop_back();
            alBufferData(b, AL_FORMAT_STEREO16, pcm.data(), static_cast<ALsizei>(pcm.size() * sizeof(int16_t)), rate);
            alSourceQueueBuffers(source, 1, &b);
            // Two values make one frame: 8192 values at 44100 Hz last 4096 / 44100, about 0.093 s.
            queued.push_back({b, start, start + (pcm.size() / 2) / double(rate)});
        }
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // Covers the first start, resuming after a pause and a source that stopped because its
        // queue ran dry.
        if (run && state != AL_PLAYING && !queued.empty()) alSourcePlay(source);
        else if (!run && state == AL_PLAYING) alSourcePause(source);

        double pos = lastEnd;
        if (!queued.empty()) {
            ALint offset = 0;
            alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
            // The offset counts from the head of the queue and may already reach into the next
            // buffer, hence the limit. A start of 2.0 and an offset of 2205 at 44100 Hz give 2.05.
            pos = std::min(queued.front().end, queued.front().start + offset / double(rate));
        }
        // An ended file is not enough: the queue must be empty too, so that the last buffer has
        // been heard.
        const bool finished = run && fileEnded && queued.empty() && !told;

        lock.lock();
        // A seek that arrived while unlocked has already stored its target, which the old position
        // must not replace.
        if (!seekPending_) position_ = pos;
        if (finished && gen == generation_) {
            told = true;
            // finishOnMain raises generation_, so after the first notice has run, another with the
            // same number returns early.
            dispatchMain([weak, gen] {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard<std::mutex> g(self->mutex_);
                    if (gen != self->generation_) return;
                }
                self->finishOnMain();
            });
        }
        // Checked again before waiting, since the wake-up from stopThread may have come while the
        // lock was free.
        if (quit_) break;
        // Six buffers of about 0.1 s are queued: waking every 50 ms keeps the
        // queue full with few wake-ups (the position moves in these steps).
        wake_.wait_for(lock, std::chrono::milliseconds(run ? 50 : 200));
    }
    lock.unlock();
    // Buffers cannot be deleted while they are queued. The context is released from the thread
    // last, before the joining side destroys it.
    dropQueue();
    alDeleteSources(1, &source);
    alDeleteBuffers(kQueueBuffers, buffers);
    alcSetThreadContext(nullptr);
}

} // namespace platform
