// Tab bars: a bar of items along the bottom, one button per item, and the
// controller that shows the page of the selected item above it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

namespace platform {

class TabBar;

constexpr CGFloat kTabBarHeight = 49;

class TabBarItem : public Object {
    PLATFORM_DECLARE_CLASS(TabBarItem)
public:
    TabBarItem() = default;
    TabBarItem(const std::string &title, ImagePtr image, int64_t tag);

    const std::string &title() const { return title_; }
    void setTitle(const std::string &title);
    const ImagePtr &image() const { return image_; }
    void setImage(ImagePtr image);
    int64_t tag() const { return tag_; }
    void setTag(int64_t t) { tag_ = t; }

    // A process-wide replacement of the title and image setters of every
    // item (as a category replacing the methods would be): while a hook is
    // installed, the setter calls it instead of storing. Empty functions
    // put the setters back.
    struct SetterHooks {
        std::function<void(TabBarItem &, const std::string &)> setTitle;
        std::function<void(TabBarItem &, const ImagePtr &)> setImage;
    };
    static void setSetterHooks(SetterHooks hooks);

private:
    std::string title_;
    ImagePtr image_;
    int64_t tag_ = 0;
};

// What the bar's delegate hears when the user picks an item
// ("tabBar:didSelectItem:", declared by its class).
class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    virtual void tabBar_didSelectItem(TabBar &, TabBarItem &) {}
};

// One item's button on the bar ("UITabBarButton"): the item's picture above
// its title, brighter while selected.
class TabBarButton : public Control {
    PLATFORM_DECLARE_CLASS(TabBarButton)
public:
    TabBarButton() = default;
    const std::shared_ptr<TabBarItem> &item() const { return item_; }
    void drawRect(const Rect &rect) override;

private:
    friend class TabBar;
    std::shared_ptr<TabBarItem> item_;
};

class TabBar : public View {
    PLATFORM_DECLARE_CLASS(TabBar)
public:
    TabBar();
    explicit TabBar(const Rect &frame);

    const std::vector<std::shared_ptr<TabBarItem>> &items() const { return items_; }
    // Makes one "UITabBarButton" subview per item, in order, each at its
    // slot: the bar's width shared evenly, the bar's full height.
    virtual void setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool animated = false);
    std::shared_ptr<TabBarItem> selectedItem() const { return selected_; }
    // Marks an item selected (nullptr: none); the delegate is not told.
    void setSelectedItem(const std::shared_ptr<TabBarItem> &item);

    std::weak_ptr<Object> delegate() const { return delegate_; }
    virtual void setDelegate(const std::weak_ptr<Object> &d) { delegate_ = d; }

    // The buttons, in the items' order.
    const std::vector<std::shared_ptr<TabBarButton>> &buttons() const { return buttons_; }
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override { return {size.width, kTabBarHeight}; }

    // A button's action: selects its item and tells the delegate.
    void buttonTapped(const Value &sender);

private:
    std::vector<std::shared_ptr<TabBarItem>> items_;
    std::vector<std::shared_ptr<TabBarButton>> buttons_;
    std::shared_ptr<TabBarItem> selected_;
    std::weak_ptr<Object> delegate_;
};

// Shows the selected page above its tab bar. The controller is the bar's
// delegate: a tap on an item reaches tabBar_didSelectItem, which selects
// the item's page (an override that does not call it keeps the page).
class TabBarController : public ViewController, public TabBarDelegate {
    PLATFORM_DECLARE_CLASS(TabBarController)
public:
    TabBarController();

    const std::vector<std::shared_ptr<ViewController>> &viewControllers() const { return controllers_; }
    // The pages and their items (each page's tabBarItem); the first is
    // selected unless the selected page stays among them.
    virtual void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
    std::shared_ptr<ViewController> selectedViewController() const;
    // Shows vc (a page of this controller; others are ignored) with the
    // appearance calls when the controller's view is in a window.
    virtual void setSelectedViewController(const std::shared_ptr<ViewController> &vc);
    size_t selectedIndex() const { return selected_; }
    virtual void setSelectedIndex(size_t index);

    // The bar, made at the first use unless a layout file gave one.
    const std::shared_ptr<TabBar> &tabBar();
    void setTabBar(const std::shared_ptr<TabBar> &bar);

    void tabBar_didSelectItem(TabBar &bar, TabBarItem &item) override;
    void loadView() override;

private:
    Rect pageFrame();
    void showSelected(const std::shared_ptr<ViewController> &from);

    std::vector<std::shared_ptr<ViewController>> controllers_;
    size_t selected_ = static_cast<size_t>(-1);
    std::shared_ptr<TabBar> bar_;
};

} // namespace platform
