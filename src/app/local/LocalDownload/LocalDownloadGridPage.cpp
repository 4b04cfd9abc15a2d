/*
 * Runs a six-column grid of local folders and files: it builds the cells, reacts to taps and long
 * presses, sends removal requests and hands files to a player or to other applications. The shared
 * state is movieListData; a cell stands for entry row * kColumns + column, and a dynamic cast
 * tells folder from movie data. A subclass fills the list and supplies the polling step, which the
 * timer and a tap reach by selector name. setUpGrid comes before the list is filled, because it
 * wires the grid and empties the list. Removal holds up its caller but keeps the main run loop
 * turning, so other page code can run in the meantime.
 */
#include "app/local/LocalDownload/LocalDownloadGridPage.h"

#include <algorithm>
#include <cctype>

#include "app/account/HelpViewController.h"
#include "app/local/LocalDownload/LocalFolderHDViewController.h"
#include "app/local/LocalMusicPlayerViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "app/transfer/ShareWifiTransferViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_controller.h"
#include "service/Player/LMDataPlayer.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(LocalDownloadGridPage, platform::ViewController)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, and the
// bytes of a UTF-8 name are negative where char is signed.
std::string gridPageLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

LocalDownloadGridPage::LocalDownloadGridPage(const std::string &nibName) : platform::ViewController(nibName) {
    registerGridPageMethods(staticClass());
}

// Cuts the ways in which something could still call into the page: delayed performs not yet run,
// the repeating timer and the grid's two references to its source and delegate.
LocalDownloadGridPage::~LocalDownloadGridPage() {
    platform::cancelPreviousPerformRequests(this);
    if (updateTimer) updateTimer->invalidate();
    if (localGridView) {
        localGridView->setGridDataSource(nullptr);
        localGridView->setGridDelegate(nullptr);
    }
}

// The function-local static runs the body once per process, however many pages are built. The
// entries go to the class object of LocalDownloadGridPage itself, whichever page class comes
// first, and a subclass registers its own additions separately.
void LocalDownloadGridPage::registerGridPageMethods(platform::Class &c) {
    static const bool once = [] {
        platform::Class &b = LocalDownloadGridPage::staticClass();
        b.outlet("localGridView", &LocalDownloadGridPage::localGridView);
        b.outlet("editButton", &LocalDownloadGridPage::editButton);
        b.outlet("clearButton", &LocalDownloadGridPage::clearButton);
        b.outlet("titleLabel", &LocalDownloadGridPage::titleLabel);
        b.add("editButtonAction:", &LocalDownloadGridPage::editButtonAction);
        b.add("deleteAllButtonAction:", &LocalDownloadGridPage::deleteAllButtonAction);
        b.add("usbTransferButtonAction:", &LocalDownloadGridPage::usbTransferButtonAction);
        b.add("wifiTransferButtonAction:", &LocalDownloadGridPage::wifiTransferButtonAction);
        b.add("handleLongPressGesture:", &LocalDownloadGridPage::handleLongPressGesture);
        // The pointer names a virtual method, so this single entry reaches the override of
        // whichever page is the target.
        b.add("p_updateDownloadProgressRepeatly", &LocalDownloadGridPage::p_updateDownloadProgressRepeatly);
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gapBetweenColsInGridView:", "alignLeftInGridView:",
                                "deleteButtonDidPressed:", "didLongPressedOnLabel:withLabel:atCell:",
                                "alertView:clickedButtonAtIndex:", "documentInteractionControllerViewControllerForPreview:"})
            b.declare(sel);
        return true;
    }();
    (void)once;
    (void)c;
}

// Needs a shared_ptr that already owns the page, so it must not be called from the constructor or
// the destructor. The static cast is enough because the object is a LocalDownloadGridPage by
// definition.
std::shared_ptr<LocalDownloadGridPage> LocalDownloadGridPage::page() {
    return std::static_pointer_cast<LocalDownloadGridPage>(shared_from_this());
}

