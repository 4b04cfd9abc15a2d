// Table views (plain style): a scroll view of rows in sections, built only
// for the rows in view, with cells reused per identifier.
//
// Geometry: the table's header view at the top, then per section its header
// (the delegate's height, else 22 pt when the section has a title or a
// header view, else none), its rows (the delegate's heights, else
// rowHeight, 44 by default) and its footer, then the table's footer view
// right after the last row. The content size follows at every reload.
//
// Cells: the data source's tableView:cellForRowAtIndexPath: is asked only
// for rows that come into view; a row that leaves the view goes into the
// reuse queue of its cell's identifier, and reloadData puts every visible
// cell there before it asks again. dequeueReusableCellWithIdentifier takes
// from the queue (prepareForReuse runs); the forIndexPath: form makes a
// cell of the class or layout file registered for the identifier when the
// queue is empty.
//
// Selection: a tap on a cell (its touches reach the table through the
// responder chain; a drag cancels them) asks will-select (which may change or
// cancel the row), deselects the row selected before (did-deselect), selects
// and highlights the cell by its selection style, then tells did-select. A
// cell that takes no touches is never selected by a tap.
//
// Editing: in editing mode each row that can be edited shows a delete
// control; tapping it (or a left swipe on a row outside editing mode)
// shows the row's confirmation button; tapping that asks the data source
// to commit the deletion, which deletes the rows with
// deleteRowsAtIndexPaths (the row fades, the rows below move up).
// Main-thread objects.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/index_path.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

namespace platform {

class TableView;
class TableViewCell;

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2 };
enum class TableViewCellAccessoryType { None = 0, DisclosureIndicator = 1, DetailDisclosureButton = 2, Checkmark = 3 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1 };
enum class TableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class TableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };
enum class TableViewRowAnimation { Fade = 0, Right = 1, Left = 2, Top = 3, Bottom = 4, None = 5, Middle = 6 };

// The data source's methods. The two row methods are required; the others
// are optional and declared by the implementing class
// ("numberOfSectionsInTableView:", "tableView:titleForHeaderInSection:",
// "tableView:canEditRowAtIndexPath:",
// "tableView:commitEditingStyle:forRowAtIndexPath:").
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TableView &) { return 1; }
    virtual int64_t tableView_numberOfRowsInSection(TableView &, int64_t /*section*/) { return 0; }
    virtual std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &, const IndexPath &) {
        return nullptr;
    }
    virtual std::optional<std::string> tableView_titleForHeaderInSection(TableView &, int64_t) { return std::nullopt; }
    virtual bool tableView_canEditRowAtIndexPath(TableView &, const IndexPath &) { return true; }
    virtual void tableView_commitEditingStyle_forRowAtIndexPath(TableView &, TableViewCellEditingStyle,
                                                                const IndexPath &) {}
};

// The delegate's methods, all optional, declared by the implementing class
// ("tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:",
// "tableView:viewForHeaderInSection:", "tableView:willDisplayCell:forRowAtIndexPath:",
// "tableView:willSelectRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:",
// "tableView:willDeselectRowAtIndexPath:", "tableView:didDeselectRowAtIndexPath:",
// "tableView:editingStyleForRowAtIndexPath:",
// "tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:"), and the
// scroll view's.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) { return 44; }
    virtual CGFloat tableView_heightForHeaderInSection(TableView &, int64_t /*section*/) { return 0; }
    virtual std::shared_ptr<View> tableView_viewForHeaderInSection(TableView &, int64_t) { return nullptr; }
    virtual void tableView_willDisplayCell_forRowAtIndexPath(TableView &, TableViewCell &, const IndexPath &) {}
    // nullopt: the row is not selected.
    virtual std::optional<IndexPath> tableView_willSelectRowAtIndexPath(TableView &, const IndexPath &p) { return p; }
    virtual void tableView_didSelectRowAtIndexPath(TableView &, const IndexPath &) {}
    virtual std::optional<IndexPath> tableView_willDeselectRowAtIndexPath(TableView &, const IndexPath &p) { return p; }
    virtual void tableView_didDeselectRowAtIndexPath(TableView &, const IndexPath &) {}
    virtual TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(TableView &, const IndexPath &) {
        return TableViewCellEditingStyle::Delete;
    }
    virtual std::string tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(TableView &, const IndexPath &) {
        return "Delete";
    }
};

