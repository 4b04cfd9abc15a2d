// A row of page dots, one per page, the current page's dot in a second
// colour or picture. The dots with their gaps fill the view's width: the
// diameter is (width - (n - 1) x gap) / n, each dot centred vertically
// (a wide, low view gives dots taller than the view). Only a new page
// index asks for a redraw; the other settings show at the next one. An
// index outside the pages leaves every dot normal.
#pragma once

#include <optional>

#include "platform/gfx/color.h"
#include "platform/gfx/image.h"
#include "platform/ui/view.h"

class CVPageIndicator : public platform::View {
    PLATFORM_DECLARE_CLASS(CVPageIndicator)
public:
    CVPageIndicator();
    explicit CVPageIndicator(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    int64_t pageNumber() const { return pageNumber_; }
    void setPageNumber(int64_t n) { pageNumber_ = n; }
    int64_t pageIndex() const { return pageIndex_; }
    // Stores the index and asks for a redraw.
    void setPageIndex(int64_t index);
    platform::CGFloat gap() const { return gap_; }
    void setGap(platform::CGFloat g) { gap_ = g; }
    const platform::Color &color() const { return color_; }
    void setColor(const platform::Color &c) { color_ = c; }
    const platform::Color &selectedColor() const { return selectedColor_; }
    void setSelectedColor(const platform::Color &c) { selectedColor_ = c; }
    const platform::ImagePtr &image() const { return image_; }
    void setImage(const platform::ImagePtr &i) { image_ = i; }
    const platform::ImagePtr &selectedImage() const { return selectedImage_; }
    void setSelectedImage(const platform::ImagePtr &i) { selectedImage_ = i; }

    void drawRect(const platform::Rect &rect) override;

private:
    void _page_indicator_init();

    int64_t pageNumber_ = 0;
    int64_t pageIndex_ = 0;
    platform::CGFloat gap_ = 0;
    platform::Color color_;
    platform::Color selectedColor_;
    platform::ImagePtr image_;
    platform::ImagePtr selectedImage_;
};
