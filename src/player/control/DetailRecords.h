// How the player reads the detail module's records, which it only knows by
// pointer: a table of readers that fill plain player-side copies. By default
// the table reads the detail module's records; tests put in their own.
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

// The readers in use (the detail module's unless a test sets others).
DetailRecordReaders &PlayerDetailRecordReaders();
// The readers of the detail module's records.
DetailRecordReaders DetailModuleRecordReaders();
// Readers for which nothing is readable (the player then treats the records
// as missing).
DetailRecordReaders NoDetailRecordReaders();
