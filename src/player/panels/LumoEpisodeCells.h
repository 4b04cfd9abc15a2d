// The rows of the side panel's lists: episodes in one-line rows
// (LumoEpisodeCell1, layout "EpisodeCell1"), episodes in two-line rows
// (LumoEpisodeCell2, "EpisodeCell2") and related titles with a poster
// (LumoRelativeCell, "RelativeCell"). The cells hold their layout's
// subviews and give a row its pressed look while a finger is on it; the list
// fills them. The episode layouts also hold the row background, an image
// view tagged 888. Main thread.
#pragma once

#include <memory>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

class LumoEpisodeViewController;

inline constexpr int64_t kLumoEpisodeRowBackgroundTag = 888;

// The pressed look shared by the three cells: the select image shows while
// touched (only when pressable), the normal one again at the end of every
// touch, whether or not the look was taken.
class LumoPressableCell : public platform::TableViewCell {
    PLATFORM_DECLARE_CLASS(LumoPressableCell)
public:
    std::shared_ptr<platform::ImageView> normalImageView, selectImageView;

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

protected:
    virtual bool takesPressedLook() const { return true; }

private:
    void showPressed(bool pressed);
};

// An episode row: the playing row (its tag equal to the list's select
// index) never takes the pressed look.
class LumoEpisodeCellBase : public LumoPressableCell {
    PLATFORM_DECLARE_CLASS(LumoEpisodeCellBase)
public:
    std::weak_ptr<LumoEpisodeViewController> parent;
    std::shared_ptr<platform::Label> titleLabel;

protected:
    bool takesPressedLook() const override;
};

class LumoEpisodeCell1 : public LumoEpisodeCellBase {
    PLATFORM_DECLARE_CLASS(LumoEpisodeCell1)
};

class LumoEpisodeCell2 : public LumoEpisodeCellBase {
    PLATFORM_DECLARE_CLASS(LumoEpisodeCell2)
public:
    std::shared_ptr<platform::Label> timeLabel;
};

class LumoRelativeCell : public LumoPressableCell {
    PLATFORM_DECLARE_CLASS(LumoRelativeCell)
public:
    std::shared_ptr<platform::Label> nameLabel, scoreLabel, versionLabel;
    std::shared_ptr<platform::ImageView> versionView, chargeView, thumbnailView;
};

// Enters the side panel's classes (cells, lists, panel, table) in the
// class registry, for its layout files.
void registerSidePanelClasses();
