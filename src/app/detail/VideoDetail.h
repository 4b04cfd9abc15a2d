// Placeholder of the detail-page presenter (the one way into a title's
// detail page): showing a title puts a page over the window saying that
// the detail page of that title is not built yet, with a close button.
// It keeps what it was given: the source code and the movie record.
#pragma once

#include <memory>
#include <string>

#include "app/shell/NotBuiltPage.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"

class VideoDetail : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(VideoDetail)
public:
    VideoDetail();
    // A presenter of the class registered as "VideoDetail" (a test may
    // stand in a recording one), else a plain one.
    static std::shared_ptr<VideoDetail> create();

    unsigned source() const { return source_; }
    virtual void setSource(unsigned s) { source_ = s; }
    // The short title of the channel that opens the page.
    const std::string &channelShortTitle() const { return channelShortTitle_; }
    virtual void setChannelShortTitle(const std::string &s) { channelShortTitle_ = s; }
    // Shows the page for the movie; sender is the tapped poster or nil.
    virtual void showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                              const std::shared_ptr<platform::View> &sender);

    const std::shared_ptr<MovieData> &movie() const { return movie_; }
    // The page while it shows.
    const std::shared_ptr<NotBuiltPageController> &page() const { return page_; }
    const std::shared_ptr<platform::Button> &closeButton() const { return close_; }
    void onClose();

private:
    unsigned source_ = 0;
    std::string channelShortTitle_;
    std::shared_ptr<MovieData> movie_;
    std::shared_ptr<NotBuiltPageController> page_;
    std::shared_ptr<platform::Button> close_;
    // Held while the page shows: its close button does not keep it.
    std::shared_ptr<VideoDetail> self_;
};
