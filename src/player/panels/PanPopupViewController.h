// The seek pop-up: shown over the video while the user drags horizontally to
// seek, and for 2 s after the drag ends. It shows the target time followed
// by "/", the title's length, an arrow for the direction of the last change
// and a row of dots of which as many are lit as the target's share of the
// length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class PanPopupViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(PanPopupViewController)
public:
    // initWithNibName:bundle: ignores both: the view comes from the layout
    // "PanPopupViewController" of the player's bundle when first used.
    PanPopupViewController();

    void loadView() override;
    // Reads maximumValue once: the owner sets the length first.
    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { platform::ViewController::didReceiveMemoryWarning(); }

    uint64_t value() const { return _value; }
    // The target in seconds: the arrow, the target's text and the lit dots.
    void setValue(uint64_t v);
    uint64_t minimumValue() const { return _minimumValue; }
    void setMinimumValue(uint64_t v) { _minimumValue = v; }
    uint64_t maximumValue() const { return _maximumValue; }
    void setMaximumValue(uint64_t v) { _maximumValue = v; }
    int partCount() const { return _partCount; }
    void setPartCount(int n) { _partCount = n; }
    bool isForword() const { return _isForword; }
    void setIsForword(bool forward);

    // "HH:MM:SS" with at least an hour, else "MM:SS" (the low 32 bits of t,
    // as a signed number).
    static std::string changeDurationFormat(uint64_t t);
    // n dots lit from the left; nothing for n above 11.
    void changePartImageBy(int n);
    // The label's width becomes its text's width in its font.
    static void adjustsWidthToFitText(platform::Label &label);

    // Outlets of the layout file.
    std::shared_ptr<platform::Label> nextDurationLabel, totalDurationLabel;
    std::shared_ptr<platform::ImageView> directionImageView;

    const std::vector<std::shared_ptr<platform::ImageView>> &whiteImgArray() const { return _whiteImgArray; }
    const platform::ImagePtr &leftImage() const { return _leftImage; }
    const platform::ImagePtr &rightImage() const { return _rightImage; }

private:
    platform::ImagePtr _blackImage, _whiteImage, _leftImage, _rightImage;
    uint64_t _value = 0, _minimumValue = 0, _maximumValue = 0;
    int _partCount = 11;
    bool _isForword = true;
    std::vector<std::shared_ptr<platform::ImageView>> _whiteImgArray;
};
