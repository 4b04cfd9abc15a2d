// The play records of the store: one per online title, one per downloaded
// episode, one per file received over Wi-Fi. Each entity's class reads and
// writes its attributes as values (numbers or texts, nil when unset); every
// record written by the application has location 1.
//
// LMCDataBase      movieTitle
// LMCDataRecord    playType, playTime (seconds since 1970), movieTiming,
//                  movieLength, isFinished, deviceType, location
// ...Online        movieID (key), subMovieID, movieType, viewType, playURL,
//                  posterURL, copyright, charge, version, episodeIndex,
//                  partIndex, chapterName, dateOnShow, upload
// ...VodLocal      movieID + episodeIndex (key), partIndex, moviePath
// ...Wifi          moviePath (key), subtitlePath, subtitleOption
//
// The model also holds "MediaRecord" (favourites of the older history), a
// plain managed object reached by key.
#pragma once

#include <memory>

#include "platform/store/managed_object.h"
#include "platform/store/model.h"

#define LMC_ATTRIBUTE(getter, setter)                                   \
    platform::Value getter() const { return value(#getter); }           \
    void setter(const platform::Value &v) { setValue(#getter, v); }

class LMCDataBase : public platform::ManagedObject {
    PLATFORM_DECLARE_CLASS(LMCDataBase)
public:
    LMC_ATTRIBUTE(movieTitle, setMovieTitle)
};

class LMCDataRecord : public LMCDataBase {
    PLATFORM_DECLARE_CLASS(LMCDataRecord)
public:
    LMC_ATTRIBUTE(playType, setPlayType)
    LMC_ATTRIBUTE(playTime, setPlayTime)
    LMC_ATTRIBUTE(movieTiming, setMovieTiming)
    LMC_ATTRIBUTE(movieLength, setMovieLength)
    LMC_ATTRIBUTE(isFinished, setIsFinished)
    LMC_ATTRIBUTE(deviceType, setDeviceType)
    LMC_ATTRIBUTE(location, setLocation)
};

class LMCDataRecordOnline : public LMCDataRecord {
    PLATFORM_DECLARE_CLASS(LMCDataRecordOnline)
public:
    LMC_ATTRIBUTE(movieID, setMovieID)
    LMC_ATTRIBUTE(subMovieID, setSubMovieID)
    LMC_ATTRIBUTE(movieType, setMovieType)
    LMC_ATTRIBUTE(viewType, setViewType)
    LMC_ATTRIBUTE(playURL, setPlayURL)
    LMC_ATTRIBUTE(posterURL, setPosterURL)
    LMC_ATTRIBUTE(copyright, setCopyright)
    LMC_ATTRIBUTE(charge, setCharge)
    LMC_ATTRIBUTE(version, setVersion)
    LMC_ATTRIBUTE(episodeIndex, setEpisodeIndex)
    LMC_ATTRIBUTE(partIndex, setPartIndex)
    LMC_ATTRIBUTE(chapterName, setChapterName)
    LMC_ATTRIBUTE(dateOnShow, setDateOnShow)
    LMC_ATTRIBUTE(upload, setUpload)

    // The stored record of location 1 with this movie id, else a new,
    // empty record inserted into the master context (nothing set, nothing
    // saved); null without a store stack.
    static std::shared_ptr<LMCDataRecordOnline> newEntityWith(const platform::Value &movieID);
    // Copies another record's values: some always (a nil clears the field),
    // the others only when they are not nil.
    void setPropertiesWith(const LMCDataRecordOnline &other);
    // Sets the attributes of the lower-case keys present ("movieid",
    // "movietitle", ...); absent keys leave their attribute alone, a null
    // value clears it. "movietitle", "version" and "chaptername" are
    // re-decoded: their characters taken as ISO Latin-1 bytes and read as
    // UTF-8 (texts that a client read byte by byte); a text that does not
    // re-decode to UTF-8 is stored as it came.
    void setValuesForKeysWithDictionary(const platform::Dictionary &values);
};

class LMCDataRecordVodLocal : public LMCDataRecord {
    PLATFORM_DECLARE_CLASS(LMCDataRecordVodLocal)
public:
    LMC_ATTRIBUTE(movieID, setMovieID)
    LMC_ATTRIBUTE(episodeIndex, setEpisodeIndex)
    LMC_ATTRIBUTE(partIndex, setPartIndex)
    LMC_ATTRIBUTE(moviePath, setMoviePath)

    static std::shared_ptr<LMCDataRecordVodLocal> newEntityWith(const platform::Value &movieID,
                                                                const platform::Value &episodeIndex);
    void setPropertiesWith(const LMCDataRecordVodLocal &other);
};

class LMCDataRecordWifi : public LMCDataRecord {
    PLATFORM_DECLARE_CLASS(LMCDataRecordWifi)
public:
    LMC_ATTRIBUTE(moviePath, setMoviePath)
    LMC_ATTRIBUTE(subtitlePath, setSubtitlePath)
    LMC_ATTRIBUTE(subtitleOption, setSubtitleOption)

    static std::shared_ptr<LMCDataRecordWifi> newEntityWith(const platform::Value &moviePath);
    void setPropertiesWith(const LMCDataRecordWifi &other);
};

// Gives the model's record entities their classes.
void LMRegisterRecordClasses(platform::ManagedObjectModel &model);
