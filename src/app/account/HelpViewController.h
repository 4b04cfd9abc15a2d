// The help page, until the account and settings screens build it: a
// full-screen page titled "帮助" that names the help file it would show and
// says it is not built yet, with a back button that closes it.
#pragma once

#include <memory>
#include <string>

#include "app/shell/NotBuiltPage.h"

class HelpViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(HelpViewController)
public:
    HelpViewController();
    // The layout file's name is kept; the page is presented modally.
    static std::shared_ptr<HelpViewController> initWithNibName(const std::string &nibName);

    const std::string &fileName() const { return fileName_; }
    // "help_share.html", "help_ip.html", …
    void setFileName(const std::string &name);
    void loadView() override;
    // Dismisses the page.
    void backButtonClicked(const platform::Value &sender);

private:
    std::string fileName_;
};
