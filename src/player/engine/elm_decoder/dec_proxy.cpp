/*
 * Chooses a decoder implementation and routes the engine's decoder calls to it through one global
 * table of function pointers. dec_init fills the table and then runs the chosen decoder's own
 * init, so it has to come before the other forwarding calls, which jump through their slots
 * without a null check. The choice rests on the system version and on whether the platform offers
 * its video asset reader. A flag remembers which decoder filled the table, because the two use
 * different records behind the same untyped handle.
 */
#include "player/engine/elm_decoder/dec_proxy.h"

#include <cstring>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/i264_dec.h"
#include "player/engine/elm_player/elm_obj.h"

// Zero until decoder_proxy_init runs. It is plain memory without a lock, so it must not be
// refilled while another thread is making decoder calls.
mif_dec_proxy g_mif_dec_proxy;

namespace {
int g_hardware_broken = 0;
int g_hardware_table = 0;  // the table was filled from the segment decoder
}

// The range includes 4.1 and excludes 8.0: "7.1.2" passes, while "8.0.0" compares equal to "8.0"
// and does not. A null version sorts lowest and gives 0.
int dec_version_allows_hardware(const char *os_version)
{
    return elm_version_cmp(os_version, "4.1") >= 0 && elm_version_cmp(os_version, "8.0") < 0 ? 1 : 0;
}

// Whether the platform offers its video asset reader (on Linux it decodes
// in software and is off unless switched on).
int dec_platform_has_video_asset_reader()
{
    return platform::videoAssetReaderAvailable() ? 1 : 0;
}

// The version comes from the cached string, so a change of it counts only after
// elm_base_reset_device_cache; the asset reader is asked afresh.
int dec_enable_hardware_decode()
{
    return dec_version_allows_hardware(elm_get_os_version()) != 0 && dec_platform_has_video_asset_reader() != 0 ? 1
                                                                                                             : 0;
}

// Records the mark for dec_get_hardware_broken; the choice in dec_enable_hardware_decode does not
// depend on it.
void dec_set_hardware_broken(int flag)
{
    elm_st(g_hardware_broken, flag);
}

int dec_get_hardware_broken()
{
    return elm_ld(g_hardware_broken);
}

void decoder_proxy_init()
{
    // Clears slots left from an earlier fill, so the table never mixes functions of two decoders
    // by accident.
    std::memset(&g_mif_dec_proxy, 0, sizeof g_mif_dec_proxy);
    // The segment decoder where hardware decoding is enabled, else the
    // software decoder; free_packet is the software one always.
    const int hardware = dec_enable_hardware_decode();
    if (hardware != 0)
        i264_dec_fill_proxy(&g_mif_dec_proxy);
    else
        ffmpeg_dec_fill_proxy(&g_mif_dec_proxy);
    elm_st(g_hardware_table, hardware);
    // Has to follow the fill, which could otherwise overwrite it. Packets from either decoder must
    // therefore be of the kind ffmpeg_dec_free_packet releases.
    g_mif_dec_proxy.free_packet = ffmpeg_dec_free_packet;
}

int dec_init(const elm_io_callbacks *io)
{
    decoder_proxy_init();
    return g_mif_dec_proxy.init(io);
}

// The handle belongs to the implementation now in the table. Filling the table from the other
// decoder while a handle is open would pass that handle to functions expecting a different record.
void *dec_create(int kind, const char *url, elm_obj *owner)
{
    return g_mif_dec_proxy.create(kind, url, owner);
}

void dec_destroy(void *dec)
{
    g_mif_dec_proxy.destroy(dec);
}

int dec_get_decoder_format(void *dec)
{
    return g_mif_dec_proxy.get_decoder_format(dec);
}

void dec_close(void *dec)
{
    g_mif_dec_proxy.close(dec);
}

int dec_get_video_frame_type(void *dec)
{
    return g_mif_dec_proxy.get_video_frame_type(dec);
}

