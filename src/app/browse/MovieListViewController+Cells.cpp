// The movie list's cells: the grid and strip cells and the table rows,
// loaded from their layout files and filled by view tag; their posters; and
// the toast that shows a title too long for its cell.
#include <cstdio>

#include "app/browse/MovieListViewController.h"
#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVToast.h"
#include "widgets/UIView+x.h"


namespace {

// The parts of a grid or strip cell.
enum MovieGridCellTag : int64_t {
    // These numbers have to agree with the tags in the grid and strip layouts. Table rows use the
    // same range for other parts: 106 is the paid mark here but the score there, so a tag must go
    // with its own kind of cell.
    kMovieGridPoster = 100,
    kMovieGridTitle = 101,
    kMovieGridBrief = 102,
    kMovieGridVersionBadge = 103,
    kMovieGridVersionText = 104,
    kMovieGridScore = 105,
    kMovieGridPaid = 106,
    kMovieGridMore = 107,
    kMovieGridSoukan = 109,
    kMovieGridSeen = 110,
};

// The parts of a table row.
enum MovieTableCellTag : int64_t {
    kMovieTablePoster = 100,
    kMovieTableTitle = 101,
    kMovieTableDate = 102,
    kMovieTableDirector = 103,
    kMovieTableActors = 104,
    kMovieTableLongBrief = 105,
    kMovieTableScore = 106,
    kMovieTableVersionBadge = 107,
    kMovieTableVersionText = 108,
    kMovieTablePaid = 109,
    kMovieTableSoukan = 111,
    kMovieTableSeen = 112,
};

const char *const kMovieTableCellIdentifier = "movie_cell";

// A landscape title is measured within this width.
constexpr platform::CGFloat kMovieCellLandscapeTitleWidth = 121;

// Null when the tag is absent or belongs to a view that is not a label, which lets the setters
// below skip parts that a layout lacks.
std::shared_ptr<platform::Label> movieCellLabel(platform::View &cell, int64_t tag) {
    return std::dynamic_pointer_cast<platform::Label>(cell.viewWithTag(tag));
}

void setMovieCellText(platform::View &cell, int64_t tag, const std::string &text) {
    if (auto label = movieCellLabel(cell, tag)) label->setText(text);
}

void setMovieCellPartHidden(platform::View &cell, int64_t tag, bool hidden) {
    if (platform::ViewPtr part = cell.viewWithTag(tag)) part->setHidden(hidden);
}

// Returns a reference, not a copy: it stays valid only as long as the string behind s. The static
// empty string serves the null case.
const std::string &movieCellString(const LMString &s) {
    static const std::string empty;
    return s ? *s : empty;
}

// "%.1f" of the score followed by unit, or nothing for a score of 0 or less.
std::string movieCellScore(float score, const char *unit) {
    // Written as a negated test so that a score that is not a number also gives an empty text.
    if (!(score > 0)) return std::string();
    char text[64];
    // With the unit "分" a score of 7.5 becomes "7.5分"; the grid passes an empty unit and gets
    // "7.5".
    std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(score), unit);
    return text;
}

// The soukan badge wins; without a version text no badge shows.
void setMovieCellBadges(platform::View &cell, const MovieData &movie, int64_t soukanTag, int64_t badgeTag, int64_t textTag) {
    // Each branch sets all three parts, because a reused cell still carries the visibility left by
    // its previous movie.
    if (movie.soukan() == 1) {
        setMovieCellPartHidden(cell, soukanTag, false);
        setMovieCellPartHidden(cell, badgeTag, true);
        setMovieCellPartHidden(cell, textTag, true);
    } else if (movieCellString(movie.versionTag()).empty()) {
        for (int64_t tag : {soukanTag, badgeTag, textTag}) setMovieCellPartHidden(cell, tag, true);
    } else {
        setMovieCellPartHidden(cell, soukanTag, true);
        setMovieCellPartHidden(cell, badgeTag, false);
        setMovieCellPartHidden(cell, textTag, false);
        setMovieCellText(cell, textTag, movieCellString(movie.versionTag()));
    }
}

} // namespace

