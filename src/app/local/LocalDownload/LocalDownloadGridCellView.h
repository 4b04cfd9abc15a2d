// One item of the local downloads page and of the folder page: a folder or
// a file, download or episode. The first top-level object of the layout
// file "LocalDownloadGridCellView"; set-up (awakeFromNib) adds the progress
// ring over the state picture, the long press on the name and the delete
// button's action. A configuration shows the item's name, poster or type
// picture, size, seen mark, task state with ring and percentage, and the
// delete button in edit mode; it sets every view its look covers, so a
// reused cell keeps nothing of its earlier item (but labLeftTime, and the
// state views for a status outside 0 to 4).
//
// The poster cache (path → decoded image) belongs to the page and is handed
// in with every configuration; a poster file that does not decode is never
// cached. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_ring_view.h"
#include "platform/ui/view.h"

class LocalDownloadGridCellView;
class LocalDownloadData;
class LocalDownloadMovieData;
class LocalDownloadFolderData;

using LocalPosterCache = std::map<std::string, std::shared_ptr<platform::Image>>;

// Both optional ("deleteButtonDidPressed:", "didLongPressedOnLabel:withLabel:atCell:").
class LocalDownloadGridCellViewDelegate {
public:
    virtual ~LocalDownloadGridCellViewDelegate() = default;
    virtual void deleteButtonDidPressed(int32_t index) = 0;
    virtual void didLongPressedOnLabel_withLabel_atCell(int32_t index, const platform::ViewPtr &label,
                                                        const std::shared_ptr<LocalDownloadGridCellView> &cell) = 0;
};

class LocalDownloadGridCellView : public platform::View {
    PLATFORM_DECLARE_CLASS(LocalDownloadGridCellView)
public:
    LocalDownloadGridCellView();
    explicit LocalDownloadGridCellView(const platform::Rect &frame);

    void awakeFromNib() override;

    std::weak_ptr<platform::Object> cellDelegate;
    bool bEditFlag = false;
    void setCellDelegate(const platform::ObjectPtr &d) { cellDelegate = d; }
    void setBEditFlag(bool b) { bEditFlag = b; }
    int32_t cellIndex() const { return index_; }

    // ---- outlets ----
    std::shared_ptr<platform::ImageView> imgViewBackgroud, imgViewThumbnail, imgViewShadow, imgViewTaskState,
        imgViewFileSizeShadow, imgViewWifiFlag, imgViewPlayRecord, imgViewFolderNumBackgroud;
    std::shared_ptr<platform::Label> labFolderNum, labFileName, labFileSize, labDownloadSpeed, labLeftTime, labProgress,
        labTaskState;
    std::shared_ptr<platform::Button> btnDelete;
    // Made in awakeFromNib.
    std::shared_ptr<platform::ProgressRingView> progressView;

    // Stores the index, then configures for the item.
    void modifyHDCell_withIndex_withPosterCache(const std::shared_ptr<LocalDownloadData> &item, int32_t index,
                                               LocalPosterCache *cache);
    // Configures for the item and keeps the stored index.
    void modifyHDCell_withPosterCache(const std::shared_ptr<LocalDownloadData> &item, LocalPosterCache *cache);

    // The poster file of an item: its stored path P, movie id M, type T
    // (empty: none). The Library folder is looked up once per process.
    static std::string posterPathFor(const std::string &path, int32_t movieId, int32_t type);
    // The representative episode of a series folder: the first
    // downloading, else the last waiting, else the first with the lowest
    // status; nil for an empty folder.
    static std::shared_ptr<LocalDownloadMovieData> representativeEpisode(int32_t folderId);

    // The recogniser's and the button's actions.
    void onLongPress(const platform::Value &recognizer);
    void onDelete(const platform::Value &sender);

private:
    void folderLook(LocalDownloadFolderData &folder);
    void fileLook(LocalDownloadMovieData &movie, LocalPosterCache *cache);
    // The state look for the status; folder: no size shadow when finished.
    void stateLook(int32_t status, uint64_t done, uint64_t total, bool folder);

    int32_t index_ = 0;
};