void dec_set_dst_video_frame_type(void *dec, int type)
{
    g_mif_dec_proxy.set_dst_video_frame_type(dec, type);
}

int dec_analyze_info(void *dec, int a, int b, int *error)
{
    return g_mif_dec_proxy.analyze_info(dec, a, b, error);
}

void suspend_prepare_thread(void *dec)
{
    g_mif_dec_proxy.suspend_prepare_thread(dec);
}

void resume_prepare_thread(void *dec)
{
    g_mif_dec_proxy.resume_prepare_thread(dec);
}

int dec_get_width(void *dec)
{
    return g_mif_dec_proxy.get_width(dec);
}

int dec_get_height(void *dec)
{
    return g_mif_dec_proxy.get_height(dec);
}

int dec_get_sample_rate(void *dec)
{
    return g_mif_dec_proxy.get_sample_rate(dec);
}

int dec_get_num_of_channels(void *dec)
{
    return g_mif_dec_proxy.get_num_of_channels(dec);
}

int64_t dec_get_length_by_seconds(void *dec)
{
    return g_mif_dec_proxy.get_length_by_seconds(dec);
}

void dec_get_stream_info(void *dec, int *video, int *audio, int *subtitle)
{
    g_mif_dec_proxy.get_stream_info(dec, video, audio, subtitle);
}

int64_t dec_seek(void *dec, int64_t seconds)
{
    return g_mif_dec_proxy.seek(dec, seconds);
}

int64_t dec_get_keytimes_by_filepos(void *dec, uint32_t position)
{
    return g_mif_dec_proxy.get_keytimes_by_filepos(dec, position);
}

void dec_set_blocked_start_func(void *dec, elm_blocked_start_func func, void *word)
{
    g_mif_dec_proxy.set_blocked_start_func(dec, func, word);
}

void dec_set_blocked_end_func(void *dec, elm_blocked_end_func func, void *word)
{
    g_mif_dec_proxy.set_blocked_end_func(dec, func, word);
}

int dec_get_buffered_percents(void *dec)
{
    return g_mif_dec_proxy.get_buffered_percents(dec);
}

elm_video_frame *dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                             elm_obj *obj)
{
    return g_mif_dec_proxy.decode_next_video_frame(dec, packet, provider, obj);
}

elm_audio_frame *dec_decode_next_audio_frame(void *dec, void *packet)
{
    return g_mif_dec_proxy.decode_next_audio_frame(dec, packet);
}

int dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle)
{
    return g_mif_dec_proxy.separate_packet(dec, video, audio, subtitle);
}

// Takes no decoder handle, so a packet can be released by whoever holds just its pointer.
void dec_free_packet(void *packet)
{
    g_mif_dec_proxy.free_packet(packet);
}

int dec_get_packet_ts(void *dec, void *packet, int64_t *ts)
{
    return g_mif_dec_proxy.get_packet_ts(dec, packet, ts);
}

int dec_call_func(void *dec, int code, int arg)
{
    return g_mif_dec_proxy.call_func(dec, code, arg);
}

int dec_get_value(void *dec, int key, void *out)
{
    return g_mif_dec_proxy.get_value(dec, key, out);
}

int dec_get_container_type(void *dec)
{
    return g_mif_dec_proxy.get_container_type(dec);
}

// The result is borrowed from the decoder and lives no longer than it does.
ffmpeg_dec_ctx *dec_get_duz_context(elm_obj *obj)
{
    if (obj == nullptr)
        return nullptr;
    // With the software table the decoder handle is the record itself; the
    // segment decoder's record holds it in its first field.
    void *dec = elm_ld(obj->decoder);
    // The flag decides the cast, so it must still describe the table the handle was created with;
    // the null test keeps the field read off an object without a decoder.
    if (dec != nullptr && elm_ld(g_hardware_table) != 0)
        return static_cast<i264_dec_ctx *>(dec)->sw;
    return static_cast<ffmpeg_dec_ctx *>(dec);
}