// Gives null for an index outside the list, which callers use as their test for an empty grid
// slot: with 8 items, row 1 and column 3 make index 9 and so null. The sign is tested before the
// cast to size_t, where a negative index would turn into a huge one.
std::shared_ptr<LocalDownloadData> LocalDownloadGridPage::itemAt(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(movieListData.size())) return nullptr;
    return movieListData[static_cast<size_t>(index)];
}

void LocalDownloadGridPage::setUpGrid() {
    if (localGridView) {
        localGridView->setGridDataSource(page());
        localGridView->setGridDelegate(page());
        localGridView->addGestureRecognizer(
            std::make_shared<platform::LongPressGestureRecognizer>(page(), Selector("handleLongPressGesture:")));
    }
    // Starts from an empty list and a new poster cache. The reserve is just a capacity hint; the
    // list may grow past five.
    movieListData.clear();
    movieListData.reserve(5);
    posterCaches = std::make_shared<LocalPosterCache>();
}

// ---- shell services ----

int LocalDownloadGridPage::networkStatus() {
    // 0 is also the fallback when the application object or its assist layer is missing, so a
    // caller that tests for 0 covers that case as well.
    auto app = AppDelegate::shared();
    auto assist = app ? app->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

bool LocalDownloadGridPage::playerIsPlaying() {
    auto app = AppDelegate::shared();
    auto player = app ? app->objPlayerLayer() : nullptr;
    return player && player->isPlaying();
}

std::shared_ptr<platform::ViewController> LocalDownloadGridPage::rootController() {
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    return ui ? std::static_pointer_cast<platform::ViewController>(ui->ctrlApp()) : nullptr;
}

// ---- grid ----

int64_t LocalDownloadGridPage::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(movieListData.size());
}

// Flattens the position into a list index: row 2, column 3 gives 2 * 6 + 3 = 15. cellAtIndex does
// the reverse, so both must use the same column count.
platform::ViewPtr LocalDownloadGridPage::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                           int64_t column, const platform::ViewPtr &reused) {
    return p_cell_configureElement_index(reused, row * kColumns + column);
}

// Takes over the reused view if it is a cell of this class and otherwise loads one from the layout
// file. Edit flag and delegate are set before the cell is configured, because the configuration
// decides by the flag whether the delete button shows.
platform::ViewPtr LocalDownloadGridPage::p_cell_configureElement_index(const platform::ViewPtr &reused, int64_t index) {
    auto cell = std::dynamic_pointer_cast<LocalDownloadGridCellView>(reused);
    if (!cell) cell = std::dynamic_pointer_cast<LocalDownloadGridCellView>(viewWithNib("LocalDownloadGridCellView", nullptr));
    if (!cell) return reused;
    auto item = itemAt(index);
    cell->setBEditFlag(isEditing);
    cell->setCellDelegate(page());
    // The item is loaded before the cell reads its fields. For an index past the end of the list
    // the item is null, both casts fail and the cell goes back without being configured.
    if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) folder->load();
    else if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) movie->load();
    else return cell;
    cell->modifyHDCell_withIndex_withPosterCache(item, static_cast<int32_t>(index), posterCaches.get());
    return cell;
}

// Splits a list index back into its grid position: 15 gives row 15 / 6 = 2 and column 15 % 6 = 3.
// Callers have to expect null, for instance when there is no grid or the index is negative.
std::shared_ptr<LocalDownloadGridCellView> LocalDownloadGridPage::cellAtIndex(int64_t index) {
    if (!localGridView || index < 0) return nullptr;
    return std::dynamic_pointer_cast<LocalDownloadGridCellView>(
        localGridView->cellForRow_columns(index / kColumns, index % kColumns));
}

std::vector<int64_t> LocalDownloadGridPage::p_tableIndexPathsForVisibleRows() {
    std::vector<int64_t> rows;
    if (!localGridView) return rows;
    for (const platform::IndexPath &p : localGridView->indexPathsForVisibleRows()) rows.push_back(p.row);
    if (!rows.empty()) return rows;
    const int64_t count = static_cast<int64_t>(movieListData.size());
    // Estimate for a grid that reports no visible rows: an offset of 500 divided by the cell
    // height 244 truncates to 2, so with 20 items the rows 2 to 7 come back. The loop is also cut
    // at the number of items, which is an upper limit for row numbers too.
    const int64_t first = static_cast<int64_t>(localGridView->contentOffset().y / 244.0);
    for (int64_t r = first; r < first + 6 && r < count; ++r) rows.push_back(r);
    return rows;
}

