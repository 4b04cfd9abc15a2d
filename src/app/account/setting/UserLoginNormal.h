// The member page of the user centre, shown while a member is logged in:
// avatar (round, in a frame), account name, nickname with the yearly badge,
// rank title, the account-service VIP's expiry, and one of six arrangements
// chosen from the memberships (movie VIP with level logo, expiry, level
// range and growth bar; trial VIP; account-service VIP with the cloud
// space; didor member; lapsed movie VIP; none), the skip-ads switch, a strip
// of two VIP title posters fetched from the VIP business host, and logout.
// It hears the movie VIP answer (notices, forced logout), the login answer
// (avatar ready) and the cloud-space answer.
//
// The poster fetch is the page's own: a new fetch cancels the one before,
// and the page cancels its fetch when it goes; poster downloads run on a
// global queue, hold the page weakly and change nothing of a page that has
// gone. Main thread only otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/perform.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"
#include "platform/net/xml_parser.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/slider.h"
#include "platform/ui/view_controller.h"

class VideoDetail;

// One title of the VIP poster strip.
class VipMovieInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(VipMovieInfo)
public:
    std::string movieID, title, imageURL, imageURLRetina, score, imageFilePath, detailURL;
    platform::ImagePtr thumbnailImage;
};

class UserLoginNormal : public platform::ViewController,
                        public platform::URLConnectionDelegate,
                        public platform::XMLParserDelegate,
                        public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(UserLoginNormal)
public:
    // From "UserLoginNormal" (or the layout named), registered for the three
    // answers, with the account module loaded.
    static std::shared_ptr<UserLoginNormal> create(const std::string &nibName = "UserLoginNormal");
    UserLoginNormal();
    ~UserLoginNormal() override;

    // The user centre that made the page (held weakly): told of a logout
    // (addLoginedView: with 1) and asked to close (backgroundClicked:).
    void setMyParentViewController(const platform::ObjectPtr &parent) { parent_ = parent; }
    platform::ObjectPtr myParentViewController() const { return parent_.lock(); }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Reads the member and movie VIP information and fills the page.
    void loadUserInfo(bool requestPosters);
    // Fills the page from the member array M and the movie VIP array V.
    void showUserInfo(const platform::Value &member, const platform::Value &movieVip, bool requestPosters);
    static platform::Value formatDate(const platform::Value &text);
    static bool vipExpired(const std::string &current, const std::string &expiry);
    void updateNimboSpaceInfo();

    // ---- answers ----
    void rspNimboSpaceInfo(const platform::Value &answer);
    void rspMovieVipResult(const platform::Value &answer);
    void rspLoginResult(const platform::Value &answer);
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;
    void logoutButton(const platform::Value &sender);
    void removeAdSwitchChanged(const platform::Value &sender);

    // ---- the poster strip ----
    void requstUnionXMLFrom();
    void connection_didReceiveResponse(platform::URLConnection &, const platform::URLResponse &) override {}
    void connection_didReceiveData(platform::URLConnection &connection, const platform::Bytes &data) override;
    void connectionDidFinishLoading(platform::URLConnection &connection) override;
    void paraseInfoFromXML();
    void parser_didStartElement(platform::XMLParser &, const std::string &name,
                                const std::map<std::string, std::string> &) override;
    void parser_foundCharacters(platform::XMLParser &, const std::string &text) override;
    void parser_didEndElement(platform::XMLParser &, const std::string &name) override;
    void updateVIPUI();
    static std::string getImageURL(const VipMovieInfo &info);
    void onPosterFrameClick1(const platform::Value &);
    void onPosterFrameClick2(const platform::Value &);
    void vipMoreClicked(const platform::Value &);

    // ---- state, for the tests ----
    const std::vector<std::shared_ptr<VipMovieInfo>> &vipMoviesArray() const { return vipMoviesArray_; }
    const std::shared_ptr<platform::Timer> &updateTimer() const { return updateTimer_; }
    const std::string &extraMsg() const { return extraMsg_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    const std::shared_ptr<platform::URLConnection> &xmlRequestConnection() const { return xmlRequestConnection_; }
    std::shared_ptr<platform::View> outlet(const std::string &name) const;

private:
    static void registerMethods();
    void setUp();
    void drawAvatar(const std::string &path);
    void placeVipInfoBox();
    void showPrivileges(platform::CGFloat y);
    void setLevelLogo(int64_t level);
    void placeYearBadge(const std::string &nick, bool centred);
    void setBarWidthRatio(float ratio);
    void showQuestion();
    void forcedLogout();
    void loadPoster(const std::shared_ptr<VipMovieInfo> &info, const std::shared_ptr<platform::ImageView> &view);
    void openPoster(size_t index, const std::shared_ptr<platform::ImageView> &view, unsigned source);

    std::weak_ptr<platform::Object> parent_;
    std::string extraMsg_;
    std::shared_ptr<platform::Timer> updateTimer_;
    bool registered_ = false;

    // The poster strip.
    std::shared_ptr<platform::URLConnection> xmlRequestConnection_;
    platform::Bytes xmlFileData_;
    std::vector<std::shared_ptr<VipMovieInfo>> vipMoviesArray_;
    std::shared_ptr<VipMovieInfo> movieElement_;
    std::optional<std::string> currentElementValue_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    bool postersTappable_ = false;

    // Outlets of "UserLoginNormal".
    std::shared_ptr<platform::ImageView> avatarImageView_, vipImageView_, vipYearLogoImageView_, nimboNVipImage_,
        nimboSpaceBlueView_, vipInfoProgressBackgroundImgView_, vipInfoProgressRedImgView_, vipRight1ImageView_,
        vipRight2ImageView_, vipRight3ImageView_, vipMovie1ImgView_, vipMovie2ImgView_;
    std::shared_ptr<platform::Label> nameLabel_, nickLabel_, mailLabel_, dateLabel_, nimboLabel_, spaceLabel_,
        jumpAdsLabel_, vipInfoDateLabel_, vipInfoVipCurRangeLabel_, vipInfoVipNextRangeLabel_, vipInfoUpDataLabel_,
        vipContentTitleLabel_, vipContentInfoLabel_, vipMovie1Name_, vipMovie2Name_, vipMovie1Score_, vipMovie2Score_;
    std::shared_ptr<platform::View> placeView_, nimboView_, vipInfoContentView_, vipContentView_, vipMovieContentView_,
        vipMovieView_;
    std::shared_ptr<platform::ProgressView> spaceProgressView_;
    std::shared_ptr<platform::Switch> removeAdSwitch_;
};
