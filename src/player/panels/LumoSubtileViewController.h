// The subtitle picker: the list of the title's subtitles that opens from the
// player's subtitle button. It tells the screen the chosen row, a tap
// outside the list and the start of a drag (LumoTableViewDelegate); the
// screen sets the row in use or removes the picker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/table_view.h"
#include "player/panels/LumoVideoTypeViewController.h"

class LumoSubtileViewController : public platform::ViewController,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoSubtileViewController)
public:
    // initWithNibName:bundle: the layout of that name from the player's
    // bundle (the bundle argument is ignored); no row in use.
    explicit LumoSubtileViewController(std::string layoutName = "LumoSubtitleView");
    ~LumoSubtileViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }

    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setSubtitlesArray(std::vector<std::string> rows);
    const std::vector<std::string> &subtitlesArray() const { return subtitlesArray_; }
    int selectIndex() const { return selectIndex_; }
    // Deselects the old row and selects (scrolled to the top) the new one;
    // an equal index changes nothing.
    void setSelectIndex(int index);
    // Ten placeholder rows "Subtile 0" ... "Subtile 9".
    void defaultTableData();

    void OnTapViewTapped(const platform::Value &recognizer);

    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                           const platform::IndexPath &path) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &path) override;
    void scrollViewWillBeginDragging(platform::ScrollView &) override;

    std::shared_ptr<platform::TableView> tableView;
    std::shared_ptr<platform::View> tapView;

private:
    std::string layoutName_;
    std::weak_ptr<platform::Object> delegate_;
    std::vector<std::string> subtitlesArray_;
    int selectIndex_ = -1;
    std::shared_ptr<platform::TapGestureRecognizer> tap_;
};
