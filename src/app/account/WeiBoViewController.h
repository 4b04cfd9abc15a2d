// Placeholder of the share panel (posting a title to a microblog): a sheet
// saying sharing is not built yet, with a close button that dismisses it
// through the UI layer. It keeps what it was given to share.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class WeiBoViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(WeiBoViewController)
public:
    WeiBoViewController();
    static std::shared_ptr<WeiBoViewController> initWithNibName(const std::string &nibName);
    void initMovieInfo(const std::string &title, const std::string &intro, const std::string &posterPath,
                       const std::string &playUrl, bool isLocal);

    void loadView() override;
    void closeButtonClick(const platform::Value &sender);

    const std::string &movieTitle() const { return title_; }
    const std::string &movieIntro() const { return intro_; }
    const std::string &posterPath() const { return posterPath_; }
    const std::string &playUrl() const { return playUrl_; }
    bool isLocal() const { return isLocal_; }
    std::shared_ptr<platform::Button> closeButton() const { return closeButton_; }

private:
    std::string title_, intro_, posterPath_, playUrl_;
    bool isLocal_ = false;
    std::shared_ptr<platform::Button> closeButton_;
};
