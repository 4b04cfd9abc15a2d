// The subtitle module as the rest of the engine reaches it. It keeps
// nothing loaded here: no subtitle kind is ever in use, every query answers
// "nothing to show" (state 1), loads answer -1 and a search finds no list.
#pragma once

#include <cstdint>

struct elm_obj;

// The subtitle record shared with the player.
struct subtitle_info_tag {
    int state;  // 0 nothing changed, 1 nothing to show, 2 new content, 3 unchanged
    void *data;
    void *picture;
    int kind;  // 0 text, 1 picture
    int top, left, right, bottom;
    int picture_width, picture_height;
    int video_width, video_height;
    int screen_width, screen_height;
    int font_type;
    int font_size;
    uint32_t color;
};

// The search request the engine builds for the subtitle-search thread.
struct subtitle_search_request {
    elm_obj *obj;
    char media_path[1024];
    int word;
};

// The load request of elm_obj_load_subtitle.
struct subtitle_load_request {
    int from_file;
    int inner_index;
    char path[1024];
    int kind;
};

// One online subtitle of the found list.
struct subtitle_online_item {
    char id[41];         // content id
    char url[1024];      // download address
    char ext[256];       // last three characters of the address
    char name[1024];     // display name
    char folder[1024];   // local folder, ending in "/"
    char id_copy[1024];  // the id again: the value a load request names
    int reserved;
};

// The found list: the medium's inner subtitle names first, then the
// subtitle files found, and the online subtitles the player matched. The
// player builds a record of the same layout for the online list.
struct subtitle_match_context_tag {
    char media_path[1024];
    char media_dir[1024];
    char media_stem[1024];
    subtitle_online_item online[10];
    int online_count;
    char names[100][1024];
    int name_count;
    int inner_count;
    uint8_t flags;
};

// The text attribute record of elm_obj_set_subtitle_attribute.
struct subtitle_text_attribute {
    int bitmap_width;
    int bitmap_height;
    uint32_t color;  // 0xRRGGBBAA
    char font_name[1024];
    int font_size;
};

int elm_subtitle_init();
int elm_subtitle_open();
int elm_subtitle_close();
int elm_subtitle_load_by_path(elm_obj *obj, int kind, const char *path, int flag);
void elm_subtitle_cancel_load_by_path();
void elm_subtitle_cancel_search();
subtitle_match_context_tag *elm_subtitle_find_match_file(subtitle_search_request *request);
int elm_subtitle_set_text_attribute(elm_obj *obj, const void *attributes);
int elm_subtitle_get_text_at_time(elm_obj *obj, int64_t ts, subtitle_info_tag *info);
int elm_subtitle_set_online_subtitle(subtitle_match_context_tag *list);
subtitle_match_context_tag *elm_subtitle_get_subtitles();
void flush_subtitles_buffer(elm_obj *obj);
int decode_subtitles_rgba(elm_obj *obj, int64_t seconds);
