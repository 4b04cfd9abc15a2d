/*
 * Copies the detail module's records field by field into plain structs, through lambdas without
 * captures that are kept as function pointers. Two functions build a fresh table by value, one
 * that copies and one that refuses. The third hands out a single shared table by reference, so an
 * assignment through that reference changes what later callers read with.
 */
#include "player/control/DetailRecords.h"

#include "logic/CDetail.h"

DetailRecordReaders NoDetailRecordReaders()
{
    DetailRecordReaders r;
    // Each reader ignores its arguments and answers false, so the caller's struct keeps what it
    // held.
    r.info = [](const DetailInfo *, DetailInfoFields *) { return false; };
    r.episode = [](const DetailEpisode *, DetailEpisodeFields *) { return false; };
    r.relative = [](const DetailRelative *, DetailRelativeFields *) { return false; };
    return r;
}

DetailRecordReaders DetailModuleRecordReaders()
{
    DetailRecordReaders r;
    r.info = [](const DetailInfo *d, DetailInfoFields *out) {
        // The checks come before the first write: a false answer means that nothing in out was
        // touched.
        if (d == nullptr || out == nullptr)
            return false;
        out->movie_id = d->movie_id;
        out->score = d->score;
        out->artist = d->artist;
        out->director = d->director;
        out->year = d->year;
        out->tags = d->tags;
        out->intro = d->intro;
        out->title = d->title;
        out->version_info = d->version_info;
        out->intro2 = d->intro2;
        out->pid = d->pid;
        out->update_info = d->update_info;
        out->pay_type = d->pay_type;
        out->can_be_downloaded = d->can_be_downloaded;
        out->display_type = d->display_type;
        out->cp = d->cp;
        out->is_finished = d->is_finished;
        out->episode_count = d->episode_count;
        out->movie_type = d->movie_type;
        return true;
    };
    r.episode = [](const DetailEpisode *d, DetailEpisodeFields *out) {
        if (d == nullptr || out == nullptr)
            return false;
        out->episode_index = d->episode_index;
        out->advance = d->advance;
        // The names differ on the two sides: title becomes episode_title here, and intro becomes
        // single_intro in the relative reader.
        out->episode_title = d->title;
        out->short_intro = d->short_intro;
        return true;
    };
    r.relative = [](const DetailRelative *d, DetailRelativeFields *out) {
        if (d == nullptr || out == nullptr)
            return false;
        out->movie_id = d->movie_id;
        out->title = d->title;
        out->single_intro = d->intro;
        out->url_movie_detail = d->url_detail;
        out->score = d->score;
        return true;
    };
    return r;
}

DetailRecordReaders &PlayerDetailRecordReaders()
{
    // Built at the first call and kept until the program ends.
    static DetailRecordReaders readers = DetailModuleRecordReaders();
    return readers;
}