// ---- posters -----------------------------------------------------------------------------------

void MovieListViewController::setPoster(platform::View &posterView, const std::shared_ptr<MovieData> &movie) {
    // Tries the image kept on the movie, then the file at its thumbnail path, then the
    // placeholder.
    platform::ImagePtr image = movie->thumbnailImage();
    if (!image) {
        const std::string &path = movieCellString(movie->thumbnailPath());
        platform::ImagePtr file = path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
        if (file && file->size().width > 0 && file->size().height > 0) {
            // Kept on the movie, so the next cell that shows it does not read the file again.
            movie->setThumbnailImage(file);
            image = file;
        } else {
            // The placeholder fills the gap while there is no usable picture. A poster is
            // requested only when no file could be loaded and the list moves slower than the
            // fast-scroll step, so items that rush past start no requests.
            image = platform::Image::named(placeholderPosterName());
            // A picture of no size is not asked for again.
            if (!file && offyStep_ < kFastScrollStep) requestPoster(movie);
        }
    }
    if (auto imageView = dynamic_cast<platform::ImageView *>(&posterView)) imageView->setImage(image);
}

// ---- grid and strip cells ----------------------------------------------------------------------

void MovieListViewController::fitTitle(platform::View &cell, const MovieData &movie) {
    auto title = movieCellLabel(cell, kMovieGridTitle);
    if (!title) return;
    const std::string &name = movieCellString(movie.name());
    bool showMore;
    // In this mode the title may wrap, so its measured height decides; in the other modes it is
    // judged by width on a single line.
    if (picMode_ == 1) {
        // Up to two lines of 20 points; a longer title gets the more button.
        const platform::Size s = platform::measureText(name, title->font(), {kMovieCellLandscapeTitleWidth, platform::kUnlimited},
                                                       platform::LineBreakMode::WordWrap);
        platform::Rect f = title->frame();
        // The label takes the measured width, while its height is either 20 or 40. A text measured
        // 60 high gets a 40 high label and, if toasts are enabled, the more button.
        f.size.width = s.width;
        if (s.height <= 20) {
            f.size.height = 20;
            showMore = false;
        } else if (s.height <= 40) {
            f.size.height = 40;
            showMore = false;
        } else {
            f.size.height = 40;
            showMore = titleToastEnabled_;
        }
        title->setFrame(f);
    } else {
        // Measured without a width limit: a text 130 wide in a label 100 wide is cut and gets the
        // button if toasts are enabled, while one exactly 100 wide does not.
        const platform::Size s = platform::measureText(name, title->font());
        showMore = title->frame().size.width < s.width && titleToastEnabled_;
    }
    setMovieCellPartHidden(cell, kMovieGridMore, !showMore);
    // The labels open the toast exactly while the button shows.
    title->setUserInteractionEnabled(showMore);
    if (platform::ViewPtr brief = cell.viewWithTag(kMovieGridBrief)) brief->setUserInteractionEnabled(showMore);
}

