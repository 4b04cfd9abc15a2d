#include "player/engine/elm_sub/elm_subtitle.h"

// Nothing is ever loaded: see the header.

int elm_subtitle_init()
{
    return 0;
}

int elm_subtitle_open()
{
    return 0;
}

int elm_subtitle_close()
{
    return 0;
}

int elm_subtitle_load_by_path(elm_obj *, int, const char *, int)
{
    return -1;
}

void elm_subtitle_cancel_load_by_path() {}

void elm_subtitle_cancel_search() {}

subtitle_match_context_tag *elm_subtitle_find_match_file(subtitle_search_request *)
{
    return nullptr;
}

int elm_subtitle_set_text_attribute(elm_obj *, const void *)
{
    return -1;
}

int elm_subtitle_get_text_at_time(elm_obj *, int64_t, subtitle_info_tag *info)
{
    if (info != nullptr) {
        info->state = 1;
        info->data = nullptr;
    }
    return 0;
}

int elm_subtitle_set_online_subtitle(subtitle_match_context_tag *)
{
    return -1;
}

subtitle_match_context_tag *elm_subtitle_get_subtitles()
{
    return nullptr;
}

void flush_subtitles_buffer(elm_obj *) {}

int decode_subtitles_rgba(elm_obj *, int64_t)
{
    return -1;
}
