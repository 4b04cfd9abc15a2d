// The catalogue's item models: one title of a grid, list, search result,
// history entry or advertisement (MovieData) and one episode of a title
// (EpisodeData). Plain value holders: texts are copied, the picture and the
// list of play addresses are held by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"
#include "service/Base/LMProperty.h"

// Values go in and come out unchecked, with the action address as the one exception. The picture
// starts null, so a reader must test it before drawing. It is shared, so a change made to the
// image object itself shows in every item that holds it.
class MovieData : public platform::Object {
    PLATFORM_DECLARE_CLASS(MovieData)
public:
    // The action's address, or the detail address when none (or the empty
    // text) was set.
    LMString actionUrl() const;
    // Stored as given, even when empty. The fallback is applied on read, so the order of the two
    // setters does not matter: with "" here and "d" as the detail address, actionUrl() gives "d"
    // whichever was set first.
    void setActionUrl(const LMString &url) { actionUrl_ = url; }

    // Numbers start at 0 and flags at false, so a reader cannot tell a 0 that was set from one
    // that never was. The texts with a written default start as the empty text, not as unset.
    LM_PROPERTY(int32_t, movieId, setMovieId, 0)
    LM_PROPERTY(int32_t, movieType, setMovieType, 0)
    LM_PROPERTY(LMString, name, setName, std::string())
    LM_PROPERTY(LMString, breif, setBreif, std::string())
    LM_PROPERTY(LMString, longBreif, setLongBreif, std::string())
    LM_TEXT_PROPERTY(date, setDate)
    LM_TEXT_PROPERTY(director, setDirector)
    LM_TEXT_PROPERTY(actors, setActors)
    LM_TEXT_PROPERTY(pid, setPid)
    LM_PROPERTY(int32_t, action, setAction, 0)
    LM_TEXT_PROPERTY(detailUrl, setDetailUrl)
    LM_TEXT_PROPERTY(versionInfo, setVersionInfo)
    LM_TEXT_PROPERTY(versionTag, setVersionTag)
    LM_PROPERTY(float, score, setScore, 0)
    LM_PROPERTY(int32_t, payType, setPayType, 0)
    LM_PROPERTY(bool, reqThumbnail, setReqThumbnail, false)
    LM_PROPERTY(LMString, thumbnailPath, setThumbnailPath, std::string())
    LM_PROPERTY(platform::ImagePtr, thumbnailImage, setThumbnailImage, nullptr)
    LM_TEXT_PROPERTY(thumbnailURL, setThumbnailURL)
    LM_PROPERTY(platform::Rect, thumbnailRect, setThumbnailRect, platform::Rect())
    LM_TEXT_PROPERTY(cornerInfo, setCornerInfo)
    LM_PROPERTY(bool, seen, setSeen, false)
    LM_PROPERTY(int32_t, soukan, setSoukan, 0)
    LM_PROPERTY(int32_t, autoplay, setAutoplay, 0)
    LM_PROPERTY(bool, isAds, setIsAds, false)
    LM_PROPERTY(int32_t, sdkCompany, setSdkCompany, 0)
    LM_PROPERTY(int32_t, sdkProvider, setSdkProvider, 0)
    LM_TEXT_PROPERTY(adsReportUrl, setAdsReportUrl)
    LM_TEXT_PROPERTY(adsOtherReportUrl, setAdsOtherReportUrl)
    LM_TEXT_PROPERTY(adsOtherClickReportUrl, setAdsOtherClickReportUrl)
    LM_TEXT_PROPERTY(thirdClickMonitorUrl, setThirdClickMonitorUrl)
    LM_TEXT_PROPERTY(adsEndPvUrl, setAdsEndPvUrl)
    LM_TEXT_PROPERTY(adsEndLinkUrl, setAdsEndLinkUrl)
    LM_PROPERTY(int32_t, adsHoldSeconds, setAdsHoldSeconds, 0)
    LM_PROPERTY(int32_t, adsShowInternal, setAdsShowInternal, 0)
    LM_PROPERTY(bool, bAdsShowAdsInterval, setBAdsShowAdsInterval, false)
    LM_TEXT_PROPERTY(adsMaterialDelTime, setAdsMaterialDelTime)

private:
    // Kept apart from the generated properties because its getter needs the fallback. The raw
    // value has no reader of its own, so copying an item through actionUrl() copies the resolved
    // address.
    LMString actionUrl_;
};

// The list of play addresses and the picture both start null and must be tested before use. Items
// given the same array share it, so adding an address through one of them changes the others too.
class EpisodeData : public platform::Object {
    PLATFORM_DECLARE_CLASS(EpisodeData)
    LM_PROPERTY(int32_t, movieId, setMovieId, 0)
    LM_PROPERTY(int32_t, episodeIndex, setEpisodeIndex, 0)
    LM_TEXT_PROPERTY(title, setTitle)
    LM_TEXT_PROPERTY(breif, setBreif)
    LM_PROPERTY(bool, reqThumbnail, setReqThumbnail, false)
    LM_TEXT_PROPERTY(thumbnailPath, setThumbnailPath)
    LM_PROPERTY(platform::ImagePtr, thumbnailImage, setThumbnailImage, nullptr)
    LM_PROPERTY(uint64_t, fileSize, setFileSize, 0)
    LM_PROPERTY(bool, downloaded, setDownloaded, false)
    LM_PROPERTY(bool, seen, setSeen, false)
    LM_PROPERTY(int32_t, subid, setSubid, 0)
    LM_PROPERTY(bool, isTrailer, setIsTrailer, false)
    LM_PROPERTY(std::shared_ptr<platform::Array>, urlsArray, setUrlsArray, nullptr)
};
