// One row of the recommendation home page: its view (from the layout file
// named after the kind's class) holds the containers "cellView_0", ...; the
// row puts one cell controller per title of its recommendation tab into
// the container of the title's position. A reload rebuilds only the
// positions whose title changed, and drops the cells past the end of a
// shorter list. The row also carries a jump button to a channel and marks
// an analytics page view while it shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"

class BaseRcmmdViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(BaseRcmmdViewController)
public:
    // nibName nullopt: the layout file named after the class.
    explicit BaseRcmmdViewController(std::optional<std::string> nibName = std::nullopt);
    ~BaseRcmmdViewController() override;

    const std::vector<std::shared_ptr<BaseCellRcmmdViewController>> &rcmmdCellArray() const { return rcmmdCellArray_; }
    bool bLoadData() const { return bLoadData_; }
    void setBLoadData(bool b) { bLoadData_ = b; }
    bool bScrollingEnd() const { return bScrollingEnd_; }
    void setBScrollingEnd(bool b) { bScrollingEnd_ = b; }
    int32_t rcmmdIndex() const { return rcmmdIndex_; }
    void setRcmmdIndex(int32_t i) { rcmmdIndex_ = i; }
    std::shared_ptr<platform::ViewController> parent() const { return parent_.lock(); }
    // Held weakly; handed to every cell controller made so far.
    void setParent(const std::shared_ptr<platform::ViewController> &page);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Rows are not pages of a stack: their cells find it through the page.
    std::shared_ptr<platform::NavigationController> navigationController() const override { return nullptr; }
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Rebuilds the positions whose title changed.
    void reloadData();
    // The cell controller of one position, in its container; nil for a
    // position without a container (and always in the base).
    virtual std::shared_ptr<BaseCellRcmmdViewController> addViewControllerWithParent(
        const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie, int64_t index);
    // The container of a name ("cellView_3"), or nil.
    std::shared_ptr<platform::View> containerNamed(const std::string &name) const;
    // The jump button's action: the channel of the button's tag.
    void jumpBtnClicked(const platform::Value &sender);
    void jumpToChannel(int64_t tag);
    // The analytics page name of the row ("PageHome_" and the tab's value).
    std::string analyticsPageName() const;
    // Whether the play history keeps a bookmark of the title's first episode.
    bool isMovieSeen(uint64_t movieId) const;

    // A title array of getRcmmdMovieList: as a record.
    static std::shared_ptr<MovieData> movieFromTitle(const platform::Value &title);

protected:
    // The row's containers, by position (the kinds' layout files connect them).
    std::vector<std::shared_ptr<platform::View>> containers_;
    // Enters the outlets "cellView_0" ... "cellView_<count-1>" of a kind.
    static void addContainerOutlets(platform::Class &c, size_t count);

private:
    std::vector<std::shared_ptr<BaseCellRcmmdViewController>> rcmmdCellArray_;
    bool bLoadData_ = true, bScrollingEnd_ = true;
    int32_t rcmmdIndex_ = 0;
    std::weak_ptr<platform::ViewController> parent_;
};
