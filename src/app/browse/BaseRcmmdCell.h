// A row of the recommendation home page's table: a table cell that owns the
// row controller of its kind and shows the row controller's view. It keeps
// no row index or page of its own and hands both to the row controller.
#pragma once

#include <memory>
#include <string>

#include "app/browse/BaseRcmmdViewController.h"
#include "platform/ui/table_view.h"

class BaseRcmmdCell : public platform::TableViewCell {
    PLATFORM_DECLARE_CLASS(BaseRcmmdCell)
public:
    BaseRcmmdCell(platform::TableViewCellStyle style, std::string reuseIdentifier);
    // The platform's cell, on the home page's ground, with its row controller.
    template <class Cell> static std::shared_ptr<Cell> initWithStyle(platform::TableViewCellStyle style, const std::string &id) {
        auto cell = std::make_shared<Cell>(style, id);
        cell->setupRcmmdVC();
        return cell;
    }

    // Makes the row controller of the cell's kind (the base: a cartoon row).
    virtual void setupRcmmdVC();
    const std::shared_ptr<BaseRcmmdViewController> &baseRcmmdVC() const { return baseRcmmdVC_; }
    void setRcmmdIndex(int32_t index);
    void setParent(const std::shared_ptr<platform::ViewController> &page);
    void updateCell();
    static platform::CGFloat getCellHeight() { return 646.0f; }

protected:
    void installRow(std::shared_ptr<BaseRcmmdViewController> row, bool setIndex);

private:
    std::shared_ptr<BaseRcmmdViewController> baseRcmmdVC_;
};

// The template types' kinds: 1 movie, 2 variety, anything else cartoon.
class CartoonRcmmdCell : public BaseRcmmdCell {
    PLATFORM_DECLARE_CLASS(CartoonRcmmdCell)
public:
    using BaseRcmmdCell::BaseRcmmdCell;
    void setupRcmmdVC() override;
};

class MovieRcmmdCell : public BaseRcmmdCell {
    PLATFORM_DECLARE_CLASS(MovieRcmmdCell)
public:
    using BaseRcmmdCell::BaseRcmmdCell;
    void setupRcmmdVC() override;
};

class VarietyRcmmdCell : public BaseRcmmdCell {
    PLATFORM_DECLARE_CLASS(VarietyRcmmdCell)
public:
    using BaseRcmmdCell::BaseRcmmdCell;
    void setupRcmmdVC() override;
};

// The row cell of a template type with the identifier.
std::shared_ptr<BaseRcmmdCell> makeRcmmdCellOfTemplate(int64_t templateType, const std::string &identifier);
