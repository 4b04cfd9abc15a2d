// Status queries, the global rendering switches and the subtitle calls.
#pragma once

#include <cstdint>

#include "player/engine/elm_player/elm_types.h"
#include "player/engine/elm_sub/elm_subtitle.h"

int elm_obj_get_play_pos_by_second(int handle, int64_t *pos);
int elm_obj_get_file_len_by_second(int handle, int64_t *len);
int elm_obj_get_video_linesize(int handle, elm_video_plane *plane);
int elm_obj_get_video_width(int handle, int *width);
int elm_obj_get_video_height(int handle, int *height);
int elm_obj_get_audio_sample_rate(int handle, int *rate);
int elm_obj_get_audio_num_of_channels(int handle, int *channels);
int elm_obj_get_download_rate_by_kbits_per_sec(int handle, int *rate);
int elm_obj_get_buffered_percents(int handle, int *percent);
int elm_obj_get_downloaded_keytimes_by_sec(int handle, int64_t *seconds);
int elm_obj_is_download_finished(int handle, int *finished);
int elm_obj_set_real_read_size(int handle, int size);
int elm_enable_vod_read(int handle, int flag);
int elm_get_vod_task_id(int handle, uint32_t *task_id);
int elm_is_hard_dec_broken(int *broken);
int elm_is_global_video_refresh_enabled();
int elm_global_video_refresh_enabled(int flag);
int elm_enable_audio_refresh(int flag);
int elm_enable_video_refresh(int flag);

int elm_obj_found_subtitle_files(int handle, int word);
int elm_obj_load_subtitle(int handle, const subtitle_load_request *request);
int elm_obj_unload_subtitle(int handle);
int elm_obj_set_subtitle_attribute(int handle, const void *attributes);
int elm_obj_get_subtitle_info(int handle, subtitle_info_tag *info);
int elm_obj_get_subtitle_exist_type(int handle);
int elm_obj_set_online_subtitle(int handle, subtitle_match_context_tag *list);
// The calling thread's copy of the found list (see elm_subtitle_get_subtitles).
subtitle_match_context_tag *elm_obj_get_subtitles(int handle);

// How long the rendering switch waits for a state change or a running
// render callback before it goes on (µs).
constexpr int64_t ELM_RENDER_SWITCH_WAIT_US = 2000000;
