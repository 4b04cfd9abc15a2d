// Buttons: a control with a title, an image and a background image per
// state (normal 0, highlighted 1, disabled 2, selected 4, or a combination);
// a state without its own value takes the normal state's. The image and the
// title sit side by side in the content rectangle (the bounds less the
// content insets), centred as a pair; each one's own insets shift and
// shrink the space it is centred in. The background image fills the bounds.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace platform {

enum class ButtonType { Custom = 0, RoundedRect = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5 };

class Button : public Control {
    PLATFORM_DECLARE_CLASS(Button)
public:
    Button();
    explicit Button(const Rect &frame);
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    ButtonType buttonType() const { return type_; }

    // ---- per state (nullopt or nullptr clears the state's own value) ----
    void setTitle(std::optional<std::string> title, unsigned state);
    std::string titleForState(unsigned state) const;
    void setTitleColor(std::optional<Color> color, unsigned state);
    Color titleColorForState(unsigned state) const;
    void setTitleShadowColor(std::optional<Color> color, unsigned state);
    std::optional<Color> titleShadowColorForState(unsigned state) const;
    void setImage(ImagePtr image, unsigned state);
    ImagePtr imageForState(unsigned state) const;
    void setBackgroundImage(ImagePtr image, unsigned state);
    ImagePtr backgroundImageForState(unsigned state) const;

    // ---- for the state now ----
    std::string currentTitle() const { return titleForState(state()); }
    Color currentTitleColor() const { return titleColorForState(state()); }
    ImagePtr currentImage() const { return imageForState(state()); }
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The title's label and the image's view, made at first use.
    const std::shared_ptr<Label> &titleLabel();
    const std::shared_ptr<ImageView> &imageView();

    const EdgeInsets &contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets &i);
    const EdgeInsets &titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets &i);
    const EdgeInsets &imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets &i);

    // The layout's rectangles (subclasses may move things).
    virtual Rect backgroundRectForBounds(const Rect &bounds) const;
    virtual Rect contentRectForBounds(const Rect &bounds) const;
    virtual Rect titleRectForContentRect(const Rect &contentRect) const;
    virtual Rect imageRectForContentRect(const Rect &contentRect) const;

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect &rect) override;

protected:
    void stateChanged() override;

private:
    // Puts the state's title, colours and image into the label and image view.
    void refresh();
    Size titleSize(CGFloat width) const;

    ButtonType type_ = ButtonType::Custom;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_, shadowColors_;
    std::map<unsigned, ImagePtr> images_, backgrounds_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

} // namespace platform