void LocalDownloadGridPage::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    activateCellAtRow_column(row, column);
}

// ---- activation ----

void LocalDownloadGridPage::activateCellAtRow_column(int64_t row, int64_t column) {
    // Edit mode swallows taps. Otherwise the item decides: a folder opens its page, a finished
    // file is played or offered to other applications, and an unfinished task has its status
    // changed.
    if (isEditing) return;
    auto item = itemAt(row * kColumns + column);
    if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) {
        // Sent before the push, so the request is out before the folder's page appears. The id -1
        // is left out; the downloads page uses it for the one folder it puts together from the
        // subtitle list.
        if (folder->type == 0 && folder->folderId != -1)
            cv_protoCallReq(Selector("openTransferFolder:"), Value(Array{Value(folder->type), Value(folder->folderId)}));
        auto sub = LocalFolderHDViewController::init();
        sub->curFolderItem = folder;
        if (auto nav = navigationController()) nav->pushViewController(sub, true);
        return;
    }
    auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item);
    if (!movie) return;
    // Types 0 to 2 count as finished whatever their record says, which leads them to the playing
    // branch below. Just types above 2 can still be tasks in progress.
    if (movie->type < 3) movie->status = 3;
    // A task whose size is not known yet has nothing in its file: its tap
    // toggles the task as the logic holds it instead of playing it.
    const bool task = movie->type > 2;
    if (task && movie->totalSize == 0) {
        // A new object is loaded because the listed one can lag behind by a polling pass. If the
        // logic already reports 3, the tap ends here, since the listed size of 0 would otherwise
        // lead into the playing branch; any other status goes into the change request below.
        auto fresh = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(movie->movieId, movie->episodeId,
                                                                                    movie->type);
        fresh->load();
        movie->status = fresh->status;
        if (movie->status == 3) return;
    }
    if (movie->status == 3) {
        const int32_t t = movie->type;
        // Types 4, 5, 6 and 9 are played whatever their extension, the others when the extension
        // is in the list: a type 7 file "a.MKV" plays, while "a.xyz" goes to the open-in menu.
        if (t == 4 || t == 5 || t == 6 || t == 9 || p_isSupportedFileExtension(movie->name)) {
            p_playLocalMovie(movie);
        } else if (auto cell = localGridView ? localGridView->cellForRow_columns(row, column) : nullptr) {
            // The frame is expressed in the superview's coordinates, so the two must be passed
            // together as the menu's anchor. Path and name are joined without a separator;
            // filePath has to end with one.
            p_playWithOtherApplication_rect_view(movie->filePath + movie->name, cell->frame(), cell->superview());
        }
        return;
    }
    // The request carries the status as the page knows it. The new status is read from position 3
    // of the answer, the place the old one has in the request.
    const Value answer = cv_protoCallGet(
        Selector("changeLocalMovieStatus:"),
        Value(Array{Value(movie->type), Value(movie->movieId), Value(movie->episodeId), Value(movie->status)}));
    movie->status = static_cast<int32_t>(answer.at(3).intValue());
    if (localGridView) localGridView->reloadCellForRow_columns(row, column);
    // With a delay of 0 the polling step runs from the run loop after this handler has returned.
    // It is what starts the timer again if the tap set a download going while polling was stopped.
    platform::performAfterDelay(page(), Selector("p_updateDownloadProgressRepeatly"), Value(), 0.0);
}

// Compares the whole extension without regard to case, so "Film.MP4" matches "mp4". A name without
// an extension yields an empty text, which equals no entry.
bool LocalDownloadGridPage::p_isSupportedFileExtension(const std::string &name) {
    static const char *const kPlayable[] = {"rmvb", "3gp", "mkv", "mp4", "flv", "avi", "wmv", "rm",   "mp3",
                                            "mpg",  "ts",  "mov", "qv",  "asf", "f4v", "m4v", "wma",  "ape",
                                            "mpeg", "aac", "amr", "flac", "m4a", "ogg", "wav"};
    if (name.empty()) return false;
    const std::string ext = gridPageLower(platform::pathExtension(name));
    return std::any_of(std::begin(kPlayable), std::end(kPlayable), [&](const char *e) { return ext == e; });
}

