// How the player reads the detail and local modules' records, which it only
// knows by pointer: a table of readers that fill plain player-side copies.
// The modules that own the records put their readers in; until then the
// table reads nothing ("not available": every reader answers false), so the
// player treats the records as missing.
#pragma once

#include <string>

#include "logic/IMovieInfoHost.h"

// The fields of a detail session's title record the player hands on.
struct DetailInfoFields {
    int movie_id = 0;
    float score = 0;
    std::string artist, director, year, tags, intro, title, version_info, intro2, pid, update_info;
    int pay_type = 0;
    int can_be_downloaded = 0;
    int display_type = 0;
    int cp = 0;
    int is_finished = 0;
    int episode_count = 0;
    int movie_type = 0;
};

struct DetailEpisodeFields {
    int episode_index = 0;
    int advance = 0;  // the episode's 16-bit advance flag, widened
    std::string episode_title;
    std::string short_intro;
};

struct DetailRelativeFields {
    int movie_id = 0;
    std::string title, single_intro, url_movie_detail;
    float score = 0;
};

struct DetailRecordReaders {
    bool (*info)(const DetailInfo *record, DetailInfoFields *out);
    bool (*episode)(const DetailEpisode *record, DetailEpisodeFields *out);
    bool (*relative)(const DetailRelative *record, DetailRelativeFields *out);
};

// The readers in use (the placeholder's until a module sets its own).
DetailRecordReaders &PlayerDetailRecordReaders();
// The placeholder readers: nothing is readable.
DetailRecordReaders NoDetailRecordReaders();
