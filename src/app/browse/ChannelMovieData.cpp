/*
 * Turns a title array of a channel's list into a record by fixed positions, so the indices must
 * follow the order of the answer. They differ from those of
 * BaseRcmmdViewController::movieFromTitle, and the two arrays cannot be exchanged.
 */
#include "app/browse/ChannelMovieData.h"

PLATFORM_DEFINE_CLASS(ChannelMovieData, MovieData)
PLATFORM_DEFINE_CLASS(FilterType, platform::Object)

std::shared_ptr<ChannelMovieData> ChannelMovieData::initWithArray(const platform::Value &t) {
    auto m = std::make_shared<ChannelMovieData>();
    m->setMovieId(static_cast<int32_t>(t.at(0).intValue()));
    m->setAction(static_cast<int32_t>(t.at(1).intValue()));
    m->setActionUrl(t.at(2).stringValue());
    m->setName(t.at(3).stringValue());
    m->setBreif(t.at(4).stringValue());
    m->setDate(t.at(5).stringValue());
    m->setDirector(t.at(6).stringValue());
    m->setActors(t.at(7).stringValue());
    m->setLongBreif(t.at(8).stringValue());
    m->setDetailUrl(t.at(9).stringValue());
    m->setVersionTag(t.at(10).stringValue());
    m->setScore(static_cast<float>(t.at(11).doubleValue()));
    m->setPayType(static_cast<int32_t>(t.at(12).intValue()));
    m->setVersionInfo(t.at(13).stringValue());
    m->setAutoplay(static_cast<int32_t>(t.at(14).intValue()));
    m->setThumbnailURL(t.at(15).stringValue());
    // Set for each title made here; it does not come from the array.
    m->setReqThumbnail(true);
    return m;
}
