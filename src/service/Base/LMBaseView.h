// Base views of the screens: a view that loads itself from a layout file,
// the error view, a plain table view, the table data sources and the
// spinning loading picture.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/index_path.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"
#include "service/Base/LMProperty.h"

class LMBaseView : public platform::View {
    PLATFORM_DECLARE_CLASS(LMBaseView)
public:
    using platform::View::View;

    // The first top-level object of the main bundle's layout file, loaded
    // with owner (nullptr when the file gives none).
    static platform::ObjectPtr loadViewWithNibName(const std::string &nibName, const platform::ObjectPtr &owner);
    // The same with the receiving class's name as the file's name.
    template <class T> static platform::ObjectPtr loadViewFormNib(const platform::ObjectPtr &owner) {
        return loadViewWithNibName(T::staticClass().name(), owner);
    }
};

class LMErrorView : public LMBaseView {
    PLATFORM_DECLARE_CLASS(LMErrorView)
public:
    using LMBaseView::LMBaseView;
};

class LMBaseTableView : public platform::TableView {
    PLATFORM_DECLARE_CLASS(LMBaseTableView)
public:
    explicit LMBaseTableView(const platform::Rect &frame) : platform::TableView(frame, platform::TableViewStyle::Plain) {}
    ~LMBaseTableView() override;
};

// A list of items for a table.
class LMBaseDataSource : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMBaseDataSource)
public:
    using List = std::vector<platform::ObjectPtr>;

    const LMString &reuseCellIdentifier() const { return reuseCellIdentifier_; }
    void setReuseCellIdentifier(const LMString &id) { reuseCellIdentifier_ = id; }
    // The list, made empty at the first read when none was set.
    const std::shared_ptr<List> &dataList();
    void setDataList(std::shared_ptr<List> list) { dataList_ = std::move(list); }
    bool hasDataList() const { return dataList_ != nullptr; }

    // The item at the path's row (sections are not looked at), or nullptr
    // when the row is not below the count (a negative row included).
    platform::ObjectPtr dataAtIndexPath(const platform::IndexPath &path);
    // Always NO, whatever the list holds.
    virtual bool isEmpty() const { return false; }

protected:
    LMString reuseCellIdentifier_;

private:
    std::shared_ptr<List> dataList_;
};

// A data source that dequeues cells by its identifier and hands each with
// its index path and item to a configuration block.
class LMCommonTableViewDataSource : public LMBaseDataSource, public platform::TableViewDataSource {
    PLATFORM_DECLARE_CLASS(LMCommonTableViewDataSource)
public:
    using ConfigureBlock = std::function<void(const std::shared_ptr<platform::TableViewCell> &cell,
                                              const platform::IndexPath &path, const platform::ObjectPtr &item)>;
    ~LMCommonTableViewDataSource() override;

    const ConfigureBlock &configureTableViewCellBlock() const { return configureTableViewCellBlock_; }
    void setConfigureTableViewCellBlock(ConfigureBlock b) { configureTableViewCellBlock_ = std::move(b); }

    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;

private:
    ConfigureBlock configureTableViewCellBlock_;
};

// A picture that spins for ever while it animates.
class CPCircleLoadingView : public platform::ImageView {
    PLATFORM_DECLARE_CLASS(CPCircleLoadingView)
public:
    explicit CPCircleLoadingView(const platform::Rect &frame);
    ~CPCircleLoadingView() override;
    // At the picture's size, at the origin.
    static std::shared_ptr<CPCircleLoadingView> defaultLoadingView();

    void startAnimation();
    void stopAnimation();
    float rotatingAngle() const { return rotatingAngle_; }
    void setRotatingAngle(float angle);

private:
    float rotatingAngle_ = 0;
};
