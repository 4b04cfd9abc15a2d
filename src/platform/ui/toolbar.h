// A toolbar: a translucent bar (a light fill that lets what is behind show a
// little, with a hairline at its top) holding bar button items.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class BarButtonItem;

class Toolbar : public View {
    PLATFORM_DECLARE_CLASS(Toolbar)
public:
    Toolbar();
    explicit Toolbar(const Rect &frame);

    const std::vector<std::shared_ptr<BarButtonItem>> &items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items) { items_ = std::move(items); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    const std::optional<Color> &barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> c);

    void drawRect(const Rect &rect) override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    bool translucent_ = true;
    std::optional<Color> barTint_;
};

} // namespace platform
