// The folder-based local screen's grid cells: the folder and the file
// configuration of a "LocalFolderCell" cell, poster look-up with the cache,
// and the poster fitted into its frame.
#include <algorithm>
#include <cctype>

#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalViewController.h"
#include "framework/CV/CVCategories.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/text.h"
#include "platform/ui/gesture.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

using platform::Selector;
using platform::Value;

namespace {

// A null container, a missing tag and a view of another type all come back as null, so callers
// need to test only the result.
template <class T> std::shared_ptr<T> localCellTagged(const platform::ViewPtr &in, int64_t tag) {
    return in ? std::dynamic_pointer_cast<T>(in->viewWithTag(tag)) : nullptr;
}

// A missing container or tag is skipped without effect, which lets callers address parts that a
// given face may not have.
void localCellHide(const platform::ViewPtr &in, int64_t tag, bool hidden) {
    if (auto v = in ? in->viewWithTag(tag) : nullptr) v->setHidden(hidden);
}

void localCellSetX(const platform::ViewPtr &v, platform::CGFloat x) {
    if (v) setLeft(*v, x);
}

// A long-press recogniser aimed at the screen's handleLongPress:, once per view.
void localCellAddLongPress(const platform::ViewPtr &v, const platform::ObjectPtr &screen) {
    if (!v) return;
    // Cells are reused and configured many times over. Without this check each pass would add
    // another recogniser to the same view, and one press would be reported several times.
    for (const auto &r : v->gestureRecognizers())
        if (std::dynamic_pointer_cast<platform::LongPressGestureRecognizer>(r)) return;
    // A view with user interaction switched off receives no touches, so the recogniser would not
    // fire on it.
    v->setUserInteractionEnabled(true);
    v->addGestureRecognizer(std::make_shared<platform::LongPressGestureRecognizer>(screen, Selector("handleLongPress:")));
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of a UTF-8 name become when char is signed. Bytes are handled one at a time, so this suits
// ASCII text such as file extensions.
std::string localCellLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// Measures the text on one line: a width limit of 9999 leaves no cause to wrap, so the result is
// the natural width in the label's own font. A text exactly as wide as the label counts as
// fitting.
bool LocalViewController::nameFits(const std::string &name, const platform::Label &label) {
    const platform::Size s = platform::measureText(name, label.font(), {9999, 21}, platform::LineBreakMode::WordWrap);
    return s.width <= label.frame().width();
}

void LocalViewController::p_adjustImageViewSize(platform::ImageView &poster, const platform::View &frame) {
    const auto image = poster.image();
    if (!image) return;
    const platform::CGFloat w = image->size().width, h = image->size().height;
    const platform::CGFloat W = frame.frame().width(), H = frame.frame().height();
    // Keeps zero out of the divisions below. The poster then stays in the frame it already had.
    if (w <= 0 || h <= 0 || H <= 0) return;
    // An image narrower in proportion than the frame takes the full height and is centred
    // sideways: 100x200 in a 150x200 frame gives 0.5 < 0.75, width 100 and x 25. Otherwise it
    // takes the full width: 200x100 in the same frame becomes 150x75 at y 62.5.
    if (w / h < W / H) {
        const platform::CGFloat fitted = w * H / h;
        poster.setFrame({(W - fitted) / 2, 0, fitted, H});
    } else {
        const platform::CGFloat fitted = h * W / w;
        poster.setFrame({0, (H - fitted) / 2, W, fitted});
    }
}

platform::ViewPtr LocalViewController::p_configureCell(const platform::ViewPtr &reused, int64_t index) {
    // The item's class decides, not its type number. Whatever is not a folder, a null item
    // included, goes to the movie configuration, which checks its own cast.
    if (std::dynamic_pointer_cast<LocalFolderData>(itemAt(index))) return p_configureFolderCell(reused, index);
    return p_configureMovieCell(reused, index);
}

namespace {

// The common steps of both configurations; the face shown.
platform::ViewPtr localCellCommon(LocalViewController &screen, const std::shared_ptr<LocalGridViewCell> &cell,
                                  const std::shared_ptr<LocalData> &item, int64_t index, bool folder) {
    // One nib holds both faces, and the tag written here records which one is in use. The list
    // code reads it back to find the visible face, so it has to be set again each time a cell
    // changes between folder and file.
    cell->setTag(folder ? LocalGridViewCell::kFolderCellTag : LocalGridViewCell::kFileCellTag);
    const auto face = cell->viewWithTag(folder ? LocalGridViewCell::kFolderFaceTag : LocalGridViewCell::kFileFaceTag);
    localCellHide(cell, folder ? LocalGridViewCell::kFileFaceTag : LocalGridViewCell::kFolderFaceTag, true);
    if (face) face->setHidden(false);
    cell->editing = false;
    const platform::ObjectPtr target = screen.shared_from_this();
    if (auto button = localCellTagged<platform::Button>(face, folder ? 1115 : 115))
        button->addTarget(target, Selector("showFullMovieTitle:"), platform::kControlEventTouchUpInside);
    // Outside edit mode an old mark is wiped. In edit mode it is kept, so a marked item that
    // scrolls away and back shows its mark again.
    if (!screen.isEditing() && item) item->bDeletedMark = false;
    if (auto label = localCellTagged<platform::Label>(face, folder ? 1108 : 108)) {
        // The label carries the item's index as text. The file face keeps it hidden.
        label->setText(platform::format("%d", {Value(index)}));
        if (!folder) label->setHidden(true);
    }
    // The view that takes the press differs by face: 102 on the folder face, 501 on the file face.
    // A missing one gives null, which the helper ignores.
    localCellAddLongPress(face ? face->viewWithTag(folder ? 102 : 501) : nullptr, target);
    if (auto mark = localCellTagged<platform::ImageView>(face, 206)) {
        mark->setHidden(!screen.isEditing());
        // While editing, an unmarked item gets the unselected picture. Outside edit mode the
        // selected picture is set too, but the line above has hidden the view.
        mark->setImage(screen.isEditing() && item && !item->bDeletedMark ? screen.deleteUnselectedImage
                                                                          : screen.deleteSelectedImage);
    }
    // Puts back the normal hint picture, which showFullMovieTitle replaces with the selected one
    // when the title bubble opens.
    if (auto hint = localCellTagged<platform::ImageView>(face, folder ? 1109 : 109))
        hint->setImage(cv_imageNamed("local_folder_wnd_title.png"));
    return face;
}

// The result can still be null when the nib does not yield a LocalGridViewCell. Both
// configurations test for that before touching the cell.
std::shared_ptr<LocalGridViewCell> localCellFor(const platform::ViewPtr &reused, const platform::ObjectPtr &owner) {
    if (auto cell = std::dynamic_pointer_cast<LocalGridViewCell>(reused)) return cell;
    return std::dynamic_pointer_cast<LocalGridViewCell>(viewWithNib("LocalFolderCell", owner));
}

} // namespace

platform::ViewPtr LocalViewController::p_configureFolderCell(const platform::ViewPtr &reused, int64_t index) {
    auto cell = localCellFor(reused, shared_from_this());
    auto item = std::dynamic_pointer_cast<LocalFolderData>(itemAt(index));
    // The grid gets a blank view of the normal cell size instead of null.
    if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, kCellWidth, kCellHeight});
    if (!item) return cell;
    // Name, type, status and sizes are read only after load(), so keep this ahead of the common
    // steps and the branches below.
    item->load();
    const auto face = localCellCommon(*this, cell, item, index, true);
    const auto nameButton = localCellTagged<platform::Button>(face, 1115);
    if (nameButton) nameButton->setHidden(item->bDeletedMark);
    const auto poster = localCellTagged<platform::ImageView>(face, 1101);
    // Tag 102 is the frame picture on the folder face but the progress mask on the file face, so a
    // tag means nothing without its face.
    const auto frame = localCellTagged<platform::ImageView>(face, 102);
    const auto count = face ? face->viewWithTag(113) : nullptr;
    // Hidden first and shown again by the branches that have a picture. A folder with an empty
    // path relies on this to stay without one.
    if (poster) poster->setHidden(true);
    if (item->type == 3) {
        if (poster) poster->setHidden(false);
        if (frame) frame->setImage(folderCoverImage);
        localCellSetX(count, 88);
        std::shared_ptr<platform::Image> image;
        const std::string path = p_getPosterPath(item->path, item->folderId);
        if (!path.empty()) {
            auto cached = posterCaches.find(path);
            // Only images that loaded are cached. A failed load leaves no entry, so a poster that
            // appears on disk later is picked up by the next configuration.
            if (cached != posterCaches.end()) image = cached->second;
            else if ((image = platform::Image::withContentsOfFile(path))) posterCaches[path] = image;
        }
        if (poster) poster->setImage(image ? image : defaultFolderPosterImage);
        localCellHide(face, 120, !image);
    } else if (item->type == 2) {
        if (poster) poster->setHidden(false), poster->setImage(cv_imageNamed("local_folder_middle_subtitle.png"));
        if (frame) frame->setImage(folderSubtitleImage);
        localCellSetX(count, 88);
    } else if (item->path.empty()) {
        if (frame) frame->setImage(folderNormalImage);
        localCellSetX(count, 83);
    } else {
        auto image = platform::Image::withContentsOfFile(item->path);
        // The frame follows the result: the cover frame goes with a loaded image, the normal frame
        // with the default picture when the file cannot be read.
        if (poster) poster->setImage(image ? image : cv_imageNamed("local_folder_middle_default"));
        if (frame) frame->setImage(image ? folderCoverImage : folderNormalImage);
        if (poster) poster->setHidden(false);
        localCellSetX(count, 88);
    }
    if (auto name = localCellTagged<platform::Label>(face, 1103)) {
        // Id -1 stands for the folder that gathers loose files of one type, and its label comes
        // from the type instead of from the stored name.
        if (item->folderId == -1) {
            if (item->type == 0) name->setText("USB文件夹");
            else if (item->type == 1) name->setText("Wifi文件夹");
            else if (item->type == 2) name->setText("字幕文件夹");
        } else {
            name->setText(item->name);
        }
    }
    if (auto size = localCellTagged<platform::Label>(face, 1104)) {
        size->setHidden(item->totalSize == 0);
        if (item->totalSize != 0) size->setText(cv_stringWithFileSize(item->totalSize));
    }
    // The same view is used twice: as a plain view for its position above, and as a label for its
    // text here. 99 films show as "99", 100 as "99+".
    if (auto label = std::dynamic_pointer_cast<platform::Label>(count))
        label->setText(item->movieNumber < 100 ? platform::format("%d", {Value(item->movieNumber)}) : "99+");
    const auto nameLabel = localCellTagged<platform::Label>(face, 1103);
    const bool fits = !nameLabel || nameFits(item->name, *nameLabel);
    // The hint and the title button serve names that are too long for the label. When the name
    // fits, the hint is hidden and the button disabled, so no bubble can be opened.
    localCellHide(face, 1109, fits);
    if (nameButton) nameButton->setEnabled(!fits);
    localCellHide(face, 1105, !(item->status == 1 && item->type == 3));
    return cell;
}

