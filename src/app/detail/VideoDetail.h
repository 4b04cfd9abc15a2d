// The one way into a title's detail page. A screen makes a presenter, sets
// the source code of the screen that opens the page (and the channel's
// short title or the history record's sub id where it has them), and shows
// the title's record with the tapped poster view: the presenter makes the
// page, zooms it in over the root controller's view from the poster (or
// adds it at once), and hands the page's playback request to the play
// helper so that the small player opens while the page loads. The page's
// back button asks it to close: a picture of the page shrinks back into the
// poster and the page is released.
//
// Its own view is never loaded. A presenter keeps itself alive while its
// page is open, so that a caller who replaces it by a newer presenter still
// leaves the earlier page able to close.
#pragma once

#include <memory>
#include <string>

#include "app/detail/DetailPlayerViewController.h"
#include "platform/gfx/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"

class VideoDetail : public platform::ViewController, public videoDetailWillDismissDelegate {
    PLATFORM_DECLARE_CLASS(VideoDetail)
public:
    VideoDetail();
    // A presenter of the class registered as "VideoDetail" (a test may
    // stand in a recording one), else a plain one.
    static std::shared_ptr<VideoDetail> create();

    // ---- what the caller sets ----
    unsigned source() const { return source_; }
    virtual void setSource(unsigned s) { source_ = s; }
    const std::string &channelShortTitle() const { return channelShortTitle_; }
    virtual void setChannelShortTitle(const std::string &s) { channelShortTitle_ = s; }
    int subIDForHistory() const { return subIDForHistory_; }
    void setSubIDForHistory(int s) { subIDForHistory_ = s; }

    // Opens the page of the record and starts its player; sender is the
    // tapped poster or nil.
    virtual void showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                              const std::shared_ptr<platform::View> &sender);
    // Closes the page (the page's back button calls it).
    void removeVideoDetailPage() override;
    // The movie type of the channel's short title (0 for any other).
    unsigned getMovieTypeFromeChannelTitle() const;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- state ----
    unsigned movieType() const { return movieType_; }
    void setMovieType(unsigned t) { movieType_ = t; }
    bool isVIPMovie() const { return isVIPMovie_; }
    void setIsVIPMovie(bool v) { isVIPMovie_ = v; }
    platform::Rect startRect() const { return startRect_; }
    void setStartRect(const platform::Rect &r) { startRect_ = r; }
    const std::shared_ptr<platform::View> &sourceView() const { return sourceView_; }
    const std::shared_ptr<platform::ImageView> &sourceImageView() const { return sourceImageView_; }
    const std::shared_ptr<platform::ImageView> &fakeBackgroundImageView() const { return fakeBackgroundImageView_; }
    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }
    const std::shared_ptr<DetailPlayerViewController> &detailVC() const { return detailVC_; }
    double animationDuration() const { return animationDuration_; }

    // The record last shown and the page while it is open (for callers and
    // tests), and closing the page as its back button does.
    const std::shared_ptr<MovieData> &movie() const { return movie_; }
    const std::shared_ptr<DetailPlayerViewController> &page() const { return detailVC_; }
    void onClose();

private:
    void addPageView();
    unsigned source_ = 0;
    std::string channelShortTitle_;
    int subIDForHistory_ = 0;
    unsigned movieType_ = 0;
    bool isVIPMovie_ = false;
    platform::Rect startRect_{};
    std::shared_ptr<platform::View> sourceView_;
    std::shared_ptr<platform::ImageView> sourceImageView_, fakeBackgroundImageView_;
    std::shared_ptr<platform::View> backgroundView_;
    std::shared_ptr<DetailPlayerViewController> detailVC_;
    std::shared_ptr<MovieData> movie_;
    double animationDuration_ = 0.3;
    // Whether the presenter is among the open ones (held from the opening
    // until the end of its closing animation).
    bool held_ = false;
};
