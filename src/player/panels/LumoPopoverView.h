// The dark speech balloon with a downward arrow and one centred line of
// text (the progress slider's time pop-up), and the picture names of the
// picture-mode button per mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/font.h"
#include "platform/ui/view.h"

class LumoPopoverView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoPopoverView)
public:
    LumoPopoverView();
    explicit LumoPopoverView(const platform::Rect &frame);
    ~LumoPopoverView() override;

    const platform::Font &font() const { return font_; }
    void setFont(const platform::Font &f) { font_ = f; }
    const std::string &text() const { return text_; }
    bool hasText() const { return hasText_; }
    // Stores the text and redraws.
    void setText(const std::string &t);
    void clearText();
    const platform::ImagePtr &imageBg() const { return imageBg_; }
    void setImageBg(platform::ImagePtr i) { imageBg_ = std::move(i); }

    // The balloon (x, y, w, 0.8 h), corner radius 4, and the arrow from the
    // bottom middle to 10 points either side at the balloon's bottom, filled
    // once in black at 0.8; the text in white at 0.8, centred, word wrap.
    void drawRect(const platform::Rect &rect) override;

private:
    platform::Font font_ = platform::Font::boldSystemFont(14);
    std::string text_;
    bool hasText_ = false;
    platform::ImagePtr imageBg_;
};

// Picture names of the picture-mode button, indexed by mode; each array is
// made once and the same object is returned on every call.
class LumoMovieModeResource {
public:
    static const std::shared_ptr<const std::vector<std::string>> &enableNormalImageNames();
    static const std::shared_ptr<const std::vector<std::string>> &enableHighlightImageNames();
};