// Accepts three audio extensions; other audio kinds in the playable list, such as flac or ogg, go
// to the ordinary player.
bool LocalDownloadGridPage::checkIsShouldUseLocalMusicPlayer(const std::string &name) {
    const std::string ext = platform::pathExtension(name);
    CVLM_logUIDebug(0x20, "the suffix is %@", Value(ext));
    const std::string lower = gridPageLower(ext);
    return lower == "mp3" || lower == "m4a" || lower == "midi";
}

// Fills one player record by type: downloads of types 4, 5, 6, 7 and 9 are identified by their
// task id, types 0 and 1 by their local path. The play type set here has to agree with the fields
// filled beside it.
void LocalDownloadGridPage::p_playLocalMovie(const std::shared_ptr<LocalDownloadMovieData> &item) {
    if (!item) return;
    auto data = std::make_shared<LMDataPlayer>();
    const auto &info = data->playLocalInfo();
    switch (item->type) {
    case 4:
    case 5:
        data->setPlayType(1);
        info->setTaskID(item->localTaskId);
        info->setTitle(item->name);
        break;
    case 7:
        data->setPlayType(10);
        info->setTaskID(item->localTaskId);
        info->setTitle(item->name);
        info->setCid(item->fileCid);
        break;
    case 6:
    case 9:
        data->setPlayType(4);
        info->setTaskID(item->localTaskId);
        info->setTitle(item->name);
        info->setCid(item->fileCid);
        break;
    case 0:
    case 1:
        data->setPlayType(2);
        info->setLocalPath(item->filePath);
        info->setTitle(item->name);
        info->setCid(item->fileCid);
        break;
    default: {
        // No play type for this kind of item (a subtitle file, type 8): it
        // is offered to other applications like a file the player cannot play.
        for (size_t i = 0; i < movieListData.size(); ++i)
            if (movieListData[i] == item)
                if (auto cell = cellAtIndex(static_cast<int64_t>(i))) {
                    p_playWithOtherApplication_rect_view(item->filePath + item->name, cell->frame(), cell->superview());
                    return;
                }
        // Reached when the item is not in the list or its cell cannot be had. The menu is then
        // anchored to an empty rectangle in the page's view, or gets no view at all if that is not
        // loaded.
        p_playWithOtherApplication_rect_view(item->filePath + item->name, platform::Rect{},
                                             isViewLoaded() ? view() : nullptr);
        return;
    }
    }
    auto root = rootController();
    // The music page is reserved for types 0 and 1. A downloaded "song.mp3" of type 7 passes this
    // test by and goes to playWithData with its task id.
    if ((item->type == 0 || item->type == 1) && checkIsShouldUseLocalMusicPlayer(item->name)) {
        auto music = std::make_shared<LocalMusicPlayerViewController>();
        if (const auto &app = platform::Application::sharedApplication()) app->setStatusBarOrientation(3);
        if (root) root->presentModalViewController(music, false);
        music->startPlayMusicAtPath(item->filePath + item->name);
        return;
    }
    LMPlayerControlHelper::playWithData(data, root);
}

std::string LocalDownloadGridPage::p_setupURLWithString(const std::string &path) {
    // "#", "?", ";" and "%" are escaped too, so that the address names
    // exactly this file.
    const std::string escaped = platform::addingPercentEscapes(path, "#?;%");
    if (escaped.empty()) return std::string();
    const size_t colon = escaped.find(':');
    // Looks for a scheme, that is a letter followed by letters, digits, "+", "-" or "." up to the
    // first colon. "http:x" is refused, while "/a/b:c.mkv" begins with a slash and passes.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(escaped[0]))) {
        bool scheme = true;
        for (size_t i = 0; scheme && i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(escaped[i]);
            scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) return std::string();
    }
    return "file://localhost" + escaped;
}

