// The records that the application module keeps and hands to the other logic
// modules: the main-frame tab, the application configuration, the domain-list
// entry, the version-check answer, the link-module tab and the channel title
// picture request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CVDataPump/vstring.h"

// The kind of a main-frame tab.
typedef int32_t MOVIE_DATA_MAIN_FRAME_TAB_TYPE;
enum {
    MAIN_FRAME_TAB_RECOMMEND = 0,
    MAIN_FRAME_TAB_CHANNEL = 1,
    MAIN_FRAME_TAB_LINK = 2,
    MAIN_FRAME_TAB_SEARCH = 4,
    MAIN_FRAME_TAB_LINK2 = 5,
};

// One tab of the main frame; its texts are small strings. Zero-filled at
// creation, so absent texts are empty and an absent type is 0.
struct _MOVIE_DATA_MAIN_FRAME_TAB {
    int32_t index;
    MOVIE_DATA_MAIN_FRAME_TAB_TYPE tab_type;
    int32_t selected;
    vstring title;
    vstring page_url;
    vstring value;
    vstring icon_url;
    vstring icon_url_selected;
};

// A zero-filled tab, or null when memory runs out; freed with lm_free_tab.
_MOVIE_DATA_MAIN_FRAME_TAB *lm_new_tab();
void lm_free_tab(_MOVIE_DATA_MAIN_FRAME_TAB *tab);
// The text of a tab field, "" when it is empty.
const char *lm_tab_text(const vstring &s);

// The application configuration. Texts hold at most 255 bytes.
struct tagAppConfigSettings {
    int32_t enable_p2p_level;
    int32_t enable_disk_flag;
    int32_t high_quality_flag;
    int32_t default_volume;
    int32_t download_enable_cdn;
    int32_t download_speed;
    int32_t download_enable_cdn_threshold;
    int32_t download_disable_cdn_threshold;
    int32_t loading_min_timeout;
    int32_t loading_max_timeout;
    char loading_bg[256];
    char loading_bg_640[256];
    char loading_gif[256];
    int32_t loading_gif_visible;
    int32_t loading_gif_left;
    int32_t loading_gif_top;
    int32_t update_poster_time_span;
    uint32_t play_video_ads_span;
    char ip_check_0[256];
    char ip_check_1_1[256];
    int32_t ads_show_count;
    int32_t ads_fetch_timeout;
    int32_t bgdownload;
};

// One entry of the domain list.
struct DomainType {
    std::string name;
    std::vector<std::string> addresses;
};

// The version-check answer, with the launch and background times.
struct UpdateVersionType {
    std::string latest_version;
    std::string this_version;
    int32_t value = 0;
    std::string data;
    std::string latest_url;
    std::string message;
    std::string introduction;
    std::string description;
    uint32_t launch_time = 0;
    uint32_t background_time = 0;
};

// One link-module tab.
struct tagLinkModuleTabInfo {
    MOVIE_DATA_MAIN_FRAME_TAB_TYPE tab_type = 0;
    std::string title;
    std::string page_url;
    std::string icon_url;
    std::string icon_url_selected;
    std::string icon_path;
    std::string icon_selected_path;
    int32_t index = 0;
};

// One channel title picture request; the answer's receiver deletes it.
struct ChannelTitlePosterReq {
    int32_t channel_index = 0;
    bool flag = false;
    std::string saved_path;
    int32_t result = 0;
};