class TableViewCell : public View {
    PLATFORM_DECLARE_CLASS(TableViewCell)
public:
    TableViewCell();
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
    // Made from a layout file or a registered class: the identifier comes
    // from the file ("reuseIdentifier") or from the registration.
    static std::shared_ptr<TableViewCell> make(TableViewCellStyle style, const std::string &reuseIdentifier);

    TableViewCellStyle style() const { return style_; }
    const std::string &reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }

    // Parts made at their first use: the content view (the cell's width
    // less the accessory and editing controls), the labels and image view
    // inside it.
    std::shared_ptr<View> contentView();
    std::shared_ptr<Label> textLabel();
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    const std::shared_ptr<View> &backgroundView() const { return backgroundView_; }
    void setBackgroundView(const std::shared_ptr<View> &v);
    // Shown behind the content while the cell is selected or highlighted;
    // without one, a fill of the selection style's colour.
    const std::shared_ptr<View> &selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(const std::shared_ptr<View> &v);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s) { selectionStyle_ = s; }
    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType t);
    const std::shared_ptr<View> &accessoryView() const { return accessoryView_; }
    void setAccessoryView(const std::shared_ptr<View> &v);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    void setSelected(bool selected) { setSelected(selected, false); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    void setHighlighted(bool highlighted) { setHighlighted(highlighted, false); }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The confirmation button of a deletion, while it shows.
    bool showingDeleteConfirmation() const { return confirmButton_ != nullptr; }
    const std::shared_ptr<Button> &deleteConfirmationButton() const { return confirmButton_; }
    const std::shared_ptr<Button> &editingControl() const { return editControl_; }

    // Called when the cell leaves a reuse queue.
    virtual void prepareForReuse();
    void layoutSubviews() override;

private:
    friend class TableView;
    void showSelection();
    void setSeparator(TableViewCellSeparatorStyle style, const std::optional<Color> &color);
    void showDeleteConfirmation(const std::string &title, TableView &table);
    void hideDeleteConfirmation();

    TableViewCellStyle style_ = TableViewCellStyle::Default;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_, backgroundView_, selectedBackgroundView_, accessoryView_;
    std::shared_ptr<View> selectionFill_, separator_, accessoryMark_;
    std::shared_ptr<Label> textLabel_, detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Button> editControl_, confirmButton_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    bool selected_ = false, highlighted_ = false, editing_ = false;
};