// The controller lives in a member because it has to outlast this call while its menu is open.
// Later files just exchange the address; the delegate was set when the controller was made.
void LocalDownloadGridPage::p_setupDocumentControllerWithURL(const std::string &url) {
    if (!documentInteractionController) {
        documentInteractionController = platform::DocumentInteractionController::interactionControllerWithURL(url);
        documentInteractionController->setDelegate(page());
    } else {
        documentInteractionController->setURL(url);
    }
}

void LocalDownloadGridPage::p_playWithOtherApplication_rect_view(const std::string &path, platform::Rect rect,
                                                                 const platform::ViewPtr &inView) {
    const std::string url = p_setupURLWithString(path);
    if (url.empty()) return;
    p_setupDocumentControllerWithURL(url);
    // A false answer means that no menu could be shown for this file, and the user is told so.
    if (!documentInteractionController->presentOpenInMenuFromRect(rect, inView, true))
        CVCommonKits::MessageBox(CVText("没有相关程序打开这个文件."));
}

// ---- edit mode ----

void LocalDownloadGridPage::editButtonAction(const Value &) {
    // An empty list cannot enter edit mode. The flag flips before the reload, because the cells
    // pick it up while they are being configured again.
    if (movieListData.empty()) return;
    isEditing = !isEditing;
    p_adjustEditStatusBarItem(isEditing);
    if (localGridView) localGridView->reloadData();
}

void LocalDownloadGridPage::p_adjustEditStatusBarItem(bool editing) {
    if (editButton) editButton->setTitle(editing ? "完成" : "编辑", platform::kControlStateNormal);
    if (clearButton) clearButton->setHidden(!editing);
}

// One touch reports several states, so acting on Began alone toggles once. The gesture can enter
// edit mode but not leave it.
void LocalDownloadGridPage::handleLongPressGesture(const Value &recognizer) {
    auto r = recognizer.objectAs<platform::GestureRecognizer>();
    if (r && r->state() == platform::GestureState::Began && !isEditing) editButtonAction(Value());
}

// ---- polling ----

void LocalDownloadGridPage::p_startDownloadProgressUpdateTimer() {
    // A running timer is kept, so callers may start polling as often as they like without stacking
    // timers.
    if (!updateTimer)
        updateTimer = platform::Timer::scheduled(kPollInterval, page(), Selector("p_updateDownloadProgressRepeatly"),
                                                 Value(), true);
}

// The pointer is dropped as well as the timer invalidated, because the start method takes any
// non-null pointer for a running timer.
void LocalDownloadGridPage::p_cancelDownloadProgressUpdateTimer() {
    if (updateTimer) updateTimer->invalidate();
    updateTimer.reset();
}

// ---- deletion ----

void LocalDownloadGridPage::deleteCellAction_withData(int kind, const std::shared_ptr<LocalDownloadData> &item) {
    // Collects the requests first and hands them over together. The kind must fit the item's
    // class; if it does not, the cast fails, no request is made and the call returns at once.
    // Taking the item out of movieListData is left to the caller.
    if (!item) return;
    std::vector<std::pair<Selector, Value>> requests;
    if (kind == 1) {
        if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) {
            // A type 9 file with a name needs an extra request by that name, sent ahead of the
            // general removal.
            if (movie->type == 9 && !movie->name.empty())
                requests.push_back({Selector("removeODVMovie:"), Value(Array{Value(movie->name)})});
            requests.push_back({Selector("removeLocalMovie:"),
                                Value(Array{Value(movie->type), Value(movie->movieId), Value(movie->episodeId)})});
        }
    } else if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) {
        // Type 3 folders have a request of their own that takes just the id. For other types the
        // page's removesTransferFolder decides, and a refusal means that nothing is sent.
        if (folder->type == 3)
            requests.push_back({Selector("removeLocalCVFolder:"), Value(folder->folderId)});
        else if (removesTransferFolder(*folder))
            requests.push_back(
                {Selector("removeLocalTransferFolder:"), Value(Array{Value(folder->type), Value(folder->folderId)})});
    }
    if (requests.empty()) return;
    // The requests go from a global queue; the main thread turns its run
    // loop (timers and input still served) until the worker's block on the
    // main queue says they are done.
    auto running = std::make_shared<bool>(true);
    // The requests run one after the other in a single block, and the flag is cleared after the
    // last one. Both the write and the read of the flag happen on the main thread, so it needs no
    // lock; the shared pointer keeps it alive for the posted block.
    platform::dispatchAsync(platform::DispatchPriority::Default, [requests, item, running] {
        for (const auto &[sel, arg] : requests) cv_protoCallReq(sel, arg);
        platform::dispatchMain([running] { *running = false; });
    });
    // Timers and input handled in the nested passes may change the list, so a caller must not
    // trust an index it took before this call; the downloads page erases by item pointer instead.
    removing_ = true;
    while (*running) platform::RunLoop::main().runNestedPass();
    removing_ = false;
}