platform::ViewPtr MovieListViewController::gridViewCellForMovie_reused(const std::shared_ptr<MovieData> &movie, const platform::ViewPtr &reused) {
    platform::ViewPtr cell = reused;
    // Target and tap recognisers are attached only to a newly loaded cell. Attaching them again on
    // reuse would make one tap act several times.
    if (!cell) {
        cell = viewWithNib(gridCellNib(), nullptr);
        // Without a layout the caller still gets a view of the right size, just with no parts to
        // fill.
        if (!cell) return std::make_shared<platform::View>(platform::Rect{{0, 0}, gridCellSize()});
        const auto me = shared_from_this();
        if (auto more = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kMovieGridMore)))
            more->addTarget(me, platform::Selector("showTitleToast:"), platform::kControlEventTouchUpInside);
        for (int64_t tag : {kMovieGridTitle, kMovieGridBrief})
            if (platform::ViewPtr label = cell->viewWithTag(tag))
                label->addGestureRecognizer(std::make_shared<platform::TapGestureRecognizer>(me, platform::Selector("tapTitleToShowToast:")));
    }
    if (!movie) {
        // A place without an item: an empty cell.
        for (int64_t tag : {kMovieGridTitle, kMovieGridBrief, kMovieGridScore}) setMovieCellText(*cell, tag, "");
        // Hidden explicitly, since a reused cell may still show the marks of another movie.
        for (int64_t tag : {kMovieGridVersionBadge, kMovieGridVersionText, kMovieGridPaid, kMovieGridMore, kMovieGridSoukan,
                            kMovieGridSeen})
            setMovieCellPartHidden(*cell, tag, true);
        if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kMovieGridPoster)))
            poster->setImage(nullptr);
        return cell;
    }
    setMovieCellText(*cell, kMovieGridBrief, movieCellString(movie->breif()));
    setMovieCellText(*cell, kMovieGridTitle, movieCellString(movie->name()));
    fitTitle(*cell, *movie);
    setMovieCellBadges(*cell, *movie, kMovieGridSoukan, kMovieGridVersionBadge, kMovieGridVersionText);
    setMovieCellText(*cell, kMovieGridScore, movieCellScore(movie->score(), ""));
    // Only pay type 1 shows the paid mark.
    setMovieCellPartHidden(*cell, kMovieGridPaid, movie->payType() != 1);
    setMovieCellPartHidden(*cell, kMovieGridSeen, !movie->seen());
    if (platform::ViewPtr poster = cell->viewWithTag(kMovieGridPoster)) {
        setPoster(*poster, movie);
        // The frame is relative to the poster's superview, not to the list.
        movie->setThumbnailRect(poster->frame());
    }
    return cell;
}

// ---- table rows --------------------------------------------------------------------------------

void MovieListViewController::fillTableCell(platform::View &cell, const std::shared_ptr<MovieData> &movie) {
    // A row without a movie is cleared part by part, because the cell may come from the reuse
    // queue with old contents.
    if (!movie) {
        for (int64_t tag : {kMovieTableTitle, kMovieTableDate, kMovieTableDirector, kMovieTableActors, kMovieTableLongBrief,
                            kMovieTableScore})
            setMovieCellText(cell, tag, "");
        for (int64_t tag : {kMovieTableVersionBadge, kMovieTableVersionText, kMovieTablePaid, kMovieTableSoukan, kMovieTableSeen})
            setMovieCellPartHidden(cell, tag, true);
        if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell.viewWithTag(kMovieTablePoster)))
            poster->setImage(nullptr);
        return;
    }
    setMovieCellText(cell, kMovieTableTitle, movieCellString(movie->name()));
    // The caption stays even when the movie has no date; the same goes for director and actors
    // below.
    setMovieCellText(cell, kMovieTableDate, "上映时间: " + movieCellString(movie->date()));
    setMovieCellText(cell, kMovieTableDirector, "导演: " + movieCellString(movie->director()));
    setMovieCellText(cell, kMovieTableActors, "主演: " + movieCellString(movie->actors()));
    setMovieCellText(cell, kMovieTableLongBrief, movieCellString(movie->longBreif()));
    setMovieCellText(cell, kMovieTableScore, movieCellScore(movie->score(), "分"));
    setMovieCellBadges(cell, *movie, kMovieTableSoukan, kMovieTableVersionBadge, kMovieTableVersionText);
    setMovieCellPartHidden(cell, kMovieTablePaid, movie->payType() != 1);
    setMovieCellPartHidden(cell, kMovieTableSeen, !movie->seen());
    if (platform::ViewPtr poster = cell.viewWithTag(kMovieTablePoster)) setPoster(*poster, movie);
}

