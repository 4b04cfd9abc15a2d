// Two small widgets showing short texts in a row. CVLabelBar: a
// horizontally scrolling bar of skinned, display-only tag buttons, each
// added text placed after the ones before (4 points apart, no wrapping).
// CVLabelGroup: a view that strings labels together from left to right and
// grows its own width to hold them. Main thread.
//
// The tags' look comes from the framework's configuration when each tag is
// made: fLabelBtnHeight, sLabelBtnInsets, imgLabelBtnBK and clrLabelBarText.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

class CVLabelBar : public platform::ScrollView {
    PLATFORM_DECLARE_CLASS(CVLabelBar)
public:
    CVLabelBar();
    explicit CVLabelBar(const platform::Rect &frame);

    // The tags in the order added.
    const std::vector<std::shared_ptr<platform::Button>> &labelArray() const { return labelArray_; }

    // A new tag at (0, 0): as wide as the text in the 12-point system font
    // plus the left inset, fLabelBtnHeight high, its background the
    // configured picture redrawn to that size by the insets; disabled.
    std::shared_ptr<platform::Button> createLabelBtn(const std::string &text);
    // Appends a tag after the others; the content ends with it.
    void addLabel(const std::string &text);
    // Removes every tag, the last first; the content size stays until the
    // next tag.
    void clearLabels();

private:
    std::vector<std::shared_ptr<platform::Button>> labelArray_;
};

class CVLabelGroup : public platform::View {
    PLATFORM_DECLARE_CLASS(CVLabelGroup)
public:
    CVLabelGroup();
    explicit CVLabelGroup(const platform::Rect &frame);

    // The label fitted to its text (at most maxWidth), placed at the group's
    // current width with the group's height; the group grows by its width.
    void addLabel(const std::shared_ptr<platform::Label> &label, platform::CGFloat maxWidth);
    void addLabel(const std::shared_ptr<platform::Label> &label);
    // A clear label of the text, font and colour, added without a limit.
    void addText(const std::string &text, const platform::Font &font, const platform::Color &color);
};
