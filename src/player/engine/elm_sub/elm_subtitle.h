// The subtitle module: one per process. It lists the subtitles of the open
// medium (its inner streams, subtitle files on the device, the online ones
// the player matched), loads the one picked (downloading an online file
// first), and answers which text is to be shown at a play time.
// Pictures (VobSub pairs, inner DVD streams) are drawn into the caller's
// record as RGBA.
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

// Kinds of the loaded subtitle (elm_obj_get_subtitle_exist_type).
constexpr int ELM_SUBTITLE_NONE = 0;
constexpr int ELM_SUBTITLE_INNER_TEXT = 1;
constexpr int ELM_SUBTITLE_INNER_PICTURE = 2;
constexpr int ELM_SUBTITLE_FILE_TEXT = 3;
constexpr int ELM_SUBTITLE_FILE_PICTURE = 4;

// Online subtitle files are at most this large.
constexpr long ELM_SUBTITLE_DOWNLOAD_MAX = 5242880;
constexpr int ELM_SUBTITLE_SEARCH_MAX = 100;

int elm_subtitle_init();
int elm_subtitle_open();
int elm_subtitle_close();
// Reads the subtitle file a load names and shows it: the read and the take
// below in one step. 0, or -1 when it cannot be read.
int elm_subtitle_load_by_path(elm_obj *obj, int kind, const char *path, int flag);
// A subtitle file read into a subtitle of its own, not yet shown. The read
// touches nothing that queries use, so it runs without the subtitle lock;
// the take, under the lock, replaces what is shown in one step.
struct elm_subtitle_file;
int elm_subtitle_read_file(elm_obj *obj, int kind, const char *path, elm_subtitle_file **out);
void elm_subtitle_take(elm_obj *obj, elm_subtitle_file *file);
void elm_subtitle_drop(elm_subtitle_file *file);
// Called at the end of every read, on the reading thread (tests hold a load
// there); null for none.
void elm_subtitle_set_read_hook(void (*hook)(void *word), void *word);
void elm_subtitle_cancel_load_by_path();
void elm_subtitle_cancel_search();
// Searches and publishes a fresh found list; answers the calling thread's
// copy of it (as elm_subtitle_get_subtitles), null when nothing was searched.
subtitle_match_context_tag *elm_subtitle_find_match_file(subtitle_search_request *request);
int elm_subtitle_set_text_attribute(elm_obj *obj, const void *attributes);
int elm_subtitle_get_text_at_time(elm_obj *obj, int64_t ts, subtitle_info_tag *info);
int elm_subtitle_set_online_subtitle(subtitle_match_context_tag *list);
// The found list as a copy taken under the module's lock.
int elm_subtitle_copy_subtitles(subtitle_match_context_tag *out);
// The calling thread's own copy of the found list, taken now: it stays as it
// is until the same thread asks again, and lives as long as the thread.
subtitle_match_context_tag *elm_subtitle_get_subtitles();
void flush_subtitles_buffer(elm_obj *obj);
int decode_subtitles_rgba(elm_obj *obj, double seconds);
struct spudec_handle;
// Opens a VobSub pair (stem.idx, stem.sub) as the loaded picture subtitle.
int add_vob_subtitle(const char *stem, const char *ifo, int forced, spudec_handle **spu);
// Writes a grey/opacity picture into the record's picture buffer as RGBA.
void draw_alpha(void *info, int x, int y, int w, int h, const unsigned char *src, const unsigned char *srca,
                int stride);
void decode_subtitles_inner_txt(elm_obj *obj, double seconds);

// The download of an online subtitle, run by the subtitle thread before it
// takes the subtitle lock: when path names an online item whose local file
// is missing, the file is fetched into the item's folder and waited for
// (a cancel ends the wait). 1 when a download ran, 0 otherwise.
int elm_subtitle_fetch_online(const char *path);
// Starts the HTTP download of url into folder/name; 0 when started.
int elm_subtitle_download_file(const char *url, const char *folder, const char *name);
// Marks the socket requests to host:port cancelled.
void elm_cancel_sock_deal(const char *host, int port);
// The match service's host (the online subtitle site).
void elm_subtitle_set_match_host(const char *host);
// The text attributes last given (kept; nothing is drawn into them).
subtitle_text_attribute elm_subtitle_get_text_attribute();