class TableView : public ScrollView {
    PLATFORM_DECLARE_CLASS(TableView)
public:
    TableView();
    explicit TableView(const Rect &frame, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    // The data source is not retained; setting it does not reload.
    ObjectPtr dataSource() const { return dataSource_.lock(); }
    virtual void setDataSource(const ObjectPtr &s) { dataSource_ = s; }
    // The delegate is the scroll view's (a subclass may override
    // setDelegate to put itself between).

    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat h) { rowHeight_ = h; }
    CGFloat sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(CGFloat h) { sectionHeaderHeight_ = h; }
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    const std::optional<Color> &separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> c);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }

    const std::shared_ptr<View> &tableHeaderView() const { return header_; }
    void setTableHeaderView(const std::shared_ptr<View> &header);
    const std::shared_ptr<View> &tableFooterView() const { return footer_; }
    void setTableFooterView(const std::shared_ptr<View> &footer);
    // Fills the table's bounds behind everything (does not scroll).
    const std::shared_ptr<View> &backgroundView() const { return background_; }
    void setBackgroundView(const std::shared_ptr<View> &v);

    // ---- data ----
    virtual void reloadData();
    void reloadRowsAtIndexPaths(const std::vector<IndexPath> &paths, TableViewRowAnimation animation);
    // The data source has dropped the rows already; they leave the table
    // (fading for Fade) and the rows below move up.
    void deleteRowsAtIndexPaths(const std::vector<IndexPath> &paths, TableViewRowAnimation animation);
    int64_t numberOfSections() const { return static_cast<int64_t>(sections_.size()); }
    int64_t numberOfRowsInSection(int64_t section) const;

    // ---- cells ----
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string &identifier);
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier_forIndexPath(const std::string &identifier,
                                                                                 const IndexPath &path);
    // Cells of the class (its factory) or the main bundle's layout file
    // (its first top-level cell) for an identifier.
    void registerClass(const Class &cls, const std::string &identifier);
    void registerNib(const std::string &layoutName, const std::string &identifier);
    // The cell of a row on screen, nil otherwise.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath &path);
    std::optional<IndexPath> indexPathForCell(const TableViewCell &cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    // Top to bottom.
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    Rect rectForRowAtIndexPath(const IndexPath &path) const;
    Rect rectForSection(int64_t section) const;
    void scrollToRowAtIndexPath(const IndexPath &path, TableViewScrollPosition position, bool animated);
    size_t reusableCellCount(const std::string &identifier) const;

    // ---- selection ----
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // By code: no delegate calls.
    void selectRowAtIndexPath(const std::optional<IndexPath> &path, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath &path, bool animated);

    // ---- editing ----
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    void setEditing(bool editing) { setEditing(editing, false); }

    void layoutSubviews() override;
    void setFrame(const Rect &frame) override;
    void touchesBegan(const TouchSet &touches, Event *event) override;
    void touchesEnded(const TouchSet &touches, Event *event) override;
    void touchesCancelled(const TouchSet &touches, Event *event) override;
    void didMoveToWindow() override;

    // Actions of the editing parts (registered selectors).
    void editControlTapped(const Value &sender);
    void confirmDeleteTapped(const Value &sender);
    void handleRowSwipe(const Value &recognizer);

protected:
    void contentOffsetChanged() override;

private:
    struct Section {
        CGFloat headerTop = 0, headerHeight = 0, rowsTop = 0;
        std::vector<CGFloat> rowTops; // one more than the rows: the end
        std::optional<std::string> title;
        std::shared_ptr<View> headerView; // the delegate's, asked at each reload
    };
    std::shared_ptr<TableViewDataSource> source() const;
    void computeGeometry();
    void tile();
    void enqueue(const std::shared_ptr<TableViewCell> &cell);
    std::shared_ptr<TableViewCell> makeCell(const IndexPath &path);
    void placeHeaderAndFooterViews();
    std::shared_ptr<TableViewCell> cellOwning(const View *view) const;
    void selectByTap(const IndexPath &path);
    void hideConfirmation();
    bool canEdit(const IndexPath &path);
    TableViewCellEditingStyle editingStyle(const IndexPath &path);
    void installSwipe();

    TableViewStyle style_ = TableViewStyle::Plain;
    WeakObjectPtr dataSource_;
    CGFloat rowHeight_ = 44, sectionHeaderHeight_ = 22;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    std::optional<Color> separatorColor_;
    bool allowsSelection_ = true, editing_ = false;
    std::shared_ptr<View> header_, footer_, background_;
    std::vector<Section> sections_;
    CGFloat contentHeight_ = 0;
    bool geometryValid_ = false;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<int64_t, std::shared_ptr<View>> headerViews_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reuse_;
    std::map<std::string, const Class *> registeredClasses_;
    std::map<std::string, std::string> registeredNibs_;
    std::optional<IndexPath> selected_;
    std::weak_ptr<TableViewCell> touchedCell_;
    std::weak_ptr<TableViewCell> confirming_;
    std::shared_ptr<SwipeGestureRecognizer> swipe_;
    bool tiling_ = false;
};

// A controller whose view is a table, with the controller as its data
// source and delegate.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
    PLATFORM_DECLARE_CLASS(TableViewController)
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);
    std::shared_ptr<TableView> tableView();
    void setTableView(const std::shared_ptr<TableView> &table);
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated);

private:
    TableViewStyle style_;
    bool clearsSelection_ = true;
};

} // namespace platform
