#include "app/detail/EpisodeViewController.h"

#include "app/shell/NotAvailable.h"
#include "platform/foundation/perform.h"

PLATFORM_DEFINE_CLASS(EpisodeViewController, platform::ViewController)

using platform::Rect;
using platform::Value;

namespace {
// A play-mode area: the caption row, then rows of 48 points.
constexpr platform::CGFloat kChooserWidth = 594, kCaptionHeight = 40, kPageTop = 15, kRowHeight = 48;
// The download mode covers the title page.
constexpr Rect kDownloadFrame{0, 0, 818, 608};
} // namespace

EpisodeViewController::EpisodeViewController() {
    static const bool methods = [] {
        platform::Class &c = staticClass();
        c.add("returnButtonClick:", &EpisodeViewController::returnButtonClick);
        return true;
    }();
    (void)methods;
}

std::shared_ptr<EpisodeViewController> EpisodeViewController::init() {
    return std::make_shared<EpisodeViewController>();
}

void EpisodeViewController::loadView() {
    auto v = std::make_shared<platform::View>(Rect{0, 0, kChooserWidth, kCaptionHeight + kPageTop});
    v->setBackgroundColor(platform::Color::rgba(0.12f, 0.13f, 0.15f, 1));
    titleLabel_ = std::make_shared<platform::Label>(Rect{10, 8, 300, 24});
    titleLabel_->setFont(platform::Font::systemFont(15));
    titleLabel_->setTextColor(platform::Color::white(0.85f));
    titleLabel_->setBackgroundColor(platform::Color::clearColor());
    titleLabel_->setText(episodesTitle_);
    v->addSubview(titleLabel_);
    notice_ = std::make_shared<platform::Label>(Rect{10, kCaptionHeight, kChooserWidth - 20, 24});
    notice_->setFont(platform::Font::systemFont(13));
    notice_->setTextColor(platform::Color::white(0.6f));
    notice_->setBackgroundColor(platform::Color::clearColor());
    notice_->setText("The episode list is not available.");
    v->addSubview(notice_);
    returnButton_ = std::make_shared<platform::Button>(Rect{10, 8, 80, 32});
    returnButton_->setTitle("返回", platform::kControlStateNormal);
    returnButton_->addTarget(shared_from_this(), platform::Selector("returnButtonClick:"),
                             platform::kControlEventTouchUpInside);
    v->addSubview(returnButton_);
    setView(v);
    layoutPlaceholder();
}

void EpisodeViewController::layoutPlaceholder() {
    if (!isViewLoaded()) return;
    auto &v = view();
    Rect f = v->frame();
    if (canDownload_) {
        f.size = kDownloadFrame.size;
        if (titleLabel_) titleLabel_->setFrame({100, 8, 400, 24});
    } else {
        f.size = {kChooserWidth, kCaptionHeight + kPageTop + kRowHeight * static_cast<platform::CGFloat>(maxRowCount_)};
    }
    v->setFrame(f);
    if (returnButton_) returnButton_->setHidden(!canDownload_);
}

void EpisodeViewController::setMaxRowCount(unsigned n) {
    maxRowCount_ = n;
    layoutPlaceholder();
}

void EpisodeViewController::setEpisodesTitle(const std::string &t) {
    episodesTitle_ = t;
    if (titleLabel_) titleLabel_->setText(t);
}

void EpisodeViewController::reloadCurrentEpisodes() {
    view();
    layoutPlaceholder();
    ++reloadCount_;
    if (reloadCount_ == 1) shellNotAvailable("the episode chooser's pages");
}

void EpisodeViewController::showEpisodesAtIndex(int position) { shownIndex_ = position; }

void EpisodeViewController::showEpisodesAtYear_Month(int year, int month) {
    shownYear_ = year;
    shownMonth_ = month;
}

void EpisodeViewController::rspDownloadTasksAddFinished(const Value &failed) { lastFailed_ = failed; }

void EpisodeViewController::returnButtonClick(const Value &) {
    if (auto d = dismissDelegate_.lock()) d->downloadViewDismiss();
}
