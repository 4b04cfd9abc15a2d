/*
 * Gives the side panel's rows their pressed look and makes the panel's classes available to its
 * layout files. A touch passes through the pressable base, which swaps two optional image views
 * and then hands the event on to the table cell. Episode rows can decline the swap by comparing
 * their tag with the list's select index, so the list has to set both the tag and the parent link
 * when it fills a row. The registration has to run before a layout naming these classes is loaded.
 */
#include "player/panels/LumoEpisodeCells.h"

#include "player/panels/LumoEpisodeViewController.h"
#include "player/panels/SideOptionsViewController.h"

PLATFORM_DEFINE_CLASS(LumoPressableCell, platform::TableViewCell)
PLATFORM_DEFINE_CLASS(LumoEpisodeCellBase, LumoPressableCell)
PLATFORM_DEFINE_CLASS(LumoEpisodeCell1, LumoEpisodeCellBase)
PLATFORM_DEFINE_CLASS(LumoEpisodeCell2, LumoEpisodeCellBase)
PLATFORM_DEFINE_CLASS(LumoRelativeCell, LumoPressableCell)

void LumoPressableCell::showPressed(bool pressed) {
    // Either image view may be missing from a layout, so each is tested on its own.
    if (normalImageView) normalImageView->setHidden(pressed);
    if (selectImageView) selectImageView->setHidden(!pressed);
}

void LumoPressableCell::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    if (takesPressedLook()) showPressed(true);
    platform::TableViewCell::touchesBegan(touches, event);
}

void LumoPressableCell::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    // Not guarded by takesPressedLook: the select index may change during a touch, and a guard
    // here could then leave the select image showing.
    showPressed(false);
    platform::TableViewCell::touchesEnded(touches, event);
}

void LumoPressableCell::touchesCancelled(const platform::TouchSet &touches, platform::Event *event) {
    showPressed(false);
    platform::TableViewCell::touchesCancelled(touches, event);
}

bool LumoEpisodeCellBase::takesPressedLook() const {
    auto list = parent.lock();
    // With the list gone there is no playing row to compare with, so the press shows.
    return !list || tag() != list->selectIndex();
}

namespace {

void lumoEpisodeCellsOutlets() {
    auto &p = LumoPressableCell::staticClass();
    p.outlet("normalImageView", &LumoPressableCell::normalImageView);
    p.outlet("selectImageView", &LumoPressableCell::selectImageView);
    auto &e = LumoEpisodeCellBase::staticClass();
    e.outlet("titleLabel", &LumoEpisodeCellBase::titleLabel);
    LumoEpisodeCell2::staticClass().outlet("timeLabel", &LumoEpisodeCell2::timeLabel);
    auto &r = LumoRelativeCell::staticClass();
    r.outlet("nameLabel", &LumoRelativeCell::nameLabel);
    r.outlet("scoreLabel", &LumoRelativeCell::scoreLabel);
    r.outlet("versionLabel", &LumoRelativeCell::versionLabel);
    r.outlet("versionView", &LumoRelativeCell::versionView);
    r.outlet("chargeView", &LumoRelativeCell::chargeView);
    r.outlet("thumbnailView", &LumoRelativeCell::thumbnailView);
}

} // namespace

void registerSidePanelClasses() {
    // The static's initializer runs on the first call only, so repeated calls enter nothing twice.
    static const bool once = [] {
        lumoEpisodeCellsOutlets();
        platform::Class::registerClass<LumoEpisodeCell1>();
        platform::Class::registerClass<LumoEpisodeCell2>();
        platform::Class::registerClass<LumoRelativeCell>();
        platform::Class::registerClass<LumoRefreshTableView>();
        platform::Class::registerClass<LumoEpisodeViewController>();
        platform::Class::registerClass<SideOptionsViewController>();
        return true;
    }();
    (void)once;
}