std::shared_ptr<platform::TableViewCell> MovieListViewController::tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                                                  const platform::IndexPath &path) {
    // Three sources are tried in turn: a reusable cell, a new one from the layout file, and a
    // plain default cell. The last has none of the tagged parts, but it means the table is not
    // handed a null cell when the layout yields no table cell.
    std::shared_ptr<platform::TableViewCell> cell = table.dequeueReusableCellWithIdentifier(kMovieTableCellIdentifier);
    if (!cell) cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib(tableCellNib(), nullptr));
    if (!cell) cell = platform::TableViewCell::make(platform::TableViewCellStyle::Default, kMovieTableCellIdentifier);
    fillTableCell(*cell, movieAtIndexPath(path));
    // Rows are never shown selected (the refresh table does not pass the
    // will-display call on).
    cell->setSelected(false);
    return cell;
}

// ---- the title toast ---------------------------------------------------------------------------

void MovieListViewController::showTitleToast(const platform::Value &sender) {
    // The sender is the more button in both uses: its own tap, and the call from
    // tapTitleToShowToast. Its superview is where the title is looked up and where the position
    // starts.
    auto button = std::dynamic_pointer_cast<platform::View>(sender.objectValue());
    platform::ViewPtr superview = button ? button->superview() : nullptr;
    if (!superview || !isViewLoaded()) return;
    // One toast is created at first need and reused; afterwards only its text and place change.
    if (!toastView_) {
        toastView_ = std::make_shared<CVToast>();
        toastView_->setDuration(2.0);
        toastView_->setPreferredSize({200, 44});
        toastView_->setTextInsets({10, 10, 17, 10});
        toastView_->setImage(platform::Image::named("detail_toast_bg"));
    }
    auto title = movieCellLabel(*superview, kMovieGridTitle);
    toastView_->setText(title ? title->text() : std::string());
    // The layout has to follow the new text and precede the reading of the frame, so that the
    // position is worked out from the current size.
    toastView_->layoutText();

    const platform::Size size = toastView_->frame().size;
    const platform::Rect b = button->frame();
    // Three quarters of the toast lie left of the button's centre and its bottom edge meets the
    // button's top. For a button at (100, 120), 20 wide, and a toast of 200 by 44, this gives x =
    // 110 - 150 = -40 and y = 76.
    platform::Point p{b.origin.x + b.size.width / 2 - 0.75f * size.width, b.origin.y - size.height};
    const platform::ViewPtr listView = view();
    // The button's frame is in its superview's coordinates, but the toast is placed in the list's.
    p = superview->convertPointTo(p, listView.get());
    // Kept inside the visible part of the list.
    platform::Point offset{0, 0};
    // A scrolling list shows the stretch that begins at its content offset; for another kind of
    // view the offset stays 0.
    if (auto scroller = std::dynamic_pointer_cast<platform::ScrollView>(listView)) offset = scroller->contentOffset();
    const platform::CGFloat width = listView->frame().size.width;
    // With offset 0 and a list 1024 wide, a 200 wide toast at x 900 would end at 1100, so it moves
    // back to 824; an x of -40 becomes 0.
    if (p.x < offset.x) p.x = offset.x;
    else if (p.x + size.width > offset.x + width) p.x = offset.x + width - size.width;
    toastView_->showAbove(listView, p);
}

void MovieListViewController::tapTitleToShowToast(const platform::Value &sender) {
    auto recognizer = std::dynamic_pointer_cast<platform::GestureRecognizer>(sender.objectValue());
    // Other states of the gesture are ignored, so the toast opens only once the tap is recognised.
    if (!recognizer || recognizer->state() != platform::kGestureRecognized) return;
    platform::ViewPtr label = recognizer->view();
    platform::ViewPtr superview = label ? label->superview() : nullptr;
    // The button is passed on in place of the tapped label, so the toast points at the same spot
    // whichever part was tapped.
    if (platform::ViewPtr more = superview ? superview->viewWithTag(kMovieGridMore) : nullptr) showTitleToast(platform::Value(more));
}
