// The search screen. Not built yet: show gives a notice that the search
// screen is not available yet instead of laying its view over the root
// controller; it keeps the keyword put into its search box and hands it
// back, whole, to a hosting online page that takes setSearchPageText.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

class SearchViewControllerList : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(SearchViewControllerList)
public:
    SearchViewControllerList();

    // Reloads the keyword history: no history to load yet.
    virtual void loadHistoryWord() {}
    // The page hosting the search box (held weakly).
    virtual void setMyparentViewController(const std::shared_ptr<platform::ViewController> &parent);
    std::shared_ptr<platform::ViewController> myparentViewController() const { return parent_.lock(); }
    // YES would also load the hot keywords.
    virtual void show(bool loadHotKeywords);
    // Keeps the text and passes it whole to the parent's setSearchPageText:.
    virtual void setSearchFiledText(const std::string &text);

    // What the last show asked (for tests and diagnostics).
    std::optional<bool> lastShowArgument() const { return lastShow_; }
    int showCount() const { return shows_; }
    const std::string &searchFiledText() const { return text_; }

private:
    std::weak_ptr<platform::ViewController> parent_;
    std::optional<bool> lastShow_;
    int shows_ = 0;
    std::string text_;
};
