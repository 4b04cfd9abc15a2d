// The definition picker: the small list that opens from the player's
// definition button with the display levels the title offers, highest
// first. Its view is added to the screen's view by the screen; a choice goes
// back through LumoTableViewDelegate (the level, not the row). The class also
// names the pictures of the definition button per level.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

// What the two pickers tell the screen; each call only when the delegate
// declares it ("tableView:selectRow:", "tableViewControllerDidDismissPopover:",
// "stillOperatingOnPopoverView:").
class LumoTableViewDelegate {
public:
    virtual ~LumoTableViewDelegate() = default;
    // The definition picker gives a display level (1-4), the subtitle picker
    // a row index.
    virtual void tableView_selectRow(platform::ViewController &controller, int row) = 0;
    virtual void tableViewControllerDidDismissPopover(platform::ViewController &controller) = 0;
    virtual void stillOperatingOnPopoverView(platform::ViewController &) {}
};

// One row of the definition picker.
struct MovieLevelData {
    std::string name;
    int indexTableView = 0; // the row, counting available levels only
    int movieLevel = 0;     // 1 (lowest) to 4 (highest)
    bool available = false;
};

class LumoVideoTypeViewController : public platform::ViewController,
                                    public platform::TableViewDataSource,
                                    public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoVideoTypeViewController)
public:
    // initWithNibName:bundle: (small NO) and initWithNibName_small:bundle:
    // (small YES) ignore their arguments: the layout is
    // "LumoVideoTypeViewController" or "LumoVideoTypeViewController_Small"
    // of the player's bundle.
    explicit LumoVideoTypeViewController(bool small = false);
    ~LumoVideoTypeViewController() override;
    bool isSmall() const { return small_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }

    // The screen calls these in this order, then takes the view.
    void setLevelButtonFrame(const platform::Rect &r) { levelButtonFrame_ = r; }
    const platform::Rect &levelButtonFrame() const { return levelButtonFrame_; }
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    // Four flags, element 0 for level 4 down to element 3 for level 1; a row
    // for each available level. Reloads nothing.
    void setMovieLevelsArray(const platform::Value &levels);
    const platform::Value &movieLevelsArray() const { return movieLevelsArray_; }
    void setMovieLevel(unsigned level) { movieLevel_ = level; }
    unsigned movieLevel() const { return movieLevel_; }
    const std::vector<std::string> &levelNamesArray() const { return levelNamesArray_; }
    const std::vector<MovieLevelData> &levelDatasArray() const { return levelDatasArray_; }

    // Actions: a row's button, and a touch outside the list (removes the view).
    void clickedButtonInCell(const platform::Value &sender);
    void clickedBackground(const platform::Value &sender);
    // The nearest enclosing cell of a view, or nil.
    static std::shared_ptr<platform::TableViewCell> getTableViewCellBySubview(const std::shared_ptr<platform::View> &v);
    // Content view N shown for N rows (1-4), the others hidden; other counts
    // change nothing.
    void updateViewByArray(const std::vector<MovieLevelData> &rows);

    // ---- the tables ----
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                           const platform::IndexPath &path) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {}

    // Picture names of the definition button by level - 1.
    static const std::shared_ptr<const std::vector<std::string>> &enableNormalImageNames();
    static const std::shared_ptr<const std::vector<std::string>> &enableHighlightImageNames();
    static const std::shared_ptr<const std::vector<std::string>> &disableImageNames();
    static const std::string &disableStandardImageName();

    // Outlets of the layout.
    std::shared_ptr<platform::View> _contentView1, _contentView2, _contentView3, _contentView4;
    std::shared_ptr<platform::TableView> _tableView1, _tableView2, _tableView3, _tableView4;
    std::shared_ptr<platform::TableView> tableView;

private:
    std::vector<std::shared_ptr<platform::View>> contentViews() const;
    std::vector<std::shared_ptr<platform::TableView>> tables() const;
    bool small_ = false;
    std::weak_ptr<platform::Object> delegate_;
    std::vector<std::string> levelNamesArray_;
    platform::Value movieLevelsArray_;
    std::vector<MovieLevelData> levelDatasArray_;
    unsigned movieLevel_ = 0;
    platform::Rect levelButtonFrame_;
};