void LocalDownloadGridPage::deleteAllButtonAction(const Value &) { requestDeleteAllCellAction(); }

// Just asks. The clearing starts in alertView_clickedButtonAtIndex, which recognises this alert by
// its tag.
void LocalDownloadGridPage::requestDeleteAllCellAction() {
    const std::string cancel = "取消";
    auto alert = std::make_shared<platform::AlertView>("", "清空后无法恢复，你确定要清空吗？", page(), &cancel,
                                                       std::vector<std::string>{"确定"});
    alert->setTag(kClearAlertTag);
    alert->show();
}

void LocalDownloadGridPage::alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) {
    // Index 0 is the cancel button. The tag keeps other alerts that report to this page from
    // clearing the list.
    if (index != 0 && alert.tag() == kClearAlertTag) deleteAllCellAction();
}

// ---- name bubble ----

void LocalDownloadGridPage::didLongPressedOnLabel_withLabel_atCell(int32_t index, const platform::ViewPtr &label,
                                                                   const std::shared_ptr<LocalDownloadGridCellView> &) {
    if (!showsNameBubble() || !label || !isViewLoaded()) return;
    auto item = itemAt(index);
    std::string name;
    if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) name = folder->name;
    else if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) name = movie->name;
    else return;
    // Names can carry percent escapes: "a%20b" is shown as "a b". A name that cannot be decoded is
    // shown unchanged.
    const std::string text = platform::replacingPercentEscapes(name).value_or(name);
    if (!popView) popView = std::make_shared<PopView>(view()->bounds());
    // The bubble is drawn in the page's view, so the label's rectangle is converted to its
    // coordinates first. A label at x 170 with width 140 gives the anchor x 178, the left position
    // 162 and a maximum width of 160.
    const platform::Rect r = label->convertRectTo(label->bounds(), view().get());
    popView->showText_inView_atPoint_leftPosition_maxWidth(text, view(), {r.origin.x + 8, r.origin.y}, r.origin.x - 8,
                                                           r.size.width + 20);
}

// ---- help ----

void LocalDownloadGridPage::usbTransferButtonAction(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("help_usb.html");
    auto app = AppDelegate::shared();
    if (auto ui = app ? app->objUILayer() : nullptr) ui->presentFullScreenModalViewWith(help, true);
}

void LocalDownloadGridPage::wifiTransferButtonAction(const Value &) {
    auto root = rootController();
    if (!root) return;
    auto wifi = ShareWifiTransferViewController::create();
    wifi->setModalPresentationStyle(0);
    // Files uploaded meanwhile are listed once the page has gone.
    std::weak_ptr<LocalDownloadGridPage> weak = page();
    // The closure holds the page weakly, so the transfer page does not keep it alive. If the page
    // is gone or its view is not loaded, closing does nothing here.
    wifi->setOnClosed([weak] {
        if (auto p = weak.lock(); p && p->isViewLoaded()) p->pageReturnedTo();
    });
    root->presentModalViewController(wifi, true);
}

void LocalDownloadGridPage::didReceiveMemoryWarning() {
    platform::ViewController::didReceiveMemoryWarning();
    // The whole cache goes, not a part of it, and cells configured afterwards receive a null
    // cache. setUpGrid is where a new one is made.
    posterCaches.reset();
}