platform::ViewPtr LocalViewController::p_configureMovieCell(const platform::ViewPtr &reused, int64_t index) {
    auto cell = localCellFor(reused, shared_from_this());
    auto item = std::dynamic_pointer_cast<LocalMovieData>(itemAt(index));
    if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, kCellWidth, kCellHeight});
    if (!item) return cell;
    item->load();
    const auto face = localCellCommon(*this, cell, item, index, false);
    const auto poster = localCellTagged<platform::ImageView>(face, 101);
    const auto frame = face ? face->viewWithTag(112) : nullptr;
    const auto mask = face ? face->viewWithTag(102) : nullptr;
    const auto size = localCellTagged<platform::Label>(face, 104);
    const auto status = localCellTagged<platform::ImageView>(face, 105);
    const auto odv = localCellTagged<platform::ImageView>(face, 116);
    // The mask at full size, for items that are waiting, paused or failed. The progress poll has
    // the same rectangle written into its own copy, so the two must be changed together.
    auto resetMask = [&] {
        if (mask) mask->setFrame({13, 12, 126, 176});
    };
    // 1. The poster.
    if (item->type == 2) {
        if (poster) poster->setBackgroundColor(platform::Color::clearColor());
        if (frame) frame->setBackgroundColor(platform::Color::clearColor());
        localCellHide(face, 111, true);
        static const char *const kSubtitlePictures[][2] = {
            {"ass", "local_folder_wnd_ass"}, {"psb", "local_folder_wnd_psb"}, {"smi", "local_folder_wnd_smi"},
            {"srt", "local_folder_wnd_srt"}, {"ssa", "local_folder_wnd_ssa"}, {"idx", "local_folder_wnd_idx"},
            {"sub", "local_folder_wnd_sub"}};
        // Lower-cased so that "Film.SRT" finds the "srt" entry. An extension outside the table
        // keeps the default poster chosen below.
        const std::string ext = localCellLower(platform::pathExtension(item->name));
        std::string picture = "local_cell_default_poster";
        for (const auto &p : kSubtitlePictures)
            if (ext == p[0]) {
                picture = p[1];
                break;
            }
        if (poster) poster->setImage(cv_imageNamed(picture));
    } else {
        localCellHide(face, 111, false);
        std::shared_ptr<platform::Image> image;
        // The overload with a type returns an empty path for several types that have no stored
        // path, and the default poster is then used.
        const std::string path = p_getPosterPath(item->path, item->movieId, item->type);
        if (!path.empty()) {
            auto cached = posterCaches.find(path);
            if (cached != posterCaches.end()) image = cached->second;
            else if ((image = platform::Image::withContentsOfFile(path))) posterCaches[path] = image;
        }
        if (poster) {
            poster->setImage(image ? image : defaultMoiveCellPosterImage);
            // Must follow setImage, because the fitting reads the size of the image the poster
            // holds at that moment.
            if (frame) p_adjustImageViewSize(*poster, *frame);
        }
    }
    // 2. Size and progress mask.
    if (item->type <= 2) {
        // Items of types 0 to 2 are treated as complete whatever status they were loaded with, so
        // step 4 gives types 0 and 1 the finished picture.
        item->status = 3;
        if (mask) mask->setHidden(true);
        if (size) size->setText(cv_stringWithFileSize(item->totalSize));
    } else if (item->type == 3) {
        if (mask) mask->setHidden(true);
        if (size) size->setText(cv_stringWithFileSize(item->totalSize));
    } else {
        if (mask) {
            mask->setHidden(false);
            platform::Rect f = mask->frame();
            // The mask covers the share still to come. With 30 of 120 MB done and a frame 176
            // high, it is (1 - 0.25) * 176 = 132 high. Its top edge stays put, so it shrinks
            // upwards. A total of zero gives height 0 and avoids the division.
            f.size.height = item->totalSize == 0
                                ? 0
                                : static_cast<platform::CGFloat>((1.0 - static_cast<double>(item->downloadSize) /
                                                                            static_cast<double>(item->totalSize)) *
                                                                 (frame ? frame->frame().height() : 0));
            mask->setFrame(f);
        }
        if (size)
            size->setText(item->downloadSize < item->totalSize
                              ? platform::format("%@/%@", {Value(cv_stringWithFileSize(item->downloadSize)),
                                                           Value(cv_stringWithFileSize(item->totalSize))})
                              : cv_stringWithFileSize(item->downloadSize));
    }
    // 3. The name.
    const auto nameLabel = localCellTagged<platform::Label>(face, 103);
    if (nameLabel) nameLabel->setText(item->name);
    // 4. The status picture.
    if (item->type == 2) {
        if (status) status->setHidden(true);
        if (odv) odv->setHidden(true);
    } else {
        if (status) status->setHidden(false);
        switch (item->status) {
        case 0:
            if (status) status->setImage(itemWaitingImage);
            resetMask();
            break;
        // The mask is left alone here, since step 2 has just given it the height that matches the
        // progress.
        case 1:
            if (status) status->setImage(itemDownloadingImage);
            break;
        case 2:
            if (status) status->setImage(itemPauseImage);
            resetMask();
            break;
        case 3:
            if (status) status->setImage(itemFinishedImage);
            if (mask) mask->setHidden(true);
            if (size) size->setText(cv_stringWithFileSize(item->totalSize));
            break;
        default:
            if (status) status->setImage(itemFailedImage);
            resetMask();
            break;
        }
    }
    // 5. The name's fit.
    const auto hint = face ? face->viewWithTag(109) : nullptr;
    const auto nameButton = localCellTagged<platform::Button>(face, 115);
    const bool fits = !nameLabel || nameFits(item->name, *nameLabel);
    // Type 4 has no bubble for a long name. The hint is hidden, the label is stretched to the
    // hint's right edge to use the freed space, and what still does not fit is cut in the middle.
    if (!fits && item->type == 4) {
        if (hint) hint->setHidden(true);
        if (nameButton) nameButton->setEnabled(false);
        if (nameLabel && hint) {
            platform::Rect f = nameLabel->frame();
            f.size.width = right(*hint) - f.x();
            nameLabel->setFrame(f);
        }
        if (nameLabel) nameLabel->setLineBreakMode(platform::LineBreakMode::TruncateMiddle);
    } else if (!fits) {
        if (hint) hint->setHidden(false);
        // Switched off while editing, when showFullMovieTitle would ignore the tap anyway.
        if (nameButton) nameButton->setEnabled(!isEditing());
    } else {
        if (hint) hint->setHidden(true);
        if (nameButton) nameButton->setEnabled(false);
    }
    // 6. Seen mark, Wi-Fi mark.
    localCellHide(face, 110, !item->seen);
    localCellHide(face, 114, item->type != 1);
    // 7. Desktop-player transfers.
    if (item->type == 9) {
        if (item->status == 3) {
            if (odv) odv->setHidden(true);
            if (status) status->setHidden(false), status->setImage(itemFinishedImage);
            if (mask) mask->setHidden(true);
            if (size) size->setText(cv_stringWithFileSize(item->totalSize));
        } else {
            switch (item->status) {
            case 0:
            case 2:
                if (odv) odv->setImage(cv_imageNamed("local_odv_transfer_waiting"));
                resetMask();
                break;
            case 1:
                if (odv) odv->setImage(cv_imageNamed("local_odv_transfering"));
                break;
            case 4:
            case 5:
                if (odv) odv->setImage(cv_imageNamed("local_odv_transfer_failed"));
                resetMask();
                break;
            default: break;
            }
            if (odv) odv->setHidden(false);
            if (status) status->setHidden(true);
        }
    } else if (odv) {
        // A reused cell may still show this picture from an earlier type 9 item.
        odv->setHidden(true);
    }
    return cell;
}
