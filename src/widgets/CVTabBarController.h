// The kit's skinned tab bar controller: it draws its own item pictures (and,
// with a sample label, titles) over the platform bar's item buttons and
// swaps the selected and unselected pictures itself. Made from the
// resource bundle's layout file "CVTabBar" (CVTabBar::createControllerForMe),
// whose loading makes its tab lists: a controller made otherwise takes no
// tabs. The last index selected through setSelectedViewController and the
// last item index reported by the bar are shared by every instance.
// Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/tab_bar_controller.h"

class CVTabBarController : public platform::TabBarController {
    PLATFORM_DECLARE_CLASS(CVTabBarController)
public:
    CVTabBarController();
    // Makes the tab lists.
    void initWithCoder(const platform::LayoutNode &node) override;

    // A tab already there keeps its index and takes the new picture names;
    // a new one is appended and gets the former count. Missing names are
    // kept as "". -1, adding nothing, before the lists exist.
    int addViewController(const std::shared_ptr<platform::ViewController> &vc, const std::string *imgUnselected,
                          const std::string *imgSelected);
    void removeViewController(const std::shared_ptr<platform::ViewController> &vc);
    void setViewController(const std::shared_ptr<platform::ViewController> &vc, const std::string &imgUnselected,
                           const std::string &imgSelected);
    // Hands the tabs to the bar and rebuilds the item views over its item
    // buttons: one item's width and the bar's height, bottom-aligned.
    void refreshView();
    // The custom image view of a tab; nullptr outside them.
    std::shared_ptr<platform::ImageView> getItemView(int index) const;
    const std::vector<std::shared_ptr<platform::Label>> &labels() const { return marLabels_; }

    // Nothing at all before the first refreshView or for a controller that
    // is no tab; otherwise swaps the pictures and styles, then selects.
    void setSelectedViewController(const std::shared_ptr<platform::ViewController> &vc) override;
    void setSelectedIndex(size_t index) override;
    // Fades the picked item's view and the one picked before under
    // "FadeAnimation"; the base class does not hear it.
    void tabBar_didSelectItem(platform::TabBar &bar, platform::TabBarItem &item) override;
    // With more than one tab the base class selects another page and at once
    // the selected one again, so the bar shows the selection afresh.
    void viewWillAppear(bool animated) override;
    // The template's frame, text colour and font (the selected template
    // when selected and set); nothing without a sample label.
    void applyStyleOnLabel(platform::Label &label, bool selected) const;

    std::shared_ptr<platform::Label> sampleLabel, sampleLabelSelected;

    // The shared remembered indexes (for tests: both start at 0).
    static int lastSelectedIndex() { return sLastSelected_; }
    static int lastReportedIndex() { return sLastReported_; }
    static void resetRememberedIndexes() { sLastSelected_ = sLastReported_ = 0; }

private:
    int indexOf(const std::shared_ptr<platform::ViewController> &vc) const;

    bool listsMade_ = false;
    std::vector<std::shared_ptr<platform::ViewController>> marCtrls_;
    std::vector<std::string> marUnselImages_, marSelImages_;
    std::vector<std::shared_ptr<platform::ImageView>> marCustomViews_;
    std::vector<std::shared_ptr<platform::Label>> marLabels_;
    static inline int sLastSelected_ = 0, sLastReported_ = 0;
};
